#include "service/ServiceRuntime.h"

#include <windows.h>

#include <mutex>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "system/ServiceController.h"
#include "update/UpdateCycle.h"

namespace velto {

Updater* CurrentUpdater = nullptr;

namespace {

// The status record and its check-point counter are updated from two
// threads: the service thread (start, running, stopped) and the main thread
// (the control handler's stop-pending). One lock keeps each update and its
// SetServiceStatus call together, so no report carries half of another.
std::mutex g_statusLock;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
DWORD g_checkPoint = 1;
StatusObserver g_observer = nullptr;

// Signalled by a stop control. The update cycle does not look at it: a stop
// waits for the cycle to end, so that an installer is never left half
// downloaded or half written.
UniqueHandle g_stopEvent;

void ReportStatus(DWORD state, DWORD waitHint) {
  std::lock_guard<std::mutex> lock(g_statusLock);
  g_status.dwCurrentState = state;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwWaitHint = waitHint;
  if (state == SERVICE_START_PENDING) {
    g_status.dwControlsAccepted = 0;
    g_status.dwCheckPoint = g_checkPoint++;
  } else {
    g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    g_status.dwCheckPoint =
        (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
  }
  ::SetServiceStatus(g_statusHandle, &g_status);
  if (g_observer != nullptr) g_observer(g_status);
}

DWORD CurrentState() {
  std::lock_guard<std::mutex> lock(g_statusLock);
  return g_status.dwCurrentState;
}

void WINAPI ControlHandler(DWORD control) {
  LogCode(EventCode::ServiceControlReceived, control);
  if (control != SERVICE_CONTROL_STOP) return;
  ReportStatus(SERVICE_STOP_PENDING, 0);
  LogCode(EventCode::ServiceStopRequested);
  ::SetEvent(g_stopEvent.get());
  ReportStatus(CurrentState(), 0);
}

void RunService() {
  g_stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!g_stopEvent) {
    ReportStatus(SERVICE_STOPPED, 0);
    return;
  }
  ReportStatus(SERVICE_RUNNING, 0);
  if (CurrentUpdater != nullptr) {
    RunUpdateCycle();
  } else {
    LogCode(EventCode::ServiceRunWithoutUpdater, ::GetLastError());
  }
  ReportStatus(SERVICE_STOPPED, 0);
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  g_statusHandle = ::RegisterServiceCtrlHandlerW(kServiceName, ControlHandler);
  if (g_statusHandle == nullptr) {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::ControlHandlerNotRegistered, lastError);
    return;
  }
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwServiceSpecificExitCode = 0;
  ReportStatus(SERVICE_START_PENDING, 3000);
  RunService();
}

}  // namespace

bool RunDispatcher(StatusObserver observer) {
  g_observer = observer;
  LogCode(EventCode::DispatcherStarting);
  wchar_t serviceName[] = L"OrvelVeltoPlayerUpdateSvc";
  static_assert(sizeof(serviceName) == sizeof(kServiceName));
  const SERVICE_TABLE_ENTRYW table[] = {
      {serviceName, ServiceMain},
      {nullptr, nullptr},
  };
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::DispatcherNotAttached, lastError);
    return false;
  }
  LogCode(EventCode::DispatcherReturned);
  return true;
}

}  // namespace velto
