#include "service/ServiceRuntime.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "service/ServiceStatus.h"
#include "system/ServiceController.h"
#include "update/UpdateCycle.h"

namespace velto {

Updater* CurrentUpdater = nullptr;

namespace {

ServiceStatusReporter g_status;
StatusObserver g_observer = nullptr;

// Signalled by a stop control. The update cycle does not look at it: a stop
// waits for the cycle to end, so that an installer is never left half
// downloaded or half written.
UniqueHandle g_stopEvent;

void WINAPI ControlHandler(DWORD control) {
  HandleServiceControl(control, g_status, g_stopEvent.get());
}

void RunService() {
  g_stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!g_stopEvent) {
    g_status.Report(SERVICE_STOPPED, 0);
    return;
  }
  g_status.Report(SERVICE_RUNNING, 0);
  if (CurrentUpdater != nullptr) {
    // The service thread is the system's: anything thrown out of the cycle
    // would end the process without a stopped report, which the manager
    // takes for a crash.
    try {
      RunUpdateCycle();
    } catch (...) {
    }
  } else {
    LogCode(EventCode::ServiceRunWithoutUpdater, ::GetLastError());
  }
  g_status.Report(SERVICE_STOPPED, 0);
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  const SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerW(kServiceName, ControlHandler);
  if (handle == nullptr) {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::ControlHandlerNotRegistered, lastError);
    return;
  }
  g_status.Attach(handle, g_observer);
  g_status.Report(SERVICE_START_PENDING, 3000);
  try {
    RunService();
  } catch (...) {
    g_status.Report(SERVICE_STOPPED, 0);
  }
}

}  // namespace

bool RunDispatcher(StatusObserver observer) {
  g_observer = observer;
  LogCode(EventCode::DispatcherStarting);
  // The table takes a writable name.
  wchar_t serviceName[sizeof(kServiceName) / sizeof(kServiceName[0])];
  std::copy(std::begin(kServiceName), std::end(kServiceName), serviceName);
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
