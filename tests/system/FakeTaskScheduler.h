#pragma once

// Fakes of both Task Scheduler generations and of the COM runtime around
// them, for the failures the real scheduler cannot be made to produce. (Tests
// that need only the Task Scheduler 2.0 calls Wine lacks use Wine's real
// objects with stand-ins for those calls: WineTaskScheduler.h.)
//
// Every call the operations make is written to one log, with its arguments,
// e.g. ITaskSettings::put_Compatibility(1) or
// ITaskFolder::RegisterTaskDefinition("Orvel Velto Player Updater", ...), so
// that a test can compare the whole conversation, and with it the whole task
// definition, with what it expects. Any call can be made to fail; a failing
// call sets the last error to kFailureDetail, a succeeding one to 0.
//
// The fakes count their references. Each starts at zero, goes up for every
// reference handed to the operation and must be back at zero afterwards;
// releasing after COM has ended, releasing too often and calling outside the
// apartment are recorded as violations.

#include <windows.h>
#include <mstask.h>
#include <objidl.h>
#include <taskschd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "system/TaskSchedulerFactory.h"

namespace velto::test {

inline constexpr DWORD kFailureDetail = 4711;

class FakeTaskWorld;

// Reference counting and the way into the world's log, shared by the fakes.
class FakeObject {
 public:
  FakeObject(FakeTaskWorld& world, std::wstring name) : world_(world), name_(std::move(name)) {}
  virtual ~FakeObject() = default;
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  const std::wstring& name() const { return name_; }
  LONG references() const { return references_; }

  // The interface `iid` names on this object, or nullptr.
  virtual void* Interface(REFIID iid) = 0;
  ULONG AddReference();
  ULONG ReleaseReference();

 protected:
  // Logged as "<interface>::QueryInterface(<name of iid>)"; may be made to
  // fail like any other call.
  HRESULT Query(const wchar_t* interfaceName, REFIID iid, void** out);
  // Logs the call; returns S_OK or the failure the test asked for.
  HRESULT Call(const std::wstring& method, const std::wstring& arguments = L"");
  // Completes a call that hands out `object` as the interface `iid`: one
  // more reference when `result` is a success, a null pointer otherwise.
  template <typename T>
  HRESULT Hand(HRESULT result, FakeObject& object, REFIID iid, T** out) {
    *out = nullptr;
    if (FAILED(result)) return result;
    *out = static_cast<T*>(object.Interface(iid));
    object.AddReference();
    return result;
  }
  HRESULT Unexpected(const wchar_t* method);

  FakeTaskWorld& world_;

 private:
  std::wstring name_;
  LONG references_ = 0;
};

}  // namespace velto::test

// The IUnknown and IDispatch parts every fake needs, and the methods the
// operations must never call: each of those is recorded as a violation.
#define VELTO_FAKE_IUNKNOWN(interfaceName)                                         \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {      \
    return Query(interfaceName, iid, out);                                         \
  }                                                                                \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }             \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

#define VELTO_FAKE_IDISPATCH                                                                    \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Unexpected(L"GetTypeInfoCount"); } \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {                    \
    return Unexpected(L"GetTypeInfo");                                                          \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {   \
    return Unexpected(L"GetIDsOfNames");                                                        \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, \
                                   UINT*) override {                                            \
    return Unexpected(L"Invoke");                                                               \
  }

#define VELTO_WIDEN_(text) L##text
#define VELTO_WIDEN(text) VELTO_WIDEN_(text)
#define VELTO_NOT_USED(method, parameters) \
  HRESULT STDMETHODCALLTYPE method parameters override { return Unexpected(VELTO_WIDEN(#method)); }

namespace velto::test {

// ---- Task Scheduler 1.0 --------------------------------------------------

class FakeTaskTrigger final : public FakeObject, public ITaskTrigger {
 public:
  using FakeObject::FakeObject;
  VELTO_FAKE_IUNKNOWN(L"ITaskTrigger")
  HRESULT STDMETHODCALLTYPE SetTrigger(const PTASK_TRIGGER trigger) override;
  HRESULT STDMETHODCALLTYPE GetTrigger(PTASK_TRIGGER trigger) override;
  VELTO_NOT_USED(GetTriggerString, (LPWSTR*))

  // What GetTrigger hands out; SetTrigger replaces it.
  TASK_TRIGGER stored{};

  void* Interface(REFIID iid) override;
};

// A work item with its IPersistFile, as the scheduler's task object offers it.
class FakeTask final : public FakeObject, public ITask, public IPersistFile {
 public:
  FakeTask(FakeTaskWorld& world, FakeTaskTrigger& trigger)
      : FakeObject(world, L"ITask"), trigger_(trigger) {}
  VELTO_FAKE_IUNKNOWN(L"ITask")
  HRESULT STDMETHODCALLTYPE CreateTrigger(WORD* index, ITaskTrigger** trigger) override;
  VELTO_NOT_USED(DeleteTrigger, (WORD))
  HRESULT STDMETHODCALLTYPE GetTriggerCount(WORD* count) override;
  HRESULT STDMETHODCALLTYPE GetTrigger(WORD index, ITaskTrigger** trigger) override;
  VELTO_NOT_USED(GetTriggerString, (WORD, LPWSTR*))
  VELTO_NOT_USED(GetRunTimes, (const LPSYSTEMTIME, const LPSYSTEMTIME, WORD*, LPSYSTEMTIME*))
  VELTO_NOT_USED(GetNextRunTime, (SYSTEMTIME*))
  VELTO_NOT_USED(SetIdleWait, (WORD, WORD))
  VELTO_NOT_USED(GetIdleWait, (WORD*, WORD*))
  VELTO_NOT_USED(Run, ())
  VELTO_NOT_USED(Terminate, ())
  VELTO_NOT_USED(EditWorkItem, (HWND, DWORD))
  VELTO_NOT_USED(GetMostRecentRunTime, (SYSTEMTIME*))
  VELTO_NOT_USED(GetStatus, (HRESULT*))
  VELTO_NOT_USED(GetExitCode, (DWORD*))
  HRESULT STDMETHODCALLTYPE SetComment(LPCWSTR comment) override;
  VELTO_NOT_USED(GetComment, (LPWSTR*))
  HRESULT STDMETHODCALLTYPE SetCreator(LPCWSTR creator) override;
  VELTO_NOT_USED(GetCreator, (LPWSTR*))
  VELTO_NOT_USED(SetWorkItemData, (WORD, BYTE*))
  VELTO_NOT_USED(GetWorkItemData, (WORD*, BYTE**))
  VELTO_NOT_USED(SetErrorRetryCount, (WORD))
  VELTO_NOT_USED(GetErrorRetryCount, (WORD*))
  VELTO_NOT_USED(SetErrorRetryInterval, (WORD))
  VELTO_NOT_USED(GetErrorRetryInterval, (WORD*))
  HRESULT STDMETHODCALLTYPE SetFlags(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetFlags(DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE SetAccountInformation(LPCWSTR account, LPCWSTR password) override;
  HRESULT STDMETHODCALLTYPE GetAccountInformation(LPWSTR* text) override;
  HRESULT STDMETHODCALLTYPE SetApplicationName(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE GetApplicationName(LPWSTR* text) override;
  VELTO_NOT_USED(SetParameters, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE GetParameters(LPWSTR* text) override;
  VELTO_NOT_USED(SetWorkingDirectory, (LPCWSTR))
  VELTO_NOT_USED(GetWorkingDirectory, (LPWSTR*))
  VELTO_NOT_USED(SetPriority, (DWORD))
  VELTO_NOT_USED(GetPriority, (DWORD*))
  VELTO_NOT_USED(SetTaskFlags, (DWORD))
  VELTO_NOT_USED(GetTaskFlags, (DWORD*))
  VELTO_NOT_USED(SetMaxRunTime, (DWORD))
  VELTO_NOT_USED(GetMaxRunTime, (DWORD*))
  // IPersistFile
  VELTO_NOT_USED(GetClassID, (CLSID*))
  VELTO_NOT_USED(IsDirty, ())
  VELTO_NOT_USED(Load, (LPCOLESTR, DWORD))
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, WINBOOL remember) override;
  VELTO_NOT_USED(SaveCompleted, (LPCOLESTR))
  VELTO_NOT_USED(GetCurFile, (LPOLESTR*))

  // What GetTriggerCount reports.
  WORD triggerCount = 1;
  // What the getters of the task's program, flags and account report; the
  // account as the product registers it (empty: the local system account).
  std::wstring applicationName;
  std::wstring parameters;
  DWORD flags = 0;
  std::wstring account;

  void* Interface(REFIID iid) override;

 private:
  FakeTaskTrigger& trigger_;
};

class FakeTaskSchedulerV1 final : public FakeObject, public ITaskScheduler {
 public:
  FakeTaskSchedulerV1(FakeTaskWorld& world, FakeTask& task)
      : FakeObject(world, L"ITaskScheduler"), task_(task) {}
  VELTO_FAKE_IUNKNOWN(L"ITaskScheduler")
  VELTO_NOT_USED(SetTargetComputer, (LPCWSTR))
  VELTO_NOT_USED(GetTargetComputer, (LPWSTR*))
  VELTO_NOT_USED(Enum, (IEnumWorkItems**))
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR name, REFIID iid, IUnknown** unknown) override;
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE NewWorkItem(LPCWSTR name, REFCLSID clsid, REFIID iid,
                                        IUnknown** unknown) override;
  VELTO_NOT_USED(AddWorkItem, (LPCWSTR, IScheduledWorkItem*))
  VELTO_NOT_USED(IsOfType, (LPCWSTR, REFIID))

  void* Interface(REFIID iid) override;

 private:
  FakeTask& task_;
};

// ---- Task Scheduler 2.0 --------------------------------------------------

class FakeRepetitionPattern final : public FakeObject, public IRepetitionPattern {
 public:
  using FakeObject::FakeObject;
  VELTO_FAKE_IUNKNOWN(L"IRepetitionPattern")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE get_Interval(BSTR* interval) override;
  HRESULT STDMETHODCALLTYPE put_Interval(BSTR interval) override;
  VELTO_NOT_USED(get_Duration, (BSTR*))
  HRESULT STDMETHODCALLTYPE put_Duration(BSTR duration) override;
  VELTO_NOT_USED(get_StopAtDurationEnd, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_StopAtDurationEnd, (VARIANT_BOOL))

  // What get_Interval reports (the read side, for velto-doctor).
  std::wstring interval = L"PT1H";

  void* Interface(REFIID iid) override;
};

// A daily trigger; the collection hands it out as ITrigger.
class FakeDailyTrigger final : public FakeObject, public IDailyTrigger {
 public:
  FakeDailyTrigger(FakeTaskWorld& world, FakeRepetitionPattern& repetition)
      : FakeObject(world, L"ITrigger"), repetition_(repetition) {}
  VELTO_FAKE_IUNKNOWN(L"ITrigger")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override;
  VELTO_NOT_USED(get_Id, (BSTR*))
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override;
  HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern** repetition) override;
  VELTO_NOT_USED(put_Repetition, (IRepetitionPattern*))
  VELTO_NOT_USED(get_ExecutionTimeLimit, (BSTR*))
  VELTO_NOT_USED(put_ExecutionTimeLimit, (BSTR))
  HRESULT STDMETHODCALLTYPE get_StartBoundary(BSTR* start) override;
  HRESULT STDMETHODCALLTYPE put_StartBoundary(BSTR start) override;
  HRESULT STDMETHODCALLTYPE get_EndBoundary(BSTR* end) override;
  VELTO_NOT_USED(put_EndBoundary, (BSTR))
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override;
  VELTO_NOT_USED(put_Enabled, (VARIANT_BOOL))
  VELTO_NOT_USED(get_DaysInterval, (short*))
  HRESULT STDMETHODCALLTYPE put_DaysInterval(short days) override;
  VELTO_NOT_USED(get_RandomDelay, (BSTR*))
  VELTO_NOT_USED(put_RandomDelay, (BSTR))

  // What get_Type, get_StartBoundary, get_EndBoundary and get_Enabled report.
  TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_DAILY;
  std::wstring startBoundary = L"2000-01-01T00:17:00Z";
  std::wstring endBoundary;
  bool enabled = true;

  void* Interface(REFIID iid) override;

 private:
  FakeRepetitionPattern& repetition_;
};

class FakeTriggerCollection final : public FakeObject, public ITriggerCollection {
 public:
  FakeTriggerCollection(FakeTaskWorld& world, FakeDailyTrigger& trigger)
      : FakeObject(world, L"ITriggerCollection"), trigger_(trigger) {}
  VELTO_FAKE_IUNKNOWN(L"ITriggerCollection")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override;
  VELTO_NOT_USED(get__NewEnum, (IUnknown**))
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override;
  VELTO_NOT_USED(Remove, (VARIANT))
  VELTO_NOT_USED(Clear, ())

  // What get_Count reports.
  LONG count = 1;

  void* Interface(REFIID iid) override;

 private:
  FakeDailyTrigger& trigger_;
};

class FakeTaskSettings final : public FakeObject, public ITaskSettings {
 public:
  using FakeObject::FakeObject;
  VELTO_FAKE_IUNKNOWN(L"ITaskSettings")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_AllowDemandStart, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_AllowDemandStart, (VARIANT_BOOL))
  VELTO_NOT_USED(get_RestartInterval, (BSTR*))
  VELTO_NOT_USED(put_RestartInterval, (BSTR))
  VELTO_NOT_USED(get_RestartCount, (INT*))
  VELTO_NOT_USED(put_RestartCount, (INT))
  VELTO_NOT_USED(get_MultipleInstances, (TASK_INSTANCES_POLICY*))
  VELTO_NOT_USED(put_MultipleInstances, (TASK_INSTANCES_POLICY))
  VELTO_NOT_USED(get_StopIfGoingOnBatteries, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_StopIfGoingOnBatteries, (VARIANT_BOOL))
  VELTO_NOT_USED(get_DisallowStartIfOnBatteries, (VARIANT_BOOL*))
  HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override;
  VELTO_NOT_USED(get_AllowHardTerminate, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_AllowHardTerminate, (VARIANT_BOOL))
  VELTO_NOT_USED(get_StartWhenAvailable, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_StartWhenAvailable, (VARIANT_BOOL))
  VELTO_NOT_USED(get_XmlText, (BSTR*))
  VELTO_NOT_USED(put_XmlText, (BSTR))
  VELTO_NOT_USED(get_RunOnlyIfNetworkAvailable, (VARIANT_BOOL*))
  HRESULT STDMETHODCALLTYPE put_RunOnlyIfNetworkAvailable(VARIANT_BOOL run) override;
  VELTO_NOT_USED(get_ExecutionTimeLimit, (BSTR*))
  VELTO_NOT_USED(put_ExecutionTimeLimit, (BSTR))
  VELTO_NOT_USED(get_Enabled, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_Enabled, (VARIANT_BOOL))
  VELTO_NOT_USED(get_DeleteExpiredTaskAfter, (BSTR*))
  VELTO_NOT_USED(put_DeleteExpiredTaskAfter, (BSTR))
  VELTO_NOT_USED(get_Priority, (INT*))
  VELTO_NOT_USED(put_Priority, (INT))
  VELTO_NOT_USED(get_Compatibility, (TASK_COMPATIBILITY*))
  HRESULT STDMETHODCALLTYPE put_Compatibility(TASK_COMPATIBILITY level) override;
  VELTO_NOT_USED(get_Hidden, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_Hidden, (VARIANT_BOOL))
  VELTO_NOT_USED(get_IdleSettings, (IIdleSettings**))
  VELTO_NOT_USED(put_IdleSettings, (IIdleSettings*))
  VELTO_NOT_USED(get_RunOnlyIfIdle, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_RunOnlyIfIdle, (VARIANT_BOOL))
  VELTO_NOT_USED(get_WakeToRun, (VARIANT_BOOL*))
  VELTO_NOT_USED(put_WakeToRun, (VARIANT_BOOL))
  VELTO_NOT_USED(get_NetworkSettings, (INetworkSettings**))
  VELTO_NOT_USED(put_NetworkSettings, (INetworkSettings*))

  void* Interface(REFIID iid) override;
};

class FakeRegistrationInfo final : public FakeObject, public IRegistrationInfo {
 public:
  using FakeObject::FakeObject;
  VELTO_FAKE_IUNKNOWN(L"IRegistrationInfo")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_Description, (BSTR*))
  HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override;
  VELTO_NOT_USED(get_Author, (BSTR*))
  HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override;
  VELTO_NOT_USED(get_Version, (BSTR*))
  VELTO_NOT_USED(put_Version, (BSTR))
  VELTO_NOT_USED(get_Date, (BSTR*))
  VELTO_NOT_USED(put_Date, (BSTR))
  VELTO_NOT_USED(get_Documentation, (BSTR*))
  VELTO_NOT_USED(put_Documentation, (BSTR))
  VELTO_NOT_USED(get_XmlText, (BSTR*))
  VELTO_NOT_USED(put_XmlText, (BSTR))
  VELTO_NOT_USED(get_URI, (BSTR*))
  VELTO_NOT_USED(put_URI, (BSTR))
  VELTO_NOT_USED(get_SecurityDescriptor, (VARIANT*))
  VELTO_NOT_USED(put_SecurityDescriptor, (VARIANT))
  VELTO_NOT_USED(get_Source, (BSTR*))
  VELTO_NOT_USED(put_Source, (BSTR))

  void* Interface(REFIID iid) override;
};

// The task's principal: the account it runs as.
class FakePrincipal final : public FakeObject, public IPrincipal {
 public:
  using FakeObject::FakeObject;
  VELTO_FAKE_IUNKNOWN(L"IPrincipal")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_Id, (BSTR*))
  VELTO_NOT_USED(put_Id, (BSTR))
  VELTO_NOT_USED(get_DisplayName, (BSTR*))
  VELTO_NOT_USED(put_DisplayName, (BSTR))
  HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) override;
  VELTO_NOT_USED(put_UserId, (BSTR))
  VELTO_NOT_USED(get_LogonType, (TASK_LOGON_TYPE*))
  VELTO_NOT_USED(put_LogonType, (TASK_LOGON_TYPE))
  VELTO_NOT_USED(get_GroupId, (BSTR*))
  VELTO_NOT_USED(put_GroupId, (BSTR))
  VELTO_NOT_USED(get_RunLevel, (TASK_RUNLEVEL_TYPE*))
  VELTO_NOT_USED(put_RunLevel, (TASK_RUNLEVEL_TYPE))

  // What get_UserId reports: the user the product registers the task for.
  std::wstring userId = L"SYSTEM";

  void* Interface(REFIID iid) override;
};

// An executable action; the collection hands it out as IAction.
class FakeExecAction final : public FakeObject, public IExecAction {
 public:
  explicit FakeExecAction(FakeTaskWorld& world) : FakeObject(world, L"IAction") {}
  VELTO_FAKE_IUNKNOWN(L"IAction")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_Id, (BSTR*))
  VELTO_NOT_USED(put_Id, (BSTR))
  VELTO_NOT_USED(get_Type, (TASK_ACTION_TYPE*))
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override;
  HRESULT STDMETHODCALLTYPE get_Arguments(BSTR* arguments) override;
  VELTO_NOT_USED(put_Arguments, (BSTR))
  VELTO_NOT_USED(get_WorkingDirectory, (BSTR*))
  VELTO_NOT_USED(put_WorkingDirectory, (BSTR))

  // What get_Path and get_Arguments report.
  std::wstring path;
  std::wstring arguments;

  void* Interface(REFIID iid) override;
};

class FakeActionCollection final : public FakeObject, public IActionCollection {
 public:
  FakeActionCollection(FakeTaskWorld& world, FakeExecAction& action)
      : FakeObject(world, L"IActionCollection"), action_(action) {}
  VELTO_FAKE_IUNKNOWN(L"IActionCollection")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override;
  VELTO_NOT_USED(get__NewEnum, (IUnknown**))
  VELTO_NOT_USED(get_XmlText, (BSTR*))
  VELTO_NOT_USED(put_XmlText, (BSTR))
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override;
  VELTO_NOT_USED(Remove, (VARIANT))
  HRESULT STDMETHODCALLTYPE Clear() override;
  VELTO_NOT_USED(get_Context, (BSTR*))
  VELTO_NOT_USED(put_Context, (BSTR))

  // What get_Count reports.
  LONG count = 1;

  void* Interface(REFIID iid) override;

 private:
  FakeExecAction& action_;
};

// A task definition with everything below it. The world keeps two: the
// registered task's ("existing") and the one NewTask hands out ("new").
class FakeTaskDefinition final : public FakeObject, public ITaskDefinition {
 public:
  FakeTaskDefinition(FakeTaskWorld& world, std::wstring label);
  VELTO_FAKE_IUNKNOWN(L"ITaskDefinition")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override;
  VELTO_NOT_USED(put_RegistrationInfo, (IRegistrationInfo*))
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override;
  VELTO_NOT_USED(put_Triggers, (ITriggerCollection*))
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override;
  VELTO_NOT_USED(put_Settings, (ITaskSettings*))
  VELTO_NOT_USED(get_Data, (BSTR*))
  VELTO_NOT_USED(put_Data, (BSTR))
  HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** principal) override;
  VELTO_NOT_USED(put_Principal, (IPrincipal*))
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override;
  VELTO_NOT_USED(put_Actions, (IActionCollection*))
  VELTO_NOT_USED(get_XmlText, (BSTR*))
  VELTO_NOT_USED(put_XmlText, (BSTR))

  const std::wstring label;
  FakeRepetitionPattern repetition;
  FakeDailyTrigger trigger;
  FakeTriggerCollection triggers;
  FakeTaskSettings settings;
  FakeRegistrationInfo registrationInfo;
  FakePrincipal principal;
  FakeExecAction action;
  FakeActionCollection actions;

  void* Interface(REFIID iid) override;
};

class FakeRegisteredTask final : public FakeObject, public IRegisteredTask {
 public:
  FakeRegisteredTask(FakeTaskWorld& world, FakeTaskDefinition& definition)
      : FakeObject(world, L"IRegisteredTask"), definition_(definition) {}
  VELTO_FAKE_IUNKNOWN(L"IRegisteredTask")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_Name, (BSTR*))
  VELTO_NOT_USED(get_Path, (BSTR*))
  VELTO_NOT_USED(get_State, (TASK_STATE*))
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override;
  VELTO_NOT_USED(put_Enabled, (VARIANT_BOOL))
  VELTO_NOT_USED(Run, (VARIANT, IRunningTask**))
  VELTO_NOT_USED(RunEx, (VARIANT, LONG, LONG, BSTR, IRunningTask**))
  VELTO_NOT_USED(GetInstances, (LONG, IRunningTaskCollection**))
  VELTO_NOT_USED(get_LastRunTime, (DATE*))
  VELTO_NOT_USED(get_LastTaskResult, (LONG*))
  VELTO_NOT_USED(get_NumberOfMissedRuns, (LONG*))
  VELTO_NOT_USED(get_NextRunTime, (DATE*))
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override;
  VELTO_NOT_USED(get_Xml, (BSTR*))
  VELTO_NOT_USED(GetSecurityDescriptor, (LONG, BSTR*))
  VELTO_NOT_USED(SetSecurityDescriptor, (BSTR, LONG))
  VELTO_NOT_USED(Stop, (LONG))
  VELTO_NOT_USED(GetRunTimes, (const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*))

  // What get_Enabled reports.
  VARIANT_BOOL enabled = VARIANT_TRUE;

  void* Interface(REFIID iid) override;

 private:
  FakeTaskDefinition& definition_;
};

class FakeTaskFolder final : public FakeObject, public ITaskFolder {
 public:
  FakeTaskFolder(FakeTaskWorld& world, FakeRegisteredTask& existing,
                 FakeRegisteredTask& registered)
      : FakeObject(world, L"ITaskFolder"), existing_(existing), registered_(registered) {}
  VELTO_FAKE_IUNKNOWN(L"ITaskFolder")
  VELTO_FAKE_IDISPATCH
  VELTO_NOT_USED(get_Name, (BSTR*))
  VELTO_NOT_USED(get_Path, (BSTR*))
  VELTO_NOT_USED(GetFolder, (BSTR, ITaskFolder**))
  VELTO_NOT_USED(GetFolders, (LONG, ITaskFolderCollection**))
  VELTO_NOT_USED(CreateFolder, (BSTR, VARIANT, ITaskFolder**))
  VELTO_NOT_USED(DeleteFolder, (BSTR, LONG))
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override;
  VELTO_NOT_USED(GetTasks, (LONG, IRegisteredTaskCollection**))
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override;
  VELTO_NOT_USED(RegisterTask,
                 (BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT, IRegisteredTask**))
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                   LONG flags, VARIANT user, VARIANT password,
                                                   TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask** task) override;
  VELTO_NOT_USED(GetSecurityDescriptor, (LONG, BSTR*))
  VELTO_NOT_USED(SetSecurityDescriptor, (BSTR, LONG))

  void* Interface(REFIID iid) override;

 private:
  FakeRegisteredTask& existing_;
  FakeRegisteredTask& registered_;
};

class FakeTaskService final : public FakeObject, public ITaskService {
 public:
  FakeTaskService(FakeTaskWorld& world, FakeTaskFolder& folder, FakeTaskDefinition& fresh)
      : FakeObject(world, L"ITaskService"), folder_(folder), fresh_(fresh) {}
  VELTO_FAKE_IUNKNOWN(L"ITaskService")
  VELTO_FAKE_IDISPATCH
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override;
  VELTO_NOT_USED(GetRunningTasks, (LONG, IRunningTaskCollection**))
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override;
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                    VARIANT password) override;
  VELTO_NOT_USED(get_Connected, (VARIANT_BOOL*))
  VELTO_NOT_USED(get_TargetServer, (BSTR*))
  VELTO_NOT_USED(get_ConnectedUser, (BSTR*))
  VELTO_NOT_USED(get_ConnectedDomain, (BSTR*))
  VELTO_NOT_USED(get_HighestVersion, (DWORD*))

  void* Interface(REFIID iid) override;

 private:
  FakeTaskFolder& folder_;
  FakeTaskDefinition& fresh_;
};

// ---- The world -------------------------------------------------------------

// The COM runtime and one machine's task scheduler, both generations.
class FakeTaskWorld final : public TaskSchedulerFactory {
 public:
  FakeTaskWorld();
  ~FakeTaskWorld() override;

  // Whether the update task is there: ITaskScheduler::Activate and
  // ITaskFolder::GetTask find it, IPersistFile::Save and
  // RegisterTaskDefinition store it, Delete and DeleteTask remove it.
  bool taskExists = false;

  // The first call of `method` (e.g. "ITask::SetComment", or
  // "ITask::QueryInterface" for the query of IPersistFile) returns `result`.
  void FailAt(const std::wstring& method, HRESULT result = E_FAIL);

  // Every call so far, e.g. ITaskFolder::GetTask("Orvel Velto Player Updater").
  const std::vector<std::wstring>& calls() const { return calls_; }
  // Fakes still referenced, references released after COM ended or too
  // often, calls outside the apartment and calls the operations should
  // never make. Empty after a well-behaved operation.
  std::vector<std::wstring> Violations() const;

  // The Task Scheduler 1.0 objects.
  FakeTaskTrigger taskTrigger{*this, L"ITaskTrigger"};
  FakeTask task{*this, taskTrigger};
  FakeTaskSchedulerV1 scheduler{*this, task};
  // The Task Scheduler 2.0 objects.
  FakeTaskDefinition existingDefinition{*this, L"existing"};
  FakeTaskDefinition newDefinition{*this, L"new"};
  FakeRegisteredTask existingTask{*this, existingDefinition};
  FakeRegisteredTask registeredTask{*this, newDefinition};
  FakeTaskFolder rootFolder{*this, existingTask, registeredTask};
  FakeTaskService service{*this, rootFolder, newDefinition};

  // TaskSchedulerFactory
  HRESULT InitializeApartment(DWORD concurrencyModel) override;
  void UninitializeApartment() override;
  HRESULT InitializeSecurity() override;
  HRESULT CreateTaskScheduler(ITaskScheduler** scheduler) override;
  HRESULT CreateTaskService(ITaskService** service) override;

 private:
  friend class FakeObject;

  // Logs "method(arguments)" and returns what the call returns.
  HRESULT Enter(const std::wstring& method, const std::wstring& arguments, bool needsApartment);
  void Violation(std::wstring what) { violations_.push_back(std::move(what)); }
  std::vector<const FakeObject*> Objects() const;

  std::vector<std::wstring> calls_;
  std::map<std::wstring, HRESULT> failures_;
  std::vector<std::wstring> violations_;
  int apartmentDepth_ = 0;
};

// Text forms the log uses.
std::wstring Quoted(const wchar_t* text);
std::wstring Describe(const TASK_TRIGGER& trigger);

}  // namespace velto::test
