#include "fleet/FleetTool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "fleet/Chart.h"
#include "fleet/ScenarioFile.h"
#include "fleet/Simulation.h"
#include "fleet/Summary.h"

namespace velto::fleet {

namespace {

constexpr char kUsage[] =
    "usage: velto-fleet FLEET.json --release version.xml[@DAY] [--release FILE@DAY]...\n"
    "                   [--days N] [--csv FILE] [--chart FILE.png] [--json]\n"
    "                   [--per-machine] [--machines N] [--seed N]\n"
    "Simulates a fleet of machines running the update service hour by hour, with the\n"
    "service's own decision, against a series of releases (the first on day 0).\n"
    "  --days N         simulated days (default 14, at most 365)\n"
    "  --csv FILE       per-minute requests, bytes, current machines, launches, notify mode\n"
    "  --chart FILE     a PNG of requests per second and share current (needs gnuplot)\n"
    "  --json           the summary as one JSON object instead of text\n"
    "  --per-machine    every machine on its own with random draws (at most 10 million),\n"
    "                   instead of cohorts with expected values\n"
    "  --machines N     overrides the fleet file's number of machines\n"
    "  --seed N         the per-machine run's random seed (overrides the fleet file's)\n";

constexpr std::int64_t kMostDays = 365;

struct Options {
  std::string fleetPath;
  std::vector<ReleaseArgument> releases;
  std::int64_t days = 14;
  std::string csvPath;
  std::string chartPath;
  bool json = false;
  bool perMachine = false;
  double machines = 0;  // 0: as the fleet file says
  bool seedGiven = false;
  std::uint64_t seed = 0;
};

double PositiveNumber(const std::string& option, const std::string& text, double highest) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !(value >= 1 && value <= highest) ||
      value != static_cast<double>(static_cast<std::int64_t>(value))) {
    throw std::invalid_argument(option + " takes a whole number from 1 to " +
                                std::to_string(static_cast<long long>(highest)));
  }
  return value;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--release") {
      options.releases.push_back(ParseReleaseArgument(value()));
    } else if (arg == "--days") {
      options.days = static_cast<std::int64_t>(PositiveNumber(arg, value(), kMostDays));
    } else if (arg == "--csv") {
      options.csvPath = value();
    } else if (arg == "--chart") {
      options.chartPath = value();
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--per-machine") {
      options.perMachine = true;
    } else if (arg == "--machines") {
      options.machines = PositiveNumber(arg, value(), 1e9);
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint64_t>(PositiveNumber(arg, value(), 1e15));
      options.seedGiven = true;
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg);
    } else if (options.fleetPath.empty()) {
      options.fleetPath = arg;
    } else {
      throw std::invalid_argument("one fleet file only (" + arg + ")");
    }
  }
  if (options.fleetPath.empty()) throw std::invalid_argument("no fleet file given");
  if (options.releases.empty()) throw std::invalid_argument("no --release given");
  return options;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(path + ": cannot be read");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::invalid_argument(path + ": cannot be read");
  return text;
}

Scenario LoadScenario(const Options& options) {
  std::ifstream fleet(options.fleetPath);
  if (!fleet) throw std::invalid_argument(options.fleetPath + ": cannot be read");
  FleetFile file = ReadFleetFile(fleet, options.fleetPath);
  if (options.machines > 0) file.scenario.fleet.machines = options.machines;
  if (options.seedGiven) file.scenario.seed = options.seed;
  std::vector<Release> releases;
  std::vector<double> days;
  for (const ReleaseArgument& argument : options.releases) {
    releases.push_back(ReadRelease(ReadWholeFile(argument.path), argument.path));
    days.push_back(argument.day);
  }
  Scenario scenario = WithReleases(file, releases, days);
  scenario.days = options.days;
  for (const Release& release : scenario.releases) {
    if (release.fromMinute >= scenario.days * kMinutesPerDay) {
      throw std::invalid_argument(release.source + ": published after the last simulated day");
    }
  }
  return scenario;
}

bool WriteCsvFile(const RunResult& run, const std::string& path, std::ostream& err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) WriteCsv(run, out);
  out.close();
  if (!out) {
    err << "velto-fleet: " << path << ": cannot be written\n";
    return false;
  }
  return true;
}

// A scratch file for the chart's data when no CSV is asked for.
class ScratchFile {
 public:
  ScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/velto-fleet-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      path_ = pattern;
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
  }
  Options options;
  Scenario scenario;
  try {
    options = ParseOptions(args);
    scenario = LoadScenario(options);
  } catch (const std::invalid_argument& error) {
    err << "velto-fleet: " << error.what() << "\n" << kUsage;
    return 2;
  }

  RunResult run;
  try {
    run = options.perMachine ? SimulateMachines(scenario) : SimulateCohorts(scenario);
  } catch (const std::invalid_argument& error) {
    err << "velto-fleet: " << error.what() << "\n";
    return 2;
  }
  const Summary summary = Summarize(run);

  int code = 0;
  if (!options.csvPath.empty() && !WriteCsvFile(run, options.csvPath, err)) code = 1;
  if (!options.chartPath.empty()) {
    ScratchFile scratch;
    std::string csv = options.csvPath;
    if (csv.empty() || code != 0) {
      csv = scratch.path();
      if (csv.empty() || !WriteCsvFile(run, csv, err)) csv.clear();
    }
    std::ostringstream title;
    title << options.fleetPath << ": " << static_cast<long long>(scenario.fleet.machines)
          << " machines; " << scenario.releases.size()
          << (scenario.releases.size() == 1 ? " release: " : " releases, the last: ")
          << scenario.releases.back().source;
    if (csv.empty()) {
      err << "velto-fleet: no chart: no scratch file for its data\n";
      code = 1;
    } else if (WriteChart(csv, options.chartPath, title.str(), scenario.fleet.machines, err) == ChartOutcome::Failed) {
      code = 1;
    }
  }
  const std::string mode = options.perMachine ? "per-machine" : "cohorts";
  if (options.json) {
    WriteJson(summary, scenario, mode, out);
  } else {
    WriteText(summary, scenario, out);
    if (!options.perMachine) out << "(" << run.peakCohorts << " cohorts at most)\n";
  }
  return code;
}

}  // namespace velto::fleet
