#pragma once

#include <string>

#include "update/OsGeneration.h"

namespace velto {

// The maker's download service: the version document comes from the primary
// host, the installer packages from the secondary one. qms.cfg may name one
// host for both (SilentAutoUpdateServerDomain).
inline constexpr wchar_t kBuiltInPrimaryHost[] = L"download.orvel.com";
inline constexpr wchar_t kBuiltInSecondaryHost[] = L"dl.orvel.com";

// What service mode learns once per process while the Updater is built.
// Written only then, on the main thread before the service thread exists,
// and only read afterwards.
struct UpdateSettings {
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  OsGeneration osGeneration = OsGeneration::NotDetermined;
  std::wstring primaryHost = kBuiltInPrimaryHost;
  std::wstring secondaryHost = kBuiltInSecondaryHost;
};

// The process-wide instance.
UpdateSettings& TheUpdateSettings();

class ConfigFile;

// Fills `settings` from a loaded qms.cfg and switches on VerboseLogging when
// the file asks for it, with the events of each setting. Memory exhaustion
// throws std::bad_alloc.
void ApplyConfig(const ConfigFile& config, UpdateSettings& settings);

// The generation of the running system, from GetVersionExA.
OsGeneration DetectOsGeneration();

}  // namespace velto
