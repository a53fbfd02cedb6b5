#include "update/InstalledVersion.h"

#include <windows.h>

#include "base/UniqueResource.h"
#include "update/VersionCompare.h"

namespace velto {

namespace {

constexpr DWORD kVersionBufferBytes = 2048;

InstalledReading NotInstalled(InstalledVersionReason reason) { return {PlayerVersion{}, reason}; }

}  // namespace

InstalledReading ReadInstalledEdition(PlayerEdition edition) {
  const wchar_t* keyName = InstalledVersionKey(edition);
  if (keyName == nullptr) return NotInstalled(InstalledVersionReason::UnknownEdition);

  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
      ERROR_SUCCESS) {
    return NotInstalled(InstalledVersionReason::NoKey);
  }

  char16_t text[kVersionBufferBytes / sizeof(char16_t)];
  DWORD type = REG_NONE;
  DWORD size = kVersionBufferBytes;
  const LSTATUS versionRead = ::RegQueryValueExW(key.get(), kInstalledVersionValue, nullptr,
                                                 &type, reinterpret_cast<BYTE*>(text), &size);
  if (versionRead != ERROR_SUCCESS) {
    return NotInstalled(versionRead == ERROR_FILE_NOT_FOUND
                            ? InstalledVersionReason::NoVersionValue
                            : InstalledVersionReason::VersionUnreadable);
  }
  // Only text is a version. A number or binary data under this name was not
  // written by the player's installer; reading it as text would invent a
  // version.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    return NotInstalled(InstalledVersionReason::VersionNotText);
  }

  unsigned char debugger[4] = {};
  DWORD debuggerSize = sizeof(debugger);
  if (::RegQueryValueExW(key.get(), kScriptDebuggerValue, nullptr, nullptr, debugger,
                         &debuggerSize) == ERROR_SUCCESS &&
      (debugger[0] | debugger[1] | debugger[2] | debugger[3]) != 0) {
    return NotInstalled(InstalledVersionReason::DebuggerBuild);
  }
  key.reset();

  // The stored data need not end in a zero unit: the text ends with the
  // data, and an odd last byte is no unit at all.
  const PlayerVersion version = ParseInstalledVersionText(text, size / sizeof(char16_t));
  if (version == PlayerVersion{}) return NotInstalled(InstalledVersionReason::NotAVersion);
  return {version, InstalledVersionReason::Installed};
}

}  // namespace velto
