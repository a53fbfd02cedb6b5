#pragma once

#include <string>

#include "base/OutwardNames.h"

namespace velto {

// The update service's registration with the local service control
// manager. Built once per process by the entry from the executable's full
// path, which becomes the service's binary path.
//
// Every operation opens its own connection, does one thing, closes what it
// opened and reports failures (and some successes) as events; none waits
// for the service to change state. All need administrator rights.
class ServiceController {
 public:
  ServiceController(std::wstring executablePath, std::wstring serviceName,
                    std::wstring displayName);

  // Creates the service: own process, demand start, LocalSystem, the
  // executable's path in quotes; then sets its description.
  bool Register() const;
  // Stores the localized description (string 120).
  bool SetDescription() const;
  // Asks for a start and returns as soon as the request is taken or refused.
  bool Start() const;
  // Asks a running service to stop. On failure the thread's last error is
  // that of the call that failed (ERROR_SERVICE_NOT_ACTIVE for a service
  // that is not running).
  bool Stop() const;
  // Marks the service for deletion; the manager removes it once no handle
  // to it remains.
  bool Remove() const;
  // Whether the service can be opened; only a manager that cannot be
  // opened is logged.
  bool IsRegistered() const;
  // Points an existing service at this executable (and its display name),
  // then sets the description.
  bool Reconfigure() const;

  const std::wstring& executablePath() const { return executablePath_; }
  const std::wstring& serviceName() const { return serviceName_; }
  const std::wstring& displayName() const { return displayName_; }

 private:
  // The binary path as registered: quoted, so that a path with blanks
  // names exactly this file.
  std::wstring QuotedPath() const { return L"\"" + executablePath_ + L"\""; }

  std::wstring executablePath_;
  std::wstring serviceName_;
  std::wstring displayName_;
};

}  // namespace velto
