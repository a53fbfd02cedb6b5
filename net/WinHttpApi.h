#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/UniqueResource.h"

namespace velto {

namespace traits {
struct Internet {
  using Value = HINTERNET;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::WinHttpCloseHandle(v); }
};
}  // namespace traits

using UniqueHinternet = UniqueResource<traits::Internet>;

// The WinHTTP calls of the version fetch and the package download. The
// product always uses RealWinHttp(), which forwards each call unchanged;
// tests derive from it to make one call fail on demand, since a real
// server cannot be made to fail WinHttpReadData or WinHttpQueryDataAvailable
// at will. Each call keeps the WinHTTP contract, last error included.
class WinHttpApi {
 public:
  virtual ~WinHttpApi() = default;

  virtual HINTERNET Open(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass,
                         DWORD flags) {
    return ::WinHttpOpen(agent, accessType, proxy, bypass, flags);
  }
  virtual HINTERNET Connect(HINTERNET session, LPCWSTR server, INTERNET_PORT port) {
    return ::WinHttpConnect(session, server, port, 0);
  }
  virtual HINTERNET OpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object,
                                DWORD flags) {
    return ::WinHttpOpenRequest(connection, verb, object, nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  }
  virtual BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
    return ::WinHttpSetOption(handle, option, buffer, length);
  }
  virtual BOOL SendRequest(HINTERNET request) {
    return ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  }
  virtual BOOL ReceiveResponse(HINTERNET request) {
    return ::WinHttpReceiveResponse(request, nullptr);
  }
  virtual BOOL QueryDataAvailable(HINTERNET request, DWORD* available) {
    return ::WinHttpQueryDataAvailable(request, available);
  }
  virtual BOOL ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) {
    return ::WinHttpReadData(request, buffer, toRead, read);
  }
};

WinHttpApi& RealWinHttp();

}  // namespace velto
