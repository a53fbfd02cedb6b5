#pragma once

#include "base/PlayerVersion.h"

namespace velto {

// Where the player's installer records an edition's version: under
// HKEY_LOCAL_MACHINE, 32-bit view.
inline constexpr wchar_t kActiveXVersionKey[] = L"Software\\Quorvanite\\VeltoPlayerActiveX";
inline constexpr wchar_t kPluginVersionKey[] = L"Software\\Quorvanite\\VeltoPlayerPlugin";
inline constexpr wchar_t kInstalledVersionValue[] = L"Version";
inline constexpr wchar_t kScriptDebuggerValue[] = L"isScriptDebugger";

// The edition's key, or nullptr for a value that names no edition.
const wchar_t* InstalledVersionKey(PlayerEdition edition);

// Why an edition reads as 0.0.0.0, that is as not installed; `Installed`
// when its version was read.
enum class InstalledVersionReason {
  Installed,
  NoKey,             // the edition's key cannot be opened
  NoVersionValue,    // the key has no "Version" value
  VersionUnreadable, // "Version" is longer than the reader takes
  VersionNotText,    // "Version" is not a string value
  DebuggerBuild,     // "isScriptDebugger" is not 0: never replaced
  NotAVersion,       // the text does not read as a version (a fifth piece, or all zero)
  UnknownEdition,
};

// One edition's installed version as read, with the reason when it counts
// as not installed.
struct InstalledReading {
  PlayerVersion version;  // 0.0.0.0 unless reason is Installed
  InstalledVersionReason reason = InstalledVersionReason::NoKey;
};

}  // namespace velto
