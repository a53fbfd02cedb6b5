#include "base/OsVersion.h"

namespace velto {

OSVERSIONINFOA ReadOsVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  static_assert(sizeof(OSVERSIONINFOA) == 148);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(&info)) info = OSVERSIONINFOA{};
#pragma GCC diagnostic pop
  return info;
}

}  // namespace velto
