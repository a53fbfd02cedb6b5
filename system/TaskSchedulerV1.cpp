#include "system/TaskSchedulerV1.h"

#include <windows.h>
#include <mstask.h>
#include <objidl.h>

#include <new>
#include <utility>

#include "base/ComPtr.h"
#include "log/EventLog.h"
#include "system/LocalizedText.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerTask.h"
#include "system/resource.h"

namespace velto {
namespace {

// The record size the scheduler checks in cbTriggerSize, the same for 32-bit
// and 64-bit callers.
constexpr WORD kTriggerRecordSize = 48;
static_assert(sizeof(TASK_TRIGGER) == kTriggerRecordSize);

// Writes `code` with the last error of the call that has just failed. Called
// first thing after that call, before any interface is released.
void LogFailure(EventCode code) {
  const DWORD lastError = ::GetLastError();
  LogCode(code, lastError);
}

TASK_TRIGGER NewDailyTrigger(WORD startMinute) {
  TASK_TRIGGER trigger{};
  trigger.cbTriggerSize = kTriggerRecordSize;
  trigger.wBeginYear = 2000;
  trigger.wBeginMonth = 1;
  trigger.wBeginDay = 1;
  trigger.wStartHour = 0;
  trigger.wStartMinute = startMinute;
  trigger.MinutesDuration = kDayMinutes;
  trigger.MinutesInterval = kRepetitionMinutes;
  trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
  trigger.Type.Daily.DaysInterval = 1;
  return trigger;
}

bool SaveTask(ITask& task, EventCode noPersistFile, EventCode notSaved) {
  ComPtr<IPersistFile> file;
  if (FAILED(task.QueryInterface(IID_IPersistFile, file.put_void()))) {
    LogFailure(noPersistFile);
    return false;
  }
  // No file name: the work item is saved where the scheduler keeps it, and
  // stays associated with that file.
  if (FAILED(file->Save(nullptr, TRUE))) {
    LogFailure(notSaved);
    return false;
  }
  return true;
}

// An existing task keeps everything a release before this one gave it but
// two things: the repetition interval of its first trigger, and its program,
// which is this executable, so that a build installed in another folder (or
// over a task that names some other file) is what the task runs. A program
// that cannot be set fails the update and nothing is saved: the task would
// go on starting the old file, which is what the update is for.
bool UpdateExistingTask(ITask& task, const std::wstring& executablePath) {
  WORD count = 0;
  if (FAILED(task.GetTriggerCount(&count))) {
    LogFailure(EventCode::TaskV1TriggerCountFailed);
    return false;
  }
  if (count < 1) {
    // A task without a trigger is left as it is, not repaired.
    LogFailure(EventCode::TaskV1NoTrigger);
    return false;
  }
  ComPtr<ITaskTrigger> trigger;
  if (FAILED(task.GetTrigger(0, trigger.put()))) {
    LogFailure(EventCode::TaskV1TriggerNotOpened);
    return false;
  }
  TASK_TRIGGER record{};
  record.cbTriggerSize = kTriggerRecordSize;
  if (FAILED(trigger->GetTrigger(&record))) {
    LogFailure(EventCode::TaskV1TriggerNotRead);
    return false;
  }
  record.MinutesInterval = kRepetitionMinutes;
  if (FAILED(trigger->SetTrigger(&record))) {
    LogFailure(EventCode::TaskV1TriggerNotWritten);
    return false;
  }
  trigger.reset();
  const std::wstring command = TaskCommand(executablePath);
  if (FAILED(task.SetApplicationName(command.c_str()))) {
    LogFailure(EventCode::TaskV1ProgramNotSet);
    return false;
  }
  if (!SaveTask(task, EventCode::TaskV1NoPersistFile, EventCode::TaskV1NotSaved)) return false;
  LogCode(EventCode::TaskV1Updated);
  return true;
}

bool CreateNewTask(ComPtr<ITaskScheduler> scheduler, const std::wstring& executablePath,
                   const RandomDraw& draw) {
  ComPtr<ITask> task;
  if (FAILED(scheduler->NewWorkItem(kUpdateTaskName, CLSID_CTask, IID_ITask,
                                    task.put_unknown()))) {
    LogFailure(EventCode::TaskV1WorkItemNotCreated);
    return false;
  }
  scheduler.reset();

  // An empty account name and no password: the local system account.
  if (FAILED(task->SetAccountInformation(L"", nullptr))) {
    LogFailure(EventCode::TaskV1AccountNotSet);
    return false;
  }
  ComPtr<ITaskTrigger> trigger;
  WORD triggerIndex = 0;
  if (FAILED(task->CreateTrigger(&triggerIndex, trigger.put()))) {
    LogFailure(EventCode::TaskV1TriggerNotCreated);
    return false;
  }

  // The descriptive properties and the flags are not needed for the task to
  // run: a failure is reported and the task is still created.
  if (FAILED(task->SetCreator(kTaskCreator))) LogFailure(EventCode::TaskV1CreatorNotSet);
  const std::wstring description = LoadLocalizedText(IDS_TASK_DESCRIPTION);
  if (FAILED(task->SetComment(description.c_str()))) LogFailure(EventCode::TaskV1CommentNotSet);
  const std::wstring command = TaskCommand(executablePath);
  if (FAILED(task->SetApplicationName(command.c_str()))) {
    LogFailure(EventCode::TaskV1ApplicationNotSet);
  }
  if (FAILED(task->SetFlags(TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET))) {
    LogFailure(EventCode::TaskV1FlagsNotSet);
  }

  TASK_TRIGGER record = NewDailyTrigger(DrawStartMinute(draw));
  if (FAILED(trigger->SetTrigger(&record))) {
    LogFailure(EventCode::TaskV1NewTriggerNotSet);
    return false;
  }
  trigger.reset();

  if (!SaveTask(*task, EventCode::TaskV1NewNoPersistFile, EventCode::TaskV1NewNotSaved)) {
    return false;
  }
  LogCode(EventCode::TaskV1Created);
  return true;
}

bool RegisterTask(const std::wstring& executablePath, TaskSchedulerFactory& factory,
                  const RandomDraw& draw) {
  const TaskSchedulerApartment apartment(factory, COINIT_APARTMENTTHREADED);
  if (!apartment.entered()) {
    LogFailure(EventCode::TaskV1ComNotInitialized);
    return false;
  }
  ComPtr<ITaskScheduler> scheduler;
  if (FAILED(factory.CreateTaskScheduler(scheduler.put()))) {
    LogFailure(EventCode::TaskV1SchedulerNotCreated);
    return false;
  }
  ComPtr<ITask> task;
  const HRESULT activated = scheduler->Activate(kUpdateTaskName, IID_ITask, task.put_unknown());
  if (SUCCEEDED(activated)) {
    scheduler.reset();
    return UpdateExistingTask(*task, executablePath);
  }
  if (activated != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    LogFailure(EventCode::TaskV1NotActivated);
    return false;
  }
  return CreateNewTask(std::move(scheduler), executablePath, draw);
}

}  // namespace

bool RegisterTaskV1(const std::wstring& executablePath, TaskSchedulerFactory& factory,
                    const RandomDraw& draw) {
  try {
    return RegisterTask(executablePath, factory, draw);
  } catch (const std::bad_alloc&) {
    // No memory for a text; the interfaces and the apartment are already
    // released by the time this runs.
    return false;
  }
}

bool DeleteTaskV1(TaskSchedulerFactory& factory) {
  const TaskSchedulerApartment apartment(factory, COINIT_APARTMENTTHREADED);
  if (!apartment.entered()) {
    LogFailure(EventCode::DeleteTaskV1ComNotInitialized);
    return false;
  }
  ComPtr<ITaskScheduler> scheduler;
  if (FAILED(factory.CreateTaskScheduler(scheduler.put()))) {
    LogFailure(EventCode::DeleteTaskV1SchedulerNotCreated);
    return false;
  }
  // The outcome itself writes no event: the verbs delete whether or not a
  // task was ever created.
  return scheduler->Delete(kUpdateTaskName) == S_OK;
}

}  // namespace velto
