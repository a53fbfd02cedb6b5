#pragma once

#include <string>

#include "base/PlayerVersion.h"
#include "net/WinHttpApi.h"

namespace velto {

inline constexpr wchar_t kInstallerCommandLine[] = L"VeltoPlayerInstaller.exe -install -iv 9";

// Starts the installer written into the current directory as a detached
// process and does not wait for it. True when the process was created.
[[nodiscard]] bool LaunchInstaller(const std::wstring& commandLine);

// Downloads, writes and verifies the installer of the announced edition,
// then starts it, holding the verified file against changes until it has
// been started. True when the installer process was created; what the
// installer then does is its own business.
[[nodiscard]] bool InstallEdition(const std::wstring& host, const AnnouncedVersion& announced,
                                  WinHttpApi& http = RealWinHttp());

}  // namespace velto
