#pragma once

#include <windows.h>

#include "base/Lock.h"

namespace velto {

// Sees each status record just before it goes to the service control
// manager, in order. Before, not after: once stopped has been reported the
// manager may end the process at any moment.
using StatusObserver = void (*)(const SERVICE_STATUS& status);

// The status record of this service process and its reports to the service
// control manager. Reports come from two threads, the service thread (start,
// running, stopped) and the control handler on the main thread
// (stop-pending), so each report, from reading the record to
// SetServiceStatus, is one step under one lock. Once stopped has been
// reported nothing more is: the manager takes a later stop-pending for a
// service that died while stopping.
//
// None of it can throw or fail for want of memory: the lock is a critical
// section, so the final stopped report is always made.
class ServiceStatusReporter {
 public:
  // Starts the record of a service of its own process. `handle` is the one
  // RegisterServiceCtrlHandlerW returned; without one (tests) the records
  // go to the observer only. `observer` may be null.
  void Attach(SERVICE_STATUS_HANDLE handle, StatusObserver observer) noexcept;

  // Reports `state`; the result of SetServiceStatus is not looked at.
  void Report(DWORD state, DWORD waitHint) noexcept;

  // Reports the state last reported once more, with the next check point
  // where it is pending.
  void ReportAgain(DWORD waitHint) noexcept;

 private:
  void ReportLocked(DWORD state, DWORD waitHint) noexcept;

  Lock lock_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  StatusObserver observer_ = nullptr;
  SERVICE_STATUS status_{};
  DWORD checkPoint_ = 1;
  bool stopped_ = false;
};

// The control handler's work: records the control and, for a stop, reports
// stop-pending, signals `stopEvent` and reports the state once more. It
// never throws.
void HandleServiceControl(DWORD control, ServiceStatusReporter& status, HANDLE stopEvent) noexcept;

}  // namespace velto
