#pragma once

#include <string>

#include "system/TaskSchedulerFactory.h"
#include "system/TaskSchedulerStartTime.h"

namespace velto {

// Creates the update task through Task Scheduler 2.0, or brings an existing
// one up to the hourly schedule by setting only the repetition interval of
// its first trigger and registering it again. True when the task exists
// afterwards with the current schedule. Each failing step writes its event
// (1258-1292); the outcome is 1626 (updated) or 1627 (created).
//
// Sets the process-wide COM security, which takes effect once per process:
// call at most one Task Scheduler 2.0 operation per process.
[[nodiscard]] bool RegisterTaskV2(const std::wstring& executablePath,
                                  TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory(),
                                  const RandomDraw& draw = SecureRandomDraw);

// Deletes the update task through Task Scheduler 2.0. True only when the
// scheduler reports it deleted; a missing task is false without an event.
// Sets the process-wide COM security as RegisterTaskV2 does.
[[nodiscard]] bool DeleteTaskV2(TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory());

}  // namespace velto
