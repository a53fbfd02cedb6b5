#include "update/OsGeneration.h"

namespace velto {

OsGeneration ClassifyOsVersion(unsigned long platformId, unsigned long major,
                               unsigned long minor) {
  constexpr unsigned long kPlatformNt = 2;  // VER_PLATFORM_WIN32_NT
  if (platformId != kPlatformNt || major < 6) return OsGeneration::BeforeVista;
  if (major > 6 || minor > 1) return OsGeneration::EightOrLater;
  return OsGeneration::VistaOrSeven;
}

}  // namespace velto
