#include "system/ServiceController.h"

#include <windows.h>

#include <new>
#include <utility>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "system/LocalizedText.h"
#include "system/resource.h"

namespace velto {

namespace {

void LogWithLastError(EventCode code) {
  const DWORD lastError = ::GetLastError();
  LogCode(code, lastError);
}

// The events of one operation: manager not opened, service not opened,
// call refused, and the success event if it has one.
struct OperationEvents {
  EventCode noManager;
  EventCode noService;
  EventCode refused;
  const EventCode* accepted;
};

// The common shape of Start, Stop and Remove: open the manager and the
// service with full access, make one call, log, close.
template <typename Call>
bool OnService(const std::wstring& serviceName, const OperationEvents& events, Call call) {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    LogWithLastError(events.noManager);
    return false;
  }
  UniqueScHandle service(::OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  if (!service) {
    LogWithLastError(events.noService);
    return false;
  }
  if (!call(service.get())) {
    LogWithLastError(events.refused);
    return false;
  }
  if (events.accepted != nullptr) LogCode(*events.accepted);
  return true;
}

}  // namespace

ServiceController::ServiceController(std::wstring executablePath, std::wstring serviceName,
                                     std::wstring displayName)
    : executablePath_(std::move(executablePath)),
      serviceName_(std::move(serviceName)),
      displayName_(std::move(displayName)) {}

// The service operations have no event for memory that runs out; they fail
// before anything has been changed, and the verb goes on as after any other
// failure.
bool ServiceController::Register() const {
  std::wstring binaryPath;
  try {
    binaryPath = QuotedPath();
  } catch (const std::bad_alloc&) {
    return false;
  }
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    LogWithLastError(EventCode::RegisterNoManager);
    return false;
  }
  // No account and no password: the service runs as LocalSystem.
  UniqueScHandle service(::CreateServiceW(
      manager.get(), serviceName_.c_str(), displayName_.c_str(), SERVICE_START | SERVICE_STOP,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    LogWithLastError(EventCode::ServiceNotCreated);
    return false;
  }
  service.reset();
  manager.reset();
  LogCode(EventCode::ServiceCreated);
  return SetDescription();
}

bool ServiceController::SetDescription() const {
  std::wstring text;
  try {
    text = LoadLocalizedText(IDS_SERVICE_DESCRIPTION);
  } catch (const std::bad_alloc&) {
    return false;
  }
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    LogWithLastError(EventCode::DescriptionNoManager);
    return false;
  }
  UniqueScHandle service(
      ::OpenServiceW(manager.get(), serviceName_.c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) {
    LogWithLastError(EventCode::DescriptionNoService);
    return false;
  }
  SERVICE_DESCRIPTIONW description{text.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    LogWithLastError(EventCode::DescriptionNotStored);
    return false;
  }
  return true;
}

bool ServiceController::Start() const {
  static constexpr EventCode accepted = EventCode::ServiceStartAccepted;
  return OnService(serviceName_,
                   {EventCode::StartNoManager, EventCode::StartNoService, EventCode::StartRefused,
                    &accepted},
                   [](SC_HANDLE service) { return ::StartServiceA(service, 0, nullptr) != FALSE; });
}

bool ServiceController::Stop() const {
  static constexpr EventCode accepted = EventCode::ServiceStopAccepted;
  return OnService(serviceName_,
                   {EventCode::StopNoManager, EventCode::StopNoService, EventCode::StopRefused,
                    &accepted},
                   [](SC_HANDLE service) {
                     SERVICE_STATUS status;
                     return ::ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
                   });
}

bool ServiceController::Remove() const {
  static constexpr EventCode accepted = EventCode::ServiceMarkedForDeletion;
  return OnService(serviceName_,
                   {EventCode::RemoveNoManager, EventCode::RemoveNoService,
                    EventCode::RemoveRefused, &accepted},
                   [](SC_HANDLE service) { return ::DeleteService(service) != FALSE; });
}

bool ServiceController::IsRegistered() const {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    LogWithLastError(EventCode::QueryNoManager);
    return false;
  }
  UniqueScHandle service(::OpenServiceW(manager.get(), serviceName_.c_str(), SERVICE_ALL_ACCESS));
  return service.valid();
}

bool ServiceController::Reconfigure() const {
  std::wstring binaryPath;
  try {
    binaryPath = QuotedPath();
  } catch (const std::bad_alloc&) {
    return false;
  }
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    LogWithLastError(EventCode::ReconfigureNoManager);
    return false;
  }
  UniqueScHandle service(
      ::OpenServiceW(manager.get(), serviceName_.c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) {
    LogWithLastError(EventCode::ReconfigureNoService);
    return false;
  }
  if (!::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, binaryPath.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, displayName_.c_str())) {
    const DWORD lastError = ::GetLastError();
    service.reset();
    manager.reset();
    LogCode(EventCode::ReconfigureRefused, lastError);
    return false;
  }
  service.reset();
  manager.reset();
  return SetDescription();
}

}  // namespace velto
