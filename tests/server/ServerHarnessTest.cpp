// Shows that the update server stand-in looks to WinHTTP under Wine as the
// network tests need it to: the published bytes over both transports, each
// fault switch, and a refused certificate. The exact bytes on the wire are
// checked by update_server_test.py.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"

namespace velto {
namespace {

using test::TestServer;

struct InternetHandleTraits {
  using Value = HINTERNET;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::WinHttpCloseHandle(v); }
};
using UniqueInternet = UniqueResource<InternetHandleTraits>;

constexpr wchar_t kDocumentPath[] = L"pub/veltoplayer/update/current/sau/11/xml/version.xml";
constexpr wchar_t kPackagePath[] =
    L"pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z";

// A zero byte inside, as a package may well have.
const std::string kBody("<version>11.2.202</version>\0tail after a zero byte", 50);

struct Response {
  const char* failedCall = nullptr;  // the first WinHTTP call that failed
  DWORD error = 0;                   // and its error code
  DWORD status = 0;
  std::wstring transferEncoding;
  std::string body;
};

std::wstring HeaderText(HINTERNET request, DWORD header) {
  wchar_t buffer[256];
  DWORD size = sizeof(buffer);
  if (!::WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return L"";
  }
  return std::wstring(buffer, size / sizeof(wchar_t));
}

// GET of `path` on the test server, as the product asks for it: synchronous
// WinHTTP with the default proxy configuration.
Response Get(const std::wstring& path, bool secure, DWORD receiveTimeoutMs = 0) {
  Response response;
  auto fail = [&response](const char* call) {
    response.error = ::GetLastError();
    response.failedCall = call;
    return response;
  };
  UniqueInternet session(::WinHttpOpen(L"server harness test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("WinHttpOpen");
  if (receiveTimeoutMs != 0 &&
      !::WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveTimeoutMs,
                          sizeof(receiveTimeoutMs))) {
    return fail("WinHttpSetOption");
  }
  const INTERNET_PORT port = secure ? TestServer::kHttpsPort : TestServer::kHttpPort;
  UniqueInternet connection(::WinHttpConnect(session.get(), TestServer::kHost, port, 0));
  if (!connection) return fail("WinHttpConnect");
  const std::wstring object = L"/" + path;
  UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail("WinHttpOpenRequest");
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail("WinHttpSendRequest");
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail("WinHttpReceiveResponse");

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return fail("WinHttpQueryHeaders");
  }
  response.status = status;
  response.transferEncoding = HeaderText(request.get(), WINHTTP_QUERY_TRANSFER_ENCODING);

  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
      return fail("WinHttpQueryDataAvailable");
    }
    if (available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk.data(), available, &read)) {
      return fail("WinHttpReadData");
    }
    response.body.append(chunk, 0, read);
  }
  return response;
}

std::string Describe(const Response& r) {
  return r.failedCall ? std::string(r.failedCall) + " failed with " + std::to_string(r.error)
                      : "status " + std::to_string(r.status);
}

class ServerHarnessTest : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(ServerHarnessTest, ServesPublishedFilesOverHttpsAndHttp) {
  server_.Publish(kDocumentPath, kBody);
  server_.Publish(kPackagePath, std::string(100000, 'p'));

  const Response document = Get(kDocumentPath, /*secure=*/true);
  ASSERT_EQ(document.failedCall, nullptr) << Describe(document);
  EXPECT_EQ(document.status, 200u);
  EXPECT_EQ(document.body, kBody);

  const Response package = Get(kPackagePath, /*secure=*/false);
  ASSERT_EQ(package.failedCall, nullptr) << Describe(package);
  EXPECT_EQ(package.status, 200u);
  EXPECT_EQ(package.body, std::string(100000, 'p'));
}

TEST_F(ServerHarnessTest, AnswersWhatIsNotAPublishedFileWith404AndAnHtmlPage) {
  server_.Publish(kDocumentPath, kBody);
  server_.SetFault(kDocumentPath, R"({"status": 200})");  // a switch file to ask for
  const wchar_t* const notServed[] = {
      L"pub/veltoplayer/update/current/sau/11/xml/missing.xml",
      L"pub/veltoplayer/update/current/sau/11/xml",  // folders are not listed
      L"pub/veltoplayer/update/current/sau/11/xml/version.xml.fault.json",
  };
  for (const wchar_t* path : notServed) {
    SCOPED_TRACE(test::Utf8(path));
    const Response r = Get(path, /*secure=*/true);
    ASSERT_EQ(r.failedCall, nullptr) << Describe(r);
    EXPECT_EQ(r.status, 404u);
    EXPECT_NE(r.body.find("<html>"), std::string::npos) << r.body;
  }
}

TEST_F(ServerHarnessTest, FaultSwitchesShapeTheResponseOnBothTransports) {
  const struct {
    const char* fault;
    DWORD status;
    std::string body;
    bool chunked;
  } cases[] = {
      {R"({"status": 404})", 404, kBody, false},
      {R"({"status": 503, "empty": true})", 503, "", false},
      {R"({"chunked": true, "chunk_size": 7})", 200, kBody, true},
      {R"({"empty": true})", 200, "", false},
      // WinHTTP under Wine takes a connection closed mid-body for the end.
      {R"({"close_after": 30})", 200, kBody.substr(0, 30), false},
      {R"({"chunked": true, "chunk_size": 7, "close_after": 30})", 200, kBody.substr(0, 30), true},
      {R"({"delay_after": 10, "delay_seconds": 0.2})", 200, kBody, false},
  };
  server_.Publish(kDocumentPath, kBody);
  for (const bool secure : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(secure ? "https " : "http ") + c.fault);
      server_.SetFault(kDocumentPath, c.fault);
      const Response r = Get(kDocumentPath, secure);
      ASSERT_EQ(r.failedCall, nullptr) << Describe(r);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.transferEncoding, c.chunked ? L"chunked" : L"");
    }
  }
  // Switched off, the next request gets the file as it is.
  server_.ClearFault(kDocumentPath);
  const Response plain = Get(kDocumentPath, /*secure=*/true);
  EXPECT_EQ(Describe(plain), "status 200");
  EXPECT_EQ(plain.body, kBody);
}

TEST_F(ServerHarnessTest, AStalledBodyRunsIntoTheReceiveTimeout) {
  server_.Publish(kPackagePath, kBody);
  server_.SetFault(kPackagePath, R"({"delay_after": 10, "delay_seconds": 5})");
  const DWORD started = ::GetTickCount();
  const Response r = Get(kPackagePath, /*secure=*/false, /*receiveTimeoutMs=*/1000);
  const DWORD elapsed = ::GetTickCount() - started;
  EXPECT_STREQ(r.failedCall, "WinHttpQueryDataAvailable") << Describe(r);
  EXPECT_EQ(r.error, static_cast<DWORD>(WSAETIMEDOUT));  // Windows itself: ERROR_WINHTTP_TIMEOUT
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, kBody.substr(0, 10));
  EXPECT_LT(elapsed, 4000u) << "the request should end at the time-out, not after the stall";
}

TEST_F(ServerHarnessTest, AnUntrustedCertificateIsRefusedUntilSwitchedBack) {
  server_.Publish(kDocumentPath, kBody);

  server_.UseUntrustedCertificate(true);
  const Response refused = Get(kDocumentPath, /*secure=*/true);
  EXPECT_STREQ(refused.failedCall, "WinHttpSendRequest") << Describe(refused);
  // Wine reports every certificate problem as 12157; Windows would report
  // an unknown root as ERROR_WINHTTP_SECURE_FAILURE (12175).
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_WINHTTP_SECURE_CHANNEL_ERROR));

  server_.UseUntrustedCertificate(false);
  const Response accepted = Get(kDocumentPath, /*secure=*/true);
  EXPECT_EQ(Describe(accepted), "status 200");
  EXPECT_EQ(accepted.body, kBody);
}

}  // namespace
}  // namespace velto
