#include "fleet/FleetTool.h"

#include <cstdio>
#include <fstream>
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
    "  --chart FILE     a PNG of requests, bandwidth, share current and notify mode\n"
    "                   (needs gnuplot)\n"
    "  --json           the summary as one JSON object instead of text\n"
    "  --per-machine    every machine on its own with random draws (at most 10 million),\n"
    "                   instead of cohorts with expected values\n"
    "  --machines N     overrides the fleet file's number of machines\n"
    "  --seed N         the per-machine run's random seed (overrides the fleet file's)\n";

constexpr std::int64_t kMostDays = 365;

// A command line that is wrong in itself: the one kind of error that is
// followed by the usage text.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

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
    throw UsageError(option + " takes a whole number from 1 to " +
                     std::to_string(static_cast<long long>(highest)));
  }
  return value;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--release") {
      try {
        options.releases.push_back(ParseReleaseArgument(value()));
      } catch (const UsageError&) {
        throw;
      } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
      }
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
      throw UsageError("unknown option " + arg);
    } else if (options.fleetPath.empty()) {
      options.fleetPath = arg;
    } else {
      throw UsageError("one fleet file only (" + arg + ")");
    }
  }
  if (options.fleetPath.empty()) throw UsageError("no fleet file given");
  if (options.releases.empty()) throw UsageError("no --release given");
  return options;
}

Scenario LoadScenario(const Options& options) {
  FleetFile file = ReadFleetFile(ReadBoundedFile(options.fleetPath, kMostFleetFileBytes),
                                 options.fleetPath);
  if (options.machines > 0) file.scenario.fleet.machines = options.machines;
  if (options.seedGiven) file.scenario.seed = options.seed;
  std::vector<Release> releases;
  std::vector<double> days;
  for (const ReleaseArgument& argument : options.releases) {
    releases.push_back(
        ReadRelease(ReadBoundedFile(argument.path, kMostDocumentBytes), argument.path));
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

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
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
  } catch (const UsageError& error) {
    err << "velto-fleet: " << error.what() << "\n" << kUsage;
    return 2;
  }
  try {
    scenario = LoadScenario(options);
  } catch (const std::invalid_argument& error) {
    err << "velto-fleet: " << error.what() << "\n";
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
  if (!options.chartPath.empty() &&
      WriteChart(run, scenario, options.chartPath, err) == ChartOutcome::Failed) {
    code = 1;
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

}  // namespace

int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Run(args, out, err);
  } catch (const std::bad_alloc&) {
    err << "velto-fleet: out of memory\n";
  } catch (const std::exception& error) {
    // A fault of the simulator, not of its input: said, not aborted on.
    err << "velto-fleet: the run failed: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace velto::fleet
