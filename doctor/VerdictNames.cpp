#include "doctor/Verdict.h"

namespace velto::doctor {

const char* ReasonIdName(ReasonId id) {
  switch (id) {
    case ReasonId::DocumentNotFetched: return "document-not-fetched";
    case ReasonId::TaskUnknown: return "task-unknown";
    case ReasonId::TaskMissing: return "task-missing";
    case ReasonId::TaskDisabled: return "task-disabled";
    case ReasonId::TaskNoCommand: return "task-no-command";
    case ReasonId::TaskProgramMissing: return "task-program-missing";
    case ReasonId::TaskArguments: return "task-arguments";
    case ReasonId::TaskCommandElsewhere: return "task-command-elsewhere";
    case ReasonId::TaskAccount: return "task-account";
    case ReasonId::TaskNoTrigger: return "task-no-trigger";
    case ReasonId::TaskTriggerDisabled: return "task-trigger-disabled";
    case ReasonId::TaskTriggerEnded: return "task-trigger-ended";
    case ReasonId::TaskNotHourly: return "task-not-hourly";
    case ReasonId::TaskUnreadable: return "task-unreadable";
    case ReasonId::ServiceUnknown: return "service-unknown";
    case ReasonId::ServiceMissing: return "service-missing";
    case ReasonId::ServiceBinaryMissing: return "service-binary-missing";
    case ReasonId::ServiceBinaryForeign: return "service-binary-foreign";
    case ReasonId::ServiceArguments: return "service-arguments";
    case ReasonId::ServiceDisabled: return "service-disabled";
    case ReasonId::ServicePathUnquoted: return "service-path-unquoted";
    case ReasonId::ServiceAccount: return "service-account";
    case ReasonId::ServiceRunning: return "service-running";
    case ReasonId::ServiceNoDescription: return "service-no-description";
    case ReasonId::SilentOff: return "silent-off";
    case ReasonId::AutoUpdateDisabled: return "auto-update-disabled";
    case ReasonId::SettingsMistake: return "settings-mistake";
    case ReasonId::VerboseOff: return "verbose-off";
    case ReasonId::LastCheckDamaged: return "last-check-damaged";
    case ReasonId::FrequencyDamaged: return "frequency-damaged";
    case ReasonId::AttemptsDamaged: return "attempts-damaged";
    case ReasonId::LastCheckInFuture: return "last-check-in-future";
    case ReasonId::NotDue: return "not-due";
    case ReasonId::ServerDomain: return "server-domain";
    case ReasonId::ProxyUnknown: return "proxy-unknown";
    case ReasonId::ProxyBrowserOnly: return "proxy-browser-only";
    case ReasonId::AttemptsExhausted: return "attempts-exhausted";
    case ReasonId::EditionsCurrent: return "editions-current";
    case ReasonId::NoEditionInstalled: return "no-edition-installed";
    case ReasonId::ActiveXNotUpdated: return "activex-not-updated";
    case ReasonId::PluginNotUpdated: return "plugin-not-updated";
  }
  return "";
}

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
    case NextRun::Unknown: return "unknown";
  }
  return "";
}

}  // namespace velto::doctor
