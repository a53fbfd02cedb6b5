#include "service/ServiceStatus.h"

#include "log/EventLog.h"

namespace velto {

void ServiceStatusReporter::Attach(SERVICE_STATUS_HANDLE handle, StatusObserver observer) noexcept {
  const LockHolder held(lock_);
  handle_ = handle;
  observer_ = observer;
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwServiceSpecificExitCode = 0;
}

void ServiceStatusReporter::Report(DWORD state, DWORD waitHint) noexcept {
  const LockHolder held(lock_);
  ReportLocked(state, waitHint);
}

void ServiceStatusReporter::ReportAgain(DWORD waitHint) noexcept {
  const LockHolder held(lock_);
  ReportLocked(status_.dwCurrentState, waitHint);
}

void ServiceStatusReporter::ReportLocked(DWORD state, DWORD waitHint) noexcept {
  if (stopped_) return;
  stopped_ = state == SERVICE_STOPPED;
  status_.dwCurrentState = state;
  status_.dwWin32ExitCode = NO_ERROR;
  status_.dwWaitHint = waitHint;
  if (state == SERVICE_START_PENDING) {
    status_.dwControlsAccepted = 0;
    status_.dwCheckPoint = checkPoint_++;
  } else {
    status_.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    status_.dwCheckPoint =
        (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint_++;
  }
  if (observer_ != nullptr) observer_(status_);
  if (handle_ != nullptr) (void)::SetServiceStatus(handle_, &status_);
}

void HandleServiceControl(DWORD control, ServiceStatusReporter& status, HANDLE stopEvent) noexcept {
  // The handler runs inside the dispatcher: nothing may leave it. Whatever
  // fails here, the service still reports stopped when its cycle ends.
  try {
    LogCode(EventCode::ServiceControlReceived, control);
    if (control != SERVICE_CONTROL_STOP) return;
    status.Report(SERVICE_STOP_PENDING, 0);
    LogCode(EventCode::ServiceStopRequested);
    (void)::SetEvent(stopEvent);
    status.ReportAgain(0);
  } catch (...) {
  }
}

}  // namespace velto
