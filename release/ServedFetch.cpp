#include "release/ServedFetch.h"

#include <memory>
#include <wchar.h>

#include "net/DownloadInstallerPackage.h"
#include "net/FetchVersionDocument.h"
#include "net/WinHttpApi.h"

namespace velto::release {

namespace {

// The real WinHTTP calls, with the response recorded on the way: the status
// code and final URL once a response is received, every byte the client
// reads, and the error of the call that ended the exchange.
class RecordingHttp : public WinHttpApi {
 public:
  explicit RecordingHttp(std::size_t limit) : limit_(limit) { current_ = this; }
  ~RecordingHttp() override { current_ = nullptr; }
  RecordingHttp(const RecordingHttp&) = delete;
  RecordingHttp& operator=(const RecordingHttp&) = delete;

  // WinHTTP follows redirects by itself and, under Wine, still reports the
  // URL first asked for afterwards; the redirect notification tells where
  // it went. The product sends with a context of 0, so the recorder in use
  // is found through a pointer of its own (one exchange at a time).
  HINTERNET OpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object,
                        DWORD flags) override {
    HINTERNET request = WinHttpApi::OpenRequest(connection, verb, object, flags);
    if (!request) {
      Failed();
      return request;
    }
    (void)::WinHttpSetStatusCallback(request, &RecordingHttp::OnStatus,
                                     WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
    ::SetLastError(ERROR_SUCCESS);
    return request;
  }

  HINTERNET Connect(HINTERNET session, LPCWSTR server, INTERNET_PORT port) override {
    HINTERNET connection = WinHttpApi::Connect(session, server, port);
    if (!connection) Failed();
    return connection;
  }
  BOOL SendRequest(HINTERNET request) override {
    const BOOL sent = WinHttpApi::SendRequest(request);
    if (!sent) Failed();
    return sent;
  }
  BOOL ReceiveResponse(HINTERNET request) override {
    if (!WinHttpApi::ReceiveResponse(request)) {
      Failed();
      return FALSE;
    }
    responded_ = true;
    DWORD size = sizeof(status_);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status_, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      status_ = 0;
    }
    DWORD length = 0;
    (void)::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &length);
    if (length > 0 && redirectedTo_.empty()) {
      std::wstring url(length / sizeof(wchar_t) + 1, L'\0');
      length = static_cast<DWORD>(url.size() * sizeof(wchar_t));
      if (::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &length)) {
        url.resize(length / sizeof(wchar_t));
        while (!url.empty() && url.back() == L'\0') url.pop_back();
        finalUrl_ = url;
      }
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  BOOL ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) override {
    const BOOL ok = WinHttpApi::ReadData(request, buffer, toRead, read);
    if (!ok) {
      Failed();
      return ok;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    received_ += *read;
    if (body_.size() + *read <= limit_) body_.insert(body_.end(), bytes, bytes + *read);
    ::SetLastError(ERROR_SUCCESS);
    return ok;
  }

  // What the client received, as a served file.
  ServedDownload Result(const std::wstring& requestedUrl) const {
    ServedDownload download;
    download.requestedUrl = requestedUrl;
    download.finalUrl = finalUrl_.empty() ? requestedUrl : finalUrl_;
    if (!redirectedTo_.empty()) {
      // A Location of "/path" stays on the scheme and host asked.
      download.finalUrl = redirectedTo_;
      if (redirectedTo_[0] == L'/') {
        const std::size_t host = requestedUrl.find(L"://");
        const std::size_t path =
            host == std::wstring::npos ? std::wstring::npos : requestedUrl.find(L'/', host + 3);
        download.finalUrl = requestedUrl.substr(0, path) + redirectedTo_;
      }
    }
    download.status = status_;
    ServedFile& file = download.file;
    file.fromServer = true;
    if (!responded_) {
      file.outcome = ReadOutcome::NotReadable;
      file.error = error_;
    } else if (received_ == 0) {
      file.outcome = ReadOutcome::Empty;
    } else if (received_ > limit_) {
      file.outcome = ReadOutcome::TooLarge;
      file.size = received_;
    } else {
      file.outcome = ReadOutcome::Read;
      file.data = body_;
    }
    return download;
  }

 private:
  void Failed() {
    const DWORD error = ::GetLastError();
    if (error_ == 0) error_ = error;
    ::SetLastError(error);
  }

  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID information,
                               DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || current_ == nullptr || !information) {
      return;
    }
    // The new URL: a zero-terminated wide string of at most `length`
    // characters (the zero included).
    const auto* url = static_cast<const wchar_t*>(information);
    current_->redirectedTo_.assign(url, ::wcsnlen(url, length));
  }

  static inline RecordingHttp* current_ = nullptr;
  std::wstring redirectedTo_;
  std::size_t limit_;
  bool responded_ = false;
  DWORD status_ = 0;
  DWORD error_ = 0;
  std::wstring finalUrl_;
  std::vector<unsigned char> body_;
  unsigned long long received_ = 0;
};

// An empty temporary folder as the current directory for as long as it
// lives; the download writes its installer there.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    wchar_t previous[MAX_PATH + 1];
    if (length == 0 || length > MAX_PATH ||
        ::GetCurrentDirectoryW(MAX_PATH + 1, previous) == 0) {
      return;
    }
    std::wstring folder = std::wstring(temporary) + L"velto-release-check-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(::GetTickCount());
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) return;
    if (!::SetCurrentDirectoryW(folder.c_str())) {
      (void)::RemoveDirectoryW(folder.c_str());
      return;
    }
    folder_ = folder;
    previous_ = previous;
  }
  ~ScratchDirectory() {
    if (folder_.empty()) return;
    (void)::SetCurrentDirectoryW(previous_.c_str());
    (void)::DeleteFileW((folder_ + L"\\" + kInstallerFileName).c_str());
    (void)::RemoveDirectoryW(folder_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool ready() const { return !folder_.empty(); }

 private:
  std::wstring folder_;
  std::wstring previous_;
};

}  // namespace

ServedDownload FetchDocumentAsClients(const std::wstring& host, std::size_t limit) {
  RecordingHttp http(limit);
  std::unique_ptr<AnnouncedVersion> activeX;
  std::unique_ptr<AnnouncedVersion> plugin;
  std::unique_ptr<std::uint32_t> checkFrequency;
  // The check judges the body itself, whatever the client's parse said.
  (void)FetchVersionDocument(host, activeX, plugin, checkFrequency, http);
  return http.Result(L"https://" + host + kVersionDocumentPath);
}

ServedDownload DownloadPackageAsClients(const std::wstring& host, PlayerEdition edition,
                                        std::size_t limit) {
  const std::wstring url =
      L"http://" + host +
      (edition == PlayerEdition::ActiveX ? kActiveXPackagePath : kPluginPackagePath);
  ScratchDirectory scratch;
  if (!scratch.ready()) {
    const DWORD error = ::GetLastError();
    ServedDownload download;
    download.requestedUrl = download.finalUrl = url;
    download.file.fromServer = true;
    download.file.outcome = ReadOutcome::NotReadable;
    download.file.error = error;
    return download;
  }
  RecordingHttp http(limit);
  // Judged on the bytes received against the root the check was given.
  (void)DownloadInstallerPackage(host, edition, http);
  return http.Result(url);
}

}  // namespace velto::release
