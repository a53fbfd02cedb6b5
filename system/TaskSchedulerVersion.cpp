#include "system/TaskSchedulerVersion.h"

#include <windows.h>

namespace velto {

TaskSchedulerVersion TaskSchedulerVersionFor(unsigned long platformId,
                                             unsigned long majorVersion) {
  return platformId == VER_PLATFORM_WIN32_NT && majorVersion >= 6 ? TaskSchedulerVersion::V2
                                                                  : TaskSchedulerVersion::V1;
}

TaskSchedulerVersion SelectTaskSchedulerVersion() {
  // The classic 148-byte record, as the updater reads the system generation.
  // Should the call fail, the zeroed record reads as V1.
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  static_assert(sizeof(OSVERSIONINFOA) == 148);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  (void)::GetVersionExA(&info);
#pragma GCC diagnostic pop
  return TaskSchedulerVersionFor(info.dwPlatformId, info.dwMajorVersion);
}

}  // namespace velto
