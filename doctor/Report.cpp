/*
 * Turns gathered findings and the verdict on them into a report, either as aligned text for
 * reading or as one JSON object. Both formatters only read their arguments and build a string;
 * nothing is probed or printed here. They share the small naming functions, so a state or start
 * type is worded alike in both forms. The text leaves out or explains what could not be read,
 * while the JSON keeps its fields and writes null for several unknown values. JSON is assembled
 * from the inside out: the Json functions encode single values, Object joins them, and a closed
 * Object becomes a value of the next one.
 */
#include "doctor/Report.h"

#include <cstdio>

#include "base/DisplayText.h"
#include "base/OutwardNames.h"
#include "doctor/FindingsText.h"
#include "doctor/TimeText.h"
#include "doctor/Verdict.h"
#include "log/EventCodes.h"
#include "net/PackagePaths.h"
#include "settings/CheckPace.h"
#include "settings/ConfigKeys.h"
#include "settings/ScheduleState.h"
#include "update/CyclePlan.h"
#include "logreader/RecordFormat.h"

namespace velto::doctor {

namespace {

// Shared suffix for the three ways the attempts line can be worded, so they name the same limit.
const std::string kOfLimit = " of " + std::to_string(kUpdateAttemptLimit);


// Words for the start type number that the service configuration holds. These words also go into
// the JSON, so changing one changes what scripts read. A number outside the list becomes "unknown"
// instead of failing.
const char* StartTypeName(unsigned type) {
  switch (type) {
    case 0: return "boot";
    case 1: return "system";
    case kStartAuto: return "automatic";
    case kStartDemand: return "demand";
    case kStartDisabled: return "disabled";
  }
  return "unknown";
}

// The numbers are the Windows service states, 1 to 7. If the status query failed, the state keeps
// its initial value, and a value outside that range reads as "unknown".
const char* StateName(unsigned state) {
  switch (state) {
    case 1: return "stopped";
    case 2: return "start pending";
    case 3: return "stop pending";
    case 4: return "running";
    case 5: return "continue pending";
    case 6: return "pause pending";
    case 7: return "paused";
  }
  return "unknown";
}

// The switch has no default, so a compiler that checks enum switches can point out a new
// generation that has no name yet. NotDetermined leaves the switch and shares the final return
// with unexpected values.
const char* GenerationName(OsGeneration g) {
  switch (g) {
    case OsGeneration::BeforeVista: return "before Vista";
    case OsGeneration::VistaOrSeven: return "Vista or 7";
    case OsGeneration::EightOrLater: return "8 or later";
    case OsGeneration::NotDetermined: break;
  }
  return "not determined";
}

// Unknown means the question could not be answered, which differs from "no". FormatText adds the
// error text in that case.
const char* PresenceName(Presence p) {
  switch (p) {
    case Presence::Present: return "yes";
    case Presence::Missing: return "no";
    case Presence::Unknown: break;
  }
  return "unknown";
}

// Shows the effective setting next to the text it came from, such as on ("1") or off (not set).
// The two are independent: a value can be present and still count as off, and quoting it makes
// stray characters visible.
std::string SwitchText(const SwitchFindings& s) {
  return std::string(s.on ? "on" : "off") +
         (s.present ? " (\"" + s.value + "\")" : std::string(" (not set)"));
}

// Tests the due flag first, so a deadline is given only while the check is still waiting. Both
// report forms use this function and therefore agree.
std::string NextCheckText(const ScheduleFindings& s) {
  if (s.due) return "due now";
  return "after " + FileTimeText(CheckDeadline(s.lastUpdateCheck, s.checkFrequency));
}

// Has three outcomes. With an empty reason the version stands alone. With a reason and an all-zero
// version, the edition counts as not installed. With a reason and a real version, both are shown,
// joined by "but", so the reader sees that a version was found yet does not count.
std::string EditionText(const EditionFindings& e, const std::string& notInstalled) {
  if (notInstalled.empty()) return VersionText(e.reading.version);
  return (e.reading.version == PlayerVersion{} ? "counts as not installed: "
                                         : VersionText(e.reading.version) + ", but ") +
         notInstalled;
}

// Two spaces and a label padded to 32 characters put the values in one column, starting after 34
// characters. A label of 33 to 37 characters pushes its value to the right; beyond that snprintf
// cuts it, since the 40-byte buffer holds 39 characters and the terminator.
void Line(std::string& out, const char* label, const std::string& value) {
  char padded[40];
  std::snprintf(padded, sizeof(padded), "  %-32s", label);
  out += padded + value + "\n";
}

// ---- JSON ------------------------------------------------------------------

std::string Json(const std::string& text) {
  // Escapes quotes, backslashes and control characters, which JSON does not allow bare inside a
  // string. Other bytes pass through unchanged, so the result is valid UTF-8 only if the input
  // was.
  std::string out = "\"";
  // Read as unsigned, because with a signed char the bytes of a multi-byte UTF-8 character would
  // be negative, pass the test for control characters and be escaped wrongly.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string Json(bool value) { return value ? "true" : "false"; }
// Needed for string literals and the name functions. Without this overload a const char* would
// convert to bool in preference to std::string, and the field would read true instead of its text.
std::string Json(const char* text) { return Json(std::string(text)); }

// Builds a JSON object by chained calls, keeping the fields in the order they are added. Add("a",
// "1").Add("b", "2").Close() gives {"a":1,"b":2}. Names are not checked for duplicates.
class Object {
 public:
  // The name is escaped here, but raw is inserted as it stands and must already be JSON: a number,
  // null, a closed Object, a list or the result of Json. Plain text passed directly would break
  // the document. An empty out_ marks the first field, which opens the brace instead of adding a
  // comma.
  Object& Add(const char* name, const std::string& raw) {
    out_ += (out_.empty() ? "{" : ",") + Json(name) + ":" + raw;
    return *this;
  }
  // Returns a finished copy and leaves out_ without its closing brace. An object with no fields
  // becomes {}.
  std::string Close() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

// A length above 1 means something already follows the opening bracket, so a comma is due. Even an
// empty item adds its two quotes, so the test holds for it too. No items give [].
std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + Json(item);
  return out + "]";
}

// Describes a registry value as stored, not as interpreted. The type is the Windows number, so a
// REG_SZ value shows 1, and the size is in bytes.
std::string JsonStored(const StoredValue& v) {
  return Object()
      .Add("present", Json(v.present))
      .Add("type", std::to_string(v.type))
      .Add("size", std::to_string(v.size))
      .Close();
}

// The caller passes the reason, since for ActiveX it depends on the Windows generation. An empty
// reason means the edition counts as installed; "why" is then an empty string, not null. The raw
// value and its text follow, so a script can see what the decision was based on.
std::string JsonEdition(const EditionFindings& e, const std::string& notInstalled) {
  return Object()
      .Add("installed", Json(VersionText(e.reading.version)))
      .Add("countsAsInstalled", Json(notInstalled.empty()))
      .Add("why", Json(notInstalled))
      .Add("keyExists", Json(e.keyExists))
      .Add("version", JsonStored(e.versionStored))
      .Add("versionText", Json(e.versionText))
      .Add("debugger", Json(e.debugger))
      .Close();
}

}  // namespace

// Writes the sections in a fixed order: machine, service, task, settings, schedule, versions, last
// run, then the verdict with its reasons. Details that make sense only for something registered
// are skipped when it is missing or unknown.
std::string FormatText(const Findings& f, const Verdict& v) {
  std::string out;
  out += "Machine " + (f.machine.name.empty() ? "(name unknown: " + f.machine.nameError + ")"
                                               : f.machine.name) + "\n";
  const ServiceFindings& s = f.service;
  out += "Service " + NarrowText(kServiceName) + "\n";
  Line(out, "registered:", std::string(PresenceName(s.presence)) +
                               (s.presence == Presence::Unknown ? " (" + s.error + ")" : ""));
  // GatherService marks the service present only after its configuration was read, so the lines
  // below have real values to show.
  if (s.presence == Presence::Present) {
    Line(out, "binary path:", s.binaryPath + (s.quoted ? " (quoted)" : " (not quoted)"));
    // fileKind is a phrase made to follow these words. InspectBinary gives a description and
    // version for the expected program, and otherwise something like a program named "x", which
    // reads on from "exists, but".
    Line(out, "binary file:", !s.fileExists ? "missing"
                              : s.fileIsUpdateService ? "exists, " + s.fileKind
                                                      : "exists, but " + s.fileKind);
    Line(out, "start type:", StartTypeName(s.startType));
    Line(out, "account:", s.account);
    Line(out, "state:", StateName(s.state));
    Line(out, "description:", s.hasDescription ? "present" : "missing");
  }

  const TaskFindings& t = f.task;
  out += "Task \"" + NarrowText(kUpdateTaskName) + "\" (Task Scheduler " +
         (t.generation == 1 ? "1.0" : "2.0") + ")\n";
  Line(out, "registered:", std::string(PresenceName(t.presence)) +
                               (t.presence == Presence::Unknown ? " (" + t.error + ")" : ""));
  // Even for a registered task, single properties may be unreadable. Each has its own known flag,
  // and the flag is tested before the value so that a default is not reported as a fact.
  if (t.presence == Presence::Present) {
    Line(out, "command:", !t.commandKnown   ? std::string("cannot be read here")
                          : t.programExists ? t.command
                                            : t.command + " (the program does not exist)");
    Line(out, "trigger:", t.triggerKnown ? t.trigger : "cannot be read here");
    Line(out, "enabled:", t.enabledKnown ? (t.enabled ? "yes" : "no") : "cannot be read here");
    // An empty account is meaningful once it is known: it stands for the local system account.
    // That is why the known flag has to be tested first.
    Line(out, "runs as:", !t.accountKnown   ? std::string("cannot be read here")
                          : t.account.empty() ? std::string("the local system account")
                                              : t.account);
    for (const std::string& u : t.unreadable) Line(out, "not readable:", u);
  }

  const SettingsFindings& c = f.settings;
  out += "Settings\n";
  // Separates a missing file from a missing folder, which GatherSettings checks on its own.
  Line(out, "qms.cfg:", c.path + (c.exists ? " (exists)"
                                  : c.folderExists ? " (missing)"
                                                   : " (missing, and so is its folder)"));
  if (!c.readsEmptyBecause.empty()) Line(out, "read as empty:", c.readsEmptyBecause);
  // The temporary string lives until the end of the full statement, so the pointer from c_str()
  // stays valid for the whole call to Line.
  Line(out, (std::string(kSilentAutoUpdateEnableKey) + ":").c_str(), SwitchText(c.silent));
  Line(out, (std::string(kAutoUpdateDisableKey) + ":").c_str(), SwitchText(c.disabled));
  Line(out, (std::string(kVerboseLoggingKey) + ":").c_str(), SwitchText(c.verbose));
  Line(out, (std::string(kServerDomainKey) + ":").c_str(),
       c.serverDomain.empty() ? "not set" : "\"" + c.serverDomain + "\"");
  // Shows the hosts in effect, whether or not a server domain is set. Without one they are marked
  // as built in.
  Line(out, "hosts:", "version document from " + c.primaryHost + ", packages from " +
                          c.secondaryHost + (c.serverDomain.empty() ? " (built in)" : ""));
  const ProxyFindings& p = f.proxy;
  Line(out, "proxy (service):", MachineProxyText(p) + (p.read ? " (machine-wide WinHTTP setting)"
                                                              : " (" + p.error + ")"));
  const std::string user = UserProxyText(p);
  // A failed read is tested first, so that it is not mistaken for "none". The note on the current
  // user matters because these settings belong to whoever runs the report, not to the service.
  Line(out, "proxy (browser):", !p.userRead      ? "not read (" + p.userError + ")"
                                : user.empty() ? std::string("none (current user)")
                                               : user + " (current user; not used by the service)");
  for (const std::string& m : c.mistakes) Line(out, "mistake:", m);

  const ScheduleFindings& sc = f.schedule;
  out += "Schedule (HKLM\\" + NarrowText(kScheduleKey) + ", 32-bit view)\n";
  // A check time takes 8 bytes, so a longer stored value cannot be read as one. With 12 stored
  // bytes and a time of 0 the line says "unreadable, so never"; with no stored value it says just
  // "never".
  const bool lastUnreadable = sc.lastStored.present && sc.lastStored.size > 8;
  Line(out, "last check:", sc.lastUpdateCheck != 0 ? FileTimeText(sc.lastUpdateCheck)
                           : lastUnreadable        ? std::string("unreadable, so never")
                                                   : std::string("never"));
  Line(out, "check frequency:", std::to_string(sc.checkFrequency) + " day(s)" +
                                    (sc.frequencyStored.present ? "" : " (not stored)"));
  // When the count was not read it is shown as 0, with the cause: either a value is stored but
  // cannot be read, or none is stored.
  Line(out, "update attempts:",
       sc.attemptsRead              ? std::to_string(sc.attempts) + kOfLimit
       : sc.attemptsStored.present ? "0" + kOfLimit + " (the stored value cannot be read)"
                                   : "0" + kOfLimit + " (not stored)");
  Line(out, "next check:", NextCheckText(sc));
  Line(out, "now:", FileTimeText(sc.now));

  const VersionFindings& vs = f.versions;
  // The exclusion by Windows concerns the ActiveX edition, so the result goes into that edition's
  // reason while the plug-in is given false.
  const bool eight = IsExcludedByWindows(PlayerEdition::ActiveX, vs.generation);
  out += "Installed versions (Windows " + std::to_string(vs.osMajor) + "." +
         std::to_string(vs.osMinor) + ": " + GenerationName(vs.generation) + ")\n";
  Line(out, "ActiveX:", EditionText(vs.activeX, NotInstalledBecause(vs.activeX, eight)));
  Line(out, "plug-in:", EditionText(vs.plugin, NotInstalledBecause(vs.plugin, false)));
  Line(out, "ActiveX and the system:",
       eight ? "Windows 8 and later: the ActiveX edition is never updated here"
             : "updated here (only Windows 8 and later leave it to the system)");

  const LogFindings& l = f.log;
  out += "Last run\n";
  if (!l.found) {
    Line(out, "log:", "not found (" + l.path + ")" + (l.error.empty() ? "" : ": " + l.error));
  } else {
    Line(out, "log:", l.path);
    if (l.lastRun.empty()) Line(out, "records:", "none");
    // Without a cycle start the records cannot be presented as one complete run, so the note tells
    // the reader that they are merely the last ones in the log.
    if (!l.lastRun.empty() && !l.cycleFound) {
      Line(out, "note:", "no cycle start (" + EventNumberText(EventCode::CycleStarted) +
                                ") in the log; its last records follow");
    }
    for (const logreader::LogRecord& r : l.lastRun) out += "    " + logreader::FormatReadable(r) + "\n";
  }

  out += "\nVerdict: " + v.line + "\n";
  // Reasons keep the order the verdict gives them. The line with advice is left out when there is
  // no remedy, whereas the JSON then carries an empty string.
  for (const Reason& r : v.reasons) {
    out += std::string("  ") + SeverityName(r.severity) + " [" + ReasonIdName(r.id) + "]: " + r.what + "\n";
    if (!r.remedy.empty()) out += "      what to do: " + r.remedy + "\n";
  }
  return out;
}

// Builds the same findings as one object followed by a newline. Sections are present even when
// their subject is missing, so scripts can rely on finding the fields; the registered, read and
// found fields tell whether the rest of a section means anything.
std::string FormatJson(const Findings& f, const Verdict& v) {
  std::string reasons = "[";
  // The list is joined by hand because its items are objects; JsonList would quote them as
  // strings. As there, a length above 1 means a comma is needed, and no reasons give [].
  for (const Reason& r : v.reasons) {
    reasons += (reasons.size() > 1 ? "," : "") + Object()
                                                     .Add("id", Json(ReasonIdName(r.id)))
                                                     .Add("severity", Json(SeverityName(r.severity)))
                                                     .Add("what", Json(r.what))
                                                     .Add("remedy", Json(r.remedy))
                                                     .Close();
  }
  reasons += "]";

  const ServiceFindings& s = f.service;
  const TaskFindings& t = f.task;
  const SettingsFindings& c = f.settings;
  const ScheduleFindings& sc = f.schedule;
  const VersionFindings& vs = f.versions;
  const LogFindings& l = f.log;
  // Computed as in FormatText, so both forms give the same reason for the ActiveX edition.
  const bool eight = IsExcludedByWindows(PlayerEdition::ActiveX, vs.generation);

  // Gives the three switches the same shape. "on" is the effective setting, while "present" and
  // "value" show what the file held.
  auto switchJson = [](const SwitchFindings& sw) {
    return Object().Add("on", Json(sw.on)).Add("present", Json(sw.present)).Add("value", Json(sw.value)).Close();
  };
  std::string records = "[";
  // The log reader's formatter supplies each record as JSON already, so the records are joined
  // without further encoding.
  for (const logreader::LogRecord& r : l.lastRun) {
    records += (records.size() > 1 ? "," : "") + logreader::FormatJson(r);
  }
  records += "]";

  // Unknown values become null where a default could mislead: the package when nothing is
  // launched, task properties that were not read, a negative start minute, and the attempts, which
  // the text shows as 0. Times count units of 100 nanoseconds, so dividing by 10,000,000 gives
  // whole seconds: a run 36,000,000,000 units ahead is 3600 seconds away. The comparison before
  // the subtraction matters, since an unsigned difference would wrap to a huge number for a next
  // run in the past; that case, and a run due exactly now, gives null.
  return Object()
             .Add("verdict", Object()
                                 .Add("next", Json(NextRunName(v.next)))
                                 .Add("line", Json(v.line))
                                 .Add("exitCode", std::to_string(v.exitCode))
                                 .Add("package", v.launches ? Json(PackageFileName(*v.launches))
                                                            : std::string("null"))
                                 .Close())
             .Add("reasons", reasons)
             .Add("machine", Object()
                                 .Add("name", Json(f.machine.name))
                                 .Add("nameError", Json(f.machine.nameError))
                                 .Close())
             .Add("service", Object()
                                 .Add("registered", Json(PresenceName(s.presence)))
                                 .Add("error", Json(s.error))
                                 .Add("binaryPath", Json(s.binaryPath))
                                 .Add("binaryFile", Json(s.binaryFile))
                                 .Add("quoted", Json(s.quoted))
                                 .Add("fileExists", Json(s.fileExists))
                                 .Add("isUpdateService", Json(s.fileIsUpdateService))
                                 .Add("fileKind", Json(s.fileKind))
                                 .Add("startType", Json(StartTypeName(s.startType)))
                                 .Add("account", Json(s.account))
                                 .Add("state", Json(StateName(s.state)))
                                 .Add("description", Json(s.hasDescription))
                                 .Close())
             .Add("task", Object()
                              .Add("scheduler", std::to_string(t.generation))
                              .Add("registered", Json(PresenceName(t.presence)))
                              .Add("error", Json(t.error))
                              .Add("command", t.commandKnown ? Json(t.command) : "null")
                              .Add("programExists", t.commandKnown ? Json(t.programExists) : "null")
                              .Add("hourly", t.triggerKnown ? Json(t.hourly) : "null")
                              .Add("startMinute", t.startMinute >= 0 ? std::to_string(t.startMinute) : "null")
                              .Add("trigger", t.triggerKnown ? Json(t.trigger) : "null")
                              .Add("enabled", t.enabledKnown ? Json(t.enabled) : "null")
                              .Add("account", t.accountKnown ? Json(t.account) : "null")
                              .Add("runsAsSystem", t.accountKnown ? Json(t.runsAsSystem) : "null")
                              .Add("unreadable", JsonList(t.unreadable))
                              .Close())
             .Add("settings", Object()
                                  .Add("path", Json(c.path))
                                  .Add("exists", Json(c.exists))
                                  .Add("folderExists", Json(c.folderExists))
                                  .Add("readsEmptyBecause", Json(c.readsEmptyBecause))
                                  .Add("silentAutoUpdateEnable", switchJson(c.silent))
                                  .Add("autoUpdateDisable", switchJson(c.disabled))
                                  .Add("verboseLogging", switchJson(c.verbose))
                                  .Add("serverDomain", Json(c.serverDomain))
                                  .Add("primaryHost", Json(c.primaryHost))
                                  .Add("secondaryHost", Json(c.secondaryHost))
                                  .Add("mistakes", JsonList(c.mistakes))
                                  .Close())
             .Add("proxy", Object()
                               .Add("read", Json(f.proxy.read))
                               .Add("error", Json(f.proxy.error))
                               .Add("accessType", f.proxy.read ? Json(ProxyAccessName(f.proxy.accessType))
                                                               : std::string("null"))
                               .Add("proxy", Json(f.proxy.proxy))
                               .Add("bypass", Json(f.proxy.bypass))
                               .Add("currentUser", Object()
                                                       .Add("read", Json(f.proxy.userRead))
                                                       .Add("error", Json(f.proxy.userError))
                                                       .Add("autoDetect", Json(f.proxy.userAutoDetect))
                                                       .Add("autoConfigUrl", Json(f.proxy.userAutoConfigUrl))
                                                       .Add("proxy", Json(f.proxy.userProxy))
                                                       .Add("bypass", Json(f.proxy.userBypass))
                                                       .Close())
                               .Close())
             .Add("schedule", Object()
                                  .Add("lastUpdateCheck", std::to_string(sc.lastUpdateCheck))
                                  .Add("lastUpdateCheckText", Json(sc.lastUpdateCheck == 0 ? std::string("never") : FileTimeText(sc.lastUpdateCheck)))
                                  .Add("lastUpdateCheckStored", JsonStored(sc.lastStored))
                                  .Add("checkFrequency", std::to_string(sc.checkFrequency))
                                  .Add("checkFrequencyStored", JsonStored(sc.frequencyStored))
                                  .Add("updateAttempts", sc.attemptsRead ? std::to_string(sc.attempts) : "null")
                                  .Add("updateAttemptsStored", JsonStored(sc.attemptsStored))
                                  .Add("due", Json(sc.due))
                                  .Add("nextCheck", Json(NextCheckText(sc)))
                                  .Add("now", Json(FileTimeText(sc.now)))
                                  .Add("nextRun", sc.nextRun != 0 ? Json(FileTimeText(sc.nextRun))
                                                                  : std::string("null"))
                                  .Add("secondsToNextRun",
                                       sc.nextRun > sc.now
                                           ? std::to_string((sc.nextRun - sc.now) / 10'000'000u)
                                           : std::string("null"))
                                  .Close())
             .Add("versions", Object()
                                  .Add("windows", Json(std::to_string(vs.osMajor) + "." + std::to_string(vs.osMinor)))
                                  .Add("generation", Json(GenerationName(vs.generation)))
                                  .Add("activeXExcludedByWindows", Json(eight))
                                  .Add("activeX", JsonEdition(vs.activeX, NotInstalledBecause(vs.activeX, eight)))
                                  .Add("plugin", JsonEdition(vs.plugin, NotInstalledBecause(vs.plugin, false)))
                                  .Close())
             .Add("lastRun", Object()
                                 .Add("log", Json(l.path))
                                 .Add("found", Json(l.found))
                                 .Add("error", Json(l.error))
                                 .Add("cycleFound", Json(l.cycleFound))
                                 .Add("records", records)
                                 .Close())
             .Close() +
         "\n";
}

}  // namespace velto::doctor
