/*
 * Decides from the collected findings what the next hourly run of the update service will do, and
 * why. The cycle is planned twice with PlanCycle: once from what the machine holds, to see whether
 * the run gets as far as the fetch, and once as if a document were there, to see what follows. The
 * Judge methods then append reasons in the order the run would meet them, and the first stop among
 * them chooses the verdict and its headline, so the order of those calls is part of the logic.
 * Only at the end are the reasons sorted by severity.
 */
#include "doctor/Verdict.h"

#include <algorithm>
#include <limits>

#include "base/DisplayText.h"
#include "base/OutwardNames.h"
#include "doctor/FindingsText.h"
#include "doctor/TimeText.h"
#include "net/PackagePaths.h"
#include "settings/CheckPace.h"
#include "settings/ConfigKeys.h"
#include "settings/ScheduleState.h"
#include "update/CyclePlan.h"

namespace velto::doctor {

namespace {

// How the task reader writes E_ACCESSDENIED into its error.
constexpr char kAccessDeniedResult[] = "0x80070005";

constexpr unsigned kRegDword = 4;
constexpr unsigned kRegQword = 11;

// Carries its own quote marks, so it can go into a schtasks command as well as into a sentence.
const std::string kTaskName = "\"" + NarrowText(kUpdateTaskName) + "\"";
const std::string kExe = NarrowText(kServiceExecutableName);
const std::string kInstall = NarrowText(VerbText(Verb::Install));
const std::string kUninstall = NarrowText(VerbText(Verb::Uninstall));
const std::string kCreateDefaultTask = NarrowText(VerbText(Verb::CreateDefaultTask));
const std::string kDeleteTask = NarrowText(VerbText(Verb::DeleteTask));
const std::string kSetSilentAutoUpdate = NarrowText(VerbText(Verb::SetSilentAutoUpdate));
const std::string kIsSauEnabled = NarrowText(VerbText(Verb::IsSilentAutoUpdateEnabled));
const std::string kService = NarrowText(kServiceName);
const std::string kRegKey = "HKLM\\" + NarrowText(kScheduleKey);
const std::string kLastCheck = NarrowText(kLastUpdateCheckValue);
const std::string kFrequency = NarrowText(kCheckFrequencyValue);
const std::string kAttempts = NarrowText(kUpdateAttemptsValue);
// Built from kRegKey and kLastCheck, so it has to stay below them: constants of one file are
// initialised from top to bottom. /reg:32 makes reg.exe use the 32-bit registry view, also from a
// 64-bit prompt.
const std::string kDelete = "reg delete " + kRegKey + " /v " + kLastCheck + " /f /reg:32";

// An announced version newer than any installed one: what the doctor
// assumes of the document it does not fetch, to see which edition a check
// would take.
constexpr PlayerVersion kNewest{std::numeric_limits<std::uint32_t>::max(),
                                std::numeric_limits<std::uint32_t>::max(),
                                std::numeric_limits<std::uint32_t>::max(),
                                std::numeric_limits<std::uint32_t>::max()};

// What the service's cycle reads on this machine, before the document.
CycleInputs MachineInputs(const Findings& f) {
  // Document, attempts and installed versions stay at their defaults, so a cycle that neither the
  // switches nor the schedule stops ends as Pending, which Run reads as reaching the fetch.
  CycleInputs in;
  in.autoUpdateDisabled = f.settings.disabled.on;
  in.silentAutoUpdateEnabled = f.settings.silent.on;
  in.osGeneration = f.versions.generation;
  // Judged at the task's next start when that is known, not at the present moment: a check that
  // falls due in between counts as due.
  in.schedule = ScheduleReading{f.schedule.lastUpdateCheck, f.schedule.checkFrequency,
                                JudgedAt(f.schedule)};
  return in;
}

// The same, once the stops before the fetch are out of the way (switches
// on, a check due), with a document fetched that announces `activeX` and
// `plugin` and a launch that succeeds: what the check itself will do, so
// that the stops after the fetch are listed too.
CycleInputs FetchedInputs(const Findings& f, const PlayerVersion& activeX,
                          const PlayerVersion& plugin) {
  CycleInputs in = MachineInputs(f);
  in.autoUpdateDisabled = false;
  in.silentAutoUpdateEnabled = true;
  // A last check at 0 and a run one unit after its deadline make the check due whatever the
  // registry holds; the real schedule is judged through MachineInputs.
  in.schedule = ScheduleReading{0, kLowestCheckFrequency,
                                CheckDeadline(0, kLowestCheckFrequency) + 1};
  // The versions come from the caller: the announced ones, or kNewest twice. Without a fetched
  // document the lowest frequency fills the field.
  in.document = DocumentReading{true, activeX, plugin,
                                f.document.fetched ? f.document.checkFrequency
                                                   : kLowestCheckFrequency};
  // The real counter goes in, so that a machine that has used up its attempts is planned as giving
  // up.
  in.attempts = AttemptsReading{f.schedule.attemptsRead, f.schedule.attempts};
  in.activeX = f.versions.activeX.reading;
  in.plugin = f.versions.plugin.reading;
  in.launched = true;
  return in;
}

// Folds A to Z only. It serves to compare Windows paths and account names, which ignore letter
// case.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Holds a reference to the findings, so they must outlive it, and gathers the reasons of one run.
// Run is to be called once per object: a second call would append the reasons again.
class Judge {
 public:
  explicit Judge(const Findings& f) : f_(f) {}

  // Plans, collects reasons, then picks the verdict from the first stop found. The branches go
  // from the least to the most that can be said of the run: cannot be judged, does nothing, gives
  // up, checks only, checks and updates.
  Verdict Run() {
    // The cycle as the service will plan it: up to the fetch from what the
    // machine holds, then as though the document announced newer versions
    // of both editions, which is the most a check can do here.
    const CyclePlan beforeFetch = PlanCycle(MachineInputs(f_));
    const DocumentFindings& d = f_.document;
    const bool announced = d.asked && d.fetched;
    // A document that was not asked for is no finding; one that was asked for and did not come is
    // a warning. In both cases the plan below uses kNewest, so it shows the most a check could do.
    if (d.asked && !d.fetched) {
      Add(ReasonId::DocumentNotFetched, Severity::Warning,
          "the doctor could not fetch the version document from " + f_.settings.primaryHost +
              "; the service may fare no better (see its log), and the verdict assumes newer "
              "versions of both editions are announced");
    }
    const CyclePlan check = announced ? PlanCycle(FetchedInputs(f_, d.activeX, d.plugin))
                                      : PlanCycle(FetchedInputs(f_, kNewest, kNewest));

    // The order follows the run: the task starts the service, the service reads its settings and
    // schedule and then fetches. The search below takes the first stop, so a disabled task wins
    // over a missing service when both are found.
    JudgeTask();
    JudgeService();
    JudgeSettings(beforeFetch);
    JudgeSchedule(beforeFetch);
    const bool fetches = beforeFetch.outcome == CycleOutcome::Pending;
    JudgeServerDomain();
    JudgeProxy();
    const bool giveUp = check.outcome == CycleOutcome::GaveUp;
    // A cycle that gives up does so instead of updating, so the editions are not judged; the stop
    // added here is then the last one in the list.
    if (giveUp) JudgeAttempts();
    const std::string update = giveUp ? std::string() : JudgeEditions(check);

    Verdict v;
    const auto stop = std::find_if(reasons_.begin(), reasons_.end(),
                                   [](const Reason& r) { return r.severity == Severity::Stop; });
    // These three stops come after the fetch, so the run still checks. With another first stop it
    // does not get there: a disabled task together with exhausted attempts gives Nothing, not
    // GiveUp.
    const bool startsAndFetches = fetches && (stop == reasons_.end() ||
                                              stop->id == ReasonId::AttemptsExhausted ||
                                              stop->id == ReasonId::NoEditionInstalled ||
                                              stop->id == ReasonId::EditionsCurrent);
    // A registration that could not be read leaves the road unknown, so no
    // verdict but a stop can be given: a run that nothing is known to stop
    // is not healthy, and scripts collecting the reports must not take it so.
    const auto unknown = std::find_if(reasons_.begin(), reasons_.end(), [](const Reason& r) {
      return r.id == ReasonId::TaskUnknown || r.id == ReasonId::ServiceUnknown;
    });
    // An unknown task and a missing service still give a verdict, since the missing service stops
    // the run whatever the task looks like.
    if (stop == reasons_.end() && unknown != reasons_.end()) {
      v.next = NextRun::Unknown;
      v.line = "The doctor cannot judge the next hourly run: " + unknown->what;
      v.exitCode = kExitCannotJudge;
    } else if (!startsAndFetches) {
      v.next = NextRun::Nothing;
      v.line = "The next hourly run does nothing: " +
               (stop != reasons_.end() ? stop->what : std::string("it does not fetch"));
    } else if (giveUp) {
      // Here stop points to AttemptsExhausted: JudgeAttempts has added it, and an earlier stop
      // would have led to the branch above.
      v.next = NextRun::GiveUp;
      v.line = "The next hourly run checks, then gives silent updating up instead of updating: " +
               stop->what;
    } else if (stop != reasons_.end()) {
      v.next = NextRun::CheckOnly;
      v.line = "The next hourly run checks (fetches the version document from " +
               f_.settings.primaryHost + ") but downloads nothing: " + stop->what;
    } else {
      v.next = NextRun::CheckAndUpdate;
      v.line = "The next hourly run checks: it fetches the version document from " +
               f_.settings.primaryHost + " and " + update;
      // Only this branch and the unknown one set an exit code; the others keep the default of
      // Verdict.
      v.exitCode = kExitUpdates;
    }
    // The moment the run is judged at, unless a reason already says it.
    if (v.next != NextRun::Unknown &&
        (v.next != NextRun::Nothing || stop == reasons_.end() || stop->id != ReasonId::NotDue)) {
      v.line += When();
    }
    if (v.next == NextRun::CheckAndUpdate || v.next == NextRun::CheckOnly) {
      // After CheckOnly this is empty, as JudgeEditions adds its stops only when the plan launches
      // nothing.
      v.launches = check.launches;
    }
    // Stops first, in the order the run meets them, then the rest.
    std::stable_sort(reasons_.begin(), reasons_.end(), [](const Reason& a, const Reason& b) {
      return static_cast<int>(a.severity) < static_cast<int>(b.severity);
    });
    v.reasons = reasons_;
    return v;
  }

 private:
  void Add(ReasonId id, Severity severity, std::string what, std::string remedy = {}) {
    reasons_.push_back({id, severity, std::move(what), std::move(remedy)});
  }

  // An unknown or missing task ends the checks, because nothing more can be told about it. After
  // that, several reasons can add up. The enabled state, command, account and trigger are each
  // judged only if their Known flag is set, so a part that could not be read does not pass for a
  // wrong one.
  void JudgeTask() {
    const TaskFindings& t = f_.task;
    const std::string scheduler =
        std::string("Task Scheduler ") + (t.generation == 1 ? "1.0" : "2.0");
    if (t.presence == Presence::Unknown) {
      Add(ReasonId::TaskUnknown, Severity::Warning,
          scheduler + " could not be asked for the task " + kTaskName + ": " + t.error,
          t.error.find(kAccessDeniedResult) != std::string::npos
              ? "Run the doctor from an elevated prompt (or as SYSTEM)."
              : "Check that the Task Scheduler service is running.");
      return;
    }
    if (t.presence == Presence::Missing) {
      Add(ReasonId::TaskMissing, Severity::Stop,
          std::string("the task ") + kTaskName + " is not registered with " + scheduler +
              ", so no hourly run starts",
          std::string("Run ") + kExe + " " + kCreateDefaultTask + " (or " + kInstall + ").");
      return;
    }
    if (t.enabledKnown && !t.enabled) {
      Add(ReasonId::TaskDisabled, Severity::Stop,
          std::string("the task ") + kTaskName + " is disabled, so no hourly run starts",
          std::string("Enable it: schtasks /change /tn ") + kTaskName + " /enable");
    }
    if (t.commandKnown) {
      const std::string& program = t.program;
      // The three cases exclude each other, while arguments and a differing path can both be
      // reported for a program that exists.
      if (program.empty()) {
        Add(ReasonId::TaskNoCommand, Severity::Stop,
            std::string("the task ") + kTaskName + " has no program to start",
            std::string("Run ") + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ".");
      } else if (!t.programExists) {
        Add(ReasonId::TaskProgramMissing, Severity::Stop,
            "the task starts " + program + ", which does not exist, so the hourly run starts "
            "nothing",
            std::string("After moving the executable, run " + kUninstall + " and then " + kInstall + " with "
                        "the executable in its new place."));
      } else {
        if (!t.arguments.empty()) {
          Add(ReasonId::TaskArguments, Severity::Stop,
              "the task starts " + program + " with the arguments \"" + t.arguments +
                  "\", so the executable runs that verb instead of starting the service",
              "Run " + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ", which registers the "
              "program alone.");
        }
        // Compared only when the service is registered with a known binary; JudgeService reports a
        // missing one. As a warning, a differing path is listed but does not change the verdict.
        if (f_.service.presence == Presence::Present && !f_.service.binaryFile.empty() &&
            Lower(program) != Lower(f_.service.binaryFile)) {
          Add(ReasonId::TaskCommandElsewhere, Severity::Warning,
              "the task starts " + program + ", not the registered service binary " +
                  f_.service.binaryFile,
              std::string("After moving the executable, run " + kUninstall + " and then " + kInstall + " with "
                          "the executable in its new place."));
        }
      }
    }
    if (t.accountKnown && !t.runsAsSystem) {
      Add(ReasonId::TaskAccount, Severity::Stop,
          "the task runs as " + t.account + ", not the local system account, so it starts only "
          "while that account can log on, and an account without the right to start services "
          "is refused when it starts " + kService,
          "Run " + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ", which registers the task for "
          "the local system account.");
    }
    // One trigger reason at most. Of the four only the missing hourly interval is a warning,
    // because a trigger that exists, is enabled and has not ended still starts runs.
    if (t.triggerKnown && t.noTrigger) {
      Add(ReasonId::TaskNoTrigger, Severity::Stop,
          std::string("the task ") + kTaskName + " has no trigger, so no hourly run starts",
          "Run " + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ".");
    } else if (t.triggerKnown && !t.triggerEnabled) {
      Add(ReasonId::TaskTriggerDisabled, Severity::Stop,
          std::string("the task's trigger is disabled, so no hourly run starts"),
          "Run " + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ".");
    } else if (t.endsAt != 0 && t.endsAt <= f_.schedule.now) {
      // An endsAt of 0 stands for no known end. An end equal to now counts as ended.
      Add(ReasonId::TaskTriggerEnded, Severity::Stop,
          "the task's trigger ended at " + FileTimeText(t.endsAt) +
              ", so no hourly run starts",
          "Run " + kExe + " " + kDeleteTask + ", then " + kCreateDefaultTask + ".");
    } else if (t.triggerKnown && !t.hourly) {
      Add(ReasonId::TaskNotHourly, Severity::Warning,
          std::string("the task's trigger is not hourly: ") + t.trigger,
          std::string("Run ") + kExe + " " + kCreateDefaultTask + ", which sets the hourly interval.");
    }
    if (!t.unreadable.empty()) {
      std::string list;
      for (const std::string& u : t.unreadable) list += (list.empty() ? "" : "; ") + u;
      Add(ReasonId::TaskUnreadable, Severity::Note,
          scheduler + " here cannot tell all of the task, so that part is not checked: " + list);
    }
  }

  // The numbers in the messages are Windows error codes for a service that cannot be started: 1060
  // no such service, 1058 disabled, 1056 already running. They let the reader match a reason with
  // the log.
  void JudgeService() {
    const ServiceFindings& s = f_.service;
    if (s.presence == Presence::Unknown) {
      Add(ReasonId::ServiceUnknown, Severity::Warning,
          "the service control manager could not be asked: " + s.error,
          "Run the doctor from an elevated prompt (or as SYSTEM).");
      return;
    }
    if (s.presence == Presence::Missing) {
      Add(ReasonId::ServiceMissing, Severity::Stop,
          "the service " + kService + " is not registered, so the hourly run cannot "
          "start it (the log shows " + EventNumberText(EventCode::StartNoService) + " 1060)",
          std::string("Run ") + kExe + " " + kInstall + ".");
      return;
    }
    if (!s.fileExists) {
      Add(ReasonId::ServiceBinaryMissing, Severity::Stop,
          "the service's binary " + s.binaryFile + " does not exist, so the service cannot start",
          std::string("Run " + kUninstall + " and then " + kInstall + " with the executable in its place."));
    } else if (!s.fileIsUpdateService) {
      Add(ReasonId::ServiceBinaryForeign, Severity::Stop,
          "the service's binary " + s.binaryFile + " is not the update service (" + s.fileKind +
              ")",
          std::string("Run " + kUninstall + " and then " + kInstall + " with the right executable."));
    }
    if (s.fileExists && !s.binaryArguments.empty()) {
      Add(ReasonId::ServiceArguments, Severity::Stop,
          "the service's binary path \"" + s.binaryPath + "\" gives the arguments \"" +
              s.binaryArguments + "\" after the program, so the service control manager "
              "starts the executable as a command-line verb and no cycle runs",
          "Run " + kUninstall + " and then " + kInstall + ", which registers the program alone.");
    }
    if (s.startType == kStartDisabled) {
      Add(ReasonId::ServiceDisabled, Severity::Stop,
          "the service is disabled, so the hourly run cannot start it (the log shows " +
              EventNumberText(EventCode::StartRefused) + " 1058)",
          "sc config " + kService + " start= demand");
    }
    // Without quotes Windows tries the path piece by piece at each blank: for C:\Program
    // Files\X\svc.exe it first tries C:\Program.exe. The service can still start, so this is a
    // warning.
    if (!s.quoted && s.binaryFile.find(' ') != std::string::npos) {
      Add(ReasonId::ServicePathUnquoted, Severity::Warning,
          "the service's binary path holds a blank but is not quoted: " + s.binaryPath,
          "Run " + kUninstall + " and then " + kInstall + ", which registers the path in quotes.");
    }
    if (!s.account.empty() && Lower(s.account) != Lower(NarrowText(kServiceAccount))) {
      Add(ReasonId::ServiceAccount, Severity::Stop,
          "the service runs as " + s.account + ", not " + NarrowText(kServiceAccount) +
              "; that account cannot write the installer into the system folder or the "
              "schedule values under HKLM, so no update happens",
          "Run " + kUninstall + " and then " + kInstall + ", which registers the service as " +
              NarrowText(kServiceAccount) + ".");
    }
    if (s.state == kStateRunning) {
      Add(ReasonId::ServiceRunning, Severity::Note,
          "the service is running now (a cycle is under way); should it still run at the next "
          "hour, that start is refused (" + EventNumberText(EventCode::StartRefused) + " 1056)");
    }
    if (!s.hasDescription) {
      Add(ReasonId::ServiceNoDescription, Severity::Note, "the service has no description",
          "Run " + kInstall + " again, which sets it.");
    }
  }

  // Explains the stop that PlanCycle found, then lists what is worth saying whatever the plan. The
  // switches do not decide anew here: only when the plan says SwitchedOff are the reasons for it
  // looked up.
  void JudgeSettings(const CyclePlan& beforeFetch) {
    const SettingsFindings& c = f_.settings;
    if (beforeFetch.outcome != CycleOutcome::SwitchedOff) {
      // The switches let the cycle go on; what may still be wrong in the
      // file is said below.
    } else if (!c.exists) {
      Add(ReasonId::SilentOff, Severity::Stop,
          "qms.cfg does not exist at " + c.path + ", so silent updating is off" +
              (c.folderExists ? "" : " (its folder is missing too)"),
          c.folderExists ? std::string("Run ") + kExe + " " + kSetSilentAutoUpdate + "."
                         : std::string("Create the folder, then run ") + kExe +
                               " " + kSetSilentAutoUpdate + ".");
    } else {
      // Both switches can be wrong at once and then give two stops, with AutoUpdateDisabled first
      // and so ahead in the headline.
      if (c.disabled.on) {
        Add(ReasonId::AutoUpdateDisabled, Severity::Stop,
            std::string(kAutoUpdateDisableKey) + "=" + c.disabled.value +
                " in qms.cfg reads as true",
            std::string(kExe) + " " + kSetSilentAutoUpdate + " writes it as 0.");
      }
      if (!c.silent.on) {
        std::string why;
        // A file that reads as empty comes first, because then every key is unset and the value on
        // a single line explains nothing.
        if (!c.readsEmptyBecause.empty()) {
          why = c.readsEmptyBecause;
        } else if (c.silent.present) {
          why = std::string(kSilentAutoUpdateEnableKey) + "=" + c.silent.value +
                " does not read as true";
        } else {
          why = std::string(kSilentAutoUpdateEnableKey) + " is not set in qms.cfg";
          if (!c.mistakes.empty()) why += " (see the mistakes below)";
        }
        std::string remedy = std::string("Run ") + kExe +
                             " " + kSetSilentAutoUpdate + ", then check with " + kIsSauEnabled + " (exit code " +
                             std::to_string(kSilentAutoUpdateEnabledExitCode) + ").";
        // At the limit the switch is probably off because of the counter. Turning it on alone
        // would leave the counter where it is, so the remedy also runs the verb that sets it to 0.
        if (f_.schedule.attemptsRead && f_.schedule.attempts >= kUpdateAttemptLimit) {
          why += "; " + kAttempts + " is " + std::to_string(f_.schedule.attempts) +
                 ", so the service most likely switched to notify mode after " +
                 std::to_string(kUpdateAttemptLimit) + " launches (" +
                 EventNumberText(EventCode::AttemptsExhausted) + " in the log)";
          remedy += " Run " + kCreateDefaultTask + " as well, or the next check gives up again.";
        }
        Add(ReasonId::SilentOff, Severity::Stop, "silent updating is off: " + why, remedy);
      }
    }
    for (const std::string& m : c.mistakes) {
      Add(ReasonId::SettingsMistake, Severity::Warning, "qms.cfg: " + m,
          "Write the line as Key=value, with the key's exact letter case; qms.cfg has no "
          "comments.");
    }
    if (c.exists && !c.verbose.on) {
      Add(ReasonId::VerboseOff, Severity::Note,
          "verbose logging is off, so the log holds errors only",
          "Put " + std::string(kVerboseLoggingKey) + "=1 in qms.cfg.");
    }
  }

  void JudgeSchedule(const CyclePlan& beforeFetch) {
    const ScheduleFindings& s = f_.schedule;
    const StoredValue& last = s.lastStored;
    if (last.present && (last.type != kRegQword || last.size != 8)) {
      std::string what = kLastCheck + " is stored as " + RegistryTypeName(last.type) + " of " +
                         std::to_string(last.size) + " bytes, not as an 8-byte REG_QWORD; ";
      // Only the size decides what the service makes of a value of the wrong type: 8 bytes of
      // REG_BINARY are still read as a time, 12 bytes are read as absent.
      what += last.size > 8 ? "the service reads it as absent, so a check is always due"
                            : "the service reads its bytes as the time " +
                                  FileTimeText(s.lastUpdateCheck);
      Add(ReasonId::LastCheckDamaged, Severity::Warning, what,
          "Delete the value: " + kDelete);
    }
    const StoredValue& freq = s.frequencyStored;
    if (freq.present && (freq.type != kRegDword || freq.size != 4)) {
      Add(ReasonId::FrequencyDamaged, Severity::Warning,
          kFrequency + " is stored as " + RegistryTypeName(freq.type) + " of " +
              std::to_string(freq.size) + " bytes; the service reads it as " +
              std::to_string(s.checkFrequency) + " day(s)",
          std::string("Delete the value; the next recorded check writes it again."));
    }
    const StoredValue& attempts = s.attemptsStored;
    if (attempts.present && (attempts.type != kRegDword || attempts.size != 4)) {
      Add(ReasonId::AttemptsDamaged, Severity::Warning,
          kAttempts + " is stored as " + RegistryTypeName(attempts.type) + " of " +
              std::to_string(attempts.size) + " bytes" +
              (s.attemptsRead ? "; the service reads it as " + std::to_string(s.attempts)
                              : "; the service cannot read it and counts from 0"),
          std::string("Run ") + kExe + " " + kCreateDefaultTask + ", which sets it to 0.");
    }

    // The service takes a check recorded after the time of the run for a
    // clock that went back, and checks: worth knowing, no stop.
    if (s.lastUpdateCheck > JudgedAt(s)) {
      Add(ReasonId::LastCheckInFuture, Severity::Note,
          "the last check is recorded at " + FileTimeText(s.lastUpdateCheck) +
              ", which lies in the future: the clock has been set back since, so the check "
              "is due and is recorded anew",
          "Nothing to do; check that the clock is right.");
    }

    if (beforeFetch.outcome != CycleOutcome::NotDue) return;
    // The plan was judged at JudgedAt, which has not passed the deadline. The subtraction is
    // unsigned, so it counts on that moment not lying before now. With a deadline 26 hours after
    // now the span reads "1 day 2 hours", counted from now and not from the next start.
    const std::uint64_t deadline = CheckDeadline(s.lastUpdateCheck, s.checkFrequency);
    Add(ReasonId::NotDue, Severity::Stop,
        "no check is due" + When() + ": the last check was at " +
            FileTimeText(s.lastUpdateCheck) + " and checks are " +
            std::to_string(s.checkFrequency) + " day(s) apart, so the next is due after " +
            FileTimeText(deadline) + " (in " + SpanText(deadline - s.now) + ")",
        "This is expected. To check at once, delete " + kLastCheck + ": " + kDelete);
  }

  // The problem text is empty for a bare host name and for no domain at all. Since this stop is
  // not among those Run places after the fetch, a domain problem that comes first makes the
  // verdict Nothing.
  void JudgeServerDomain() {
    const SettingsFindings& c = f_.settings;
    if (c.serverDomainProblem.empty()) return;
    Add(ReasonId::ServerDomain, Severity::Stop,
        std::string(kServerDomainKey) + "=" + c.serverDomain + " in qms.cfg is not a bare host "
            "name (" + c.serverDomainProblem + "); the service uses it as the host name as "
            "written, so the version document cannot be fetched",
        "Write the host name alone, for example " + std::string(kServerDomainKey) +
            "=updates.example.com, or remove the line to use the built-in hosts.");
  }

  // The service fetches through the machine-wide WinHTTP setting only; a
  // proxy, automatic detection or a configuration script that only the
  // browser knows is one the service never uses.
  void JudgeProxy() {
    const ProxyFindings& p = f_.proxy;
    if (!p.read) {
      Add(ReasonId::ProxyUnknown, Severity::Note,
          "the machine-wide WinHTTP proxy setting the service uses could not be read: " +
              p.error);
      return;
    }
    // Proxies are compared as text, and only when the machine setting names one. If both name the
    // same proxy no note is added, unless the browser also uses automatic detection or a
    // configuration script.
    const bool sameProxy = p.accessType == kProxyAccessNamed && p.proxy == p.userProxy;
    if (!p.userRead || (!p.userAutoDetect && p.userAutoConfigUrl.empty() &&
                        (p.userProxy.empty() || sameProxy))) {
      return;
    }
    Add(ReasonId::ProxyBrowserOnly, Severity::Note,
        "the current user's browser settings name " + UserProxyText(p) +
            ", which the service does not use: it fetches through the machine-wide WinHTTP "
            "setting alone (" + MachineProxyText(p) + ")",
        "Nothing to do if the hosts are reached without it. If they are reached only through "
        "a proxy, set the machine-wide one: netsh winhttp set proxy HOST:PORT, or netsh "
        "winhttp import proxy source=ie to copy the browser's named proxy; automatic "
        "detection and configuration scripts are never used by the service.");
  }

  // Called only for a plan that gives up. The remedy needs both verbs: one turns silent updating
  // on again after the switch to notify mode, the other sets the counter to 0 so that the next
  // check does not give up again.
  void JudgeAttempts() {
    const ScheduleFindings& s = f_.schedule;
    Add(ReasonId::AttemptsExhausted, Severity::Stop,
        kAttempts + " is " + std::to_string(s.attempts) + " of " +
            std::to_string(kUpdateAttemptLimit) +
            ", so the next check gives silent updating up (" +
            EventNumberText(EventCode::AttemptsExhausted) +
            ") and switches to notify mode",
        "Remove the cause of the earlier launches first (see the log), then run " + kExe +
            " " + kSetSilentAutoUpdate + " and " + kExe + " " + kCreateDefaultTask + ".");
  }

  // " (at <time>)" when the run is judged at the task's next start rather
  // than now.
  std::string When() const {
    // A nextRun of 0 means no known start; the verdict then holds for now, as in JudgedAt.
    if (f_.schedule.nextRun == 0) return {};
    return " (at " + FileTimeText(f_.schedule.nextRun) + ", the task's next start)";
  }

  // The update the next check can make, in words, or a stop reason when
  // neither edition can be updated. `check` is the cycle with a document
  // that announces newer versions of both.
  std::string JudgeEditions(const CyclePlan& check) {
    const VersionFindings& v = f_.versions;
    // An empty reason means that the edition counts as installed; otherwise the text says why it
    // does not, and an edition that this generation of Windows excludes is told apart through the
    // second argument.
    const std::string axWhy = NotInstalledBecause(
        v.activeX, IsExcludedByWindows(PlayerEdition::ActiveX, v.generation));
    const std::string plWhy =
        NotInstalledBecause(v.plugin, IsExcludedByWindows(PlayerEdition::Plugin, v.generation));
    const bool announced = f_.document.asked && f_.document.fetched;
    // A plan without a launch has two causes. With a fetched document and at least one installed
    // edition, what is installed is current; without an installed edition there is nothing to
    // compare. With kNewest, which is newer than what is installed, only the second cause remains.
    if (!check.launches && announced && (axWhy.empty() || plWhy.empty())) {
      Add(ReasonId::EditionsCurrent, Severity::Stop,
          "no installed edition is older than announced (ActiveX " +
              VersionText(f_.document.activeX) + ", plug-in " +
              VersionText(f_.document.plugin) + "); the check is recorded",
          "This is expected.");
      return {};
    }
    if (!check.launches) {
      Add(ReasonId::NoEditionInstalled, Severity::Stop,
          "neither edition counts as installed (ActiveX: " + axWhy + "; plug-in: " + plWhy + ")",
          "Check the installed-version keys " + NarrowText(kActiveXVersionKey) + " and " +
              NarrowText(kPluginVersionKey) + " (docs/admin/registry-and-files.md).");
      return {};
    }
    // One edition is going to be launched at this point, so the reason why the other is left out
    // is only a note.
    if (!axWhy.empty()) Add(ReasonId::ActiveXNotUpdated, Severity::Note, "ActiveX: " + axWhy);
    if (!plWhy.empty()) Add(ReasonId::PluginNotUpdated, Severity::Note, "plug-in: " + plWhy);

    // The first candidate, then the one the cycle takes when the first is
    // current.
    if (announced) {
      const bool activeX = *check.launches == PlayerEdition::ActiveX;
      return "downloads " + PackageFileName(*check.launches) + " from " +
             f_.settings.secondaryHost + ", which announces " +
             (activeX ? "ActiveX " + VersionText(f_.document.activeX)
                      : "plug-in " + VersionText(f_.document.plugin)) +
             " over the installed " +
             VersionText(activeX ? v.activeX.reading.version : v.plugin.reading.version);
    }
    // Nothing was announced to compare with, so the sentence carries a condition. The plug-in is
    // added as the second choice only if it could itself be updated, which the test with kNewest
    // tells.
    std::string update = Downloads(*check.launches);
    // When the ActiveX edition turns out current, the same check goes on to
    // the plug-in.
    if (*check.launches == PlayerEdition::ActiveX &&
        EditionNeedsUpdate(PlayerEdition::Plugin, kNewest, v.plugin.reading, v.generation)) {
      update += "; otherwise it " + Downloads(PlayerEdition::Plugin);
    }
    return update;
  }

  // The phrase starts without a subject, because the callers put "and" or "otherwise it" in front.
  std::string Downloads(PlayerEdition edition) const {
    const bool activeX = edition == PlayerEdition::ActiveX;
    const EditionFindings& e = activeX ? f_.versions.activeX : f_.versions.plugin;
    return std::string("downloads ") + PackageFileName(edition) + " from " +
           f_.settings.secondaryHost + " if it announces " +
           (activeX ? "an ActiveX" : "a plug-in") + " version newer than " +
           VersionText(e.reading.version);
  }

  const Findings& f_;
  std::vector<Reason> reasons_;
};

}  // namespace

// MachineInputs and JudgeSchedule both take the moment from here, so the plan and the reasons
// speak of the same run. If now is 10:20 and the next start 10:41, a check that falls due at 10:30
// counts as due.
std::uint64_t JudgedAt(const ScheduleFindings& schedule) {
  return schedule.nextRun != 0 ? schedule.nextRun : schedule.now;
}

// The reasons are copied into the Verdict before the Judge, which lives only for this expression,
// is gone.
Verdict Decide(const Findings& findings) { return Judge(findings).Run(); }

}  // namespace velto::doctor
