#pragma once

#include <string>

namespace velto {

inline constexpr wchar_t kServiceName[] = L"OrvelVeltoPlayerUpdateSvc";
inline constexpr wchar_t kServiceDisplayName[] = L"Orvel Velto Player Update Service";

// Registers, starts, stops and removes the update service. Built once per
// process by the entry from the executable's full path, which becomes the
// service's binary path.
class ServiceController {
 public:
  ServiceController(std::wstring executablePath, std::wstring serviceName,
                    std::wstring displayName);

  const std::wstring& executablePath() const { return executablePath_; }
  const std::wstring& serviceName() const { return serviceName_; }
  const std::wstring& displayName() const { return displayName_; }

 private:
  std::wstring executablePath_;
  std::wstring serviceName_;
  std::wstring displayName_;
};

}  // namespace velto
