#pragma once

#include <string>

#include "base/PlayerVersion.h"
#include "net/InstallerVersion.h"
#include "net/WinHttpApi.h"

namespace velto {

inline constexpr wchar_t kInstallerCommandLine[] = L"VeltoPlayerInstaller.exe -install -iv 9";

// Starts the installer written into the current directory as a detached
// process and does not wait for it. True when the process was created.
[[nodiscard]] bool LaunchInstaller(const std::wstring& commandLine);

// Whether a verified installer is the release the version document
// announced: its file version equals `announced`. The package comes over
// plain HTTP and its signature only says that the maker signed it, once; an
// earlier release, with the holes since mended, is signed just as well. The
// document comes over HTTPS, so its version is what binds the package to
// today's release. On false, 1204 is logged with the installer's version or
// the reason none was read, and the last error says which (1306 another
// version, 1813 no version resource, 193 not an executable, 13 a broken
// version resource, or the source's own error).
[[nodiscard]] bool InstallerIsAnnounced(ByteSource& installer, const PlayerVersion& announced);

// Downloads, writes and verifies the installer of the announced edition,
// holding the verified file against changes, and starts it only when it is
// the announced version (a refused installer is deleted through the handle
// that held it). True when the installer process was created; what the
// installer then does is its own business.
[[nodiscard]] bool InstallEdition(const std::wstring& host, const AnnouncedVersion& announced,
                                  WinHttpApi& http = RealWinHttp());

}  // namespace velto
