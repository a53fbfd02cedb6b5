/*
 * Picks an edition's package path by switch, and cuts the file name from that same path.
 */
#include "net/PackagePaths.h"

namespace velto {

const wchar_t* PackagePath(PlayerEdition edition) {
  switch (edition) {
    case PlayerEdition::ActiveX: return kActiveXPackagePath;
    case PlayerEdition::Plugin: return kPluginPackagePath;
  }
  return nullptr;
}

std::string PackageFileName(PlayerEdition edition) {
  const wchar_t* path = PackagePath(edition);
  if (path == nullptr) return {};
  std::string name;
  for (const wchar_t* at = path; *at != 0; ++at) {
    if (*at == L'/') {
      // Each slash discards the part before it, leaving what follows the last.
      name.clear();
    } else {
      // The narrowing loses nothing because both paths are plain ASCII.
      name.push_back(static_cast<char>(*at));
    }
  }
  return name;
}

}  // namespace velto
