#include "doctor/Verdict.h"

#include <algorithm>

#include "doctor/TimeText.h"

namespace velto::doctor {

namespace {

constexpr std::uint64_t kDay = 864'000'000'000ull;
constexpr std::uint32_t kAttemptLimit = 7;
constexpr unsigned kRegDword = 4;
constexpr unsigned kRegQword = 11;
constexpr unsigned kRegSz = 1;
constexpr unsigned kRegExpandSz = 2;

constexpr char kTaskName[] = "\"Orvel Velto Player Updater\"";
constexpr char kExe[] = "VeltoPlayerUpdateService.exe";
constexpr char kRegKey[] = "HKLM\\SOFTWARE\\Quorvanite\\VeltoPlayer";

std::string VersionText(const PlayerVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.buildMajor) + "." + std::to_string(v.buildMinor);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string TypeName(unsigned type) {
  switch (type) {
    case 0: return "REG_NONE";
    case kRegSz: return "REG_SZ";
    case kRegExpandSz: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case kRegDword: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case kRegQword: return "REG_QWORD";
  }
  return "type " + std::to_string(type);
}

class Judge {
 public:
  explicit Judge(const Findings& f) : f_(f) {}

  Verdict Run() {
    JudgeTask();
    JudgeService();
    JudgeSettings();
    JudgeSchedule();
    const bool giveUp = JudgeAttempts();
    const std::string update = JudgeEditions();

    Verdict v;
    const auto stop = std::find_if(reasons_.begin(), reasons_.end(),
                                   [](const Reason& r) { return r.severity == Severity::Stop; });
    if (stop != reasons_.end() && stop->id != "attempts-exhausted" &&
        stop->id != "no-edition-installed") {
      v.next = NextRun::Nothing;
      v.line = "The next hourly run does nothing: " + stop->what;
    } else if (giveUp) {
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
      v.exitCode = 0;
    }
    // Stops first, in the order the run meets them, then the rest.
    std::stable_sort(reasons_.begin(), reasons_.end(), [](const Reason& a, const Reason& b) {
      return static_cast<int>(a.severity) < static_cast<int>(b.severity);
    });
    v.reasons = reasons_;
    return v;
  }

 private:
  void Add(const char* id, Severity severity, std::string what, std::string remedy = {}) {
    reasons_.push_back({id, severity, std::move(what), std::move(remedy)});
  }

  void JudgeTask() {
    const TaskFindings& t = f_.task;
    const std::string scheduler =
        std::string("Task Scheduler ") + (t.generation == 1 ? "1.0" : "2.0");
    if (t.presence == Presence::Unknown) {
      Add("task-unknown", Severity::Warning,
          scheduler + " could not be asked for the task " + kTaskName + ": " + t.error,
          "Check that the Task Scheduler service is running.");
      return;
    }
    if (t.presence == Presence::Missing) {
      Add("task-missing", Severity::Stop,
          std::string("the task ") + kTaskName + " is not registered with " + scheduler +
              ", so no hourly run starts",
          std::string("Run ") + kExe + " -createDefaultTask (or -install).");
      return;
    }
    if (t.enabledKnown && !t.enabled) {
      Add("task-disabled", Severity::Stop,
          std::string("the task ") + kTaskName + " is disabled, so no hourly run starts",
          std::string("Enable it: schtasks /change /tn ") + kTaskName + " /enable");
    }
    if (t.commandKnown) {
      const std::string program = TaskProgram(t.command);
      if (program.empty()) {
        Add("task-no-command", Severity::Stop,
            std::string("the task ") + kTaskName + " has no program to start",
            std::string("Run ") + kExe + " -deleteTask, then -createDefaultTask.");
      } else if (!t.programExists) {
        Add("task-program-missing", Severity::Stop,
            "the task starts " + program + ", which does not exist, so the hourly run starts "
            "nothing",
            std::string("After moving the executable, run -uninstall and then -install with "
                        "the executable in its new place."));
      } else if (f_.service.presence == Presence::Present && !f_.service.binaryFile.empty() &&
                 Lower(program) != Lower(f_.service.binaryFile)) {
        Add("task-command-elsewhere", Severity::Warning,
            "the task starts " + program + ", not the registered service binary " +
                f_.service.binaryFile,
            std::string("After moving the executable, run -uninstall and then -install with "
                        "the executable in its new place."));
      }
    }
    if (t.triggerKnown && !t.hourly) {
      Add("task-not-hourly", Severity::Warning,
          std::string("the task's trigger is not hourly: ") + t.trigger,
          std::string("Run ") + kExe + " -createDefaultTask, which sets the hourly interval.");
    }
    if (!t.unreadable.empty()) {
      std::string list;
      for (const std::string& u : t.unreadable) list += (list.empty() ? "" : "; ") + u;
      Add("task-unreadable", Severity::Note,
          scheduler + " here cannot tell all of the task, so that part is not checked: " + list);
    }
  }

  void JudgeService() {
    const ServiceFindings& s = f_.service;
    if (s.presence == Presence::Unknown) {
      Add("service-unknown", Severity::Warning,
          "the service control manager could not be asked: " + s.error,
          "Run the doctor from an elevated prompt.");
      return;
    }
    if (s.presence == Presence::Missing) {
      Add("service-missing", Severity::Stop,
          "the service OrvelVeltoPlayerUpdateSvc is not registered, so the hourly run cannot "
          "start it (the log shows 1222 1060)",
          std::string("Run ") + kExe + " -install.");
      return;
    }
    if (!s.fileExists) {
      Add("service-binary-missing", Severity::Stop,
          "the service's binary " + s.binaryFile + " does not exist, so the service cannot start",
          std::string("Run -uninstall and then -install with the executable in its place."));
    } else if (!s.fileIsUpdateService) {
      Add("service-binary-foreign", Severity::Stop,
          "the service's binary " + s.binaryFile + " is not the update service (" + s.fileKind +
              ")",
          std::string("Run -uninstall and then -install with the right executable."));
    }
    if (s.startType == kStartDisabled) {
      Add("service-disabled", Severity::Stop,
          "the service is disabled, so the hourly run cannot start it (the log shows 1223 1058)",
          "sc config OrvelVeltoPlayerUpdateSvc start= demand");
    }
    if (!s.quoted && s.binaryFile.find(' ') != std::string::npos) {
      Add("service-path-unquoted", Severity::Warning,
          "the service's binary path holds a blank but is not quoted: " + s.binaryPath,
          "Run -uninstall and then -install, which registers the path in quotes.");
    }
    if (!s.account.empty() && Lower(s.account) != "localsystem") {
      Add("service-account", Severity::Warning,
          "the service runs as " + s.account + ", not LocalSystem; it may lack the rights to "
          "write the schedule values and start the installer",
          "Run -uninstall and then -install.");
    }
    if (s.state == kStateRunning) {
      Add("service-running", Severity::Note,
          "the service is running now (a cycle is under way); should it still run at the next "
          "hour, that start is refused (1223 1056)");
    }
    if (!s.hasDescription) {
      Add("service-no-description", Severity::Note, "the service has no description",
          "Run -install again, which sets it.");
    }
  }

  void JudgeSettings() {
    const SettingsFindings& c = f_.settings;
    if (!c.exists) {
      Add("silent-off", Severity::Stop,
          "qms.cfg does not exist at " + c.path + ", so silent updating is off" +
              (c.folderExists ? "" : " (its folder is missing too)"),
          c.folderExists ? std::string("Run ") + kExe + " -setSilentAutoUpdate."
                         : std::string("Create the folder, then run ") + kExe +
                               " -setSilentAutoUpdate.");
    } else {
      if (c.disabled.on) {
        Add("auto-update-disabled", Severity::Stop,
            "AutoUpdateDisable=" + c.disabled.value + " in qms.cfg reads as true",
            std::string(kExe) + " -setSilentAutoUpdate writes it as 0.");
      }
      if (!c.silent.on) {
        std::string why;
        if (!c.readsEmptyBecause.empty()) {
          why = c.readsEmptyBecause;
        } else if (c.silent.present) {
          why = "SilentAutoUpdateEnable=" + c.silent.value + " does not read as true";
        } else {
          why = "SilentAutoUpdateEnable is not set in qms.cfg";
          if (!c.mistakes.empty()) why += " (see the mistakes below)";
        }
        std::string remedy = std::string("Run ") + kExe +
                             " -setSilentAutoUpdate, then check with -isSAUEnabled (exit code "
                             "1001).";
        if (f_.schedule.attemptsRead && f_.schedule.attempts >= kAttemptLimit) {
          why += "; UpdateAttempts is " + std::to_string(f_.schedule.attempts) +
                 ", so the service most likely switched to notify mode after seven launches "
                 "(1301 in the log)";
          remedy += " Run -createDefaultTask as well, or the next check gives up again.";
        }
        Add("silent-off", Severity::Stop, "silent updating is off: " + why, remedy);
      }
    }
    for (const std::string& m : c.mistakes) {
      Add("settings-mistake", Severity::Warning, "qms.cfg: " + m,
          "Write the line as Key=value, with the key's exact letter case; qms.cfg has no "
          "comments.");
    }
    if (c.exists && !c.verbose.on) {
      Add("verbose-off", Severity::Note,
          "verbose logging is off, so the log holds errors only",
          "Put SilentAutoUpdateVerboseLogging=1 in qms.cfg.");
    }
  }

  void JudgeSchedule() {
    const ScheduleFindings& s = f_.schedule;
    const StoredValue& last = s.lastStored;
    if (last.present && (last.type != kRegQword || last.size != 8)) {
      std::string what = "LastUpdateCheck is stored as " + TypeName(last.type) + " of " +
                         std::to_string(last.size) + " bytes, not as an 8-byte REG_QWORD; ";
      what += last.size > 8 ? "the service reads it as absent, so a check is always due"
                            : "the service reads its bytes as the time " +
                                  FileTimeText(s.lastUpdateCheck);
      Add("last-check-damaged", Severity::Warning, what,
          std::string("Delete the value: reg delete ") + kRegKey +
              " /v LastUpdateCheck /f /reg:32");
    }
    const StoredValue& freq = s.frequencyStored;
    if (freq.present && (freq.type != kRegDword || freq.size != 4)) {
      Add("frequency-damaged", Severity::Warning,
          "CheckFrequency is stored as " + TypeName(freq.type) + " of " +
              std::to_string(freq.size) + " bytes; the service reads it as " +
              std::to_string(s.checkFrequency) + " day(s)",
          std::string("Delete the value; the next recorded check writes it again."));
    }
    const StoredValue& attempts = s.attemptsStored;
    if (attempts.present && (attempts.type != kRegDword || attempts.size != 4)) {
      Add("attempts-damaged", Severity::Warning,
          "UpdateAttempts is stored as " + TypeName(attempts.type) + " of " +
              std::to_string(attempts.size) + " bytes" +
              (s.attemptsRead ? "; the service reads it as " + std::to_string(s.attempts)
                              : "; the service cannot read it and counts from 0"),
          std::string("Run ") + kExe + " -createDefaultTask, which sets it to 0.");
    }

    if (s.due) return;
    const std::uint64_t deadline = s.lastUpdateCheck + s.checkFrequency * kDay;
    if (s.lastUpdateCheck > s.now) {
      Add("last-check-in-future", Severity::Stop,
          "the last check is recorded at " + FileTimeText(s.lastUpdateCheck) +
              ", which lies in the future, so no check is made until " +
              FileTimeText(deadline),
          std::string("Delete LastUpdateCheck: reg delete ") + kRegKey +
              " /v LastUpdateCheck /f /reg:32, or run -createDefaultTask.");
    } else {
      Add("not-due", Severity::Stop,
          "no check is due: the last check was at " + FileTimeText(s.lastUpdateCheck) +
              " and checks are " + std::to_string(s.checkFrequency) +
              " day(s) apart, so the next is due after " + FileTimeText(deadline) + " (in " +
              SpanText(deadline - s.now) + ")",
          std::string("This is expected. To check at once, delete LastUpdateCheck: reg delete ") +
              kRegKey + " /v LastUpdateCheck /f /reg:32");
    }
  }

  bool JudgeAttempts() {
    const ScheduleFindings& s = f_.schedule;
    if (!s.attemptsRead || s.attempts < kAttemptLimit) return false;
    Add("attempts-exhausted", Severity::Stop,
        "UpdateAttempts is " + std::to_string(s.attempts) +
            " of 7, so the next check gives silent updating up (1301) and switches to notify "
            "mode",
        std::string("Remove the cause of the earlier launches first (see the log), then run ") +
            kExe + " -setSilentAutoUpdate and " + kExe + " -createDefaultTask.");
    return true;
  }

  // The update the next check can make, in words, or a stop reason when
  // neither edition can be updated.
  std::string JudgeEditions() {
    const VersionFindings& v = f_.versions;
    const bool eight = v.generation == OsGeneration::EightOrLater;
    const std::string axWhy = NotInstalledBecause(v.activeX, eight);
    const std::string plWhy = NotInstalledBecause(v.plugin, false);
    const std::string host = f_.settings.secondaryHost;
    std::string update;
    if (axWhy.empty()) {
      update = "downloads install_all_win_ax_sgn.z from " + host +
               " if it announces an ActiveX version newer than " +
               VersionText(v.activeX.installed);
    }
    if (plWhy.empty()) {
      update += std::string(update.empty() ? "downloads" : "; otherwise it downloads") +
                " install_all_win_pl_sgn.z from " + host +
                " if it announces a plug-in version newer than " + VersionText(v.plugin.installed);
    }
    if (!axWhy.empty() && !plWhy.empty()) {
      Add("no-edition-installed", Severity::Stop,
          "neither edition counts as installed (ActiveX: " + axWhy + "; plug-in: " + plWhy + ")",
          "Check the installed-version keys Software\\Quorvanite\\VeltoPlayerActiveX and "
          "VeltoPlayerPlugin (docs/registry-and-files.md).");
    } else {
      if (!axWhy.empty()) Add("activex-not-updated", Severity::Note, "ActiveX: " + axWhy);
      if (!plWhy.empty()) Add("plugin-not-updated", Severity::Note, "plug-in: " + plWhy);
    }
    return update;
  }

  const Findings& f_;
  std::vector<Reason> reasons_;
};

}  // namespace

std::string NotInstalledBecause(const EditionFindings& e, bool excludedByOs) {
  if (excludedByOs) {
    return "never updated by this service on Windows 8 and later, where the system keeps it "
           "current";
  }
  if (!e.keyExists) return "no registry key";
  if (!e.versionStored.present) return "the key has no \"Version\" value";
  if (e.versionStored.type != kRegSz && e.versionStored.type != kRegExpandSz) {
    return "\"Version\" is stored as " + TypeName(e.versionStored.type) + ", not as text";
  }
  if (e.debugger) return "a debugger build (\"isScriptDebugger\" is not 0), never replaced";
  if (e.installed == PlayerVersion{}) {
    return "\"Version\" \"" + e.versionText + "\" does not read as a version";
  }
  return {};
}

std::string TaskProgram(const std::string& command) {
  if (!command.empty() && command[0] == '"') {
    const std::size_t close = command.find('"', 1);
    return command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return command.substr(0, command.find(' '));
}

Verdict Decide(const Findings& findings) { return Judge(findings).Run(); }

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Stop: return "stop";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
  }
  return "";
}

const char* NextRunName(NextRun next) {
  switch (next) {
    case NextRun::Nothing: return "nothing";
    case NextRun::GiveUp: return "give-up";
    case NextRun::CheckOnly: return "check";
    case NextRun::CheckAndUpdate: return "check-and-update";
  }
  return "";
}

}  // namespace velto::doctor
