#pragma once

// Reading the machine for velto-doctor. Everything here only reads: no
// registry value, file, service or task is created or changed, and nothing
// is written to the service's log.

#include <string>

#include "doctor/Findings.h"
#include "system/TaskSchedulerFactory.h"
#include "system/TaskSchedulerVersion.h"

namespace velto::doctor {

// The machine's DNS host name.
MachineFindings GatherMachine();

// The machine-wide WinHTTP proxy setting and the current user's browser
// proxy settings.
ProxyFindings GatherProxy();

// The service's registration as the service control manager holds it.
ServiceFindings GatherService();

// The update task through the given Task Scheduler generation, as system/
// reads it.
TaskFindings GatherTask(TaskSchedulerVersion generation,
                        TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory());

// qms.cfg at the path the service computes.
SettingsFindings GatherSettings();

// The schedule values, as stored and as the service reads them.
ScheduleFindings GatherSchedule();

// The installed versions of both editions and the system generation.
VersionFindings GatherVersions();

// The last cycle's records of the log at `path`, or, when `path` is empty,
// of the service's log: Quorvani\Velto\VeltoInstall.log under the folder
// the service runs in (the system folder; under Wine sometimes the Windows
// folder), whichever was written last.
LogFindings GatherLastRun(const std::wstring& path);

}  // namespace velto::doctor
