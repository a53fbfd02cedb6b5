#pragma once

#include <string>

#include "system/TaskSchedulerFactory.h"
#include "system/TaskSchedulerStartTime.h"

namespace velto {

// Creates the update task through Task Scheduler 1.0, or brings an existing
// one up to the hourly schedule by setting only the repetition interval of
// its first trigger. True when the task exists afterwards with the current
// schedule. Each failing step writes its event (1242-1257, 1421-1424); the
// outcome is 1624 (updated) or 1625 (created).
[[nodiscard]] bool RegisterTaskV1(const std::wstring& executablePath,
                                  TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory(),
                                  const RandomDraw& draw = SecureRandomDraw);

// Deletes the update task through Task Scheduler 1.0. True only when the
// scheduler reports it deleted; a missing task is false without an event.
[[nodiscard]] bool DeleteTaskV1(TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory());

}  // namespace velto
