/*
 * Plays both generations of the Task Scheduler COM interfaces in memory and records how a caller
 * uses them. A logged call passes through FakeTaskWorld::Enter, which notes it with its arguments,
 * checks that COM is running and answers S_OK or a result planted with FailAt. Most setters stop
 * at the log, while getters answer from fields. Whether the task exists is one flag that the 1.0
 * and 2.0 sides share. The tested code must initialise the apartment first and release everything
 * before ending it; Violations, asked last, lists what went wrong.
 */
#include "system/FakeTaskScheduler.h"

#include <cwchar>

namespace velto::test {
namespace {

// For the log only: what an object supports is decided by its Interface method. Unlisted
// interfaces share one text, so a query for IPrincipal reads as another interface.
const wchar_t* IidName(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown)) return L"IUnknown";
  if (IsEqualIID(iid, IID_ITask)) return L"ITask";
  if (IsEqualIID(iid, IID_ITaskTrigger)) return L"ITaskTrigger";
  if (IsEqualIID(iid, IID_IPersistFile)) return L"IPersistFile";
  if (IsEqualIID(iid, IID_ITaskScheduler)) return L"ITaskScheduler";
  if (IsEqualIID(iid, IID_ITrigger)) return L"ITrigger";
  if (IsEqualIID(iid, IID_IDailyTrigger)) return L"IDailyTrigger";
  if (IsEqualIID(iid, IID_IAction)) return L"IAction";
  if (IsEqualIID(iid, IID_IExecAction)) return L"IExecAction";
  return L"another interface";
}

// Widening to long long keeps sign and range: VARIANT_TRUE reads -1 and a DWORD of 0xFFFFFFFF
// reads 4294967295.
std::wstring Number(long long value) { return std::to_wstring(value); }

std::wstring DescribeBstr(BSTR text) {
  if (text == nullptr) return L"null";
  // The length the automation string carries, so that a plain wide string
  // passed where a BSTR belongs shows up as a garbled text.
  return L"\"" + std::wstring(text, ::SysStringLen(text)) + L"\"";
}

// Keeps three kinds of nothing apart: VT_EMPTY reads as empty, a VT_BSTR with a null pointer as
// null, and one without characters as a bare pair of quotes. Other types show only their number,
// so a VT_I4 is vt 3 whatever it holds.
std::wstring DescribeVariant(const VARIANT& variant) {
  if (variant.vt == VT_EMPTY) return L"empty";
  if (variant.vt == VT_BSTR) return DescribeBstr(variant.bstrVal);
  return L"vt " + Number(variant.vt);
}

}  // namespace

std::wstring Quoted(const wchar_t* text) {
  return text == nullptr ? L"null" : L"\"" + std::wstring(text) + L"\"";
}

// Puts the record on one line so that a test can compare it as text. Numbers are not padded:
// seventeen past midnight reads 0:17. The days figure comes from the daily member of the Type
// union, so it has a meaning only for a daily trigger.
std::wstring Describe(const TASK_TRIGGER& t) {
  return L"size " + Number(t.cbTriggerSize) + L", reserved " + Number(t.Reserved1) + L"/" +
         Number(t.Reserved2) + L", begin " + Number(t.wBeginYear) + L"-" + Number(t.wBeginMonth) +
         L"-" + Number(t.wBeginDay) + L", end " + Number(t.wEndYear) + L"-" + Number(t.wEndMonth) +
         L"-" + Number(t.wEndDay) + L", start " + Number(t.wStartHour) + L":" +
         Number(t.wStartMinute) + L", duration " + Number(t.MinutesDuration) + L", interval " +
         Number(t.MinutesInterval) + L", flags " + Number(t.rgFlags) + L", type " +
         Number(t.TriggerType) + L", days " + Number(t.Type.Daily.DaysInterval) + L", random " +
         Number(t.wRandomMinutesInterval);
}

// ---- FakeObject ------------------------------------------------------------

ULONG FakeObject::AddReference() { return static_cast<ULONG>(++references_); }

// The count only tracks balance; reaching 0 frees nothing here. Releases do not pass through
// Enter, so they are not in the call log and cannot be made to fail.
ULONG FakeObject::ReleaseReference() {
  // Real COM calls may change the last error; the operations must have read
  // theirs before anything is released.
  ::SetLastError(ERROR_INVALID_HANDLE);
  if (world_.apartmentDepth_ <= 0) world_.Violation(name_ + L" released after COM ended");
  if (references_ <= 0) {
    // The count is left at 0, so the surplus release is reported here once and Violations does not
    // list the object a second time.
    world_.Violation(name_ + L" released once too often");
    return 0;
  }
  return static_cast<ULONG>(--references_);
}

// The query is logged before the interface is looked up, so one that ends in E_NOINTERFACE is in
// the log too. interfaceName is part of the key for FailAt: with ITask it is
// ITask::QueryInterface.
HRESULT FakeObject::Query(const wchar_t* interfaceName, REFIID iid, void** out) {
  *out = nullptr;
  const HRESULT result =
      world_.Enter(std::wstring(interfaceName) + L"::QueryInterface", IidName(iid), true);
  if (FAILED(result)) return result;
  void* const found = Interface(iid);
  if (found == nullptr) return E_NOINTERFACE;
  *out = found;
  AddReference();
  return S_OK;
}

HRESULT FakeObject::Call(const std::wstring& method, const std::wstring& arguments) {
  return world_.Enter(method, arguments, true);
}

HRESULT FakeObject::Unexpected(const wchar_t* method) {
  world_.Violation(L"unexpected call " + name_ + L"::" + method);
  return E_NOTIMPL;
}

// ---- Task Scheduler 1.0 --------------------------------------------------

void* FakeTaskTrigger::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskTrigger)) {
    return static_cast<ITaskTrigger*>(this);
  }
  return nullptr;
}

// The record is logged even when a planted failure stops the call, but stored changes only on
// success, so a test can check that a failed update left the old trigger alone.
HRESULT FakeTaskTrigger::SetTrigger(const PTASK_TRIGGER trigger) {
  const HRESULT result = Call(L"ITaskTrigger::SetTrigger", Describe(*trigger));
  if (SUCCEEDED(result)) stored = *trigger;
  return result;
}

HRESULT FakeTaskTrigger::GetTrigger(PTASK_TRIGGER trigger) {
  // The record as the caller prepared it.
  const HRESULT result = Call(L"ITaskTrigger::GetTrigger", Describe(*trigger));
  if (SUCCEEDED(result)) *trigger = stored;
  return result;
}

void* FakeTask::Interface(REFIID iid) {
  // The casts matter because this object has two separate COM bases, each with its own method
  // table: a void pointer made straight from this could lead the caller into the wrong one.
  // IUnknown resolves through ITask, so queries from either interface give the same identity
  // pointer.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITask)) return static_cast<ITask*>(this);
  if (IsEqualIID(iid, IID_IPersistFile)) return static_cast<IPersistFile*>(this);
  return nullptr;
}

// The new trigger is the same trigger_ that GetTrigger hands out, so it still carries the stored
// record, and triggerCount does not rise. The index is 0 even when the call fails.
HRESULT FakeTask::CreateTrigger(WORD* index, ITaskTrigger** trigger) {
  *index = 0;
  return Hand(Call(L"ITask::CreateTrigger"), trigger_, IID_ITaskTrigger, trigger);
}

HRESULT FakeTask::GetTriggerCount(WORD* count) {
  const HRESULT result = Call(L"ITask::GetTriggerCount");
  if (SUCCEEDED(result)) *count = triggerCount;
  return result;
}

HRESULT FakeTask::GetTrigger(WORD index, ITaskTrigger** trigger) {
  return Hand(Call(L"ITask::GetTrigger", Number(index)), trigger_, IID_ITaskTrigger, trigger);
}

namespace {

// A text handed out as Task Scheduler 1.0 does: a copy the caller frees
// with CoTaskMemFree.
HRESULT HandTaskMemText(HRESULT result, const std::wstring& text, LPWSTR* out) {
  *out = nullptr;
  // The out pointer is already null here, so a caller that passes it to CoTaskMemFree after a
  // failure does no harm.
  if (FAILED(result)) return result;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return result;
}

}  // namespace

HRESULT FakeTask::GetApplicationName(LPWSTR* text) {
  return HandTaskMemText(Call(L"ITask::GetApplicationName"), applicationName, text);
}

HRESULT FakeTask::GetParameters(LPWSTR* text) {
  return HandTaskMemText(Call(L"ITask::GetParameters"), parameters, text);
}

HRESULT FakeTask::GetAccountInformation(LPWSTR* text) {
  return HandTaskMemText(Call(L"ITask::GetAccountInformation"), account, text);
}

HRESULT FakeTask::GetFlags(DWORD* value) {
  const HRESULT result = Call(L"ITask::GetFlags");
  if (SUCCEEDED(result)) *value = flags;
  return result;
}

HRESULT FakeTask::SetComment(LPCWSTR comment) { return Call(L"ITask::SetComment", Quoted(comment)); }

HRESULT FakeTask::SetCreator(LPCWSTR creator) { return Call(L"ITask::SetCreator", Quoted(creator)); }

// The argument hides the field of the same name, which stays as it was: GetFlags after SetFlags
// still returns the field. The other setters of this class likewise only log.
HRESULT FakeTask::SetFlags(DWORD flags) { return Call(L"ITask::SetFlags", Number(flags)); }

HRESULT FakeTask::SetAccountInformation(LPCWSTR account, LPCWSTR password) {
  return Call(L"ITask::SetAccountInformation", Quoted(account) + L", " + Quoted(password));
}

HRESULT FakeTask::SetApplicationName(LPCWSTR name) {
  return Call(L"ITask::SetApplicationName", Quoted(name));
}

// Saving is what brings a 1.0 task into being; NewWorkItem alone leaves taskExists as it was.
HRESULT FakeTask::Save(LPCOLESTR fileName, WINBOOL remember) {
  const HRESULT result = Call(L"IPersistFile::Save", Quoted(fileName) + L", " + Number(remember));
  if (SUCCEEDED(result)) world_.taskExists = true;
  return result;
}

void* FakeTaskSchedulerV1::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskScheduler)) {
    return static_cast<ITaskScheduler*>(this);
  }
  return nullptr;
}

HRESULT FakeTaskSchedulerV1::Activate(LPCWSTR name, REFIID iid, IUnknown** unknown) {
  HRESULT result = Call(L"ITaskScheduler::Activate", Quoted(name) + L", " + IidName(iid));
  // A planted result wins over the missing task: only a plain S_OK is turned into file not found,
  // 0x80070002.
  if (result == S_OK && !world_.taskExists) result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return Hand(result, task_, iid, unknown);
}

// The first success clears taskExists, so a second call gets file not found, with the last error
// still 0 from Enter. A planted result other than S_OK returns before the flag is touched, so the
// task survives it.
HRESULT FakeTaskSchedulerV1::Delete(LPCWSTR name) {
  const HRESULT result = Call(L"ITaskScheduler::Delete", Quoted(name));
  if (result != S_OK) return result;
  if (!world_.taskExists) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  world_.taskExists = false;
  return S_OK;
}

HRESULT FakeTaskSchedulerV1::NewWorkItem(LPCWSTR name, REFCLSID clsid, REFIID iid,
                                         IUnknown** unknown) {
  const std::wstring classId = IsEqualCLSID(clsid, CLSID_CTask) ? L"CTask" : L"another class";
  return Hand(Call(L"ITaskScheduler::NewWorkItem",
                   Quoted(name) + L", " + classId + L", " + IidName(iid)),
              task_, iid, unknown);
}

// ---- Task Scheduler 2.0 --------------------------------------------------

void* FakeRepetitionPattern::Interface(REFIID iid) {
  // These interfaces lie on one line of inheritance, so a single pointer serves them all, unlike
  // in FakeTask. The other 2.0 objects follow the same pattern.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IRepetitionPattern)) {
    return static_cast<IRepetitionPattern*>(this);
  }
  return nullptr;
}

HRESULT FakeRepetitionPattern::put_Interval(BSTR interval) {
  return Call(L"IRepetitionPattern::put_Interval", DescribeBstr(interval));
}

namespace {

// The getters that velto-doctor reads a task back with: they hand out a
// string the caller frees, as the scheduler does.
HRESULT HandText(HRESULT result, const std::wstring& text, BSTR* out) {
  *out = SUCCEEDED(result) ? ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))
                           : nullptr;
  return result;
}

}  // namespace

HRESULT FakeRepetitionPattern::get_Interval(BSTR* value) {
  return HandText(Call(L"IRepetitionPattern::get_Interval"), interval, value);
}

HRESULT FakeRepetitionPattern::put_Duration(BSTR duration) {
  return Call(L"IRepetitionPattern::put_Duration", DescribeBstr(duration));
}

void* FakeDailyTrigger::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITrigger) || IsEqualIID(iid, IID_IDailyTrigger)) {
    return static_cast<IDailyTrigger*>(this);
  }
  return nullptr;
}

HRESULT FakeDailyTrigger::put_Id(BSTR id) { return Call(L"ITrigger::put_Id", DescribeBstr(id)); }

HRESULT FakeDailyTrigger::get_Repetition(IRepetitionPattern** repetition) {
  return Hand(Call(L"ITrigger::get_Repetition"), repetition_, IID_IRepetitionPattern, repetition);
}

HRESULT FakeDailyTrigger::get_Type(TASK_TRIGGER_TYPE2* value) {
  const HRESULT result = Call(L"ITrigger::get_Type");
  if (SUCCEEDED(result)) *value = type;
  return result;
}

HRESULT FakeDailyTrigger::get_StartBoundary(BSTR* value) {
  return HandText(Call(L"ITrigger::get_StartBoundary"), startBoundary, value);
}

HRESULT FakeDailyTrigger::get_EndBoundary(BSTR* value) {
  return HandText(Call(L"ITrigger::get_EndBoundary"), endBoundary, value);
}

HRESULT FakeDailyTrigger::get_Enabled(VARIANT_BOOL* value) {
  const HRESULT result = Call(L"ITrigger::get_Enabled");
  // VARIANT_TRUE is -1, so a bool copied straight across would arrive as 1 and fail a comparison
  // with it.
  if (SUCCEEDED(result)) *value = enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return result;
}

// The field startBoundary is not changed, so get_StartBoundary goes on giving the earlier value; a
// test finds the new start in the log.
HRESULT FakeDailyTrigger::put_StartBoundary(BSTR start) {
  return Call(L"ITrigger::put_StartBoundary", DescribeBstr(start));
}

HRESULT FakeDailyTrigger::put_DaysInterval(short days) {
  return Call(L"IDailyTrigger::put_DaysInterval", Number(days));
}

void* FakeTriggerCollection::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITriggerCollection)) {
    return static_cast<ITriggerCollection*>(this);
  }
  return nullptr;
}

HRESULT FakeTriggerCollection::get_Count(LONG* value) {
  const HRESULT result = Call(L"ITriggerCollection::get_Count");
  if (SUCCEEDED(result)) *value = count;
  return result;
}

// The index goes to the log only, so one beyond count still yields trigger_. The real collection
// counts from 1, so an index that is off by one shows in the log and not in the result.
HRESULT FakeTriggerCollection::get_Item(LONG index, ITrigger** trigger) {
  return Hand(Call(L"ITriggerCollection::get_Item", Number(index)), trigger_, IID_ITrigger,
              trigger);
}

HRESULT FakeTriggerCollection::Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) {
  return Hand(Call(L"ITriggerCollection::Create", Number(type)), trigger_, IID_ITrigger, trigger);
}

void* FakeTaskSettings::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITaskSettings)) {
    return static_cast<ITaskSettings*>(this);
  }
  return nullptr;
}

HRESULT FakeTaskSettings::put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) {
  return Call(L"ITaskSettings::put_DisallowStartIfOnBatteries", Number(disallow));
}

HRESULT FakeTaskSettings::put_RunOnlyIfNetworkAvailable(VARIANT_BOOL run) {
  return Call(L"ITaskSettings::put_RunOnlyIfNetworkAvailable", Number(run));
}

HRESULT FakeTaskSettings::put_Compatibility(TASK_COMPATIBILITY level) {
  return Call(L"ITaskSettings::put_Compatibility", Number(level));
}

void* FakeRegistrationInfo::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IRegistrationInfo)) {
    return static_cast<IRegistrationInfo*>(this);
  }
  return nullptr;
}

HRESULT FakeRegistrationInfo::put_Description(BSTR description) {
  return Call(L"IRegistrationInfo::put_Description", DescribeBstr(description));
}

HRESULT FakeRegistrationInfo::put_Author(BSTR author) {
  return Call(L"IRegistrationInfo::put_Author", DescribeBstr(author));
}

void* FakePrincipal::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IPrincipal)) {
    return static_cast<IPrincipal*>(this);
  }
  return nullptr;
}

HRESULT FakePrincipal::get_UserId(BSTR* value) {
  return HandText(Call(L"IPrincipal::get_UserId"), userId, value);
}

void* FakeExecAction::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IAction) || IsEqualIID(iid, IID_IExecAction)) {
    return static_cast<IExecAction*>(this);
  }
  return nullptr;
}

HRESULT FakeExecAction::get_Path(BSTR* value) {
  return HandText(Call(L"IExecAction::get_Path"), path, value);
}

HRESULT FakeExecAction::get_Arguments(BSTR* value) {
  return HandText(Call(L"IExecAction::get_Arguments"), arguments, value);
}

HRESULT FakeExecAction::put_Path(BSTR path) {
  return Call(L"IExecAction::put_Path", DescribeBstr(path));
}

void* FakeActionCollection::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IActionCollection)) {
    return static_cast<IActionCollection*>(this);
  }
  return nullptr;
}

HRESULT FakeActionCollection::get_Count(LONG* value) {
  const HRESULT result = Call(L"IActionCollection::get_Count");
  if (SUCCEEDED(result)) *value = count;
  return result;
}

HRESULT FakeActionCollection::get_Item(LONG index, IAction** action) {
  return Hand(Call(L"IActionCollection::get_Item", Number(index)), action_, IID_IAction, action);
}

HRESULT FakeActionCollection::Create(TASK_ACTION_TYPE type, IAction** action) {
  return Hand(Call(L"IActionCollection::Create", Number(type)), action_, IID_IAction, action);
}

// Only logged: count and action_ stay as they were, so an action fetched after Clear is still the
// old one.
HRESULT FakeActionCollection::Clear() { return Call(L"IActionCollection::Clear"); }

// Each definition has its own full set of parts, chained as the interfaces are: triggers leads to
// trigger, trigger to repetition, actions to action. The base is built first, so its name uses
// label before the argument is moved away. Parts such as settings are named alike in both
// definitions; the label appears only in the definition's own name.
FakeTaskDefinition::FakeTaskDefinition(FakeTaskWorld& world, std::wstring label)
    : FakeObject(world, L"ITaskDefinition (" + label + L")"),
      label(std::move(label)),
      repetition(world, L"IRepetitionPattern"),
      trigger(world, repetition),
      triggers(world, trigger),
      settings(world, L"ITaskSettings"),
      registrationInfo(world, L"IRegistrationInfo"),
      principal(world, L"IPrincipal"),
      action(world),
      actions(world, action) {}

void* FakeTaskDefinition::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITaskDefinition)) {
    return static_cast<ITaskDefinition*>(this);
  }
  return nullptr;
}

HRESULT FakeTaskDefinition::get_RegistrationInfo(IRegistrationInfo** info) {
  return Hand(Call(L"ITaskDefinition::get_RegistrationInfo"), registrationInfo,
              IID_IRegistrationInfo, info);
}

HRESULT FakeTaskDefinition::get_Triggers(ITriggerCollection** value) {
  return Hand(Call(L"ITaskDefinition::get_Triggers"), triggers, IID_ITriggerCollection, value);
}

HRESULT FakeTaskDefinition::get_Settings(ITaskSettings** value) {
  return Hand(Call(L"ITaskDefinition::get_Settings"), settings, IID_ITaskSettings, value);
}

HRESULT FakeTaskDefinition::get_Principal(IPrincipal** value) {
  return Hand(Call(L"ITaskDefinition::get_Principal"), principal, IID_IPrincipal, value);
}

HRESULT FakeTaskDefinition::get_Actions(IActionCollection** value) {
  return Hand(Call(L"ITaskDefinition::get_Actions"), actions, IID_IActionCollection, value);
}

void* FakeRegisteredTask::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IRegisteredTask)) {
    return static_cast<IRegisteredTask*>(this);
  }
  return nullptr;
}

HRESULT FakeRegisteredTask::get_Enabled(VARIANT_BOOL* value) {
  const HRESULT result = Call(L"IRegisteredTask::get_Enabled");
  if (SUCCEEDED(result)) *value = enabled;
  return result;
}

HRESULT FakeRegisteredTask::get_Definition(ITaskDefinition** definition) {
  return Hand(Call(L"IRegisteredTask::get_Definition"), definition_, IID_ITaskDefinition,
              definition);
}

void* FakeTaskFolder::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITaskFolder)) {
    return static_cast<ITaskFolder*>(this);
  }
  return nullptr;
}

HRESULT FakeTaskFolder::GetTask(BSTR path, IRegisteredTask** task) {
  HRESULT result = Call(L"ITaskFolder::GetTask", DescribeBstr(path));
  // Same rule as in Activate. What is handed out is existing_, even after a registration, whereas
  // RegisterTaskDefinition hands out registered_.
  if (result == S_OK && !world_.taskExists) result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return Hand(result, existing_, IID_IRegisteredTask, task);
}

HRESULT FakeTaskFolder::DeleteTask(BSTR name, LONG flags) {
  const HRESULT result = Call(L"ITaskFolder::DeleteTask", DescribeBstr(name) + L", " + Number(flags));
  if (result != S_OK) return result;
  if (!world_.taskExists) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  world_.taskExists = false;
  return S_OK;
}

HRESULT FakeTaskFolder::RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags,
                                               VARIANT user, VARIANT password,
                                               TASK_LOGON_TYPE logon, VARIANT sddl,
                                               IRegisteredTask** task) {
  std::wstring which = L"another definition";
  for (FakeTaskDefinition* known : {&world_.existingDefinition, &world_.newDefinition}) {
    // The caller passes an interface pointer, so that is what is compared. The label tells the log
    // which of the world's two definitions was registered; null or a foreign pointer stays another
    // definition.
    if (definition == static_cast<ITaskDefinition*>(known)) which = known->label + L" definition";
  }
  const HRESULT result =
      Call(L"ITaskFolder::RegisterTaskDefinition",
           DescribeBstr(path) + L", " + which + L", " + Number(flags) + L", " +
               DescribeVariant(user) + L", " + DescribeVariant(password) + L", " + Number(logon) +
               L", " + DescribeVariant(sddl) + (task == nullptr ? L", no task" : L", task"));
  // Neither flags nor an earlier taskExists is consulted, so creating and updating both succeed,
  // and a test tells them apart by the logged flags. The task exists from here on whether or not
  // the caller asked for it back.
  if (SUCCEEDED(result)) world_.taskExists = true;
  if (task == nullptr) return result;
  return Hand(result, registered_, IID_IRegisteredTask, task);
}

void* FakeTaskService::Interface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_ITaskService)) {
    return static_cast<ITaskService*>(this);
  }
  return nullptr;
}

// Any path yields folder_, and nothing here demands an earlier Connect; the order of the two shows
// only in the log.
HRESULT FakeTaskService::GetFolder(BSTR path, ITaskFolder** folder) {
  return Hand(Call(L"ITaskService::GetFolder", DescribeBstr(path)), folder_, IID_ITaskFolder,
              folder);
}

HRESULT FakeTaskService::NewTask(DWORD flags, ITaskDefinition** definition) {
  return Hand(Call(L"ITaskService::NewTask", Number(flags)), fresh_, IID_ITaskDefinition,
              definition);
}

HRESULT FakeTaskService::Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) {
  return Call(L"ITaskService::Connect", DescribeVariant(server) + L", " + DescribeVariant(user) +
                                            L", " + DescribeVariant(domain) + L", " +
                                            DescribeVariant(password));
}

// ---- The world -------------------------------------------------------------

FakeTaskWorld::FakeTaskWorld() {
  // A trigger as a release before this one would have left it: every field
  // set, so that a test sees which of them an update touches.
  TASK_TRIGGER& old = taskTrigger.stored;
  // Written straight into the stored record, so the log stays empty and no apartment is needed.
  // Repeating every 720 minutes over 1440 makes the old task run at 00:17 and 12:17.
  old.cbTriggerSize = sizeof(TASK_TRIGGER);
  old.wBeginYear = 2009;
  old.wBeginMonth = 4;
  old.wBeginDay = 2;
  old.wStartHour = 0;
  old.wStartMinute = 17;
  old.MinutesDuration = 1440;
  old.MinutesInterval = 720;
  old.TriggerType = TASK_TIME_TRIGGER_DAILY;
  old.Type.Daily.DaysInterval = 1;
}

FakeTaskWorld::~FakeTaskWorld() = default;

// Plants a result for the next call of method, whatever its arguments; planting again for the same
// method replaces the first. The name must be the logged one: saving a task is IPersistFile::Save,
// and CoCreateInstance hits whichever scheduler is created first. A success code such as S_FALSE
// can be planted too. Violations does not report a plant that was never reached.
void FakeTaskWorld::FailAt(const std::wstring& method, HRESULT result) {
  failures_[method] = result;
}

// A call is logged before anything can stop it, and one made outside COM is noted but still
// carried out, so a single mistake does not cut the log short.
HRESULT FakeTaskWorld::Enter(const std::wstring& method, const std::wstring& arguments,
                             bool needsApartment) {
  calls_.push_back(method + L"(" + arguments + L")");
  if (needsApartment && apartmentDepth_ <= 0) Violation(method + L" called outside COM");
  const auto failure = failures_.find(method);
  if (failure != failures_.end()) {
    // Copied first because erase invalidates the iterator. With the entry gone the result strikes
    // once, and a retry of the same method gets S_OK from here.
    const HRESULT result = failure->second;
    failures_.erase(failure);
    ::SetLastError(FAILED(result) ? kFailureDetail : 0);
    return result;
  }
  ::SetLastError(0);
  return S_OK;
}

// Lists 7 single objects and 9 for each of the two definitions, 25 in all. A new fake object must
// be added here, or Violations will not notice references left open on it.
std::vector<const FakeObject*> FakeTaskWorld::Objects() const {
  std::vector<const FakeObject*> objects = {&taskTrigger, &task, &scheduler, &existingTask,
                                            &registeredTask, &rootFolder, &service};
  for (const FakeTaskDefinition* definition : {&existingDefinition, &newDefinition}) {
    const std::initializer_list<const FakeObject*> parts = {
        definition,          &definition->repetition,       &definition->trigger,
        &definition->triggers, &definition->settings,       &definition->registrationInfo,
        &definition->principal,
        &definition->action, &definition->actions};
    objects.insert(objects.end(), parts.begin(), parts.end());
  }
  return objects;
}

// Ask once the tested code has released everything and ended COM, since references still in proper
// use would be listed too. It works on a copy, so asking twice does not double the findings.
std::vector<std::wstring> FakeTaskWorld::Violations() const {
  std::vector<std::wstring> violations = violations_;
  for (const FakeObject* object : Objects()) {
    if (object->references() != 0) {
      violations.push_back(object->name() + L" still holds " + Number(object->references()) +
                           L" reference(s)");
    }
  }
  if (apartmentDepth_ != 0) violations.push_back(L"COM initialised but not ended");
  return violations;
}

HRESULT FakeTaskWorld::InitializeApartment(DWORD concurrencyModel) {
  // Only the bare models get a name: COINIT_APARTMENTTHREADED with COINIT_DISABLE_OLE1DDE is 2 | 4
  // and is logged as 6.
  const std::wstring model = concurrencyModel == COINIT_APARTMENTTHREADED ? L"COINIT_APARTMENTTHREADED"
                             : concurrencyModel == COINIT_MULTITHREADED  ? L"COINIT_MULTITHREADED"
                                                                         : Number(concurrencyModel);
  const HRESULT result = Enter(L"CoInitializeEx", model, false);
  // A planted S_FALSE counts as well, because COM wants a matching CoUninitialize for it; a failed
  // call must not be matched.
  if (SUCCEEDED(result)) ++apartmentDepth_;
  return result;
}

void FakeTaskWorld::UninitializeApartment() {
  // Entered before the count goes down: the other way round, the last balanced call would itself
  // be reported as outside COM. CoUninitialize returns nothing, so the result is dropped.
  Enter(L"CoUninitialize", L"", true);
  --apartmentDepth_;
}

HRESULT FakeTaskWorld::InitializeSecurity() { return Enter(L"CoInitializeSecurity", L"", true); }

HRESULT FakeTaskWorld::CreateTaskScheduler(ITaskScheduler** created) {
  *created = nullptr;
  const HRESULT result = Enter(L"CoCreateInstance", L"CTaskScheduler", true);
  if (FAILED(result)) return result;
  *created = &scheduler;
  // The caller owns this reference and must release it. It is added without a log entry, as part
  // of the creation.
  scheduler.AddReference();
  return result;
}

// Logged under the same method name as CreateTaskScheduler and told apart by the argument. One
// failure planted for CoCreateInstance and used up here therefore lets a following
// CreateTaskScheduler succeed.
HRESULT FakeTaskWorld::CreateTaskService(ITaskService** created) {
  *created = nullptr;
  const HRESULT result = Enter(L"CoCreateInstance", L"TaskScheduler", true);
  if (FAILED(result)) return result;
  *created = &service;
  service.AddReference();
  return result;
}

}  // namespace velto::test
