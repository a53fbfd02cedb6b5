#include "net/DownloadInstallerPackage.h"

#include <objbase.h>

#include <new>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "net/BuiltInRoot.h"
#include "net/PackageVerifier.h"

namespace velto {

HRESULT GuidApi::Create(GUID* guid) { return ::CoCreateGuid(guid); }

int GuidApi::ToText(const GUID& guid, wchar_t* text, int capacity) {
  return ::StringFromGUID2(guid, text, capacity);
}

GuidApi& RealGuids() {
  static GuidApi api;
  return api;
}

HANDLE PackageFileApi::Create(const wchar_t* path) {
  return ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

BOOL PackageFileApi::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}

BOOL PackageFileApi::Delete(const wchar_t* path) { return ::DeleteFileW(path); }

PackageFileApi& RealPackageFiles() {
  static PackageFileApi api;
  return api;
}

namespace {

// The download's paths keep to the classic path limit: whatever a join
// would add beyond 259 characters is cut off, as the fixed buffers of
// earlier releases did, so the names stay those every release used.
constexpr size_t kPathLimit = MAX_PATH - 1;

std::wstring Join(const std::wstring& head, const std::wstring& tail) {
  std::wstring joined = head + tail;
  if (joined.size() > kPathLimit) joined.resize(kPathLimit);
  return joined;
}

void LogWithLastError(EventCode code) {
  const DWORD lastError = ::GetLastError();
  LogCode(code, lastError);
}

struct Connection {
  UniqueHinternet session;
  UniqueHinternet connection;
  UniqueHinternet request;

  void Close() {
    request.reset();
    connection.reset();
    session.reset();
  }
};

// Session, connection, request, send and receive; false (with 1214 logged)
// at the first step that fails. The status code is not looked at: an error
// page is downloaded like a package and fails verification.
bool Request(WinHttpApi& http, const std::wstring& host, const wchar_t* object, Connection& c) {
  c.session.reset(http.Open(kDownloadUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (c.session) {
    // A package can be large and the line slow: allow an hour between bytes.
    DWORD receiveTimeout = 3600000;
    (void)http.SetOption(c.session.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveTimeout,
                         sizeof(receiveTimeout));
    c.connection.reset(http.Connect(c.session.get(), host.c_str(), INTERNET_DEFAULT_HTTP_PORT));
  }
  if (c.connection) c.request.reset(http.OpenRequest(c.connection.get(), L"GET", object, 0));
  const bool ok = c.request && http.SendRequest(c.request.get()) &&
                  http.ReceiveResponse(c.request.get());
  if (!ok) {
    LogWithLastError(EventCode::DownloadRequestFailed);
    c.Close();
  }
  return ok;
}

// A fresh folder name under `temporaryRoot`: a braced GUID, or, when no
// GUID can be had, the name of a unique temporary file that is deleted at
// once. Empty when neither works (the reason is logged).
std::wstring WorkFolderName(const std::wstring& temporaryRoot, GuidApi& guids,
                           PackageFileApi& files) {
  GUID guid;
  if (SUCCEEDED(guids.Create(&guid))) {
    wchar_t text[MAX_PATH];
    if (guids.ToText(guid, text, MAX_PATH) > 0) return Join(temporaryRoot, text);
    LogCode(EventCode::GuidNotConverted);
  }
  LogCode(EventCode::GuidFolderFallback);
  wchar_t unique[MAX_PATH];
  if (::GetTempFileNameW(temporaryRoot.c_str(), L"VPI", 0, unique) == 0) {
    LogWithLastError(EventCode::DownloadNoTempFile);
    return {};
  }
  if (!files.Delete(unique)) {
    // The empty file stays. It is not scheduled for deletion at the next
    // start of the system: that is recorded as a pending file operation,
    // which installers (the one this service starts among them) take for a
    // restart the machine still owes them.
    LogWithLastError(EventCode::DownloadTempFileNotDeleted);
    return {};
  }
  return unique;
}

// Streams the response body into `file` in the chunks WinHTTP offers, up to
// kMaxPackageSize bytes: a body that goes beyond can never be verified, and
// over plain HTTP anyone on the way could otherwise fill the disk with it.
bool DownloadBody(WinHttpApi& http, HINTERNET request, HANDLE file, PackageFileApi& files) {
  unsigned long long total = 0;
  DWORD available = 0;
  do {
    available = 0;
    if (!http.QueryDataAvailable(request, &available)) {
      LogWithLastError(EventCode::DownloadQueryDataFailed);
      return false;
    }
    if (available > kMaxPackageSize - total) {
      LogCode(EventCode::DownloadWriteFailed, ERROR_FILE_TOO_LARGE);
      ::SetLastError(ERROR_FILE_TOO_LARGE);
      return false;
    }
    std::vector<unsigned char> chunk;
    try {
      chunk.assign(static_cast<size_t>(available) + 1, 0);
    } catch (const std::bad_alloc&) {
      // Unwinding may have cleared the last error the heap left.
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      LogWithLastError(EventCode::DownloadNoMemory);
      return false;
    }
    DWORD read = 0;
    if (!http.ReadData(request, chunk.data(), available, &read)) {
      LogWithLastError(EventCode::DownloadReadFailed);
      return false;
    }
    DWORD written = 0;
    if (!files.Write(file, chunk.data(), read, &written)) {
      LogWithLastError(EventCode::DownloadWriteFailed);
      return false;
    }
    total += read;
  } while (available > 0);
  return true;
}

// The work folder and the package file in it, removed when the owner goes.
// Every failure after the folder was made thus leaves nothing in the
// temporary folder: a broken or hostile server must not be able to fill the
// system drive for good. The owner also outlasts the download's own deletes
// (whose failures are logged as 1414 and 1415): a scanner that held the
// package a moment ago has often let go by the end, and the owner tries a
// few more times then. The removal is silent and keeps the thread's last
// error, which belongs to the failure being reported.
class WorkFolderOwner {
 public:
  WorkFolderOwner(const std::wstring& folder, const std::wstring& package, PackageFileApi& files)
      : folder_(folder), package_(package), files_(files) {}
  ~WorkFolderOwner() {
    if (!owned_) return;
    const DWORD lastError = ::GetLastError();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt > 0) ::Sleep(kPauseMs);
      (void)files_.Delete(package_.c_str());
      if (::RemoveDirectoryW(folder_.c_str())) break;
      const DWORD removeError = ::GetLastError();
      if (removeError == ERROR_FILE_NOT_FOUND || removeError == ERROR_PATH_NOT_FOUND) break;
    }
    ::SetLastError(lastError);
  }
  WorkFolderOwner(const WorkFolderOwner&) = delete;
  WorkFolderOwner& operator=(const WorkFolderOwner&) = delete;

  void Own() { owned_ = true; }

 private:
  // Up to about a second and a half in all, and only when something stays.
  static constexpr int kAttempts = 8;
  static constexpr DWORD kPauseMs = 200;

  const std::wstring& folder_;
  const std::wstring& package_;
  PackageFileApi& files_;
  bool owned_ = false;
};

// Writes the verified installer into the current directory, replacing an
// earlier one. A file cut short by a failed write is left as it is.
bool WriteInstaller(const std::vector<unsigned char>& content) {
  UniqueFileHandle file(::CreateFileW(kInstallerFileName, GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    LogWithLastError(EventCode::InstallerFileNotCreated);
    return false;
  }
  DWORD written = 0;
  if (!::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr)) {
    LogWithLastError(EventCode::InstallerFileNotWritten);
    return false;
  }
  if (!::CloseHandle(file.release())) LogWithLastError(EventCode::InstallerFileNotClosed);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& data) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  ::SetLastError(NO_ERROR);  // so that a size of all ones can be told from a failure
  const DWORD size = ::GetFileSize(file.get(), nullptr);
  if (size == INVALID_FILE_SIZE) {
    if (::GetLastError() == NO_ERROR) ::SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  if (size == 0) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data() + total, size - total, &read, nullptr)) return false;
    if (read == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);  // shorter than it said
      return false;
    }
    total += read;
  }
  data.swap(bytes);
  return true;
}

bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition, WinHttpApi& http,
                              GuidApi& guids, PackageFileApi& files, CryptoLibrary& crypto,
                              InstallerAcceptance* acceptance) {
  const wchar_t* object = nullptr;
  switch (edition) {
    case PlayerEdition::ActiveX:
      LogCode(EventCode::DownloadActiveX);
      object = kActiveXPackagePath;
      break;
    case PlayerEdition::Plugin:
      LogCode(EventCode::DownloadPlugin);
      object = kPluginPackagePath;
      break;
    default:
      LogCode(EventCode::DownloadUnknownEdition);
      return false;
  }

  Connection connection;
  if (!Request(http, host, object, connection)) return false;

  wchar_t rootBuffer[MAX_PATH];
  const DWORD rootLength = ::GetTempPathW(MAX_PATH, rootBuffer);
  if (rootLength == 0 || rootLength > MAX_PATH) {
    LogWithLastError(EventCode::DownloadNoTempFolder);
    return false;
  }
  const std::wstring folderName =
      WorkFolderName(std::wstring(rootBuffer, rootLength), guids, files);
  if (folderName.empty()) return false;
  const std::wstring folder = Join(folderName, L"\\");
  const std::wstring packagePath = Join(folder, L"vpi.tmp");
  WorkFolderOwner workFolder(folder, packagePath, files);

  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    LogWithLastError(EventCode::DownloadNoWorkFolder);
    return false;
  }
  workFolder.Own();
  // Declared after the folder's owner, so the file is closed before the
  // owner deletes it.
  UniqueFileHandle packageFile(files.Create(packagePath.c_str()));
  if (!packageFile) {
    LogWithLastError(EventCode::DownloadNoPackageFile);
    return false;
  }
  if (!DownloadBody(http, connection.request.get(), packageFile.get(), files)) return false;
  if (!::CloseHandle(packageFile.release())) LogWithLastError(EventCode::PackageFileNotClosed);
  connection.Close();

  // A package that cannot be read back cannot pass: it is refused with the
  // reason the read gave (no bytes at all, a failed read, no memory for it).
  std::vector<unsigned char> package;
  const bool readBack = ReadWholeFile(packagePath, package);
  const DWORD readBackError = ::GetLastError();
  // Removed here, with their events; what stays is tried again when the
  // owner goes.
  if (!files.Delete(packagePath.c_str())) LogWithLastError(EventCode::PackageFileNotDeleted);
  if (!::RemoveDirectoryW(folder.c_str())) LogWithLastError(EventCode::WorkFolderNotRemoved);
  if (!readBack) {
    LogCode(EventCode::PackageRejected, readBackError);
    ::SetLastError(readBackError);
    return false;
  }

  std::vector<unsigned char> content;
  try {
    PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize, crypto);
    if (!verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                content)) {
      LogWithLastError(EventCode::PackageRejected);
      return false;
    }
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogWithLastError(EventCode::PackageRejected);
    return false;
  }
  package.clear();
  package.shrink_to_fit();  // the verified content is all that is needed now

  MemoryByteSource installer(content.data(), content.size());
  if (acceptance != nullptr && !acceptance->Accept(installer)) return false;

  return WriteInstaller(content);
}

}  // namespace velto
