#include "fleet/Chart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velto::fleet {

namespace {

// A gnuplot string literal: in single quotes a quote is written twice and
// nothing else is special. A line break would end the command, so a name
// holding one is refused.
bool Quoted(const std::string& text, std::string& literal) {
  if (text.find_first_of("\r\n") != std::string::npos) return false;
  literal = "'";
  for (char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  literal += "'";
  return true;
}

struct PipeCloser {
  void operator()(std::FILE* pipe) const { pclose(pipe); }
};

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

ChartOutcome WriteChart(const std::string& csvPath, const std::string& pngPath,
                        const std::string& title, double machines, std::ostream& err) {
  if (!OnPath("gnuplot")) {
    err << "velto-fleet: no chart: gnuplot is not installed (Debian package gnuplot-nox); "
           "the chart step is skipped\n";
    return ChartOutcome::NoGnuplot;
  }
  std::string csv, png, heading;
  if (!Quoted(csvPath, csv) || !Quoted(pngPath, png) || !Quoted(title, heading)) {
    err << "velto-fleet: no chart: a file name with a line break\n";
    return ChartOutcome::Failed;
  }
  const std::string script =
      "set terminal pngcairo size 960,720 font ',10'\n"
      "set output " + png + "\n"
      "set datafile separator ','\n"
      "set multiplot layout 2,1 title " + heading + "\n"
      "set grid\n"
      "set key top right\n"
      "set xlabel 'day'\n"
      "set ylabel 'requests per second'\n"
      "plot " + csv + " every ::1 using 2:($3/60) with lines lw 1 title 'document host', "
      "'' every ::1 using 2:(($4+$5)/60) with lines lw 1 title 'package host'\n"
      "set ylabel 'share (%)'\n"
      "set yrange [0:100]\n"
      "set key below horizontal\n"
      "plot " + csv + " every ::1 using 2:($13*100) with lines lw 2 title 'ActiveX current', "
      "'' every ::1 using 2:($14*100) with lines lw 2 title 'Plugin current', "
      "'' every ::1 using 2:($12*100/" + std::to_string(machines) + ") with lines lw 2 dt 2 "
      "title 'machines in notify mode'\n"
      "unset multiplot\n";
  std::unique_ptr<std::FILE, PipeCloser> pipe(popen("gnuplot", "w"));
  if (!pipe) {
    err << "velto-fleet: no chart: gnuplot could not be started\n";
    return ChartOutcome::Failed;
  }
  std::fputs(script.c_str(), pipe.get());
  const int status = pclose(pipe.release());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err << "velto-fleet: no chart: gnuplot failed\n";
    return ChartOutcome::Failed;
  }
  return ChartOutcome::Written;
}

}  // namespace velto::fleet
