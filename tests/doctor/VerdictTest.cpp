/*
 * Feeds prepared findings to Decide and checks the outcome of the next run, the exit code, the
 * summary line and the ordered list of reasons. Most tests start from Healthy(), change what the
 * case is about, and look up reasons by name with StopIds and Find. The order of the list matters:
 * stops come first, in the order the run meets them, and the first one settles the outcome.
 * Further tests pass findings and verdict on to the text and JSON reports, and check the time
 * helpers with the same fixed instant.
 */
#include "doctor/Verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "doctor/HealthyFindings.h"
#include "doctor/Report.h"
#include "doctor/TimeText.h"
#include "system/TaskBoundary.h"

namespace velto::doctor {
namespace {

using fixture::Healthy;
using fixture::kDay;
using fixture::kHour;
using fixture::kNow;
using fixture::kServiceFile;

// Keeps the order of the verdict's list, so front() is the first stop met. Where stops precede
// everything else, the size of the result is also the index of the first reason that is not a
// stop.
std::vector<std::string> StopIds(const Verdict& v) {
  std::vector<std::string> ids;
  for (const Reason& r : v.reasons) {
    if (r.severity == Severity::Stop) ids.push_back(ReasonIdName(r.id));
  }
  return ids;
}

// Returns a pointer into the verdict's own list, or null when the reason is absent. The verdict
// must outlive any reading through it; with a temporary verdict only the comparison with null
// makes sense.
const Reason* Find(const Verdict& v, const std::string& id) {
  for (const Reason& r : v.reasons) {
    if (ReasonIdName(r.id) == id) return &r;
  }
  return nullptr;
}

TEST(VerdictTest, HealthyMachineUpdatesTheFirstInstalledEdition) {
  const Verdict v = Decide(Healthy());
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate);
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_TRUE(StopIds(v).empty());
  EXPECT_NE(v.line.find("install_all_win_ax_sgn.z from dl.orvel.com"), std::string::npos) << v.line;
  EXPECT_NE(v.line.find("newer than 11.2.202.228"), std::string::npos) << v.line;
  // The fixture has no plug-in installed, so its package must not appear in the line; the note
  // checked below says why it is left out.
  EXPECT_EQ(v.line.find("install_all_win_pl_sgn.z"), std::string::npos) << v.line;
  ASSERT_NE(Find(v, "plugin-not-updated"), nullptr);
  EXPECT_NE(Find(v, "plugin-not-updated")->what.find("no registry key"), std::string::npos);
}

// Each state, the first stop the run meets, what the run does then, and a
// text the verdict line must carry.
TEST(VerdictTest, FirstStopOnTheRunsRoadIsTheVerdict) {
  // Each row makes one state out of the healthy machine. Where a state shows in several fields,
  // the row sets them together, because the findings are plain data and nothing here recomputes
  // one field from another.
  const struct {
    const char* what;
    std::function<void(Findings&)> change;
    // The stable name from ReasonIdName, not the enumerator, so a renamed reason fails here too.
    const char* firstStop;
    // Nothing when the run ends before checking, GiveUp when the attempts are used up, CheckOnly
    // when the check is made but no installed edition can be updated.
    NextRun next;
    // The dates follow from the last check plus the frequency. A check one hour old with a
    // frequency of one day falls due 23 hours after kNow, at 06:04:09 the next day. In the row
    // with a next start, the check is 22 hours old and falls due in two hours, but the task starts
    // in one, so that start at 08:04:09 is still too early.
    const char* inLine;
  } cases[] = {
      {"task missing", [](Findings& f) { f.task = {}; f.task.generation = 1; f.task.presence = Presence::Missing; },
       "task-missing", NextRun::Nothing, "not registered with Task Scheduler 1.0"},
      {"task disabled", [](Findings& f) { f.task.enabled = false; },
       "task-disabled", NextRun::Nothing, "is disabled"},
      {"task without a program", [](Findings& f) { f.task.command = ""; f.task.program = ""; },
       "task-no-command", NextRun::Nothing, "no program"},
      {"task's program gone", [](Findings& f) { f.task.programExists = false; },
       "task-program-missing", NextRun::Nothing, "VeltoPlayerUpdateService.exe, which does not exist"},
      {"task with arguments", [](Findings& f) { f.task.arguments = "-install"; },
       "task-arguments", NextRun::Nothing, "runs that verb"},
      {"task runs as another account",
       [](Findings& f) {
         f.task.account = "CORP\\someone";
         // The flag is separate from the account text, since the healthy machine counts as the
         // system with no account name stored; both change to describe one state.
         f.task.runsAsSystem = false;
       },
       "task-account", NextRun::Nothing, "the task runs as CORP\\someone, not the local system"},
      {"task without a trigger", [](Findings& f) { f.task.noTrigger = true; f.task.hourly = false; },
       "task-no-trigger", NextRun::Nothing, "has no trigger"},
      {"trigger disabled", [](Findings& f) { f.task.triggerEnabled = false; },
       "task-trigger-disabled", NextRun::Nothing, "trigger is disabled"},
      {"trigger ended", [](Findings& f) { f.task.endsAt = kNow - kDay; },
       "task-trigger-ended", NextRun::Nothing, "ended at 2026-03-04 07:04:09Z"},
      {"service missing", [](Findings& f) { f.service = {}; f.service.presence = Presence::Missing; },
       "service-missing", NextRun::Nothing, "1222 1060"},
      {"service binary gone", [](Findings& f) { f.service.fileExists = false; f.service.fileIsUpdateService = false; },
       "service-binary-missing", NextRun::Nothing, "does not exist"},
      {"service binary of another program", [](Findings& f) { f.service.fileIsUpdateService = false; f.service.fileKind = "a program named \"notepad.exe\""; },
       "service-binary-foreign", NextRun::Nothing, "notepad.exe"},
      {"service disabled", [](Findings& f) { f.service.startType = kStartDisabled; },
       "service-disabled", NextRun::Nothing, "1223 1058"},
      {"service with arguments", [](Findings& f) { f.service.binaryArguments = "-install"; },
       "service-arguments", NextRun::Nothing, "as a command-line verb"},
      {"service as LocalService", [](Findings& f) { f.service.account = "NT AUTHORITY\\LocalService"; },
       "service-account", NextRun::Nothing, "runs as NT AUTHORITY\\LocalService"},
      {"server domain with a scheme", [](Findings& f) { f.settings.serverDomain = "https://u.test"; f.settings.primaryHost = f.settings.secondaryHost = f.settings.serverDomain; f.settings.serverDomainProblem = "it has a scheme"; },
       "server-domain", NextRun::Nothing, "not a bare host name (it has a scheme)"},
      {"no qms.cfg", [](Findings& f) { f.settings.exists = false; f.settings.silent = {}; f.settings.verbose = {}; },
       "silent-off", NextRun::Nothing, "qms.cfg does not exist"},
      {"qms.cfg and its folder missing", [](Findings& f) { f.settings.exists = false; f.settings.folderExists = false; f.settings.silent = {}; },
       "silent-off", NextRun::Nothing, "its folder is missing too"},
      {"UTF-16 qms.cfg", [](Findings& f) { f.settings.silent = {}; f.settings.readsEmptyBecause = "the file is UTF-16"; },
       "silent-off", NextRun::Nothing, "the file is UTF-16"},
      {"silent value not true", [](Findings& f) { f.settings.silent = {true, "on", false}; },
       "silent-off", NextRun::Nothing, "SilentAutoUpdateEnable=on does not read as true"},
      {"auto-update disabled", [](Findings& f) { f.settings.disabled = {true, "yes", true}; },
       "auto-update-disabled", NextRun::Nothing, "AutoUpdateDisable=yes"},
      {"not due", [](Findings& f) { f.schedule.lastUpdateCheck = kNow - kHour; f.schedule.due = false; },
       "not-due", NextRun::Nothing, "next is due after 2026-03-06 06:04:09Z (in 23 hours)"},
      {"not due at the task's next start", [](Findings& f) { f.schedule.lastUpdateCheck = kNow - kDay + 2 * kHour; f.schedule.nextRun = kNow + kHour; },
       "not-due", NextRun::Nothing, "(at 2026-03-05 08:04:09Z, the task's next start)"},
      {"not due, three days apart", [](Findings& f) { f.schedule.lastUpdateCheck = kNow - kDay; f.schedule.checkFrequency = 3; f.schedule.due = false; },
       "not-due", NextRun::Nothing, "3 day(s) apart, so the next is due after 2026-03-07 07:04:09Z (in 2 days)"},
      {"attempts exhausted", [](Findings& f) { f.schedule.attempts = 7; },
       "attempts-exhausted", NextRun::GiveUp, "UpdateAttempts is 7 of 7"},
      {"neither edition installed", [](Findings& f) { f.versions.activeX = {}; },
       "no-edition-installed", NextRun::CheckOnly, "no registry key"},
      {"debugger build", [](Findings& f) { f.versions.activeX.debugger = true; f.versions.activeX.reading = {{}, InstalledVersionReason::DebuggerBuild}; },
       "no-edition-installed", NextRun::CheckOnly, "a debugger build"},
      {"Version not text", [](Findings& f) { f.versions.activeX.versionStored.type = 4; f.versions.activeX.reading = {{}, InstalledVersionReason::VersionNotText}; },
       "no-edition-installed", NextRun::CheckOnly, "stored as REG_DWORD, not as text"},
      {"Version unparsable", [](Findings& f) { f.versions.activeX.versionText = "11.2.202.228.5"; f.versions.activeX.reading = {{}, InstalledVersionReason::NotAVersion}; },
       "no-edition-installed", NextRun::CheckOnly, "\"11.2.202.228.5\" does not read as a version"},
      {"ActiveX only, Windows 8", [](Findings& f) { f.versions.generation = OsGeneration::EightOrLater; },
       "no-edition-installed", NextRun::CheckOnly, "never updated by this service on Windows 8"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that no change carries over.
    Findings f = Healthy();
    c.change(f);
    const Verdict v = Decide(f);
    const std::vector<std::string> stops = StopIds(v);
    ASSERT_FALSE(stops.empty()) << c.what;
    EXPECT_EQ(stops.front(), c.firstStop) << c.what;
    // Stricter than the check before it: StopIds skips warnings and notes, so only this one
    // catches such a reason placed ahead of the stop.
    EXPECT_STREQ(ReasonIdName(v.reasons.front().id), c.firstStop) << c.what;
    EXPECT_EQ(v.next, c.next) << c.what;
    // The exit code is the same for each kind of stop; only next tells whether the run still
    // checks or gives up.
    EXPECT_EQ(v.exitCode, 1) << c.what;
    EXPECT_NE(v.line.find(c.inLine), std::string::npos) << c.what << ": " << v.line;
    // A remedy is demanded only where the run does nothing; the GiveUp and CheckOnly rows may go
    // without one.
    EXPECT_FALSE(v.reasons.front().remedy.empty() && v.next == NextRun::Nothing) << c.what;
  }
}

TEST(VerdictTest, StopsAreListedInTheOrderTheRunMeetsThem) {
  Findings f = Healthy();
  // Only the presence changes, while the rest of the task's healthy details stay; a missing task
  // must yield the one stop and none drawn from those details.
  f.task.presence = Presence::Missing;
  f.service = {};
  f.service.presence = Presence::Missing;
  f.settings.silent = {};
  // Above the limit of 7 rather than on it, so the counter has to be tested as reaching or passing
  // the limit.
  f.schedule.attempts = 9;
  // A mistake in the file is a warning, so it must be missing from the stops compared below and
  // yet be found in the full list.
  f.settings.mistakes = {"line 1 \"#SilentAutoUpdateEnable=1\": no comment syntax"};
  const Verdict v = Decide(f);
  EXPECT_EQ(StopIds(v), (std::vector<std::string>{"task-missing", "service-missing", "silent-off",
                                                  "attempts-exhausted"}));
  // Exhausted attempts alone would give GiveUp, as the table above shows, but the missing task
  // comes first and decides.
  EXPECT_EQ(v.next, NextRun::Nothing);
  // Silent updating off with the counter at its limit: the service gave up
  // by itself, and switching it back on alone is not enough.
  const Reason* silent = Find(v, "silent-off");
  ASSERT_NE(silent, nullptr);
  EXPECT_NE(silent->what.find("notify mode after 7 launches"), std::string::npos);
  EXPECT_NE(silent->remedy.find("-createDefaultTask"), std::string::npos);
  EXPECT_NE(Find(v, "settings-mistake"), nullptr);
  // Warnings and notes follow the stops.
  EXPECT_EQ(v.reasons[StopIds(v).size()].severity, Severity::Warning);
}

TEST(VerdictTest, WhatCannotBeReadIsSaidAndDoesNotStop) {
  Findings f = Healthy();
  // The healthy task is of generation 1; with 2 the reason has to name Task Scheduler 2.0.
  f.task.generation = 2;
  // The task is known to be present and only some of its details are unread. That differs from a
  // presence of Unknown, which the next test shows to leave the verdict open.
  f.task.commandKnown = f.task.triggerKnown = false;
  f.task.unreadable = {"reading the task's triggers (ITriggerCollection::get_Count) returned "
                       "0x80004001 (not implemented by this Task Scheduler)"};
  Verdict v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate);
  ASSERT_NE(Find(v, "task-unreadable"), nullptr);
  EXPECT_NE(Find(v, "task-unreadable")->what.find("Task Scheduler 2.0"), std::string::npos);
  EXPECT_NE(Find(v, "task-unreadable")->what.find("0x80004001"), std::string::npos);

  EXPECT_EQ(v.exitCode, kExitUpdates);
}

// A doctor that could not ask the service control manager or the Task
// Scheduler (not elevated) does not know the run is healthy: it cannot
// judge, unless something it did read stops the run anyway.
TEST(VerdictTest, WhatCouldNotBeAskedLeavesTheVerdictUnknown) {
  const auto taskDenied = [](Findings& f) {
    // Cleared first, so that no healthy detail survives next to a refusal. The reset also leaves
    // the generation at its default, for which the expected line names Task Scheduler 2.0.
    f.task = {};
    f.task.presence = Presence::Unknown;
    f.task.error = "ITaskFolder::GetTask returned 0x80070005";
  };
  const auto serviceDenied = [](Findings& f) {
    // The presence is not set afterwards: the case relies on a default service finding counting as
    // unknown, not as missing.
    f.service = {};
    f.service.error = "OpenService failed with 5";
  };
  const struct {
    const char* what;
    std::function<void(Findings&)> change;
    NextRun next;
    int exitCode;
    const char* inLine;
    // Searched in the first reason of either unknown kind, so for the row with both refusals it
    // belongs to whichever is listed first.
    const char* remedyOfFirstUnknown;
  } cases[] = {
      {"task denied", taskDenied, NextRun::Unknown, kExitCannotJudge,
       "The doctor cannot judge the next hourly run: Task Scheduler 2.0 could not be asked for the "
       "task \"Orvel Velto Player Updater\": ITaskFolder::GetTask returned 0x80070005",
       "elevated prompt"},
      {"service denied", serviceDenied, NextRun::Unknown, kExitCannotJudge,
       "the service control manager could not be asked: OpenService failed with 5",
       "elevated prompt"},
      {"both, the task first on the road",
       [&](Findings& f) { taskDenied(f); serviceDenied(f); },
       NextRun::Unknown, kExitCannotJudge, "Task Scheduler 2.0 could not be asked", "elevated prompt"},
      {"scheduler not running",
       [](Findings& f) {
         f.task = {};
         f.task.presence = Presence::Unknown;
         // Apart from the error text these findings equal those of taskDenied, so the different
         // remedy can only come from that text: 0x80070005 leads to the advice about an elevated
         // prompt, 0x80070422 to the advice about the service.
         f.task.error = "ITaskService::Connect returned 0x80070422";
       },
       NextRun::Unknown, kExitCannotJudge, "0x80070422", "Task Scheduler service is running"},
      {"denied, but not due: a definite stop",
       [&](Findings& f) { serviceDenied(f); f.schedule.lastUpdateCheck = kNow - kHour; },
       NextRun::Nothing, kExitStops, "no check is due", "elevated prompt"},
      {"denied, but silent updating off",
       [&](Findings& f) { taskDenied(f); f.settings.silent = {}; },
       NextRun::Nothing, kExitStops, "silent updating is off", "elevated prompt"},
  };
  for (const auto& c : cases) {
    Findings f = Healthy();
    // The row that is denied but not due moves only the last check and leaves the due flag true.
    // It still expects a stop, so the verdict must work from the times and not from the flag.
    c.change(f);
    const Verdict v = Decide(f);
    EXPECT_EQ(v.next, c.next) << c.what;
    EXPECT_EQ(v.exitCode, c.exitCode) << c.what;
    EXPECT_NE(v.line.find(c.inLine), std::string::npos) << c.what << ": " << v.line;
    // No edition is named for launch when the run is stopped or cannot be judged.
    EXPECT_FALSE(v.launches) << c.what;
    const auto unknown = std::find_if(v.reasons.begin(), v.reasons.end(), [](const Reason& r) {
      return r.id == ReasonId::TaskUnknown || r.id == ReasonId::ServiceUnknown;
    });
    ASSERT_NE(unknown, v.reasons.end()) << c.what;
    // Being unable to ask is a warning even where it settles the verdict, so StopIds would not
    // show it.
    EXPECT_EQ(unknown->severity, Severity::Warning) << c.what;
    EXPECT_NE(unknown->remedy.find(c.remedyOfFirstUnknown), std::string::npos)
        << c.what << ": " << unknown->remedy;
    const std::string json = FormatJson(f, v);
    // Pins the start of the report including the order of its keys: next comes first, directly
    // followed by line.
    EXPECT_NE(json.find(std::string("{\"verdict\":{\"next\":\"") + NextRunName(c.next) +
                        "\",\"line\":"),
              std::string::npos)
        << c.what << "\n" << json;
    EXPECT_NE(json.find("\"exitCode\":" + std::to_string(c.exitCode)), std::string::npos)
        << c.what;
    if (c.exitCode == kExitCannotJudge) {
      EXPECT_NE(FormatText(f, v).find("Verdict: The doctor cannot judge the next hourly run: "),
                std::string::npos)
          << c.what;
    }
  }
}

// The service uses the machine-wide WinHTTP setting only; what the user's
// browser names besides is a note, never a stop.
TEST(VerdictTest, ABrowserProxyTheServiceDoesNotUseIsANote) {
  const struct {
    const char* what;
    // Takes only the proxy part, so a row cannot disturb the rest of the healthy findings.
    std::function<void(ProxyFindings&)> change;
    const char* note;  // in the note's text; nullptr: no note
  } cases[] = {
      {"nothing named", [](ProxyFindings&) {}, nullptr},
      {"automatic detection",
       [](ProxyFindings& p) { p.userAutoDetect = true; },
       "the current user's browser settings name automatic detection, which the service does "
       "not use: it fetches through the machine-wide WinHTTP setting alone (direct, no proxy)"},
      {"a configuration script",
       [](ProxyFindings& p) { p.userAutoConfigUrl = "http://wpad.corp/proxy.pac"; },
       "the automatic configuration script http://wpad.corp/proxy.pac"},
      {"a proxy the machine lacks",
       [](ProxyFindings& p) { p.userProxy = "proxy.corp:8080"; p.userBypass = "<local>"; },
       "the proxy proxy.corp:8080 (bypassed for <local>)"},
      {"the machine's own proxy",
       [](ProxyFindings& p) {
         p.accessType = kProxyAccessNamed;
         // Both settings get the same name in one assignment; it is their equality that leaves
         // nothing to note.
         p.proxy = p.userProxy = "proxy.corp:8080";
       },
       nullptr},
      {"another proxy than the machine's",
       [](ProxyFindings& p) {
         p.accessType = kProxyAccessNamed;
         p.proxy = "proxy.corp:8080";
         p.bypass = "*.corp";
         p.userProxy = "other:3128";
       },
       "(proxy proxy.corp:8080, bypassed for *.corp)"},
      {"browser settings not readable",
       [](ProxyFindings& p) {
         // Automatic detection is set although the read failed. The row expects no note, so the
         // user's fields must not count unless userRead is true.
         p.userRead = false;
         p.userAutoDetect = true;
         p.userError = "WinHttpGetIEProxyConfigForCurrentUser failed with 2";
       },
       nullptr},
  };
  for (const auto& c : cases) {
    Findings f = Healthy();
    c.change(f.proxy);
    const Verdict v = Decide(f);
    // Checked before the note, so it holds for each row: a browser setting leaves the healthy
    // outcome as it is.
    EXPECT_EQ(v.exitCode, kExitUpdates) << c.what;
    const Reason* note = Find(v, "proxy-browser-only");
    if (c.note == nullptr) {
      // The message reads through the pointer, which is sound because it is evaluated only on
      // failure, when the pointer is not null.
      EXPECT_EQ(note, nullptr) << c.what << ": " << note->what;
      continue;
    }
    ASSERT_NE(note, nullptr) << c.what;
    EXPECT_EQ(note->severity, Severity::Note);
    EXPECT_NE(note->what.find(c.note), std::string::npos) << c.what << ": " << note->what;
    EXPECT_NE(note->remedy.find("netsh winhttp set proxy"), std::string::npos);
  }

  Findings f = Healthy();
  // The reset also clears the flag that the machine-wide setting was read, so this is the failure
  // to read it, not a setting of no proxy. It too leaves the outcome as it was.
  f.proxy = {};
  f.proxy.error = "WinHttpGetDefaultProxyConfiguration failed with 5";
  const Verdict v = Decide(f);
  EXPECT_EQ(v.exitCode, kExitUpdates);
  ASSERT_NE(Find(v, "proxy-unknown"), nullptr);
  EXPECT_NE(Find(v, "proxy-unknown")->what.find("failed with 5"), std::string::npos);
}

TEST(VerdictTest, DamagedAndOddValuesAreWarnings) {
  const struct {
    const char* what;
    // The stored triples give presence, registry type and size in bytes, and the row sets the
    // decoded value to go with them. A last check of 1000 ticks is a tenth of a millisecond after
    // the start of 1601, so it prints as that midnight and is long overdue. An unreadable counter
    // has attemptsRead false and counts from 0, far from the limit.
    std::function<void(Findings&)> change;
    const char* id;
    const char* inWhat;
  } cases[] = {
      {"LastUpdateCheck as text", [](Findings& f) { f.schedule.lastStored = {true, 1, 20}; f.schedule.lastUpdateCheck = 0; },
       "last-check-damaged", "REG_SZ of 20 bytes, not as an 8-byte REG_QWORD; the service reads it as absent"},
      {"LastUpdateCheck as a DWORD", [](Findings& f) { f.schedule.lastStored = {true, 4, 4}; f.schedule.lastUpdateCheck = 1000; },
       "last-check-damaged", "reads its bytes as the time 1601-01-01 00:00:00Z"},
      {"CheckFrequency as binary", [](Findings& f) { f.schedule.frequencyStored = {true, 3, 1}; },
       "frequency-damaged", "REG_BINARY of 1 bytes"},
      {"UpdateAttempts too long", [](Findings& f) { f.schedule.attemptsStored = {true, 11, 8}; f.schedule.attemptsRead = false; },
       "attempts-damaged", "cannot read it and counts from 0"},
      {"unquoted path with a blank", [](Findings& f) { f.service.quoted = false; f.service.binaryPath = kServiceFile; },
       "service-path-unquoted", "not quoted"},
      {"task starts another copy", [](Findings& f) { f.task.command = "\"C:\\old\\VeltoPlayerUpdateService.exe\""; f.task.program = "C:\\old\\VeltoPlayerUpdateService.exe"; },
       "task-command-elsewhere", "C:\\old\\VeltoPlayerUpdateService.exe, not the registered"},
      {"task not hourly", [](Findings& f) { f.task.hourly = false; f.task.trigger = "daily"; },
       "task-not-hourly", "not hourly: daily"},
  };
  for (const auto& c : cases) {
    Findings f = Healthy();
    c.change(f);
    const Verdict v = Decide(f);
    // Odd values are reported without changing what the run does, so each row keeps the healthy
    // outcome.
    EXPECT_EQ(v.next, NextRun::CheckAndUpdate) << c.what;
    const Reason* r = Find(v, c.id);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->severity, Severity::Warning) << c.what;
    EXPECT_NE(r->what.find(c.inWhat), std::string::npos) << c.what << ": " << r->what;
  }
}

// Due is judged at the task's next start: a check that falls due before
// that minute is made by that run, and the line says when.
TEST(VerdictTest, DueIsJudgedAtTheTasksNextStart) {
  Findings f = Healthy();
  // The check falls due at 07:14:09 and the task starts at 07:17:09, so that start finds it due
  // although it is not due at kNow.
  f.schedule.lastUpdateCheck = kNow - kDay + 10 * 60 * 10'000'000ull;  // due in ten minutes
  f.schedule.nextRun = kNow + 13 * 60 * 10'000'000ull;
  Verdict v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate) << v.line;
  EXPECT_NE(v.line.find("at 2026-03-05 07:17:09Z, the task's next start"), std::string::npos)
      << v.line;
  // Asserted, not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(v.launches.has_value());
  EXPECT_EQ(*v.launches, PlayerEdition::ActiveX);

  // A start at 07:09:09 comes five minutes before the check falls due, so the same findings now
  // give a stop.
  f.schedule.nextRun = kNow + 5 * 60 * 10'000'000ull;  // before it falls due
  v = Decide(f);
  EXPECT_EQ(v.next, NextRun::Nothing) << v.line;
  ASSERT_NE(Find(v, "not-due"), nullptr);
}

// A check recorded in the future means the clock went back: the run checks
// (and records the check anew), so it is no stop, only worth a note.
TEST(VerdictTest, ACheckRecordedInTheFutureIsDueAndNoted) {
  Findings f = Healthy();
  f.schedule.lastUpdateCheck = kNow + 30 * kDay;
  // Adding three days to the recorded time would put the next check at 7 April. The run is
  // expected to check anyway, so a future time must be handled before that sum is used.
  f.schedule.checkFrequency = 3;
  const Verdict v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate) << v.line;
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_TRUE(StopIds(v).empty()) << v.line;
  const Reason* future = Find(v, "last-check-in-future");
  ASSERT_NE(future, nullptr);
  EXPECT_EQ(future->severity, Severity::Note);
  EXPECT_NE(future->what.find("2026-04-04 07:04:09Z"), std::string::npos) << future->what;

  f.schedule.lastUpdateCheck = kNow - kHour;
  EXPECT_EQ(Find(Decide(f), "last-check-in-future"), nullptr) << "a check in the past is no note";
}

// With the document fetched the doctor names the one package the check
// takes, as the service's plan does.
TEST(VerdictTest, AFetchedDocumentNamesThePackage) {
  Findings f = Healthy();
  // Only the reading is filled in, without the registry details; that is enough for the edition to
  // count as installed.
  f.versions.plugin.reading = {{11, 3, 0, 0}, InstalledVersionReason::Installed};
  f.document = {true, true, {11, 2, 202, 228}, {11, 3, 300, 1}, 2};
  Verdict v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate) << v.line;
  EXPECT_EQ(v.launches, PlayerEdition::Plugin) << "ActiveX is current";
  EXPECT_NE(v.line.find("install_all_win_pl_sgn.z"), std::string::npos) << v.line;

  // Now both announced versions equal the installed ones: the check is still made, but nothing is
  // left to download.
  f.document.plugin = {11, 3, 0, 0};
  v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckOnly) << v.line;
  EXPECT_EQ(StopIds(v), std::vector<std::string>{"editions-current"});

  // The second flag says that the fetch failed. Without announced versions the first installed
  // edition is taken as outdated, so ActiveX is chosen although the plug-in is installed too.
  f.document = {true, false, {}, {}, 0};
  v = Decide(f);
  EXPECT_EQ(v.launches, PlayerEdition::ActiveX) << "assumed newer";
  EXPECT_NE(Find(v, "document-not-fetched"), nullptr);
}

TEST(VerdictTest, ThePluginIsTheOnlyCandidateFromWindowsEightOn) {
  Findings f = Healthy();
  // ActiveX stays installed in these findings; only the Windows generation rules it out.
  f.versions.generation = OsGeneration::EightOrLater;
  f.versions.plugin.keyExists = true;
  // Eight characters and a terminator, two bytes each, make 18.
  f.versions.plugin.versionStored = {true, 1, 18};
  f.versions.plugin.reading = {{11, 3, 0, 0}, InstalledVersionReason::Installed};
  Verdict v = Decide(f);
  EXPECT_EQ(v.next, NextRun::CheckAndUpdate);
  EXPECT_EQ(v.line.find("install_all_win_ax_sgn.z"), std::string::npos) << v.line;
  EXPECT_NE(v.line.find("install_all_win_pl_sgn.z from dl.orvel.com if it announces a plug-in "
                        "version newer than 11.3.0.0"),
            std::string::npos)
      << v.line;

  // Going back to the older generation alone brings ActiveX back as first choice, with the plug-in
  // as the alternative when ActiveX has nothing newer.
  f.versions.generation = OsGeneration::VistaOrSeven;
  v = Decide(f);
  EXPECT_NE(v.line.find("install_all_win_ax_sgn.z"), std::string::npos);
  EXPECT_NE(v.line.find("otherwise it downloads install_all_win_pl_sgn.z"), std::string::npos);
}

// Scripts key on the reasons' names: each has its own.
TEST(VerdictTest, EveryReasonHasItsOwnName) {
  std::vector<std::string> names;
  // The loop assumes that the enumerators run from 0 without gaps and that PluginNotUpdated is the
  // last. A reason added after it would go unchecked until this bound is moved.
  for (int id = 0; id <= static_cast<int>(ReasonId::PluginNotUpdated); ++id) {
    const std::string name = ReasonIdName(static_cast<ReasonId>(id));
    EXPECT_FALSE(name.empty()) << id;
    // Counted before the name is added, or each name would find itself.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
}

TEST(ReportTest, TextAndJsonCarryTheVerdictAndEverySection) {
  Findings f = Healthy();
  // Puts a stop into the reports, so that its severity, name and remedy can be checked along with
  // the sections.
  f.schedule.attempts = 7;
  const Verdict v = Decide(f);
  const std::string text = FormatText(f, v);
  // The parts are searched for one by one, so their order in the text is not pinned, and a failure
  // prints the whole report.
  for (const char* part : {"Service OrvelVeltoPlayerUpdateSvc", "Task \"Orvel Velto Player Updater\" (Task Scheduler 1.0)",
                           "hourly at minute 17", "SilentAutoUpdateEnable:", "on (\"1\")",
                           "last check:", "2026-03-03 07:04:09Z", "update attempts:", "7 of 7",
                           "ActiveX:", "11.2.202.228", "counts as not installed: no registry key",
                           "Verdict: The next hourly run checks, then gives silent updating up",
                           "stop [attempts-exhausted]", "what to do: ", "Machine kiosk-17\n",
                           "proxy (service):                direct, no proxy (machine-wide WinHTTP setting)",
                           "proxy (browser):                none (current user)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Four backslashes in an expected part are two in the report, the JSON escape for a single one
  // in the path.
  const std::string json = FormatJson(f, v);
  for (const char* part : {"{\"verdict\":{\"next\":\"give-up\",", "\"exitCode\":1",
                           "\"reasons\":[{\"id\":\"attempts-exhausted\",\"severity\":\"stop\"",
                           "\"binaryFile\":\"C:\\\\Program Files\\\\Velto\\\\VeltoPlayerUpdateService.exe\"",
                           "\"updateAttempts\":7", "\"startMinute\":17",
                           "\"activeX\":{\"installed\":\"11.2.202.228\",\"countsAsInstalled\":true",
                           "\"machine\":{\"name\":\"kiosk-17\",\"nameError\":\"\"}",
                           "\"proxy\":{\"read\":true,\"error\":\"\",\"accessType\":\"no-proxy\",\"proxy\":\"\","}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  // The report ends with a line break, which a part search would not pin to the end.
  EXPECT_EQ(json.back(), '\n');
}

TEST(TimeTextTest, FileTimesAndSpans) {
  // Zero is the start of the FILETIME count.
  EXPECT_EQ(FileTimeText(0), "1601-01-01 00:00:00Z");
  EXPECT_EQ(FileTimeText(kNow), "2026-03-05 07:04:09Z");
  // Five and four days back give 28 February and 1 March, neighbouring days, since 2026 has no 29
  // February.
  EXPECT_EQ(FileTimeText(kNow - 5 * kDay), "2026-02-28 07:04:09Z");
  EXPECT_EQ(FileTimeText(kNow - 4 * kDay), "2026-03-01 07:04:09Z");
  // The largest 64-bit value must format without overflow and with a five-digit year.
  // FileTimeToSystemTime rejects values with the top bit set, so it could not produce this text.
  EXPECT_EQ(FileTimeText(0xFFFFFFFFFFFFFFFFull), "60056-05-28 05:36:10Z");
  EXPECT_EQ(SpanText(30 * 10'000'000ull), "less than a minute");
  // One of a unit is written in the singular; the next line shows the plural.
  EXPECT_EQ(SpanText(kHour + 60 * 10'000'000ull), "1 hour 1 minute");
  EXPECT_EQ(SpanText(2 * kDay + 3 * kHour), "2 days 3 hours");
}

TEST(TimeTextTest, NextHourlyStartAndTaskBoundaries) {
  // kNow is 07:04:09Z.
  EXPECT_EQ(FileTimeText(NextHourlyStart(kNow, 17)), "2026-03-05 07:17:00Z");
  // Minute 4 of this hour began nine seconds before kNow, so the answer moves on to the next hour.
  EXPECT_EQ(FileTimeText(NextHourlyStart(kNow, 4)), "2026-03-05 08:04:00Z");
  EXPECT_EQ(FileTimeText(NextHourlyStart(kNow, 0)), "2026-03-05 08:00:00Z");
  std::uint64_t t = 0;
  ASSERT_TRUE(ParseTaskBoundary("2026-03-05T07:04:09Z", t));
  EXPECT_EQ(t, kNow);
  // An hour ahead of UTC, 08:04:09 is the same instant as 07:04:09Z. The call is asserted because
  // t already holds kNow from the first parse, and a failed one could otherwise pass the
  // comparison.
  ASSERT_TRUE(ParseTaskBoundary("2026-03-05T08:04:09+01:00", t));
  EXPECT_EQ(t, kNow);
  ASSERT_TRUE(ParseTaskBoundary("2000-01-01T00:37:00", t));
  // A boundary without a zone keeps its clock time unshifted.
  EXPECT_EQ(FileTimeText(t), "2000-01-01 00:37:00Z");
  EXPECT_FALSE(ParseTaskBoundary("2026-03-05", t));
  EXPECT_FALSE(ParseTaskBoundary("2026-13-05T00:00:00Z", t));
  // The whole text must be a boundary: a valid beginning with more after it is refused, as are a
  // date without a time and a month of 13.
  EXPECT_FALSE(ParseTaskBoundary("2026-03-05T00:00:00 later", t));
}

}  // namespace
}  // namespace velto::doctor
