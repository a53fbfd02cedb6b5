#include "system/InstallCommands.h"

#include <windows.h>

#include "settings/CheckPace.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"
#include "system/TaskRegistrar.h"
#include "system/TaskSchedulerV1.h"
#include "system/TaskSchedulerV2.h"
#include "system/TaskSchedulerVersion.h"

namespace velto {

bool InstallCommand(const ServiceController& controller) {
  bool serviceDone = false;
  if (controller.IsRegistered()) {
    // Between its hourly runs the service is stopped and refuses the stop;
    // it is pointed at this executable all the same, or a new build in
    // another folder would leave the LocalSystem service running the old
    // file. Any other refusal leaves the configuration alone.
    bool stopped = controller.Stop();
    if (!stopped) stopped = ::GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
    serviceDone = stopped && controller.Reconfigure();
  } else {
    serviceDone = controller.Register();
  }
  const bool taskDone = CreateDefaultTaskCommand(controller);
  return serviceDone && taskDone;
}

bool CreateDefaultTaskCommand(const ServiceController& controller) {
  // A LastUpdateCheck of 0 makes the first run after this one check at once.
  const ScheduleState schedule;
  if (schedule.WriteUpdateAttempts(kResetUpdateAttempts) && schedule.WriteLastUpdateCheck(true)) {
    (void)schedule.WriteCheckFrequency();
  }
  return RegisterUpdateTask(controller.executablePath());
}

void DeleteTaskCommand() {
  const ScheduleState schedule;
  if (schedule.DeleteUpdateAttempts() && schedule.DeleteLastUpdateCheck()) {
    (void)schedule.DeleteCheckFrequency();
  }
  if (SelectTaskSchedulerVersion() == TaskSchedulerVersion::V2) {
    (void)DeleteTaskV2();
  } else {
    (void)DeleteTaskV1();
  }
}

}  // namespace velto
