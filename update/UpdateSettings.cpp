#include "update/UpdateSettings.h"

#include <windows.h>

#include "base/OsVersion.h"
#include "base/Utf.h"
#include "log/EventLog.h"
#include "settings/ConfigFile.h"

namespace velto {

UpdateSettings& TheUpdateSettings() {
  static UpdateSettings settings;
  return settings;
}

OsGeneration DetectOsGeneration() {
  // A failed call leaves a zeroed record, which reads as BeforeVista.
  const OSVERSIONINFOA info = ReadOsVersion();
  return ClassifyOsVersion(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

namespace {

// The server domain replaces the host name only; scheme, port and paths of
// the requests stay as built in. The value is taken as written, blanks and
// all. The two conversions are kept apart so that each host keeps its
// built-in name when its own conversion fails.
void ApplyServerDomain(const std::string& domain, UpdateSettings& settings) {
  if (domain.empty()) return;

  std::wstring host;
  if (Utf8ToWide(domain, host)) {
    settings.secondaryHost = host;
  } else {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::SecondaryHostNotConverted, lastError);
  }
  if (Utf8ToWide(domain, host)) {
    settings.primaryHost = host;
  } else {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::PrimaryHostNotConverted, lastError);
  }

  if (settings.secondaryHost.empty()) {
    settings.secondaryHost = kBuiltInSecondaryHost;
  } else {
    LogCode(EventCode::SecondaryHostFromConfig, settings.secondaryHost);
  }
  if (settings.primaryHost.empty()) {
    settings.primaryHost = kBuiltInPrimaryHost;
  } else {
    LogCode(EventCode::PrimaryHostFromConfig, settings.primaryHost);
  }
}

}  // namespace

void ApplyConfig(const ConfigFile& config, UpdateSettings& settings) {
  // First, so that the events of the other settings already follow it.
  if (ParseBool(config.GetValue(kVerboseLoggingKey))) VerboseLogging = true;

  ApplyServerDomain(config.GetValue(kServerDomainKey), settings);

  settings.autoUpdateDisabled = ParseBool(config.GetValue(kAutoUpdateDisableKey));
  LogCode(settings.autoUpdateDisabled ? EventCode::AutoUpdateDisabledOn
                                      : EventCode::AutoUpdateDisabledOff);

  settings.silentAutoUpdateEnabled = ParseBool(config.GetValue(kSilentAutoUpdateEnableKey));
  LogCode(settings.silentAutoUpdateEnabled ? EventCode::SilentAutoUpdateOn
                                           : EventCode::SilentAutoUpdateOff);
}

}  // namespace velto
