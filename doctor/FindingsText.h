#pragma once

// What the doctor found, in words: the pieces its verdict and its report
// both write.

#include <string>

#include "doctor/Findings.h"

namespace velto::doctor {

// "REG_DWORD", ..., or "type N".
std::string RegistryTypeName(unsigned type);

// Why an edition counts as not installed, or "" when it counts as installed.
std::string NotInstalledBecause(const EditionFindings& edition, bool excludedByOs);

// The machine-wide WinHTTP proxy setting in words.
std::string MachineProxyText(const ProxyFindings& proxy);

// The current user's browser proxy settings in words, or "" when they name
// nothing.
std::string UserProxyText(const ProxyFindings& proxy);

// The name of a WinHTTP access type in the JSON report.
std::string ProxyAccessName(unsigned accessType);

}  // namespace velto::doctor
