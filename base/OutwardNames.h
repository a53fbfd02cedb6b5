#pragma once

// The names by which the world calls this program: installers, scripts,
// the service control manager, the Task Scheduler and administrators know
// it by these, so none of them may change. The service, velto-doctor, the
// release preflight and velto-fleet all take them from here.

namespace velto {

// The executable's own file name, as its version resource gives it.
inline constexpr wchar_t kServiceExecutableName[] = L"VeltoPlayerUpdateService.exe";

inline constexpr wchar_t kServiceName[] = L"OrvelVeltoPlayerUpdateSvc";
inline constexpr wchar_t kServiceDisplayName[] = L"Orvel Velto Player Update Service";
// The account the service is registered to run as.
inline constexpr wchar_t kServiceAccount[] = L"LocalSystem";

// The scheduled task that starts the service every hour.
inline constexpr wchar_t kUpdateTaskName[] = L"Orvel Velto Player Updater";

// The administrative verbs, each the whole of the one argument.
enum class Verb {
  None,
  Install,
  Uninstall,
  DeleteTask,
  CreateDefaultTask,
  SetSilentAutoUpdate,
  SetNotifyAutoUpdate,
  SetDisableAutoUpdate,
  IsSilentAutoUpdateEnabled,
};

struct VerbName {
  const wchar_t* text;
  Verb verb;
};

inline constexpr VerbName kVerbNames[] = {
    {L"-install", Verb::Install},
    {L"-uninstall", Verb::Uninstall},
    {L"-deleteTask", Verb::DeleteTask},
    {L"-createDefaultTask", Verb::CreateDefaultTask},
    {L"-setSilentAutoUpdate", Verb::SetSilentAutoUpdate},
    {L"-setNotifyAutoUpdate", Verb::SetNotifyAutoUpdate},
    {L"-setDisableAutoUpdate", Verb::SetDisableAutoUpdate},
    {L"-isSAUEnabled", Verb::IsSilentAutoUpdateEnabled},
};

// The verb's text; empty for None.
constexpr const wchar_t* VerbText(Verb verb) {
  for (const VerbName& name : kVerbNames) {
    if (name.verb == verb) return name.text;
  }
  return L"";
}

// The exit code of "-isSAUEnabled" when silent updating is on (0 when off).
inline constexpr int kSilentAutoUpdateEnabledExitCode = 1001;

}  // namespace velto
