#include "update/InstalledVersion.h"

#include <windows.h>

#include "base/UniqueResource.h"
#include "update/UpdateSettings.h"
#include "update/VersionCompare.h"

namespace velto {

namespace {

const wchar_t* EditionKey(PlayerEdition edition) {
  switch (edition) {
    case PlayerEdition::ActiveX: return L"Software\\Quorvanite\\VeltoPlayerActiveX";
    case PlayerEdition::Plugin: return L"Software\\Quorvanite\\VeltoPlayerPlugin";
  }
  return nullptr;
}

constexpr DWORD kVersionBufferBytes = 2048;

}  // namespace

PlayerVersion ReadInstalledVersion(PlayerEdition edition) {
  const wchar_t* keyName = EditionKey(edition);
  if (keyName == nullptr) return {};

  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
      ERROR_SUCCESS) {
    return {};
  }

  char16_t text[kVersionBufferBytes / sizeof(char16_t)];
  DWORD type = REG_NONE;
  DWORD size = kVersionBufferBytes;
  if (::RegQueryValueExW(key.get(), L"Version", nullptr, &type, reinterpret_cast<BYTE*>(text),
                         &size) != ERROR_SUCCESS) {
    return {};
  }
  // Only text is a version. A number or binary data under this name was not
  // written by the player's installer; reading it as text would invent a
  // version.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};

  unsigned char debugger[4] = {};
  DWORD debuggerSize = sizeof(debugger);
  if (::RegQueryValueExW(key.get(), L"isScriptDebugger", nullptr, nullptr, debugger,
                         &debuggerSize) == ERROR_SUCCESS &&
      (debugger[0] | debugger[1] | debugger[2] | debugger[3]) != 0) {
    return {};
  }
  key.reset();

  // The stored data need not end in a zero unit: the text ends with the
  // data, and an odd last byte is no unit at all.
  return ParseInstalledVersionText(text, size / sizeof(char16_t));
}

bool NeedsUpdate(const AnnouncedVersion& announced) {
  if (announced.edition == PlayerEdition::ActiveX &&
      TheUpdateSettings().osGeneration == OsGeneration::EightOrLater) {
    return false;
  }
  const PlayerVersion installed = ReadInstalledVersion(announced.edition);
  if (installed == PlayerVersion{}) return false;
  return CompareVersions(announced.version, installed) == 1;
}

}  // namespace velto
