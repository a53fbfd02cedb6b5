#pragma once

#include "base/PlayerVersion.h"
#include "update/InstalledReading.h"

namespace velto {

// The installed version of an edition: value "Version" of
// HKLM\Software\Quorvanite\VeltoPlayerActiveX or ...\VeltoPlayerPlugin
// (32-bit view), with the reason when it counts as not installed: the key
// or the value is missing, the value is not text, "isScriptDebugger" marks a
// debugger build (which this service must never replace), or the text does
// not read as a version. The registry is read afresh at every call.
InstalledReading ReadInstalledEdition(PlayerEdition edition);

}  // namespace velto
