#include "net/DownloadInstallerPackage.h"

#include <objbase.h>

#include <new>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "net/BuiltInRoot.h"
#include "net/PackageVerifier.h"
#include "net/SignedMessageSplit.h"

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

// Marks a file opened with DELETE access for deletion and closes it: it
// goes with the handle, whatever its name now is. Keeps the last error.
void DeleteThroughHandle(UniqueFileHandle& file) {
  if (!file) return;
  const DWORD lastError = ::GetLastError();
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                     sizeof(disposition));
  file.reset();
  ::SetLastError(lastError);
}

// Reads exactly `size` bytes; a file that ends before is ERROR_HANDLE_EOF.
bool ReadExactly(HANDLE file, unsigned char* data, DWORD size) {
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!::ReadFile(file, data + total, size - total, &read, nullptr)) return false;
    if (read == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    total += read;
  }
  return true;
}

bool Seek(HANDLE file, unsigned long long offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

// What reading the package back leaves: the message without its content,
// held in memory, and the content, written out as it was read into the
// installer file. On a failure, the event it is reported with (after the
// temporary copies are removed) and its error; the installer file is then
// gone or was never made.
struct ReadBack {
  bool ok = false;
  EventCode failure = EventCode::PackageRejected;
  DWORD error = 0;
  bool closeFailed = false;  // 1417, reported once the installer is verified
  DWORD closeError = 0;
  std::vector<unsigned char> detached;
  unsigned long long contentSize = 0;

  bool Fail(EventCode code) {
    failure = code;
    error = ::GetLastError();
    return false;
  }
};

// The package file's content, a mebibyte at a time, into a new
// "VeltoPlayerInstaller.exe" in the current directory (replacing an earlier
// one), opened without sharing while it is written. Only the bytes around
// the content are kept. A file cut short by a failed write is removed: its
// bytes were never verified.
bool CopyOutPackage(const std::wstring& packagePath, ReadBack& result) {
  constexpr DWORD kCopyChunk = 1u << 20;
  UniqueFileHandle package(::CreateFileW(packagePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!package) return result.Fail(EventCode::PackageRejected);
  LARGE_INTEGER fileSize;
  if (!::GetFileSizeEx(package.get(), &fileSize)) return result.Fail(EventCode::PackageRejected);
  const unsigned long long size = static_cast<unsigned long long>(fileSize.QuadPart);
  if (size == 0 || size > kMaxPackageSize) {
    ::SetLastError(size == 0 ? ERROR_HANDLE_EOF : ERROR_FILE_TOO_LARGE);
    return result.Fail(EventCode::PackageRejected);
  }

  // The head, where the walk finds the content, and what follows the content.
  std::vector<unsigned char> head(static_cast<size_t>(
      size < kSignedMessageHeadLimit ? size : kSignedMessageHeadLimit));
  if (!ReadExactly(package.get(), head.data(), static_cast<DWORD>(head.size()))) {
    return result.Fail(EventCode::PackageRejected);
  }
  SignedMessageLayout layout;
  const SplitResult located = LocateSignedContent(head.data(), head.size(), size, layout);
  if (located != SplitResult::Located) {
    ::SetLastError(static_cast<DWORD>(SplitRefusalError(located)));
    return result.Fail(EventCode::PackageRejected);
  }
  std::vector<unsigned char> rest(static_cast<size_t>(size - layout.restOffset));
  if (!Seek(package.get(), layout.restOffset) ||
      !ReadExactly(package.get(), rest.data(), static_cast<DWORD>(rest.size()))) {
    return result.Fail(EventCode::PackageRejected);
  }
  result.detached = DetachedSignedMessage(head.data(), head.size(), layout, rest.data(),
                                          rest.size());
  if (result.detached.empty()) {
    ::SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    return result.Fail(EventCode::PackageRejected);
  }
  result.contentSize = layout.contentSize;

  // Allocated before the installer file exists, so that nothing thrown can
  // leave a file of unverified bytes behind.
  std::vector<unsigned char> chunk(static_cast<size_t>(
      layout.contentSize < kCopyChunk ? layout.contentSize : kCopyChunk));
  UniqueFileHandle installer(::CreateFileW(kInstallerFileName, GENERIC_WRITE | DELETE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!installer) return result.Fail(EventCode::InstallerFileNotCreated);
  if (!Seek(package.get(), layout.contentOffset)) {
    result.Fail(EventCode::PackageRejected);
    DeleteThroughHandle(installer);
    return false;
  }
  for (unsigned long long copied = 0; copied < layout.contentSize;) {
    const DWORD length = static_cast<DWORD>(
        layout.contentSize - copied < chunk.size() ? layout.contentSize - copied : chunk.size());
    if (!ReadExactly(package.get(), chunk.data(), length)) {
      result.Fail(EventCode::PackageRejected);
      DeleteThroughHandle(installer);
      return false;
    }
    DWORD written = 0;
    if (!::WriteFile(installer.get(), chunk.data(), length, &written, nullptr)) {
      result.Fail(EventCode::InstallerFileNotWritten);
      DeleteThroughHandle(installer);
      return false;
    }
    copied += length;
  }
  if (!::CloseHandle(installer.release())) {
    result.closeFailed = true;
    result.closeError = ::GetLastError();
  }
  result.ok = true;
  return true;
}

// The installer file's bytes in order, for crypt32.
class InstallerPieces : public ContentPieces {
 public:
  explicit InstallerPieces(HANDLE file) : file_(file) {}
  bool Next(DWORD size, const unsigned char** piece) override {
    if (buffer_.size() < size) buffer_.resize(size);
    if (!ReadExactly(file_, buffer_.data(), size)) return false;
    *piece = buffer_.data();
    return true;
  }

 private:
  HANDLE file_;
  std::vector<unsigned char> buffer_;
};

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

bool DiscardInstaller(UniqueFileHandle& installer) {
  if (!installer) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked = ::SetFileInformationByHandle(installer.get(), FileDispositionInfo,
                                                   &disposition, sizeof(disposition)) != FALSE;
  const DWORD error = ::GetLastError();
  installer.reset();
  ::SetLastError(error);
  return marked;
}

bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition, WinHttpApi& http,
                              GuidApi& guids, PackageFileApi& files, CryptoLibrary& crypto) {
  UniqueFileHandle installer;
  return DownloadInstallerPackage(host, edition, installer, http, guids, files, crypto);
}

bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition,
                              UniqueFileHandle& installer, WinHttpApi& http, GuidApi& guids,
                              PackageFileApi& files, CryptoLibrary& crypto) {
  installer.reset();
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

  // Read back: the content goes into the installer file as it is read, and
  // only the message around it stays in memory. Whatever failed is reported
  // once the temporary copies are gone.
  ReadBack readBack;
  try {
    (void)CopyOutPackage(packagePath, readBack);
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    (void)readBack.Fail(EventCode::PackageRejected);
  }
  // Removed here, with their events; what stays is tried again when the
  // owner goes.
  if (!files.Delete(packagePath.c_str())) LogWithLastError(EventCode::PackageFileNotDeleted);
  if (!::RemoveDirectoryW(folder.c_str())) LogWithLastError(EventCode::WorkFolderNotRemoved);
  if (!readBack.ok) {
    LogCode(readBack.failure, readBack.error);
    ::SetLastError(readBack.error);
    return false;
  }

  // The installer, opened again for reading only, and from now on to the
  // launch no one else may write, rename or delete it. Nobody could while
  // it was written either, but a handle that writes would stop the launch,
  // so it is closed first: the bytes crypt32 verifies are read through this
  // handle, so they are the bytes that will be started, whatever happened
  // in between.
  UniqueFileHandle verified(::CreateFileW(kInstallerFileName, GENERIC_READ | DELETE,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!verified) {
    LogWithLastError(EventCode::PackageRejected);
    return false;
  }
  bool accepted = false;
  try {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(verified.get(), &size)) {
      accepted = false;
    } else if (static_cast<unsigned long long>(size.QuadPart) != readBack.contentSize) {
      ::SetLastError(static_cast<DWORD>(NTE_BAD_SIGNATURE));  // not the content that was signed
    } else {
      PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize, crypto);
      InstallerPieces pieces(verified.get());
      accepted = verifier.VerifyDetachedPackage(readBack.detached, readBack.contentSize, pieces);
    }
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!accepted) {
    const DWORD error = ::GetLastError();
    DeleteThroughHandle(verified);
    LogCode(EventCode::PackageRejected, error);
    ::SetLastError(error);
    return false;
  }
  if (readBack.closeFailed) LogCode(EventCode::InstallerFileNotClosed, readBack.closeError);
  (void)Seek(verified.get(), 0);  // handed over at its start
  installer = std::move(verified);
  return true;
}

}  // namespace velto
