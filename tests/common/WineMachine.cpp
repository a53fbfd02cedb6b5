/*
 * Tests use these helpers to change per-user registry values and scheduled tasks for real, so
 * whatever they set stays until it is cleared. The version pair writes and deletes one registry
 * key per program. Both task functions pass a lambda to one helper, which connects to the
 * scheduler, opens the root folder and lends both for the length of the call. Failures surface as
 * test failures, not return values, except that the two removals ignore theirs.
 */
#include "common/WineMachine.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <taskschd.h>

#include <cwchar>

#include "base/ComPtr.h"
#include "base/UniqueResource.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerText.h"

namespace velto::test {
namespace {

// Ends in a backslash so that a program name can be appended directly: velto-doctor.exe gives
// Software\Wine\AppDefaults\velto-doctor.exe.
constexpr wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\";

// The root folder of Wine's Task Scheduler 2.0, handed to `use` inside a
// multithreaded apartment.
template <typename Use>
void WithRootFolder(Use use) {
  // Fails when the thread is already in a single-threaded apartment; the work then goes on in that
  // one, and CoUninitialize is skipped because only a successful entry may be balanced.
  const bool entered = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  {
    // The inner block releases both interfaces before CoUninitialize runs.
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    const VARIANT none = EmptyVariant();
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ITaskService, service.put_void());
    if (SUCCEEDED(result)) result = service->Connect(none, none, none, none);
    if (SUCCEEDED(result)) {
      result = service->GetFolder(MakeBstr(kTaskRootFolder).get(), folder.put());
    }
    if (SUCCEEDED(result)) {
      use(*service, *folder);
    } else {
      ADD_FAILURE() << "Task Scheduler 2.0 cannot be reached: 0x" << std::hex << result;
    }
  }
  if (entered) ::CoUninitialize();
}

}  // namespace

// A failed ASSERT returns from this function only; the calling test carries on.
void SetWineWindowsVersion(const std::wstring& executableName, const wchar_t* version) {
  UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (kAppDefaults + executableName).c_str(), 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: L"win81" gives (5 + 1) * 2 = 12.
  ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(version),
                             static_cast<DWORD>((std::wcslen(version) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void ClearWineWindowsVersion(const std::wstring& executableName) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (kAppDefaults + executableName).c_str());
}

void RegisterUpdateTaskV2Directly(const std::wstring& program) {
  WithRootFolder([&program](ITaskService& service, ITaskFolder& folder) {
    const VARIANT none = EmptyVariant();
    ComPtr<ITaskDefinition> definition;
    HRESULT result = service.NewTask(0, definition.put());
    // For an empty program, result keeps NewTask's outcome and the bare definition is registered.
    if (SUCCEEDED(result) && !program.empty()) {
      ComPtr<ITriggerCollection> triggers;
      ComPtr<ITrigger> trigger;
      ComPtr<IActionCollection> actions;
      ComPtr<IAction> action;
      ComPtr<IExecAction> exec;
      result = definition->get_Triggers(triggers.put());
      if (SUCCEEDED(result)) result = triggers->Create(TASK_TRIGGER_DAILY, trigger.put());
      if (SUCCEEDED(result)) {
        // A daily trigger needs a start boundary.
        result = trigger->put_StartBoundary(MakeBstr(L"2000-01-01T00:00:00Z").get());
      }
      if (SUCCEEDED(result)) result = definition->get_Actions(actions.put());
      if (SUCCEEDED(result)) result = actions->Create(TASK_ACTION_EXEC, action.put());
      if (SUCCEEDED(result)) result = action->QueryInterface(IID_IExecAction, exec.put_void());
      if (SUCCEEDED(result)) result = exec->put_Path(MakeBstr(program).get());
    }
    ComPtr<IRegisteredTask> registered;
    if (SUCCEEDED(result)) {
      // Replaces a task of the same name, so repeated calls work.
      result = folder.RegisterTaskDefinition(MakeBstr(kUpdateTaskName).get(), definition.get(),
                                             TASK_CREATE_OR_UPDATE, none, none,
                                             TASK_LOGON_INTERACTIVE_TOKEN, none,
                                             registered.put());
    }
    // Reports the first step that failed, since each later one is skipped.
    EXPECT_HRESULT_SUCCEEDED(result) << "registering the task with Task Scheduler 2.0";
  });
}

void DeleteUpdateTaskV2Directly() {
  WithRootFolder([](ITaskService&, ITaskFolder& folder) {
    (void)folder.DeleteTask(MakeBstr(kUpdateTaskName).get(), 0);  // absent is fine
  });
}

}  // namespace velto::test
