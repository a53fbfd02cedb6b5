#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doctor/Findings.h"

namespace velto::doctor {

// The doctor's exit codes. kExitCannotJudge says the same for a doctor
// that could not run (wrong arguments) and for one that could not ask the
// service control manager or the Task Scheduler: either way, nothing is
// known to be healthy.
inline constexpr int kExitUpdates = 0;
inline constexpr int kExitStops = 1;
inline constexpr int kExitCannotJudge = 2;

enum class Severity {
  Stop,     // the next hourly run will not update because of this
  Warning,  // wrong, but not what stops the next run
  Note,     // worth knowing
};

// What a reason is about; its name (ReasonIdName) is stable, for scripts:
// "task-missing", "not-due", ...
enum class ReasonId {
  DocumentNotFetched,
  TaskUnknown,
  TaskMissing,
  TaskDisabled,
  TaskNoCommand,
  TaskProgramMissing,
  TaskArguments,
  TaskCommandElsewhere,
  TaskAccount,
  TaskNoTrigger,
  TaskTriggerDisabled,
  TaskTriggerEnded,
  TaskNotHourly,
  TaskUnreadable,
  ServiceUnknown,
  ServiceMissing,
  ServiceBinaryMissing,
  ServiceBinaryForeign,
  ServiceArguments,
  ServiceDisabled,
  ServicePathUnquoted,
  ServiceAccount,
  ServiceRunning,
  ServiceNoDescription,
  SilentOff,
  AutoUpdateDisabled,
  SettingsMistake,
  VerboseOff,
  LastCheckDamaged,
  FrequencyDamaged,
  AttemptsDamaged,
  LastCheckInFuture,
  NotDue,
  ServerDomain,
  ProxyUnknown,
  ProxyBrowserOnly,
  AttemptsExhausted,
  EditionsCurrent,
  NoEditionInstalled,
  ActiveXNotUpdated,
  PluginNotUpdated,
};

struct Reason {
  ReasonId id = ReasonId::TaskUnknown;
  Severity severity = Severity::Note;
  std::string what;     // in plain words
  std::string remedy;   // from the troubleshooting page; may be empty
};

enum class NextRun {
  Nothing,        // no check: something before the version fetch stops it
  GiveUp,         // checks, then gives silent updating up (seven attempts)
  CheckOnly,      // checks and records the check; no edition can be updated
  CheckAndUpdate, // checks, and downloads a package if a newer version is announced
  Unknown,        // the service control manager or the Task Scheduler could not be
                  // asked, and nothing else stops the run
};

struct Verdict {
  NextRun next = NextRun::Nothing;
  std::string line;              // one line: what the next run does, and why
  std::vector<Reason> reasons;   // the stops in the order the run meets them, then the rest
  int exitCode = kExitStops;     // kExitUpdates, kExitStops or kExitCannotJudge
  // The edition whose package a check downloads when the document announces
  // a newer version of it (the first candidate); none when it checks nothing
  // or no edition counts.
  std::optional<PlayerEdition> launches;
};

// What the next hourly run will do, judged in the order the run goes: the
// task starts the executable, that starts the service, the service reads
// qms.cfg, asks the schedule, fetches the version document, counts the
// attempts and looks at the installed editions. The first stop on that road
// is the verdict's reason.
Verdict Decide(const Findings& findings);

// The moment the next hourly run is judged at: the task's next start when
// it is known, else the moment the doctor looked.
std::uint64_t JudgedAt(const ScheduleFindings& schedule);

const char* ReasonIdName(ReasonId id);
const char* SeverityName(Severity severity);
const char* NextRunName(NextRun next);

}  // namespace velto::doctor
