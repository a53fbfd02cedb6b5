#include "system/ServiceController.h"

#include <utility>

namespace velto {

ServiceController::ServiceController(std::wstring executablePath, std::wstring serviceName,
                                     std::wstring displayName)
    : executablePath_(std::move(executablePath)),
      serviceName_(std::move(serviceName)),
      displayName_(std::move(displayName)) {}

}  // namespace velto
