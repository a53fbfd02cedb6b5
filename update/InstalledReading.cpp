#include "update/InstalledReading.h"

namespace velto {

const wchar_t* InstalledVersionKey(PlayerEdition edition) {
  switch (edition) {
    case PlayerEdition::ActiveX: return kActiveXVersionKey;
    case PlayerEdition::Plugin: return kPluginVersionKey;
  }
  return nullptr;
}

}  // namespace velto
