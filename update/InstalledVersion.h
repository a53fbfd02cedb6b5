#pragma once

#include "update/PlayerVersion.h"

namespace velto {

// The installed version of an edition: value "Version" of
// HKLM\Software\Quorvanite\VeltoPlayerActiveX or ...\VeltoPlayerPlugin
// (32-bit view).
// 0.0.0.0 when the edition is not installed, the value cannot be read or
// parsed, or "isScriptDebugger" marks a debugger build, which this service
// must never replace.
PlayerVersion ReadInstalledVersion(PlayerEdition edition);

// Whether the announced version should be installed: the edition is
// installed and older than announced. The ActiveX edition is left alone from
// Windows 8 on, where the system itself keeps it current.
bool NeedsUpdate(const AnnouncedVersion& announced);

}  // namespace velto
