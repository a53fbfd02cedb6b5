#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/WinHttpApi.h"

namespace velto::test {

// Forwards every call to WinHTTP, records the request it makes, and fails
// one chosen call with a chosen error.
class RecordingWinHttp : public WinHttpApi {
 public:
  enum class Call { None, Open, Connect, OpenRequest, Send, Receive, Query, Read };
  int opened = 0;  // how many sessions were asked for
  Call failing = Call::None;
  DWORD error = 0;
  int failuresLeft = 1;
  int callsBeforeFailure = 0;  // calls of the failing kind that still succeed

  std::wstring agent, host, verb, object;
  DWORD accessType = 0, requestFlags = 0, openFlags = 0;
  INTERNET_PORT port = 0;

  HINTERNET Open(LPCWSTR a, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) override {
    ++opened;
    agent = a;
    accessType = access;
    openFlags = flags;
    EXPECT_EQ(proxy, nullptr);
    EXPECT_EQ(bypass, nullptr);
    if (Fail(Call::Open)) return nullptr;
    return WinHttpApi::Open(a, access, proxy, bypass, flags);
  }
  DWORD receiveTimeout = 0;
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) override {
    if (option == WINHTTP_OPTION_RECEIVE_TIMEOUT && length == sizeof(DWORD)) {
      receiveTimeout = *static_cast<DWORD*>(buffer);
    }
    return WinHttpApi::SetOption(handle, option, buffer, length);
  }
  HINTERNET Connect(HINTERNET session, LPCWSTR server, INTERNET_PORT p) override {
    host = server;
    port = p;
    if (Fail(Call::Connect)) return nullptr;
    return WinHttpApi::Connect(session, server, p);
  }
  HINTERNET OpenRequest(HINTERNET connection, LPCWSTR v, LPCWSTR o, DWORD flags) override {
    verb = v;
    object = o;
    requestFlags = flags;
    if (Fail(Call::OpenRequest)) return nullptr;
    return WinHttpApi::OpenRequest(connection, v, o, flags);
  }
  BOOL SendRequest(HINTERNET request) override {
    return Fail(Call::Send) ? FALSE : WinHttpApi::SendRequest(request);
  }
  BOOL ReceiveResponse(HINTERNET request) override {
    return Fail(Call::Receive) ? FALSE : WinHttpApi::ReceiveResponse(request);
  }
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override {
    return Fail(Call::Query) ? FALSE : WinHttpApi::QueryDataAvailable(request, available);
  }
  // A failing read still takes its bytes off the connection: they are lost,
  // as when a read breaks down half-way.
  BOOL ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) override {
    const BOOL result = WinHttpApi::ReadData(request, buffer, toRead, read);
    return Fail(Call::Read) ? FALSE : result;
  }

 private:
  bool Fail(Call call) {
    if (call != failing || failuresLeft == 0) return false;
    if (callsBeforeFailure > 0) {
      --callsBeforeFailure;
      return false;
    }
    --failuresLeft;
    ::SetLastError(error);
    return true;
  }
};

}  // namespace velto::test
