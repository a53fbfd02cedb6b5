#include "update/UpdateSettings.h"

#include <windows.h>

#include "base/Utf.h"
#include "log/EventLog.h"
#include "settings/ConfigFile.h"

namespace velto {

UpdateSettings& TheUpdateSettings() {
  static UpdateSettings settings;
  return settings;
}

OsGeneration DetectOsGeneration() {
  // The classic 148-byte record: without a compatibility manifest the system
  // reports 6.2 for every release from Windows 8 on, which is all that the
  // generation needs.
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  static_assert(sizeof(OSVERSIONINFOA) == 148);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(&info)) return OsGeneration::BeforeVista;
#pragma GCC diagnostic pop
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
