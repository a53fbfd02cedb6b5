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
std::wstring WorkFolderName(const std::wstring& temporaryRoot, GuidApi& guids) {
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
  if (!::DeleteFileW(unique)) {
    LogWithLastError(EventCode::DownloadTempFileNotDeleted);
    // Whatever holds the file now, it is ours: it goes at the next start
    // of the system at the latest.
    const DWORD lastError = ::GetLastError();
    (void)::MoveFileExW(unique, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    ::SetLastError(lastError);
    return {};
  }
  return unique;
}

// Streams the response body into `file` in the chunks WinHTTP offers.
bool DownloadBody(WinHttpApi& http, HINTERNET request, HANDLE file, PackageFileApi& files) {
  DWORD available = 0;
  do {
    available = 0;
    if (!http.QueryDataAvailable(request, &available)) {
      LogWithLastError(EventCode::DownloadQueryDataFailed);
      return false;
    }
    std::vector<unsigned char> chunk;
    try {
      chunk.assign(static_cast<size_t>(available) + 1, 0);
    } catch (const std::bad_alloc&) {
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
  } while (available > 0);
  return true;
}

// The work folder and the package file in it, removed when the owner goes
// unless the download has taken over their removal. Every failure after the
// folder was made thus leaves nothing in the temporary folder: a broken or
// hostile server must not be able to fill the system drive for good. The
// removal is silent and keeps the thread's last error, which belongs to the
// failure being reported.
class WorkFolderOwner {
 public:
  WorkFolderOwner(const std::wstring& folder, const std::wstring& package)
      : folder_(folder), package_(package) {}
  ~WorkFolderOwner() {
    if (!owned_) return;
    const DWORD lastError = ::GetLastError();
    ::DeleteFileW(package_.c_str());
    ::RemoveDirectoryW(folder_.c_str());
    ::SetLastError(lastError);
  }
  WorkFolderOwner(const WorkFolderOwner&) = delete;
  WorkFolderOwner& operator=(const WorkFolderOwner&) = delete;

  void Own() { owned_ = true; }
  void Release() { owned_ = false; }

 private:
  const std::wstring& folder_;
  const std::wstring& package_;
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
  const DWORD size = ::GetFileSize(file.get(), nullptr);
  if (size == 0 || size == INVALID_FILE_SIZE) return false;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data() + total, size - total, &read, nullptr) || read == 0) {
      break;
    }
    total += read;
  }
  if (total != size) return false;
  data.swap(bytes);
  return true;
}

bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition, WinHttpApi& http,
                              GuidApi& guids, PackageFileApi& files) {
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
  const std::wstring folderName = WorkFolderName(std::wstring(rootBuffer, rootLength), guids);
  if (folderName.empty()) return false;
  const std::wstring folder = Join(folderName, L"\\");
  const std::wstring packagePath = Join(folder, L"vpi.tmp");
  WorkFolderOwner workFolder(folder, packagePath);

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

  // On failure the package counts as empty, which verification refuses.
  std::vector<unsigned char> package;
  (void)ReadWholeFile(packagePath, package);
  workFolder.Release();  // removed here, with their events
  if (!::DeleteFileW(packagePath.c_str())) LogWithLastError(EventCode::PackageFileNotDeleted);
  if (!::RemoveDirectoryW(folder.c_str())) LogWithLastError(EventCode::WorkFolderNotRemoved);

  std::vector<unsigned char> content;
  try {
    PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize);
    if (!verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                content)) {
      LogWithLastError(EventCode::PackageRejected);
      return false;
    }
  } catch (const std::bad_alloc&) {
    LogWithLastError(EventCode::PackageRejected);
    return false;
  }
  package.clear();
  package.shrink_to_fit();  // the verified content is all that is needed now

  return WriteInstaller(content);
}

}  // namespace velto
