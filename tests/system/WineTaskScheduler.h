#pragma once

// Wine's own Task Scheduler 2.0, with the few calls it lacks stood in for.
//
// WineTaskScheduler hands the task operations Wine's real objects: the
// apartment, the security call, the service, its folders, registered tasks,
// definitions, settings, registration information, triggers and actions.
// Wine 8 answers E_NOTIMPL to ITrigger::put_Id/get_Id, get_Repetition/
// put_Repetition, ITrigger::get_Type and to get_Count/get_Item of the trigger
// and action collections, and it forgets every trigger and action when a task
// is registered. Only there do the wrappers below answer themselves:
//
// - a trigger's id, type and repetition pattern are kept by the wrapper;
// - the collections count and hand out what was created in them;
// - at registration the wrapper keeps, under the task's path, what the
//   definition's triggers and actions hold (start boundary, days interval,
//   program and arguments read back from Wine's own objects), and a definition
//   read back later gets them created again in Wine's objects.
//
// Every other call goes to the real object unchanged, results included (a
// QueryInterface for an interface a wrapper does not implement hands out
// Wine's object itself). Each call the wrappers answer themselves is written
// to faked(), e.g. "ITrigger::put_Id", so that a test states which of the
// product's calls never reached Wine.
//
// What goes around the wrappers (ITaskFolder::RegisterTask from XML,
// ITaskDefinition::put_XmlText or put_Triggers, removing triggers) is not
// tracked: the tests do not use it.

#include <windows.h>
#include <taskschd.h>

#include <map>
#include <string>
#include <vector>

#include "base/ComPtr.h"
#include "system/TaskSchedulerFactory.h"

namespace velto::test {

struct RepetitionRecord {
  std::wstring interval;
  std::wstring duration;
  bool stopAtDurationEnd = false;
};

struct TriggerRecord {
  TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_TIME;
  std::wstring id;
  RepetitionRecord repetition;
  // Read from Wine's own trigger.
  std::wstring startBoundary;
  short daysInterval = 0;  // daily triggers only
};

struct ActionRecord {
  // Read from Wine's own executable action.
  std::wstring path;
  std::wstring arguments;
};

// What Wine does not keep of a registered task.
struct TaskRecord {
  std::vector<TriggerRecord> triggers;
  std::vector<ActionRecord> actions;
};

// Text forms for comparing in tests, such as
//   type 2, id "UpdateTrigger", start "2000-01-01T00:37:00Z", days 1, every "PT1H" for "P1D"
//   path "\"C:\Program Files\x.exe\"", arguments ""
std::wstring Describe(const TriggerRecord& trigger);
std::wstring Describe(const ActionRecord& action);

class WineTaskScheduler final : public TaskSchedulerFactory {
 public:
  // TaskSchedulerFactory: the real calls, the service wrapped.
  HRESULT InitializeApartment(DWORD concurrencyModel) override;
  void UninitializeApartment() override;
  HRESULT InitializeSecurity() override;
  HRESULT CreateTaskScheduler(ITaskScheduler** scheduler) override;
  HRESULT CreateTaskService(ITaskService** service) override;

  // What the wrappers keep of the task registered under `path` (e.g.
  // "\Orvel Velto Player Updater"), or nullptr when none was registered
  // through them or it has been deleted since.
  const TaskRecord* Registered(const std::wstring& path) const;

  // The calls the wrappers answered themselves, in order.
  const std::vector<std::wstring>& faked() const { return faked_; }
  void ClearFaked() { faked_.clear(); }

  // Used by the wrappers.
  void Faked(const wchar_t* call) { faked_.push_back(call); }
  void Remember(const std::wstring& path, TaskRecord record);
  void Forget(const std::wstring& path);
  TaskRecord Recall(const std::wstring& path) const;

 private:
  std::map<std::wstring, TaskRecord> registered_;
  std::vector<std::wstring> faked_;
};

// The key WineTaskScheduler files a task under: its full path in the
// scheduler's folders, in lower case (task names are not case-sensitive).
std::wstring TaskKey(const std::wstring& folderPath, const std::wstring& name);

// Makes sure Wine's Schedule service answers: right after a wine server has
// started, the first Connect may fail with 0x80041315 (the service database
// is locked) while the service comes up, so one failure of that kind is
// followed by a short wait and one more attempt. Returns the last result.
// For the test's set-up; the operations under test connect once, as they do
// on Windows.
HRESULT WarmUpTaskScheduler();

// The task service of `factory`, connected to the local computer as the
// current user, and its root folder; COM is entered by the caller.
HRESULT ConnectRootFolder(TaskSchedulerFactory& factory, ComPtr<ITaskService>& service,
                          ComPtr<ITaskFolder>& root);

// Deletes the task at `name` in the root folder with Wine's own objects:
// S_OK, or what Wine answers (0x80070002 when there is none).
HRESULT DeleteTaskDirectly(const std::wstring& name);

// Where the Schedule service stores the task at `path` in the root folder:
// C:\windows\system32\Tasks\<name>. A 32-bit test process sees system32
// redirected to syswow64, where the file is not; it reaches the service's
// folder through Sysnative (measured: the file is found there and not in
// syswow64).
std::wstring TaskFilePath(const std::wstring& name);

}  // namespace velto::test
