#include "system/TaskSchedulerV2.h"

#include <windows.h>
#include <taskschd.h>

#include <new>

#include "base/ComPtr.h"
#include "log/EventLog.h"
#include "system/LocalizedText.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerText.h"
#include "system/resource.h"

namespace velto {
namespace {

// Writes `code` with the last error of the call that has just failed. Called
// first thing after that call, before any interface is released.
void LogFailure(EventCode code) {
  const DWORD lastError = ::GetLastError();
  LogCode(code, lastError);
}

// The task service connected to the local computer as the current user, and
// its root folder: the first steps of every operation here.
struct Scheduler {
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> rootFolder;
};

struct StartEvents {
  EventCode securityNotInitialized;
  EventCode serviceNotCreated;
  EventCode notConnected;
  EventCode noRootFolder;
};

bool OpenRootFolder(TaskSchedulerFactory& factory, const StartEvents& events,
                    Scheduler& scheduler) {
  if (FAILED(factory.InitializeSecurity())) {
    LogFailure(events.securityNotInitialized);
    return false;
  }
  if (FAILED(factory.CreateTaskService(scheduler.service.put()))) {
    LogFailure(events.serviceNotCreated);
    return false;
  }
  // Empty variants: the local computer and the current user.
  const VARIANT none = EmptyVariant();
  if (FAILED(scheduler.service->Connect(none, none, none, none))) {
    LogFailure(events.notConnected);
    return false;
  }
  const UniqueBstr root = MakeBstr(kTaskRootFolder);
  if (FAILED(scheduler.service->GetFolder(root.get(), scheduler.rootFolder.put()))) {
    LogFailure(events.noRootFolder);
    return false;
  }
  return true;
}

// Registers `definition` as the update task, replacing the one there is: as
// the local system account, with an empty security descriptor. The principal
// of the task follows from the user and logon type given here.
HRESULT RegisterDefinition(ITaskFolder& folder, ITaskDefinition& definition) {
  const UniqueBstr name = MakeBstr(kUpdateTaskName);
  const UniqueBstr user = MakeBstr(kTaskUser);
  const UniqueBstr securityDescriptor = MakeBstr(L"");
  ComPtr<IRegisteredTask> registered;
  return folder.RegisterTaskDefinition(name.get(), &definition, TASK_CREATE_OR_UPDATE,
                                       BorrowedStringVariant(user), EmptyVariant(),
                                       TASK_LOGON_INTERACTIVE_TOKEN,
                                       BorrowedStringVariant(securityDescriptor),
                                       registered.put());
}

// Gives the definition its one action: this executable, without arguments.
// With `replace`, whatever actions the definition held are dropped first, so
// that an existing task runs this build and no file a release before it (or
// anyone else) named. Both cases report with the same events.
bool SetProgram(ITaskDefinition& definition, const std::wstring& executablePath, bool replace) {
  ComPtr<IActionCollection> actions;
  if (FAILED(definition.get_Actions(actions.put()))) {
    LogFailure(EventCode::TaskV2NoActions);
    return false;
  }
  if (replace && FAILED(actions->Clear())) {
    LogFailure(EventCode::TaskV2ActionNotCreated);
    return false;
  }
  ComPtr<IAction> action;
  if (FAILED(actions->Create(TASK_ACTION_EXEC, action.put()))) {
    LogFailure(EventCode::TaskV2ActionNotCreated);
    return false;
  }
  ComPtr<IExecAction> exec;
  if (FAILED(action.As(IID_IExecAction, exec))) {
    LogFailure(EventCode::TaskV2NoExecAction);
    return false;
  }
  if (FAILED(exec->put_Path(MakeBstr(TaskCommand(executablePath)).get()))) {
    LogFailure(EventCode::TaskV2PathNotSet);
    return false;
  }
  return true;
}

// An existing task keeps everything a release before this one gave it but
// the repetition interval of its first trigger and its program, which
// becomes this executable.
bool UpdateExistingTask(ITaskFolder& folder, IRegisteredTask& registered,
                        const std::wstring& executablePath) {
  ComPtr<ITaskDefinition> definition;
  if (FAILED(registered.get_Definition(definition.put()))) {
    LogFailure(EventCode::TaskV2NoDefinition);
    return false;
  }
  ComPtr<ITriggerCollection> triggers;
  if (FAILED(definition->get_Triggers(triggers.put()))) {
    LogFailure(EventCode::TaskV2NoTriggers);
    return false;
  }
  LONG count = 0;
  if (FAILED(triggers->get_Count(&count))) {
    LogFailure(EventCode::TaskV2TriggerCountFailed);
    return false;
  }
  if (count < 1) {
    // A task without a trigger is left as it is, not repaired.
    LogFailure(EventCode::TaskV2NoTrigger);
    return false;
  }
  ComPtr<ITrigger> trigger;
  // The collection counts from 1.
  if (FAILED(triggers->get_Item(1, trigger.put()))) {
    LogFailure(EventCode::TaskV2TriggerNotOpened);
    return false;
  }
  ComPtr<IRepetitionPattern> repetition;
  if (FAILED(trigger->get_Repetition(repetition.put()))) {
    LogFailure(EventCode::TaskV2NoRepetition);
    return false;
  }
  if (FAILED(repetition->put_Interval(MakeBstr(kRepetitionInterval).get()))) {
    LogFailure(EventCode::TaskV2IntervalNotSet);
    return false;
  }
  if (!SetProgram(*definition, executablePath, /*replace=*/true)) return false;
  if (FAILED(RegisterDefinition(folder, *definition))) {
    LogFailure(EventCode::TaskV2NotReregistered);
    return false;
  }
  LogCode(EventCode::TaskV2Updated);
  return true;
}

bool CreateNewTask(ITaskService& service, ITaskFolder& folder,
                   const std::wstring& executablePath, const RandomDraw& draw) {
  ComPtr<ITaskDefinition> definition;
  if (FAILED(service.NewTask(0, definition.put()))) {
    LogFailure(EventCode::TaskV2DefinitionNotCreated);
    return false;
  }

  ComPtr<ITaskSettings> settings;
  if (FAILED(definition->get_Settings(settings.put()))) {
    LogFailure(EventCode::TaskV2NoSettings);
    return false;
  }
  // These settings tune when the task may run; a failure is reported and the
  // creation goes on. Every other setting keeps the scheduler's default.
  if (FAILED(settings->put_Compatibility(TASK_COMPATIBILITY_V1))) {
    LogFailure(EventCode::TaskV2CompatibilityNotSet);
  }
  if (FAILED(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE))) {
    LogFailure(EventCode::TaskV2BatteriesNotSet);
  }
  if (FAILED(settings->put_RunOnlyIfNetworkAvailable(VARIANT_TRUE))) {
    LogFailure(EventCode::TaskV2NetworkNotSet);
  }

  ComPtr<IRegistrationInfo> registrationInfo;
  if (FAILED(definition->get_RegistrationInfo(registrationInfo.put()))) {
    LogFailure(EventCode::TaskV2NoRegistrationInfo);
    return false;
  }
  if (FAILED(registrationInfo->put_Author(MakeBstr(kTaskCreator).get()))) {
    LogFailure(EventCode::TaskV2AuthorNotSet);
    return false;
  }
  const UniqueBstr description = MakeBstr(LoadLocalizedText(IDS_TASK_DESCRIPTION));
  if (FAILED(registrationInfo->put_Description(description.get()))) {
    LogFailure(EventCode::TaskV2DescriptionNotSet);
    return false;
  }

  ComPtr<ITriggerCollection> triggers;
  if (FAILED(definition->get_Triggers(triggers.put()))) {
    LogFailure(EventCode::TaskV2NewNoTriggers);
    return false;
  }
  ComPtr<ITrigger> trigger;
  if (FAILED(triggers->Create(TASK_TRIGGER_DAILY, trigger.put()))) {
    LogFailure(EventCode::TaskV2TriggerNotCreated);
    return false;
  }
  ComPtr<IDailyTrigger> daily;
  if (FAILED(trigger.As(IID_IDailyTrigger, daily))) {
    LogFailure(EventCode::TaskV2NoDailyTrigger);
    return false;
  }
  // Neither the id nor the start boundary ends the creation when it cannot
  // be set: the registration at the end still decides whether the scheduler
  // takes the definition as it stands.
  if (FAILED(daily->put_Id(MakeBstr(kUpdateTriggerId).get()))) {
    LogFailure(EventCode::TaskV2TriggerIdNotSet);
  }
  if (FAILED(daily->put_StartBoundary(MakeBstr(MakeStartBoundary(draw)).get()))) {
    LogFailure(EventCode::TaskV2StartBoundaryNotSet);
  }
  if (FAILED(daily->put_DaysInterval(1))) {
    LogFailure(EventCode::TaskV2DaysIntervalNotSet);
    return false;
  }
  ComPtr<IRepetitionPattern> repetition;
  if (FAILED(daily->get_Repetition(repetition.put()))) {
    LogFailure(EventCode::TaskV2NewNoRepetition);
    return false;
  }
  if (FAILED(repetition->put_Duration(MakeBstr(kRepetitionDuration).get()))) {
    LogFailure(EventCode::TaskV2DurationNotSet);
    return false;
  }
  if (FAILED(repetition->put_Interval(MakeBstr(kRepetitionInterval).get()))) {
    LogFailure(EventCode::TaskV2NewIntervalNotSet);
    return false;
  }

  if (!SetProgram(*definition, executablePath, /*replace=*/false)) return false;

  if (FAILED(RegisterDefinition(folder, *definition))) {
    LogFailure(EventCode::TaskV2NotRegistered);
    return false;
  }
  LogCode(EventCode::TaskV2Created);
  return true;
}

bool RegisterTask(const std::wstring& executablePath, TaskSchedulerFactory& factory,
                  const RandomDraw& draw) {
  const TaskSchedulerApartment apartment(factory, COINIT_MULTITHREADED);
  if (!apartment.entered()) {
    LogFailure(EventCode::TaskV2ComNotInitialized);
    return false;
  }
  Scheduler scheduler;
  if (!OpenRootFolder(factory,
                      {EventCode::TaskV2SecurityNotInitialized, EventCode::TaskV2ServiceNotCreated,
                       EventCode::TaskV2NotConnected, EventCode::TaskV2NoRootFolder},
                      scheduler)) {
    return false;
  }
  // The result code is not judged: whatever keeps the task from being
  // obtained, creating it with TASK_CREATE_OR_UPDATE is the way on.
  ComPtr<IRegisteredTask> registered;
  (void)scheduler.rootFolder->GetTask(MakeBstr(kUpdateTaskName).get(), registered.put());
  if (registered) return UpdateExistingTask(*scheduler.rootFolder, *registered, executablePath);
  return CreateNewTask(*scheduler.service, *scheduler.rootFolder, executablePath, draw);
}

bool DeleteTask(TaskSchedulerFactory& factory) {
  const TaskSchedulerApartment apartment(factory, COINIT_MULTITHREADED);
  if (!apartment.entered()) {
    LogFailure(EventCode::DeleteTaskV2ComNotInitialized);
    return false;
  }
  Scheduler scheduler;
  if (!OpenRootFolder(factory,
                      {EventCode::DeleteTaskV2SecurityNotInitialized,
                       EventCode::DeleteTaskV2ServiceNotCreated, EventCode::DeleteTaskV2NotConnected,
                       EventCode::DeleteTaskV2NoRootFolder},
                      scheduler)) {
    return false;
  }
  // The outcome itself writes no event: the verbs delete whether or not a
  // task was ever created.
  return scheduler.rootFolder->DeleteTask(MakeBstr(kUpdateTaskName).get(), 0) == S_OK;
}

}  // namespace

bool RegisterTaskV2(const std::wstring& executablePath, TaskSchedulerFactory& factory,
                    const RandomDraw& draw) {
  try {
    return RegisterTask(executablePath, factory, draw);
  } catch (const std::bad_alloc&) {
    // No memory for an automation string; the interfaces and the apartment
    // are already released by the time this runs.
    return false;
  }
}

bool DeleteTaskV2(TaskSchedulerFactory& factory) {
  try {
    return DeleteTask(factory);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velto
