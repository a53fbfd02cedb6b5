#include "service/Entry.h"

#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "base/LongPath.h"
#include "log/EventLog.h"
#include "service/ServiceRuntime.h"
#include "service/Verbs.h"
#include "settings/AutoUpdateMode.h"
#include "system/InstallCommands.h"
#include "system/ServiceController.h"
#include "update/Updater.h"

namespace velto {

namespace {

// The executable's full path becomes the binary path of the LocalSystem
// service and the command of the scheduled task, so it must name this very
// file and never come out empty. It is the loader's own record of the
// module, not argv[0]: a parent may pass a bare or made-up program name
// there, which resolved against the current directory would register some
// other folder's file of that name. Only should the loader's record be
// unavailable does argv[0], made absolute, stand in. Paths beyond MAX_PATH
// are kept whole rather than cut.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A name that does not fit comes back cut to the buffer's size.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring FullPathOf(const wchar_t* argv0) {
  std::wstring path(MAX_PATH, L'\0');
  if (argv0 == nullptr || *argv0 == L'\0') return std::wstring();
  DWORD length = ::GetFullPathNameW(argv0, static_cast<DWORD>(path.size()), path.data(), nullptr);
  if (length >= path.size()) {
    path.resize(length);
    length = ::GetFullPathNameW(argv0, static_cast<DWORD>(path.size()), path.data(), nullptr);
  }
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return path;
}

// In the ordinary long form: the loader reports the form the parent used,
// which may carry the \\?\ prefix or 8.3 short names.
std::wstring ExecutablePath(const wchar_t* argv0) {
  std::wstring path = ModulePath();
  if (path.empty()) path = FullPathOf(argv0);
  return OrdinaryLongPath(path);
}

// Every command reports its own failures as events; only the answer of
// "-isSAUEnabled" reaches the exit code.
int RunVerb(Verb verb, ServiceController& controller) {
  switch (verb) {
    case Verb::Install:
      (void)InstallCommand(controller);
      return 0;
    case Verb::CreateDefaultTask:
      (void)CreateDefaultTaskCommand(controller);
      return 0;
    case Verb::DeleteTask:
      DeleteTaskCommand();
      return 0;
    case Verb::Uninstall:
      DeleteTaskCommand();
      // The service is stopped and removed only if it is there; Remove is
      // called whatever Stop answered.
      if (controller.IsRegistered()) {
        (void)controller.Stop();
        (void)controller.Remove();
      }
      return 0;
    case Verb::SetSilentAutoUpdate:
      (void)SetAutoUpdateMode(Silent);
      return 0;
    case Verb::SetNotifyAutoUpdate:
      (void)SetAutoUpdateMode(Notify);
      return 0;
    case Verb::SetDisableAutoUpdate:
      (void)SetAutoUpdateMode(Disable);
      return 0;
    case Verb::IsSilentAutoUpdateEnabled:
      return IsSilentAutoUpdateEnabled() ? kSilentAutoUpdateEnabledExitCode : 0;
    case Verb::None:
      return 0;
  }
  return 0;
}

// Service mode serves two processes. Under the service control manager the
// dispatcher attaches and runs one update cycle. Started any other way (the
// hourly task runs the executable without arguments) it cannot attach, and
// this process asks the manager to start the service instead.
int RunServiceMode(const std::wstring& executablePath, ServiceController& controller) {
  // Building the Updater reads qms.cfg and may switch verbose logging on.
  // Running out of memory here ends the process with -1 and no event.
  auto updater = std::make_unique<Updater>(executablePath);
  CurrentUpdater = updater.get();
  const bool ranAsService = RunDispatcher();
  updater.reset();
  CurrentUpdater = nullptr;
  if (!ranAsService) (void)controller.Start();
  return 0;
}

}  // namespace

int RunEntry(int argc, wchar_t** argv) {
  try {
    const std::wstring executablePath = ExecutablePath(argc > 0 ? argv[0] : nullptr);

    // Info records, submitted before qms.cfg has been read: the level filter
    // drops them unless verbose logging is already on.
    LogEvent(Info, executablePath);
    LogCode(EventCode::ProcessStarted);
    if (argc > 1) LogEvent(Info, argv[1]);

    std::unique_ptr<ServiceController> controller;
    try {
      controller = std::make_unique<ServiceController>(executablePath, kServiceName,
                                                       kServiceDisplayName);
    } catch (const std::bad_alloc&) {
      const DWORD lastError = ::GetLastError();
      LogCode(EventCode::ServiceControllerNoMemory, lastError);
      return -1;
    }

    if (argc < 2) return RunServiceMode(executablePath, *controller);
    return RunVerb(ParseVerb(argv[1]), *controller);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace velto
