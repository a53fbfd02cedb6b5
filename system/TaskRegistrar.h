#pragma once

#include <string>

#include "system/TaskSchedulerFactory.h"
#include "system/TaskSchedulerVersion.h"

namespace velto {

// Creates the update task, or brings an existing one up to the hourly
// schedule, through the Task Scheduler generation of the running system.
// The generation is chosen once, when the object is built; the object lives
// for one CreateOrUpdateTask call.
class TaskRegistrar {
 public:
  explicit TaskRegistrar(std::wstring executablePath,
                         TaskSchedulerFactory& factory = ProductionTaskSchedulerFactory());
  // With a given generation instead of the running system's.
  TaskRegistrar(std::wstring executablePath, TaskSchedulerVersion schedulerVersion,
                TaskSchedulerFactory& factory);

  // RegisterTaskV1 or RegisterTaskV2 with the executable's path.
  [[nodiscard]] bool CreateOrUpdateTask();

  const std::wstring& executablePath() const { return executablePath_; }
  TaskSchedulerVersion schedulerVersion() const { return schedulerVersion_; }

 private:
  std::wstring executablePath_;
  TaskSchedulerVersion schedulerVersion_;
  TaskSchedulerFactory& factory_;
};

// What the install and task verbs call: a TaskRegistrar for the executable's
// full path, one CreateOrUpdateTask. False without an event when there is no
// memory for the registrar.
[[nodiscard]] bool RegisterUpdateTask(const std::wstring& executablePath);

}  // namespace velto
