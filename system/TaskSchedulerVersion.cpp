#include "system/TaskSchedulerVersion.h"

#include <windows.h>

#include "base/OsVersion.h"

namespace velto {

TaskSchedulerVersion TaskSchedulerVersionFor(unsigned long platformId,
                                             unsigned long majorVersion) {
  return platformId == VER_PLATFORM_WIN32_NT && majorVersion >= 6 ? TaskSchedulerVersion::V2
                                                                  : TaskSchedulerVersion::V1;
}

TaskSchedulerVersion SelectTaskSchedulerVersion() {
  // Should the call fail, the zeroed record reads as V1.
  const OSVERSIONINFOA info = ReadOsVersion();
  return TaskSchedulerVersionFor(info.dwPlatformId, info.dwMajorVersion);
}

}  // namespace velto
