#pragma once

namespace velto {

// The keys of qms.cfg that this service reads. Keys compare byte for byte,
// letter case included.
inline constexpr char kSilentAutoUpdateEnableKey[] = "SilentAutoUpdateEnable";
inline constexpr char kAutoUpdateDisableKey[] = "AutoUpdateDisable";
inline constexpr char kVerboseLoggingKey[] = "SilentAutoUpdateVerboseLogging";
inline constexpr char kServerDomainKey[] = "SilentAutoUpdateServerDomain";

}  // namespace velto
