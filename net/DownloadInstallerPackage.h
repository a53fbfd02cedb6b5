#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/PlayerVersion.h"
#include "base/UniqueResource.h"
#include "net/PackagePaths.h"
#include "net/PackageVerifier.h"
#include "net/WinHttpApi.h"

namespace velto {

inline constexpr wchar_t kDownloadUserAgent[] = L"Download Velto Player Installer/1.0";
inline constexpr wchar_t kInstallerFileName[] = L"VeltoPlayerInstaller.exe";

// The largest package a download accepts: 64 MiB, more than twice a player
// installer. The crypt32 we test against refuses a signed content of 64 MiB
// or more, so nothing larger is meant to be installed. The body stops at this size (event
// 1212, ERROR_FILE_TOO_LARGE) instead of filling the temporary folder for as
// long as a server sends.
inline constexpr unsigned long long kMaxPackageSize = 64ull * 1024 * 1024;

// The GUID calls that name the download's work folder. Tests derive from it
// to make them fail; the product uses RealGuids().
class GuidApi {
 public:
  virtual ~GuidApi() = default;
  virtual HRESULT Create(GUID* guid);
  virtual int ToText(const GUID& guid, wchar_t* text, int capacity);
};
GuidApi& RealGuids();

// The creation of the package file in the work folder, the writes of the
// downloaded bytes to it and the deletion of the download's files. Tests
// derive from it to refuse one, as a full disk or a scanner that holds a
// file does; the product uses RealPackageFiles(). Each call keeps the
// contract of CreateFileW, WriteFile or DeleteFileW, last error included.
class PackageFileApi {
 public:
  virtual ~PackageFileApi() = default;
  virtual HANDLE Create(const wchar_t* path);
  virtual BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written);
  virtual BOOL Delete(const wchar_t* path);
};
PackageFileApi& RealPackageFiles();

// The whole of a file: true only when it could be opened with read sharing
// and every one of its bytes (at least one) was read. On false GetLastError
// tells why: the failing call's error, ERROR_NOT_ENOUGH_MEMORY,
// ERROR_FILE_TOO_LARGE for 4 GiB or more, or ERROR_HANDLE_EOF for a file
// without bytes or one shorter than its size.
[[nodiscard]] bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& data);

// Downloads the signed package of `edition` over HTTP (port 80) from `host`
// (the secondary host of the update settings) into a fresh folder in the
// temporary folder, reads it back, writing the signed content out as
// VeltoPlayerInstaller.exe in the current directory as it is read, removes
// the temporary copy, and has crypt32 verify the signature against the
// built-in root certificate over the installer file's own bytes. True when
// that file holds the content of a verified package. Plain HTTP is enough:
// the signature is what is trusted. Memory does not grow with the package
// beyond what crypt32 keeps of the content (bench/README.md).
// Whether it succeeds or fails, nothing of the download stays in the
// temporary folder, with one exception: when the unique temporary file that
// names a fallback work folder cannot be deleted (1205), that empty file
// stays. A package that is refused leaves no installer file (an earlier one
// was replaced when the content was written out). No deletion is ever
// scheduled for the next start of the system. On false the last error is
// the failure's, as logged.
[[nodiscard]] bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition,
                                            WinHttpApi& http = RealWinHttp(),
                                            GuidApi& guids = RealGuids(),
                                            PackageFileApi& files = RealPackageFiles(),
                                            CryptoLibrary& crypto = RealCryptoLibrary());

// The same, and on true `installer` holds the verified installer file open,
// at its start, for reading (and deletion) only, sharing reading alone: until
// it is closed no one can write, rename or delete the file, and it can be
// started. What is launched while it is held is what crypt32 verified.
[[nodiscard]] bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition,
                                            UniqueFileHandle& installer,
                                            WinHttpApi& http = RealWinHttp(),
                                            GuidApi& guids = RealGuids(),
                                            PackageFileApi& files = RealPackageFiles(),
                                            CryptoLibrary& crypto = RealCryptoLibrary());

// Deletes the installer file that `installer` holds (through the handle, so
// the very file verified) and closes it: for an installer refused after the
// verification. False, with the reason in GetLastError, when it could not be
// marked for deletion; it is closed either way.
bool DiscardInstaller(UniqueFileHandle& installer);

}  // namespace velto
