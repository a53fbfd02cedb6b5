/*
 * Turns what the user supplies into a checked Scenario. ReadFleetFile parses the fleet's JSON and
 * checks it entry by entry, ParseReleaseArgument splits a file name from its day, and ReadRelease
 * takes the versions and the frequency from a version document. WithReleases joins these results
 * last, because only then are the number of releases and their days known together. Refused input
 * ends in std::invalid_argument; the helpers for the fleet file name just the entry, and
 * ReadFleetFile puts the file's name in front.
 */
#include "fleet/ScenarioFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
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
// Kinds of machine at the start (Windows x ActiveX x plug-in x attempts):
// each becomes a cohort for every task minute and every hour of the last
// check's spread, so this bounds the run's memory (about 4 million cohorts
// at frequency 3) and keeps the versions within what a cohort's state holds.
constexpr double kMostKinds = 1000;
// The most releases one run takes; with the mixes above, the versions they
// announce fit in the reading table.
constexpr std::size_t kMostReleases = 1000;

// `where` is the path of an entry, such as "schedule.attempts". Being noreturn, it may also end a
// function that has to return a value.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

// A limit as a reader writes it: whole numbers in full, with thousands
// separators.
std::string Limit(double value) {
  // The bound keeps the conversion to long long in range; larger values and fractions are written
  // as the stream does.
  if (value == std::floor(value) && std::fabs(value) < 1e18) {
    std::string digits = std::to_string(static_cast<long long>(std::fabs(value)));
    // Works from the right, so a separator never shifts the places still to come: 4294967295 gets
    // them at 7, 4 and 1 and becomes 4,294,967,295.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
      digits.insert(static_cast<std::size_t>(i), ",");
    }
    return (value < 0 ? "-" : "") + digits;
  }
  std::ostringstream text;
  text << value;
  return text.str();
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string WithoutPrefix(const std::string& message) {
  // Looks only for a "] " that starts within the first 65 characters, so that a bracket further on
  // in the message does not cut its text.
  const std::size_t end = message.rfind("] ", 64);
  return end == std::string::npos ? message : message.substr(end + 2);
}

// Builds the document as nlohmann's own parser does, and remembers where in
// it the parser stood when it stopped, so that an error names the entry: a
// number too large for a double is valid JSON, refused only when it is read.
class NamingParser {
 public:
  // The tree is built in `root`, which must outlive the parser. With false, nlohmann's builder
  // does not throw on errors of its own.
  explicit NamingParser(Json& root) : dom_(root, false) {}

  bool null() { return Value(dom_.null()); }
  bool boolean(bool value) { return Value(dom_.boolean(value)); }
  bool number_integer(Json::number_integer_t value) { return Value(dom_.number_integer(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Value(dom_.number_unsigned(value)); }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return Value(dom_.number_float(value, text));
  }
  bool string(std::string& value) { return Value(dom_.string(value)); }
  bool binary(Json::binary_t& value) { return Value(dom_.binary(value)); }
  bool start_object(std::size_t elements) {
    frames_.push_back({false, 0, ""});
    return dom_.start_object(elements);
  }
  bool key(std::string& name) {
    frames_.back().key = name;
    return dom_.key(name);
  }
  // The frame goes first, so that Value advances the list around the object. In a list of two
  // objects the index is 1 once the first has closed, and an error in the second is reported under
  // [1].
  bool end_object() {
    frames_.pop_back();
    return Value(dom_.end_object());
  }
  bool start_array(std::size_t elements) {
    frames_.push_back({true, 0, ""});
    return dom_.start_array(elements);
  }
  bool end_array() {
    frames_.pop_back();
    return Value(dom_.end_array());
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // 406 is nlohmann's id for a number out of range. The parser has stopped at that number, so
    // the frames still lead to it. Other errors are reported by their byte position.
    if (error.id == 406) {
      error_ = Where() + "the number " + token + " is too large";
    } else {
      error_ = "not JSON (byte " + std::to_string(position) + "): " + WithoutPrefix(error.what());
    }
    // Returning false makes sax_parse fail; ReadFleetFile then takes the text from error().
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
  };

  // After a whole value: the next one in a list has the next index.
  bool Value(bool go) {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return go;
  }

  // The frames run from the outside in: key "releases", index 1, key "current_share" and key
  // "activex" give "releases[1].current_share.activex: ". At the top level, where there is no
  // frame, the result is empty.
  std::string Where() const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.array) {
        path += "[" + std::to_string(frame.index) + "]";
      } else {
        path += (path.empty() ? "" : ".") + frame.key;
      }
    }
    return path.empty() ? "" : path + ": ";
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::string error_;
};

// A misspelt entry is refused here; otherwise its default would apply without a word. The check
// that it is an object also has to come before the callers look entries up by name.
void OnlyKeys(const Json& object, const std::string& where, const std::set<std::string>& known) {
  if (!object.is_object()) Fail(where, "must be an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (known.count(it.key()) == 0) Fail(where, "unknown entry \"" + it.key() + "\"");
  }
}

double Number(const Json& value, const std::string& where, double lowest, double highest) {
  if (!value.is_number()) Fail(where, "must be a number");
  const double number = value.get<double>();
  // Both bounds are allowed. The negated form also refuses a NaN, for which each comparison is
  // false.
  if (!(number >= lowest && number <= highest)) {
    Fail(where, "must lie within " + Limit(lowest) + " and " + Limit(highest));
  }
  return number;
}

// A count: machines, bytes, seconds, days of a stored frequency.
double WholeNumber(const Json& value, const std::string& where, double lowest, double highest) {
  const double number = Number(value, where, lowest, highest);
  if (number != std::floor(number)) {
    Fail(where, "must be a whole number (" + Limit(lowest) + " to " + Limit(highest) + ")");
  }
  return number;
}

double ShareOf(const Json& value, const std::string& where) { return Number(value, where, 0, 1); }

// Decimal shares seldom add up to exactly 1 in binary. Three times 0.3333333 misses by 1e-7 and
// passes; three times 0.333 misses by 0.001 and is refused.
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

// nlohmann's default object iterates in the order of its keys, so the order in which the file
// lists the versions affects neither the mix nor a seeded draw from it. An entry with share 0
// stays in the mix and counts towards the kinds of machine.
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
    // A generation left out has no entry in the mix. If none is named, the total is 0 and
    // CheckTotal refuses the object, so the mix is never empty.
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
    // stoul throws when the key starts with no number or the number does not fit; both are turned
    // into used == 0, so that the test below gives one message for each bad key.
    try {
      count = std::stoul(it.key(), &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoul stops at the first character it cannot use: "3x" leaves used at 1 of 2 and is refused.
    // "-1" is read whole but wraps to a huge value, which the upper bound catches.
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

// The numbers must match those of EditionIndex, as they index the same arrays.
int EditionIndexOf(const std::string& name, const std::string& where) {
  if (name == "activex") return 0;
  if (name == "plugin") return 1;
  Fail(where, "\"" + name + "\" is no edition (activex, plugin)");
}

// Reads an "installer" object into `installer`, over what it already holds, so
// that a release's entry changes only what it names.
void ReadInstaller(const Json& json, const std::string& where, InstallerBehaviour& installer) {
  OnlyKeys(json, where, {"refused", "current_share", "other_version_share", "resets_attempts"});
  if (json.contains("refused")) {
    const Json& refused = json["refused"];
    if (!refused.is_array()) Fail(where + ".refused", "must be a list of editions");
    // A list replaces the inherited one as a whole: if the fleet's installer refuses activex and a
    // release names only plugin, just plugin is refused for that release. An empty list refuses
    // neither.
    installer.refused[0] = installer.refused[1] = false;
    for (const Json& name : refused) {
      if (!name.is_string()) Fail(where + ".refused", "must be a list of editions");
      installer.refused[EditionIndexOf(name.get<std::string>(), where + ".refused")] = true;
    }
  }
  if (json.contains("current_share")) {
    const Json& shares = json["current_share"];
    OnlyKeys(shares, where + ".current_share", {"activex", "plugin"});
    // Here an edition that is not named keeps its share: {"plugin": 0.9} leaves activex as it was.
    for (auto it = shares.begin(); it != shares.end(); ++it) {
      installer.currentShare[EditionIndexOf(it.key(), where)] =
          ShareOf(it.value(), where + ".current_share." + it.key());
    }
  }
  if (json.contains("other_version_share")) {
    const Json& shares = json["other_version_share"];
    OnlyKeys(shares, where + ".other_version_share", {"activex", "plugin"});
    for (auto it = shares.begin(); it != shares.end(); ++it) {
      installer.otherVersionShare[EditionIndexOf(it.key(), where)] =
          ShareOf(it.value(), where + ".other_version_share." + it.key());
    }
  }
  // Checked after both entries are read, because an inherited share may meet a new one. With
  // current_share still at its default of 1, an other_version_share of 0.1 alone makes 1.1 and is
  // refused; current_share has to be lowered as well. What is missing to 1 is the share that
  // fails.
  for (int e = 0; e < 2; ++e) {
    if (installer.currentShare[e] + installer.otherVersionShare[e] > 1 + kShareTolerance) {
      Fail(where, std::string("current_share and other_version_share of ") +
                      (e == 0 ? "activex" : "plugin") + " add up to more than 1");
    }
  }
  if (json.contains("resets_attempts")) {
    if (!json["resets_attempts"].is_boolean()) Fail(where + ".resets_attempts", "must be true or false");
    installer.resetsAttempts = json["resets_attempts"].get<bool>();
  }
}

// Whole numbers up to 1e12 are exact in a double, so the conversion loses nothing.
std::uint64_t Bytes(const Json& value, const std::string& where) {
  return static_cast<std::uint64_t>(WholeNumber(value, where, 0, 1e12));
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
      // Each entry before this one was stored or ended the reading, so the size is this entry's
      // position in the list.
      const std::string where = "server.outages[" + std::to_string(server.outages.size()) + "]";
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
        Fail(where + ".host", "must be \"document\" or \"packages\"");
      }
      // Days and hours may be fractions and are rounded to the nearest minute: day 1.5 is minute
      // 2160, and half an hour is 30 minutes. An outage of less than half a minute becomes 0
      // minutes long.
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
  ReleaseArgument argument{text, 0};
  // What follows the last @ is a day when it starts like a number and holds
  // no folder separator; otherwise the @ belongs to the file's name
  // ("builds@2026/version.xml"). A name that ends in @ and a number takes an
  // explicit "@0".
  const std::size_t at = text.rfind('@');
  const std::string day = at == std::string::npos ? "" : text.substr(at + 1);
  const bool dayGiven = at != std::string::npos && day.find('/') == std::string::npos &&
                        (day.empty() || std::strchr("0123456789.+-", day[0]) != nullptr);
  if (dayGiven) {
    argument.path = text.substr(0, at);
    std::size_t used = 0;
    double value = -1;
    try {
      value = std::stod(day, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole rest must be used up, so "2x" is refused. Text such as "+nan" gets past the test
    // of the first character and parses, but fails the range written in this form.
    if (used == 0 || used != day.size() || !(value >= 0 && value <= 10000)) {
      throw std::invalid_argument("--release " + text +
                                  ": the day after @ must be a number of days from 0 to 10,000");
    }
    argument.day = value;
  }
  // Catches an empty argument as well as one that is only a day, such as "@3".
  if (argument.path.empty()) throw std::invalid_argument("--release " + text + ": no file named");
  return argument;
}

std::string ReadBoundedFile(const std::string& path, std::size_t most) {
  struct stat info {};
  // Asked first because opening a folder for reading can succeed on some systems and fail only at
  // the first read. If stat itself fails, the open below reports the reason.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::invalid_argument(path + ": is a folder, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(path + ": cannot be read (" + std::strerror(errno) + ")");
  std::string text;
  char block[65536];
  // The last, shorter block sets the stream's fail state but still has bytes to keep, which gcount
  // tells: 70,000 bytes arrive as 65,536 and 4,464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so a file that is too large is given up at most one block past the
    // limit and never read whole.
    if (text.size() > most) {
      throw std::invalid_argument(path + ": larger than " + Limit(static_cast<double>(most)) +
                                  " bytes, too large to be one");
    }
  }
  // The loop also ends on a read error; bad() tells that from the normal end of the file.
  if (in.bad()) throw std::invalid_argument(path + ": cannot be read");
  return text;
}

FleetFile ReadFleetFile(const std::string& text, const std::string& name) {
  Json json;
  NamingParser parser(json);
  // Thrown outside the try block below, whose handlers would put the file's name in front a second
  // time.
  if (!Json::sax_parse(text, &parser) || !parser.error().empty()) {
    throw std::invalid_argument(name + ": " +
                                (parser.error().empty() ? std::string("not JSON") : parser.error()));
  }
  try {
    OnlyKeys(json, "the fleet", {"machines", "windows", "activex", "plugin", "schedule",
                                 "switched_off_share", "cycle_seconds", "server", "installer",
                                 "releases", "seed"});
    // Must come before the lookups below: on a Json that is not const, looking up a missing name
    // adds a null entry, and the message would then speak of a wrong type.
    for (const char* required : {"machines", "windows", "activex", "plugin"}) {
      if (!json.contains(required)) Fail("the fleet", std::string("has no \"") + required + "\"");
    }
    FleetFile file;
    Scenario& scenario = file.scenario;
    FleetMix& fleet = scenario.fleet;
    fleet.machines = WholeNumber(json["machines"], "machines", 1, kMostMachines);
    fleet.windows = WindowsMix(json["windows"]);
    fleet.activeX = VersionMix(json["activex"], "activex");
    fleet.plugin = VersionMix(json["plugin"], "plugin");
    // One entry, no attempts for the whole fleet. The mix may not stay empty: the kinds would
    // multiply to 0, and a per-machine run draws an entry from it.
    fleet.attempts = {{0, 1}};
    if (json.contains("schedule")) {
      const Json& schedule = json["schedule"];
      OnlyKeys(schedule, "schedule", {"check_frequency", "never_checked", "attempts"});
      if (schedule.contains("check_frequency")) {
        // As the service reads a stored frequency.
        fleet.checkFrequency = ClampCheckFrequency(static_cast<std::uint32_t>(
            WholeNumber(schedule["check_frequency"], "schedule.check_frequency", 0, 4294967295.0)));
        // Tells a frequency given in the file from the default of 1, so that WithReleases knows
        // whether to put the first release's in its place.
        file.checkFrequencyGiven = true;
      }
      if (schedule.contains("never_checked")) {
        fleet.neverChecked = ShareOf(schedule["never_checked"], "schedule.never_checked");
      }
      if (schedule.contains("attempts")) fleet.attempts = AttemptsMix(schedule["attempts"]);
    }
    // Counts combinations, not entries: 3 generations, 10 versions of each edition and 4 attempt
    // counts are only 27 entries but make 1,200 kinds, too many; with 3 attempt counts the 900
    // pass.
    const double kinds = static_cast<double>(fleet.windows.size() * fleet.activeX.size() *
                                             fleet.plugin.size() * fleet.attempts.size());
    if (kinds > kMostKinds) {
      Fail("the fleet", "windows, activex, plugin and schedule.attempts make " + Limit(kinds) +
                            " kinds of machine; at most " + Limit(kMostKinds));
    }
    if (json.contains("switched_off_share")) {
      fleet.switchedOffShare = Number(json["switched_off_share"], "switched_off_share", 0, 0.99);
    }
    // 3,000 seconds are 50 minutes, so a check is recorded before the machine's next hourly run.
    if (json.contains("cycle_seconds")) {
      fleet.cycleSeconds =
          static_cast<std::uint32_t>(WholeNumber(json["cycle_seconds"], "cycle_seconds", 0, 3000));
    }
    if (json.contains("server")) ReadServer(json["server"], scenario.server);
    if (json.contains("seed")) {
      // Bounded by 1e15 because the number passes through a double, which holds whole numbers of
      // that size exactly; two different seeds stay different.
      scenario.seed = static_cast<std::uint64_t>(WholeNumber(json["seed"], "seed", 0, 1e15));
    }

    // Has to be read before the releases, each of which starts from a copy of it.
    if (json.contains("installer")) ReadInstaller(json["installer"], "installer", file.installer);
    if (json.contains("releases")) {
      if (!json["releases"].is_array()) Fail("releases", "must be a list, one entry per --release");
      for (const Json& entry : json["releases"]) {
        InstallerBehaviour installer = file.installer;
        ReadInstaller(entry, "releases[" + std::to_string(file.releaseInstallers.size()) + "]", installer);
        file.releaseInstallers.push_back(installer);
      }
    }
    // The scenario has no releases yet; WithReleases adds them.
    return file;
  } catch (const Json::exception& error) {
    throw std::invalid_argument(name + ": " + WithoutPrefix(error.what()));
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(name + ": " + error.what());
  }
}

Release ReadRelease(std::string text, const std::string& name) {
  // The reader below is given a pointer without a length, so a zero byte inside the text would
  // pass for its end and hide what follows.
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
  // The fields are read without a test of their own, which is allowed only after ok(). The minute
  // of publication and the installer keep their defaults until WithReleases sets them.
  release.activeX = read.document.activeX->version;
  release.plugin = read.document.plugin->version;
  release.checkFrequency = *read.document.checkFrequency;
  return release;
}

// `days` must hold an entry for each release, in the same order; its size is not checked. The
// fleet file is copied and can be used for further scenarios.
Scenario WithReleases(const FleetFile& file, const std::vector<Release>& releases,
                      const std::vector<double>& days) {
  if (releases.size() > kMostReleases) {
    throw std::invalid_argument("at most " + std::to_string(kMostReleases) + " releases in one run");
  }
  // Fewer descriptions than releases are accepted: with two for three releases, the third takes
  // the fleet's general installer. More would describe a release that is not there.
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
  // One below the first valid minute, so that the release at minute 0 passes the test of the
  // order.
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    Release release = releases[i];
    release.installer = i < file.releaseInstallers.size() ? file.releaseInstallers[i] : file.installer;
    release.fromMinute = std::llround(days[i] * static_cast<double>(kMinutesPerDay));
    if (i == 0 && release.fromMinute != 0) {
      throw std::invalid_argument("the first release is published on day 0");
    }
    // Compared after rounding, so two releases need different minutes: days 1 and 1.0001 both come
    // to minute 1440 and are refused.
    if (release.fromMinute <= previous) {
      throw std::invalid_argument("the releases are given in the order of their days");
    }
    previous = release.fromMinute;
    scenario.releases.push_back(release);
  }
  return scenario;
}

}  // namespace velto::fleet
