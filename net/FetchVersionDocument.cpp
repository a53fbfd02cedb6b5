#include "net/FetchVersionDocument.h"

#include <new>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "net/ParseVersionDocument.h"

namespace velto {

namespace {

// Logs `code` with the thread's last error as it stands now.
void LogWithLastError(EventCode code) {
  const DWORD lastError = ::GetLastError();
  LogCode(code, lastError);
}

// Reads the body pass by pass until WinHTTP reports nothing more. A chunk
// is kept up to its first zero byte. A failed read does not end the loop;
// the next query decides. False, with 1208 logged, as soon as the body has
// more than kMaxVersionDocumentSize bytes: no more is read, and never more
// than one byte beyond the limit is asked for, so a server that never stops
// sending cannot make the body (or one chunk) grow without end.
bool ReadBody(WinHttpApi& http, HINTERNET request, std::string& body) {
  std::size_t total = 0;
  DWORD available = 0;
  do {
    available = 0;
    if (!http.QueryDataAvailable(request, &available)) LogWithLastError(EventCode::FetchQueryDataFailed);
    const std::size_t room = kMaxVersionDocumentSize - total + 1;
    const DWORD wanted = available < room ? available : static_cast<DWORD>(room);
    try {
      std::vector<char> chunk(static_cast<size_t>(wanted) + 1, '\0');
      DWORD read = 0;
      if (http.ReadData(request, chunk.data(), wanted, &read)) {
        total += read < wanted ? read : wanted;
        body.append(chunk.data());
      } else {
        LogWithLastError(EventCode::FetchReadFailed);
      }
    } catch (const std::bad_alloc&) {
      LogCode(EventCode::FetchNoMemory);
      available = 0;
    }
    if (total > kMaxVersionDocumentSize) {
      LogCode(EventCode::FetchDocumentTooLong, static_cast<DWORD>(kMaxVersionDocumentSize));
      return false;
    }
  } while (available > 0);
  return true;
}

bool Fetch(const std::wstring& host, std::unique_ptr<AnnouncedVersion>& activeX,
           std::unique_ptr<AnnouncedVersion>& plugin,
           std::unique_ptr<std::uint32_t>& checkFrequency, WinHttpApi& http) {
  std::string body;
  bool received = false;

  UniqueHinternet session(http.Open(kVersionUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  UniqueHinternet connection;
  if (session) {
    connection.reset(http.Connect(session.get(), host.c_str(), INTERNET_DEFAULT_HTTPS_PORT));
  } else {
    LogWithLastError(EventCode::FetchNoSession);
  }

  UniqueHinternet request;
  if (connection) {
    request.reset(http.OpenRequest(connection.get(), L"GET", kVersionDocumentPath,
                                   WINHTTP_FLAG_SECURE));
  } else {
    LogWithLastError(EventCode::FetchNoConnection);
  }

  if (request) {
    received = http.SendRequest(request.get()) != FALSE;
  } else {
    LogWithLastError(EventCode::FetchNoRequest);
  }

  if (received) {
    received = http.ReceiveResponse(request.get()) != FALSE;
  } else {
    LogWithLastError(EventCode::FetchNotSent);
  }

  if (received) {
    received = ReadBody(http, request.get(), body);
  } else {
    LogWithLastError(EventCode::FetchNoResponse);
  }

  request.reset();
  connection.reset();
  session.reset();

  if (!received) {
    LogCode(EventCode::FetchFailed);
    return false;
  }
  // The parser works in place on the body's own zero-terminated buffer.
  if (!ParseVersionDocument(body.data(), activeX, plugin, checkFrequency)) {
    LogCode(EventCode::FetchDocumentRejected);
    return false;
  }
  return true;
}

}  // namespace

bool FetchVersionDocument(const std::wstring& host, std::unique_ptr<AnnouncedVersion>& activeX,
                          std::unique_ptr<AnnouncedVersion>& plugin,
                          std::unique_ptr<std::uint32_t>& checkFrequency, WinHttpApi& http) {
  // The body's own allocations are caught where the body is read; memory
  // that runs out anywhere else (the body's first buffer) fails the fetch as a whole, with the slots left empty.
  try {
    return Fetch(host, activeX, plugin, checkFrequency, http);
  } catch (const std::bad_alloc&) {
    activeX.reset();
    plugin.reset();
    checkFrequency.reset();
    LogCode(EventCode::FetchFailed);
    return false;
  }
}

}  // namespace velto
