#pragma once

#include <windows.h>

#include <string>

namespace velto::release {

// A system error as clients log it (the signed decimal detail) with its
// name and meaning where the log reader knows them:
// "-2146762495 (0x800B0101 CERT_E_EXPIRED: a certificate has expired ...)".
std::string SystemErrorText(DWORD error);

}  // namespace velto::release
