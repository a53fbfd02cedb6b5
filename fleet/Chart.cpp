#include "fleet/Chart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "fleet/Summary.h"
#include "settings/CheckPace.h"

extern char** environ;

namespace velto::fleet {

namespace {

// A gnuplot string literal: in single quotes a quote is written twice and
// nothing else is special. Only texts made here are quoted (versions,
// counts), never a name from the command line.
std::string Quoted(const std::string& text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReleaseText(const Release& release) {
  return "ActiveX " + VersionText(release.activeX) + ", Plugin " + VersionText(release.plugin) +
         ", check frequency " + std::to_string(ClampCheckFrequency(release.checkFrequency));
}

std::string Title(const RunResult& run, const Scenario& scenario) {
  const std::int64_t days = static_cast<std::int64_t>(run.minutes.size()) / kMinutesPerDay;
  std::string title = Grouped(run.machines) + " machines over " + std::to_string(days) +
                      (days == 1 ? " day" : " days") + "; ";
  if (scenario.releases.size() == 1) return title + ReleaseText(scenario.releases.front());
  return title + std::to_string(scenario.releases.size()) + " releases (dotted lines), the last: " +
         ReleaseText(scenario.releases.back());
}

// The script, with the run's figures inline as a data block: day, document
// and package requests per second, package bandwidth in `unit`, ActiveX and
// plug-in current (% of the machines on which the service updates each),
// in notify mode (% of all machines).
std::string Script(const RunResult& run, const Scenario& scenario) {
  double peakBits = 0;
  for (const MinuteRow& r : run.minutes) peakBits = std::max(peakBits, r.packageBytes * 8 / 60);
  // The axis goes up to 9,999 of its unit before it takes the next, as the
  // pages' tables do (1,085 Gbit/s, not 1.1 Tbit/s).
  const RateUnit unit = UnitOf(peakBits / 10);

  std::ostringstream s;
  s << "set terminal pngcairo size 960,960 font ',10' noenhanced\n"
       "set output\n"
       "$data << EOD\n";
  double notify = 0;
  char line[256];
  for (std::size_t t = 0; t < run.minutes.size(); ++t) {
    const MinuteRow& r = run.minutes[t];
    notify += r.switchedToNotify;
    std::snprintf(line, sizeof line, "%.6f %.3f %.3f %.6g %.4f %.4f %.4f\n",
                  static_cast<double>(t) / static_cast<double>(kMinutesPerDay),
                  r.documentRequests / 60, (r.packageRequests[0] + r.packageRequests[1]) / 60,
                  r.packageBytes * 8 / 60 / unit.bitsPerSecond, CurrentShare(run, r, 0) * 100,
                  CurrentShare(run, r, 1) * 100,
                  run.machines > 0 ? notify * 100 / run.machines : 0.0);
    s << line;
  }
  s << "EOD\n"
       "set multiplot layout 3,1 title " << Quoted(Title(run, scenario)) << "\n"
       "set grid\n"
       // The same margins in every panel, so that the days line up.
       "set lmargin 10\n"
       "set rmargin 10\n"
       "set xlabel 'day'\n"
       "set xrange [0:" << static_cast<double>(run.minutes.size()) / kMinutesPerDay << "]\n";
  // Each release after the first as a dotted line across every panel.
  for (std::size_t i = 1; i < scenario.releases.size(); ++i) {
    const double day = static_cast<double>(scenario.releases[i].fromMinute) / kMinutesPerDay;
    s << "set arrow from " << day << ", graph 0 to " << day
      << ", graph 1 nohead dashtype 3 linecolor rgb 'gray40'\n";
  }
  // Room above the curves for the key.
  s << "set key top right\n"
       "set offsets 0, 0, graph 0.25, 0\n"
       "set yrange [0:*]\n"
       "set ylabel 'requests per second'\n"
       "plot $data using 1:2 with lines linewidth 1 linecolor rgb '#1f77b4' title 'document host', "
       "'' using 1:3 with lines linewidth 1 linecolor rgb '#d62728' title 'package host'\n"
       "set ylabel 'package host (" << unit.name << ")'\n"
       "plot $data using 1:4 with lines linewidth 1 linecolor rgb '#d62728' title 'package host bandwidth'\n"
       "set key below horizontal\n"
       "set offsets 0, 0, 0, 0\n"
       "set bmargin 6\n"
       "set yrange [0:100]\n"
       "set y2range [0:100]\n"
       "set ytics nomirror\n"
       "set y2tics\n"
       "set ylabel 'current (% of updatable machines)'\n"
       "set y2label 'notify mode (% of all machines)'\n"
       "plot $data using 1:5 with lines linewidth 2 linecolor rgb '#1f77b4' title 'ActiveX current', "
       "'' using 1:6 with lines linewidth 2 dashtype 2 linecolor rgb '#ff7f0e' title 'Plugin current', "
       "'' using 1:7 axes x1y2 with lines linewidth 2 dashtype 3 linecolor rgb 'black' "
       "title 'in notify mode (right axis)'\n"
       "unset multiplot\n";
  return s.str();
}

// Runs gnuplot with `script` on its standard input and its standard output
// into `png`; true when it ends well.
bool RunGnuplot(std::FILE* script, std::FILE* png, std::ostream& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(script), 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(png), 1);
  char program[] = "gnuplot";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    err << "velto-fleet: no chart: gnuplot could not be started (" << std::strerror(spawned) << ")\n";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err << "velto-fleet: no chart: gnuplot failed\n";
    return false;
  }
  return true;
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string folders(path);
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ChartOutcome WriteChart(const RunResult& run, const Scenario& scenario, const std::string& pngPath,
                        std::ostream& err) {
  if (!OnPath("gnuplot")) {
    err << "velto-fleet: no chart: gnuplot is not installed (Debian package gnuplot-nox); "
           "the chart step is skipped\n";
    return ChartOutcome::NoGnuplot;
  }
  // Unnamed scratch files: the script in, the picture out.
  const File script(std::tmpfile());
  const File png(std::tmpfile());
  if (!script || !png) {
    err << "velto-fleet: no chart: no scratch file (" << std::strerror(errno) << ")\n";
    return ChartOutcome::Failed;
  }
  const std::string text = Script(run, scenario);
  if (std::fwrite(text.data(), 1, text.size(), script.get()) != text.size() ||
      std::fflush(script.get()) != 0 || std::fseek(script.get(), 0, SEEK_SET) != 0) {
    err << "velto-fleet: no chart: the scratch file cannot be written\n";
    return ChartOutcome::Failed;
  }
  if (!RunGnuplot(script.get(), png.get(), err)) return ChartOutcome::Failed;

  std::ofstream out(pngPath, std::ios::binary | std::ios::trunc);
  std::rewind(png.get());
  char block[65536];
  std::size_t read = 0;
  std::size_t total = 0;
  while (out && (read = std::fread(block, 1, sizeof block, png.get())) > 0) {
    out.write(block, static_cast<std::streamsize>(read));
    total += read;
  }
  out.close();
  if (!out || total == 0) {
    err << "velto-fleet: " << pngPath << ": cannot be written\n";
    return ChartOutcome::Failed;
  }
  return ChartOutcome::Written;
}

}  // namespace velto::fleet
