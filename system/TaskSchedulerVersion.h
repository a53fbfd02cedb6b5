#pragma once

#include <cstdint>

namespace velto {

enum class TaskSchedulerVersion : std::int32_t {
  V1 = 1,  // Task Scheduler 1.0: Windows 2000, XP, Server 2003
  V2 = 2,  // Task Scheduler 2.0: Windows Vista and later
};

// V2 for the NT platform (2) with a major version of 6 or more, else V1.
TaskSchedulerVersion TaskSchedulerVersionFor(unsigned long platformId,
                                             unsigned long majorVersion);

// The generation of the running system, from GetVersionExA. The deletion
// verbs choose between DeleteTaskV1 and DeleteTaskV2 with it as well.
TaskSchedulerVersion SelectTaskSchedulerVersion();

}  // namespace velto
