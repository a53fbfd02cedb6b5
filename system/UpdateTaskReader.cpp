#include "system/UpdateTaskReader.h"

#include <windows.h>
#include <mstask.h>
#include <taskschd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/ComPtr.h"
#include "base/Utf.h"
#include "settings/CheckPace.h"
#include "system/TaskBoundary.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerText.h"

namespace velto {

namespace {

constexpr HRESULT kTaskNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string Utf8(const wchar_t* text) {
  std::string out;
  return text != nullptr && WideToUtf8(text, out) ? out : std::string();
}

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string Failed(const char* call, HRESULT result) {
  return std::string(call) + " returned " + Hex(result) +
         (result == E_NOTIMPL ? " (not implemented by this Task Scheduler)" : "");
}

// A text the Task Scheduler 1.0 allocated, copied and freed.
std::string TakeText(LPWSTR text) {
  const std::string copy = Utf8(text);
  ::CoTaskMemFree(text);
  return copy;
}

std::string TakeBstr(BSTR text) {
  const UniqueBstr owner(text);
  return Utf8(text);
}

// The names the local system account goes by in a task's account (the
// product registers it as kTaskUser); case does not matter.
bool IsSystemAccount(const std::string& account) {
  for (const char* name : {"SYSTEM", "NT AUTHORITY\\SYSTEM", "S-1-5-18", "LocalSystem"}) {
    if (_stricmp(account.c_str(), name) == 0) return true;
  }
  return false;
}

void ReadAccountV1(ITask& task, UpdateTaskReading& f) {
  LPWSTR name = nullptr;
  const HRESULT result = task.GetAccountInformation(&name);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("ITask::GetAccountInformation", result) +
                           ", so the task's account is not checked");
    return;
  }
  f.accountKnown = true;
  f.account = TakeText(name);
  // An empty name is how Task Scheduler 1.0 holds the local system account.
  f.runsAsSystem = f.account.empty() || IsSystemAccount(f.account);
}

void ReadTriggerV1(ITask& task, UpdateTaskReading& f) {
  WORD count = 0;
  HRESULT result = task.GetTriggerCount(&count);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("ITask::GetTriggerCount", result));
    return;
  }
  f.triggerKnown = true;
  if (count == 0) {
    f.noTrigger = true;
    f.trigger = "none: the task never runs by itself";
    return;
  }
  ComPtr<ITaskTrigger> trigger;
  result = task.GetTrigger(0, trigger.put());
  TASK_TRIGGER record{};
  record.cbTriggerSize = sizeof(record);
  if (SUCCEEDED(result)) result = trigger->GetTrigger(&record);
  if (FAILED(result)) {
    f.triggerKnown = false;
    f.unreadable.push_back(Failed("ITaskTrigger::GetTrigger", result));
    return;
  }
  const bool daily = record.TriggerType == TASK_TIME_TRIGGER_DAILY;
  f.hourly = daily && record.Type.Daily.DaysInterval == 1 &&
             record.MinutesInterval == kRepetitionMinutes && record.MinutesDuration >= kDayMinutes;
  f.startMinute = record.wStartMinute;
  f.triggerEnabled = (record.rgFlags & TASK_TRIGGER_FLAG_DISABLED) == 0;
  // Task Scheduler 1.0 keeps local time: the minute of the UTC hour moves
  // with a time zone whose offset is not whole hours.
  TIME_ZONE_INFORMATION zone{};
  const DWORD zoneId = ::GetTimeZoneInformation(&zone);
  const LONG bias = zoneId == TIME_ZONE_ID_INVALID ? 0
                    : zone.Bias + (zoneId == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  f.startMinuteUtc = static_cast<int>(((record.wStartMinute + bias) % 60 + 60) % 60);
  if ((record.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE) != 0) {
    // The end date is the last day the trigger runs, in local time.
    SYSTEMTIME end{};
    end.wYear = record.wEndYear;
    end.wMonth = record.wEndMonth;
    end.wDay = record.wEndDay;
    FILETIME local{};
    FILETIME utc{};
    if (::SystemTimeToFileTime(&end, &local) && ::LocalFileTimeToFileTime(&local, &utc)) {
      f.endsAt = ((static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime) +
                 kOneDayInFileTime;
    }
  }
  char text[160];
  if (f.hourly) {
    std::snprintf(text, sizeof(text), "hourly at minute %u (local time)", record.wStartMinute);
  } else {
    std::snprintf(text, sizeof(text),
                  "type %d from %02u:%02u, repeated every %lu minutes for %lu minutes",
                  static_cast<int>(record.TriggerType), record.wStartHour, record.wStartMinute,
                  record.MinutesInterval, record.MinutesDuration);
  }
  f.trigger = text;
}

void GatherV1(TaskSchedulerFactory& factory, UpdateTaskReading& f) {
  const TaskSchedulerApartment apartment(factory, COINIT_APARTMENTTHREADED);
  if (!apartment.entered()) {
    f.error = "COM could not be initialised";
    return;
  }
  ComPtr<ITaskScheduler> scheduler;
  HRESULT result = factory.CreateTaskScheduler(scheduler.put());
  if (FAILED(result)) {
    f.error = Failed("creating the Task Scheduler", result);
    return;
  }
  ComPtr<ITask> task;
  result = scheduler->Activate(kUpdateTaskName, IID_ITask, task.put_unknown());
  if (result == kTaskNotFound) {
    f.presence = Presence::Missing;
    return;
  }
  if (FAILED(result)) {
    f.error = Failed("ITaskScheduler::Activate", result);
    return;
  }
  f.presence = Presence::Present;

  LPWSTR text = nullptr;
  result = task->GetApplicationName(&text);
  if (SUCCEEDED(result)) {
    f.commandKnown = true;
    f.command = TakeText(text);
    text = nullptr;
    if (SUCCEEDED(task->GetParameters(&text))) {
      const std::string parameters = TakeText(text);
      if (!parameters.empty()) f.command += " " + parameters;
    } else {
      f.unreadable.push_back("ITask::GetParameters failed, so arguments are not checked");
    }
  } else {
    f.unreadable.push_back(Failed("ITask::GetApplicationName", result));
  }

  DWORD flags = 0;
  result = task->GetFlags(&flags);
  if (SUCCEEDED(result)) {
    f.enabledKnown = true;
    f.enabled = (flags & TASK_FLAG_DISABLED) == 0;
  } else {
    f.unreadable.push_back(Failed("ITask::GetFlags", result));
  }
  ReadAccountV1(*task, f);
  ReadTriggerV1(*task, f);
}

void ReadActionsV2(ITaskDefinition& definition, UpdateTaskReading& f) {
  ComPtr<IActionCollection> actions;
  HRESULT result = definition.get_Actions(actions.put());
  LONG count = 0;
  if (SUCCEEDED(result)) result = actions->get_Count(&count);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("reading the task's actions", result));
    return;
  }
  if (count < 1) {
    // The scheduler refuses to register a task without an action, so a
    // registered task that shows none is one this scheduler cannot show.
    f.unreadable.push_back("the scheduler shows no action for the registered task");
    return;
  }
  ComPtr<IAction> action;
  ComPtr<IExecAction> exec;
  result = actions->get_Item(1, action.put());  // the collection counts from 1
  if (SUCCEEDED(result)) result = action->QueryInterface(IID_IExecAction, exec.put_void());
  BSTR path = nullptr;
  if (SUCCEEDED(result)) result = exec->get_Path(&path);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("reading the task's program", result));
    return;
  }
  f.commandKnown = true;
  f.command = TakeBstr(path);
  BSTR arguments = nullptr;
  if (SUCCEEDED(exec->get_Arguments(&arguments))) {
    const std::string text = TakeBstr(arguments);
    if (!text.empty()) f.command += " " + text;
  }
}

void ReadAccountV2(ITaskDefinition& definition, UpdateTaskReading& f) {
  ComPtr<IPrincipal> principal;
  HRESULT result = definition.get_Principal(principal.put());
  BSTR user = nullptr;
  if (SUCCEEDED(result)) result = principal->get_UserId(&user);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("reading the task's principal", result) +
                           ", so the task's account is not checked");
    return;
  }
  const std::string account = TakeBstr(user);
  if (account.empty()) {
    f.unreadable.push_back("the task's principal names no user, so the task's account is not "
                           "checked");
    return;
  }
  f.accountKnown = true;
  f.account = account;
  f.runsAsSystem = IsSystemAccount(account);
}

// The minute past the hour of an ISO 8601 start boundary such as
// "2000-01-01T00:17:00Z", or -1.
int MinuteOf(const std::string& boundary) {
  const size_t t = boundary.find('T');
  if (t == std::string::npos || boundary.size() < t + 6) return -1;
  const char tens = boundary[t + 4];
  const char ones = boundary[t + 5];
  if (tens < '0' || tens > '5' || ones < '0' || ones > '9') return -1;
  return (tens - '0') * 10 + (ones - '0');
}

void ReadTriggerV2(ITaskDefinition& definition, UpdateTaskReading& f) {
  ComPtr<ITriggerCollection> triggers;
  HRESULT result = definition.get_Triggers(triggers.put());
  LONG count = 0;
  if (SUCCEEDED(result)) result = triggers->get_Count(&count);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("reading the task's triggers (ITriggerCollection::get_Count)",
                                  result));
    return;
  }
  if (count < 1) {
    f.triggerKnown = true;
    f.noTrigger = true;
    f.trigger = "none: the task never runs by itself";
    return;
  }
  ComPtr<ITrigger> trigger;
  ComPtr<IRepetitionPattern> repetition;
  result = triggers->get_Item(1, trigger.put());
  if (SUCCEEDED(result)) result = trigger->get_Repetition(repetition.put());
  BSTR interval = nullptr;
  if (SUCCEEDED(result)) result = repetition->get_Interval(&interval);
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("reading the task's trigger", result));
    return;
  }
  const std::string every = TakeBstr(interval);
  BSTR start = nullptr;
  const std::string boundary = SUCCEEDED(trigger->get_StartBoundary(&start)) ? TakeBstr(start) : "";
  TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_TIME;
  const bool daily = SUCCEEDED(trigger->get_Type(&type)) && type == TASK_TRIGGER_DAILY;
  f.triggerKnown = true;
  f.hourly = daily && every == "PT1H";
  f.startMinute = MinuteOf(boundary);
  // The product writes its start boundary in UTC ("...Z").
  f.startMinuteUtc = f.startMinute;
  VARIANT_BOOL triggerEnabled = VARIANT_TRUE;
  if (SUCCEEDED(trigger->get_Enabled(&triggerEnabled))) {
    f.triggerEnabled = triggerEnabled != VARIANT_FALSE;
  } else {
    f.unreadable.push_back("ITrigger::get_Enabled failed, so the trigger is taken as enabled");
  }
  BSTR end = nullptr;
  if (SUCCEEDED(trigger->get_EndBoundary(&end))) {
    const std::string endText = TakeBstr(end);
    if (!endText.empty() && !ParseTaskBoundary(endText, f.endsAt)) {
      f.unreadable.push_back("the trigger's end boundary \"" + endText + "\" does not read as a time");
    }
  }
  f.trigger = f.hourly ? "hourly at minute " + std::to_string(f.startMinute) +
                             " (start " + boundary + ")"
                       : "repeated every \"" + every + "\" from " + boundary +
                             (daily ? "" : ", not a daily trigger");
}

void GatherV2(TaskSchedulerFactory& factory, UpdateTaskReading& f) {
  const TaskSchedulerApartment apartment(factory, COINIT_MULTITHREADED);
  if (!apartment.entered()) {
    f.error = "COM could not be initialised";
    return;
  }
  // As the task operations do; its outcome matters only to the connection.
  (void)factory.InitializeSecurity();
  ComPtr<ITaskService> service;
  HRESULT result = factory.CreateTaskService(service.put());
  if (FAILED(result)) {
    f.error = Failed("creating the Task Scheduler", result);
    return;
  }
  const VARIANT none = EmptyVariant();
  result = service->Connect(none, none, none, none);
  if (FAILED(result)) {
    f.error = Failed("ITaskService::Connect", result);
    return;
  }
  ComPtr<ITaskFolder> folder;
  result = service->GetFolder(MakeBstr(kTaskRootFolder).get(), folder.put());
  if (FAILED(result)) {
    f.error = Failed("ITaskService::GetFolder", result);
    return;
  }
  ComPtr<IRegisteredTask> task;
  result = folder->GetTask(MakeBstr(kUpdateTaskName).get(), task.put());
  if (result == kTaskNotFound) {
    f.presence = Presence::Missing;
    return;
  }
  if (FAILED(result)) {
    f.error = Failed("ITaskFolder::GetTask", result);
    return;
  }
  f.presence = Presence::Present;

  VARIANT_BOOL enabled = VARIANT_TRUE;
  result = task->get_Enabled(&enabled);
  if (SUCCEEDED(result)) {
    f.enabledKnown = true;
    f.enabled = enabled != VARIANT_FALSE;
  } else {
    f.unreadable.push_back(Failed("IRegisteredTask::get_Enabled", result));
  }
  ComPtr<ITaskDefinition> definition;
  result = task->get_Definition(definition.put());
  if (FAILED(result)) {
    f.unreadable.push_back(Failed("IRegisteredTask::get_Definition", result));
    return;
  }
  ReadActionsV2(*definition, f);
  ReadAccountV2(*definition, f);
  ReadTriggerV2(*definition, f);
}

}  // namespace

UpdateTaskReading ReadUpdateTask(TaskSchedulerVersion generation, TaskSchedulerFactory& factory) {
  UpdateTaskReading f;
  f.generation = generation == TaskSchedulerVersion::V1 ? 1 : 2;
  try {
    if (generation == TaskSchedulerVersion::V1) {
      GatherV1(factory, f);
    } else {
      GatherV2(factory, f);
    }
  } catch (const std::bad_alloc&) {
    f = UpdateTaskReading{};
    f.generation = generation == TaskSchedulerVersion::V1 ? 1 : 2;
    f.error = "out of memory";
  }
  return f;
}

}  // namespace velto
