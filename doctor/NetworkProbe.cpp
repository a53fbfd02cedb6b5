#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/DisplayText.h"
#include "doctor/Gather.h"

namespace velto::doctor {

namespace {

// A text WinHTTP allocated for the caller, copied and freed.
std::string TakeGlobal(LPWSTR text) {
  if (text == nullptr) return {};
  const std::string copy = NarrowText(text);
  ::GlobalFree(text);
  return copy;
}

}  // namespace

MachineFindings GatherMachine() {
  MachineFindings f;
  DWORD size = 0;
  // Asks for the size first; that call fails with ERROR_MORE_DATA.
  (void)::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  std::wstring name(size + 1, L'\0');
  DWORD length = static_cast<DWORD>(name.size());
  if (size == 0 || !::GetComputerNameExW(ComputerNameDnsHostname, &name[0], &length)) {
    const DWORD lastError = ::GetLastError();
    f.nameError = "GetComputerNameEx failed with " + std::to_string(lastError);
    return f;
  }
  name.resize(length);
  f.name = NarrowText(name);
  return f;
}

ProxyFindings GatherProxy() {
  ProxyFindings f;
  WINHTTP_PROXY_INFO machine{};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    f.read = true;
    f.accessType = machine.dwAccessType;
    f.proxy = TakeGlobal(machine.lpszProxy);
    f.bypass = TakeGlobal(machine.lpszProxyBypass);
  } else {
    const DWORD lastError = ::GetLastError();
    f.error = "WinHttpGetDefaultProxyConfiguration failed with " + std::to_string(lastError);
  }

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    f.userRead = true;
    f.userAutoDetect = user.fAutoDetect != FALSE;
    f.userAutoConfigUrl = TakeGlobal(user.lpszAutoConfigUrl);
    f.userProxy = TakeGlobal(user.lpszProxy);
    f.userBypass = TakeGlobal(user.lpszProxyBypass);
  } else {
    // A process without a user profile of its own (a service, SYSTEM) may
    // have no browser settings at all.
    const DWORD lastError = ::GetLastError();
    f.userError =
        "WinHttpGetIEProxyConfigForCurrentUser failed with " + std::to_string(lastError);
  }
  return f;
}

}  // namespace velto::doctor
