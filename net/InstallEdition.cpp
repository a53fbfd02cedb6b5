#include "net/InstallEdition.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <vector>

#include "base/UniqueResource.h"
#include "log/EventLog.h"
#include "net/DownloadInstallerPackage.h"

namespace velto {

namespace {

// The installer just written, by its full path. Left to the usual search
// for a bare program name, CreateProcessW would look in the folder of this
// executable before the current directory, so a file of the same name
// placed there would run instead of the verified installer.
std::wstring InstallerPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(kInstallerFileName, static_cast<DWORD>(path.size()),
                                            path.data(), nullptr);
    if (length == 0) return kInstallerFileName;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The installer file the download holds, read where each read asks: the
// version is looked up in place, with no copy of the installer.
class HeldInstaller : public ByteSource {
 public:
  explicit HeldInstaller(HANDLE file) : file_(file) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file_, &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t count) override {
    if (offset > size_ || count > size_ - offset || count > MAXDWORD) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(file_, out, static_cast<DWORD>(count), &read, &at)) return false;
    if (read != count) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    return true;
  }

 private:
  HANDLE file_;
  std::uint64_t size_ = 0;
};

void RefuseInstaller(DWORD error, const std::wstring& detail) {
  LogCode(EventCode::InstallerNotAnnounced, detail);
  ::SetLastError(error);
}

}  // namespace

bool InstallerIsAnnounced(ByteSource& installer, const PlayerVersion& announced) {
  PlayerVersion version;
  switch (ReadInstallerVersion(installer, version)) {
    case InstallerVersionOutcome::Found:
      if (version == announced) return true;
      RefuseInstaller(ERROR_REVISION_MISMATCH, DottedVersion(version));
      return false;
    case InstallerVersionOutcome::NoVersionResource:
      RefuseInstaller(ERROR_RESOURCE_TYPE_NOT_FOUND, L"no version resource");
      return false;
    case InstallerVersionOutcome::NotAnExecutable:
      RefuseInstaller(ERROR_BAD_EXE_FORMAT, L"not an executable");
      return false;
    case InstallerVersionOutcome::Malformed:
      RefuseInstaller(ERROR_INVALID_DATA, L"broken version resource");
      return false;
    case InstallerVersionOutcome::NotRead: {
      const DWORD error = ::GetLastError();
      RefuseInstaller(error != ERROR_SUCCESS ? error : ERROR_READ_FAULT, L"not read");
      return false;
    }
  }
  return false;
}

bool LaunchInstaller(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> buffer;
  std::wstring application;
  try {
    buffer.assign(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    application = InstallerPath();
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogCode(EventCode::LaunchCommandNoMemory, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const BOOL created = ::CreateProcessW(application.c_str(), buffer.data(), nullptr, nullptr,
                                        FALSE, CREATE_DEFAULT_ERROR_MODE | DETACHED_PROCESS,
                                        nullptr, nullptr, &startup, &process);
  if (!created) {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::InstallerNotStarted, lastError);
    return false;
  }
  LogCode(EventCode::InstallerStarted);
  // The installer runs on by itself; nothing waits for it.
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  return true;
}

bool InstallEdition(const std::wstring& host, const AnnouncedVersion& announced,
                    WinHttpApi& http) {
  // The download catches the allocations it reports itself; any other
  // memory failure inside it ends it here, reported as the download's.
  // `installer` holds the verified installer file open until the launch:
  // no one can change, rename or delete it in between.
  UniqueFileHandle installer;
  try {
    if (!DownloadInstallerPackage(host, announced.edition, installer, http)) return false;
  } catch (const std::bad_alloc&) {
    // Unwinding may have cleared the last error the heap left.
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogCode(EventCode::DownloadNoMemory, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The verified installer is started only when it is the announced
  // release; one that is not goes, through the handle that held it.
  HeldInstaller held(installer.get());
  if (!InstallerIsAnnounced(held, announced.version)) {
    const DWORD error = ::GetLastError();
    (void)DiscardInstaller(installer);
    ::SetLastError(error);
    return false;
  }

  std::wstring commandLine;
  try {
    commandLine = kInstallerCommandLine;
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogCode(EventCode::LaunchCommandNoMemory, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return LaunchInstaller(commandLine);
}

}  // namespace velto
