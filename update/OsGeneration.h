#pragma once

namespace velto {

enum class OsGeneration : int {
  NotDetermined = 0,
  BeforeVista = 1,
  VistaOrSeven = 2,
  EightOrLater = 3,
};

// The generation for a version record: NT platform (2) with 6.2 or later is
// EightOrLater, 6.0 and 6.1 VistaOrSeven, everything else BeforeVista.
OsGeneration ClassifyOsVersion(unsigned long platformId, unsigned long major,
                               unsigned long minor);

}  // namespace velto
