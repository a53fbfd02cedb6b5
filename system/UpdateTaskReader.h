#pragma once

#include "system/TaskSchedulerFactory.h"
#include "system/TaskSchedulerVersion.h"
#include "system/UpdateTaskReading.h"

namespace velto {

// Reads the update task through the given Task Scheduler generation. Only
// reads: nothing is created or changed. What a call cannot tell is said in
// `unreadable`, not guessed.
UpdateTaskReading ReadUpdateTask(TaskSchedulerVersion generation,
                                 TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory());

}  // namespace velto
