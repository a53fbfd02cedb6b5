#include "fleet/ScenarioFile.h"

#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "net/VersionDocument.h"
#include "settings/CheckPace.h"
#include "update/VersionCompare.h"

namespace velto::fleet {

namespace {

using Json = nlohmann::json;

// The most machines a fleet file may name; a cohort run costs the same for
// any number.
constexpr double kMostMachines = 1e9;
// How far the shares of a mix may miss 1 in total.
constexpr double kShareTolerance = 1e-6;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

void OnlyKeys(const Json& object, const std::string& where, const std::set<std::string>& known) {
  if (!object.is_object()) Fail(where, "must be an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (known.count(it.key()) == 0) Fail(where, "unknown entry \"" + it.key() + "\"");
  }
}

double Number(const Json& value, const std::string& where, double lowest, double highest) {
  if (!value.is_number()) Fail(where, "must be a number");
  const double number = value.get<double>();
  if (!(number >= lowest && number <= highest)) {
    std::ostringstream range;
    range << "must lie within " << lowest << " and " << highest;
    Fail(where, range.str());
  }
  return number;
}

double ShareOf(const Json& value, const std::string& where) { return Number(value, where, 0, 1); }

void CheckTotal(double total, const std::string& where) {
  if (std::fabs(total - 1) > kShareTolerance) {
    std::ostringstream text;
    text << "the shares add up to " << total << ", not 1";
    Fail(where, text.str());
  }
}

// An installed version as the service reads the "Version" text.
InstalledReading ReadingOf(const std::string& key, const std::string& where) {
  if (key == "not_installed") return {PlayerVersion{}, InstalledVersionReason::NoKey};
  if (key == "debugger") return {PlayerVersion{}, InstalledVersionReason::DebuggerBuild};
  const std::u16string units(key.begin(), key.end());
  const PlayerVersion version = ParseInstalledVersionText(units.data(), units.size());
  if (version == PlayerVersion{}) Fail(where, "\"" + key + "\" is no version the service reads");
  return {version, InstalledVersionReason::Installed};
}

std::vector<Share<InstalledReading>> VersionMix(const Json& mix, const std::string& where) {
  if (!mix.is_object() || mix.empty()) Fail(where, "must be an object of versions and shares");
  std::vector<Share<InstalledReading>> shares;
  double total = 0;
  for (auto it = mix.begin(); it != mix.end(); ++it) {
    const double share = ShareOf(it.value(), where + "." + it.key());
    shares.push_back({ReadingOf(it.key(), where), share});
    total += share;
  }
  CheckTotal(total, where);
  return shares;
}

std::vector<Share<OsGeneration>> WindowsMix(const Json& mix) {
  const std::string where = "windows";
  OnlyKeys(mix, where, {"before_vista", "vista_to_7", "eight_or_later"});
  const std::pair<const char*, OsGeneration> names[] = {
      {"before_vista", OsGeneration::BeforeVista},
      {"vista_to_7", OsGeneration::VistaOrSeven},
      {"eight_or_later", OsGeneration::EightOrLater}};
  std::vector<Share<OsGeneration>> shares;
  double total = 0;
  for (const auto& [name, generation] : names) {
    if (!mix.contains(name)) continue;
    const double share = ShareOf(mix[name], where + "." + name);
    shares.push_back({generation, share});
    total += share;
  }
  CheckTotal(total, where);
  return shares;
}

std::vector<Share<std::uint32_t>> AttemptsMix(const Json& mix) {
  const std::string where = "schedule.attempts";
  if (!mix.is_object() || mix.empty()) Fail(where, "must be an object of counts and shares");
  std::vector<Share<std::uint32_t>> shares;
  double total = 0;
  for (auto it = mix.begin(); it != mix.end(); ++it) {
    std::size_t used = 0;
    unsigned long count = 0;
    try {
      count = std::stoul(it.key(), &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != it.key().size() || count > 1000) {
      Fail(where, "\"" + it.key() + "\" is not an attempt count (0..1000)");
    }
    const double share = ShareOf(it.value(), where + "." + it.key());
    shares.push_back({static_cast<std::uint32_t>(count), share});
    total += share;
  }
  CheckTotal(total, where);
  return shares;
}

int EditionIndexOf(const std::string& name, const std::string& where) {
  if (name == "activex") return 0;
  if (name == "plugin") return 1;
  Fail(where, "\"" + name + "\" is no edition (activex, plugin)");
}

// Reads an "installer" object into `installer`, over what it already holds, so
// that a release's entry changes only what it names.
void ReadInstaller(const Json& json, const std::string& where, InstallerBehaviour& installer) {
  OnlyKeys(json, where, {"refused", "current_share", "resets_attempts"});
  if (json.contains("refused")) {
    const Json& refused = json["refused"];
    if (!refused.is_array()) Fail(where + ".refused", "must be a list of editions");
    installer.refused[0] = installer.refused[1] = false;
    for (const Json& name : refused) {
      if (!name.is_string()) Fail(where + ".refused", "must be a list of editions");
      installer.refused[EditionIndexOf(name.get<std::string>(), where + ".refused")] = true;
    }
  }
  if (json.contains("current_share")) {
    const Json& shares = json["current_share"];
    OnlyKeys(shares, where + ".current_share", {"activex", "plugin"});
    for (auto it = shares.begin(); it != shares.end(); ++it) {
      installer.currentShare[EditionIndexOf(it.key(), where)] =
          ShareOf(it.value(), where + ".current_share." + it.key());
    }
  }
  if (json.contains("resets_attempts")) {
    if (!json["resets_attempts"].is_boolean()) Fail(where + ".resets_attempts", "must be true or false");
    installer.resetsAttempts = json["resets_attempts"].get<bool>();
  }
}

std::uint64_t Bytes(const Json& value, const std::string& where) {
  return static_cast<std::uint64_t>(Number(value, where, 0, 1e12));
}

void ReadServer(const Json& json, ServerBehaviour& server) {
  OnlyKeys(json, "server", {"document_bytes", "package_bytes", "outages"});
  if (json.contains("document_bytes")) server.documentBytes = Bytes(json["document_bytes"], "server.document_bytes");
  if (json.contains("package_bytes")) {
    const Json& sizes = json["package_bytes"];
    OnlyKeys(sizes, "server.package_bytes", {"activex", "plugin"});
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      server.packageBytes[EditionIndexOf(it.key(), "server.package_bytes")] =
          Bytes(it.value(), "server.package_bytes." + it.key());
    }
  }
  if (json.contains("outages")) {
    if (!json["outages"].is_array()) Fail("server.outages", "must be a list");
    for (const Json& entry : json["outages"]) {
      const std::string where = "server.outages";
      OnlyKeys(entry, where, {"host", "from_day", "hours"});
      if (!entry.contains("host") || !entry.contains("from_day") || !entry.contains("hours")) {
        Fail(where, "each outage has \"host\", \"from_day\" and \"hours\"");
      }
      Outage outage;
      const Json& host = entry["host"];
      if (host == "document") {
        outage.host = Host::Document;
      } else if (host == "packages") {
        outage.host = Host::Packages;
      } else {
        Fail(where + ".host", "is \"document\" or \"packages\"");
      }
      outage.fromMinute = std::llround(Number(entry["from_day"], where + ".from_day", 0, 10000) *
                                       static_cast<double>(kMinutesPerDay));
      outage.minutes = std::llround(Number(entry["hours"], where + ".hours", 0, 240000) *
                                    static_cast<double>(kMinutesPerHour));
      server.outages.push_back(outage);
    }
  }
}

}  // namespace

ReleaseArgument ParseReleaseArgument(const std::string& text) {
  ReleaseArgument argument;
  const std::size_t at = text.rfind('@');
  argument.path = at == std::string::npos ? text : text.substr(0, at);
  if (argument.path.empty()) throw std::invalid_argument("--release: no file named");
  if (at != std::string::npos) {
    const std::string day = text.substr(at + 1);
    std::size_t used = 0;
    double value = -1;
    try {
      value = std::stod(day, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != day.size() || !(value >= 0 && value <= 10000)) {
      throw std::invalid_argument("--release " + text + ": the day after @ is a number of days, 0 or more");
    }
    argument.day = value;
  }
  return argument;
}

FleetFile ReadFleetFile(std::istream& input, const std::string& name) {
  Json json;
  try {
    json = Json::parse(input);
  } catch (const Json::parse_error& error) {
    throw std::invalid_argument(name + ": not JSON: " + error.what());
  }
  try {
    OnlyKeys(json, "the fleet", {"machines", "windows", "activex", "plugin", "schedule",
                                 "switched_off_share", "cycle_seconds", "server", "installer",
                                 "releases", "seed"});
    for (const char* required : {"machines", "windows", "activex", "plugin"}) {
      if (!json.contains(required)) Fail("the fleet", std::string("has no \"") + required + "\"");
    }
    FleetFile file;
    Scenario& scenario = file.scenario;
    FleetMix& fleet = scenario.fleet;
    fleet.machines = std::floor(Number(json["machines"], "machines", 1, kMostMachines));
    fleet.windows = WindowsMix(json["windows"]);
    fleet.activeX = VersionMix(json["activex"], "activex");
    fleet.plugin = VersionMix(json["plugin"], "plugin");
    fleet.attempts = {{0, 1}};
    if (json.contains("schedule")) {
      const Json& schedule = json["schedule"];
      OnlyKeys(schedule, "schedule", {"check_frequency", "never_checked", "attempts"});
      if (schedule.contains("check_frequency")) {
        // As the service reads a stored frequency.
        fleet.checkFrequency = ClampCheckFrequency(static_cast<std::uint32_t>(
            Number(schedule["check_frequency"], "schedule.check_frequency", 0, 4294967295.0)));
        file.checkFrequencyGiven = true;
      }
      if (schedule.contains("never_checked")) {
        fleet.neverChecked = ShareOf(schedule["never_checked"], "schedule.never_checked");
      }
      if (schedule.contains("attempts")) fleet.attempts = AttemptsMix(schedule["attempts"]);
    }
    if (json.contains("switched_off_share")) {
      fleet.switchedOffShare = Number(json["switched_off_share"], "switched_off_share", 0, 0.99);
    }
    if (json.contains("cycle_seconds")) {
      fleet.cycleSeconds =
          static_cast<std::uint32_t>(Number(json["cycle_seconds"], "cycle_seconds", 0, 3000));
    }
    if (json.contains("server")) ReadServer(json["server"], scenario.server);
    if (json.contains("seed")) {
      scenario.seed = static_cast<std::uint64_t>(Number(json["seed"], "seed", 0, 1e15));
    }

    if (json.contains("installer")) ReadInstaller(json["installer"], "installer", file.installer);
    if (json.contains("releases")) {
      if (!json["releases"].is_array()) Fail("releases", "must be a list, one entry per --release");
      for (const Json& entry : json["releases"]) {
        InstallerBehaviour installer = file.installer;
        ReadInstaller(entry, "releases[" + std::to_string(file.releaseInstallers.size()) + "]", installer);
        file.releaseInstallers.push_back(installer);
      }
    }
    return file;
  } catch (const Json::exception& error) {
    throw std::invalid_argument(name + ": " + error.what());
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(name + ": " + error.what());
  }
}

Release ReadRelease(std::string text, const std::string& name) {
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument(name + ": a version document holds no zero byte");
  }
  const VersionDocumentResult read = ReadVersionDocument(text.data());
  if (!read.ok()) {
    throw std::invalid_argument(name + ": the service refuses this version document (event " +
                                std::to_string(static_cast<int>(*read.failure)) + ")");
  }
  Release release;
  release.source = name;
  release.activeX = read.document.activeX->version;
  release.plugin = read.document.plugin->version;
  release.checkFrequency = *read.document.checkFrequency;
  return release;
}

Scenario WithReleases(const FleetFile& file, const std::vector<Release>& releases,
                      const std::vector<double>& days) {
  if (file.releaseInstallers.size() > releases.size()) {
    throw std::invalid_argument("the fleet file describes " +
                                std::to_string(file.releaseInstallers.size()) + " releases, but " +
                                std::to_string(releases.size()) + " are given with --release");
  }
  Scenario scenario = file.scenario;
  if (!file.checkFrequencyGiven && !releases.empty()) {
    // As the service records the first release's frequency.
    scenario.fleet.checkFrequency = ClampCheckFrequency(releases.front().checkFrequency);
  }
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    Release release = releases[i];
    release.installer = i < file.releaseInstallers.size() ? file.releaseInstallers[i] : file.installer;
    release.fromMinute = std::llround(days[i] * static_cast<double>(kMinutesPerDay));
    if (i == 0 && release.fromMinute != 0) {
      throw std::invalid_argument("the first release is published on day 0");
    }
    if (release.fromMinute <= previous) {
      throw std::invalid_argument("the releases are given in the order of their days");
    }
    previous = release.fromMinute;
    scenario.releases.push_back(release);
  }
  return scenario;
}

}  // namespace velto::fleet
