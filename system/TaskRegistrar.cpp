#include "system/TaskRegistrar.h"

#include <memory>
#include <new>
#include <utility>

#include "system/TaskSchedulerV1.h"
#include "system/TaskSchedulerV2.h"

namespace velto {

TaskRegistrar::TaskRegistrar(std::wstring executablePath, TaskSchedulerFactory& factory)
    : TaskRegistrar(std::move(executablePath), SelectTaskSchedulerVersion(), factory) {}

TaskRegistrar::TaskRegistrar(std::wstring executablePath, TaskSchedulerVersion schedulerVersion,
                             TaskSchedulerFactory& factory)
    : executablePath_(std::move(executablePath)),
      schedulerVersion_(schedulerVersion),
      factory_(factory) {}

bool TaskRegistrar::CreateOrUpdateTask() {
  if (schedulerVersion_ == TaskSchedulerVersion::V1) return RegisterTaskV1(executablePath_, factory_);
  return RegisterTaskV2(executablePath_, factory_);
}

bool RegisterUpdateTask(const std::wstring& executablePath) {
  std::unique_ptr<TaskRegistrar> registrar;
  try {
    registrar = std::make_unique<TaskRegistrar>(executablePath);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return registrar->CreateOrUpdateTask();
}

}  // namespace velto
