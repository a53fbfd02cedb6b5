#pragma once

#include <windows.h>
#include <mstask.h>
#include <taskschd.h>

namespace velto {

// Everything the task operations ask of COM outside the schedulers' own
// interfaces: the apartment of the calling thread, the process-wide
// security, and the two scheduler classes they start from.
//
// Production code passes ProductionTaskSchedulerFactory(), which makes the
// real calls. Tests pass fakes, for two reasons: Wine lacks parts of Task
// Scheduler 2.0, and no real call here fails on demand. The security call in
// particular takes effect once per process; a test process that runs many
// operations could not make it for real more than once.
class TaskSchedulerFactory {
 public:
  virtual ~TaskSchedulerFactory() = default;

  // CoInitialize for COINIT_APARTMENTTHREADED, otherwise CoInitializeEx with
  // the given model. Every success (S_FALSE too) must be paired with one
  // UninitializeApartment on the same thread.
  virtual HRESULT InitializeApartment(DWORD concurrencyModel) = 0;
  virtual void UninitializeApartment() = 0;

  // CoInitializeSecurity for the process: no security descriptor,
  // authentication services chosen by COM, packet privacy, impersonation,
  // no capabilities.
  virtual HRESULT InitializeSecurity() = 0;

  // The Task Scheduler 1.0 class CTaskScheduler, in process.
  virtual HRESULT CreateTaskScheduler(ITaskScheduler** scheduler) = 0;
  // The Task Scheduler 2.0 class TaskScheduler, in process.
  virtual HRESULT CreateTaskService(ITaskService** service) = 0;
};

TaskSchedulerFactory& ProductionTaskSchedulerFactory();

}  // namespace velto
