#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/PlayerVersion.h"
#include "net/PackagePaths.h"
#include "net/WinHttpApi.h"

namespace velto {

inline constexpr wchar_t kDownloadUserAgent[] = L"Download Velto Player Installer/1.0";
inline constexpr wchar_t kInstallerFileName[] = L"VeltoPlayerInstaller.exe";

// The GUID calls that name the download's work folder. Tests derive from it
// to make them fail; the product uses RealGuids().
class GuidApi {
 public:
  virtual ~GuidApi() = default;
  virtual HRESULT Create(GUID* guid);
  virtual int ToText(const GUID& guid, wchar_t* text, int capacity);
};
GuidApi& RealGuids();

// The creation of the package file in the work folder and the writes of
// the downloaded bytes to it. Tests derive from it to refuse one, as a full
// disk does; the product uses RealPackageFiles(). Each call keeps the
// contract of CreateFileW or WriteFile, last error included.
class PackageFileApi {
 public:
  virtual ~PackageFileApi() = default;
  virtual HANDLE Create(const wchar_t* path);
  virtual BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written);
};
PackageFileApi& RealPackageFiles();

// The whole of a file: true only when it could be opened with read sharing
// and every one of its bytes (at least one) was read.
[[nodiscard]] bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& data);

// Downloads the signed package of `edition` over HTTP (port 80) from `host`
// (the secondary host of the update settings) into a fresh folder in the temporary folder, reads it back,
// removes the temporary copy, verifies the signature against the built-in
// root certificate and writes the signed content as VeltoPlayerInstaller.exe
// in the current directory. True when that file was written in full from a
// verified package. Plain HTTP is enough: the signature is what is trusted.
// Whether it succeeds or fails, nothing of the download stays in the
// temporary folder.
[[nodiscard]] bool DownloadInstallerPackage(const std::wstring& host, PlayerEdition edition,
                                            WinHttpApi& http = RealWinHttp(),
                                            GuidApi& guids = RealGuids(),
                                            PackageFileApi& files = RealPackageFiles());

}  // namespace velto
