#include "net/InstallEdition.h"

#include <windows.h>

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

}  // namespace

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
  // Here the installer file is verified and held (`installer`, at its
  // start) and the announced version of its edition is at hand: a check of
  // the one against the other belongs here, before the command line is
  // built; one that refuses calls DiscardInstaller(installer).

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
