#pragma once

// Where the update server stand-in serves what the service asks for, as
// paths below its root (test::TestServer), and the signed test packages.

#include <string>

#include "common/TestSupport.h"

namespace velto::test {

inline constexpr wchar_t kServedDocument[] =
    L"pub/veltoplayer/update/current/sau/11/xml/version.xml";
inline constexpr wchar_t kServedActiveXPackage[] =
    L"pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z";
inline constexpr wchar_t kServedPluginPackage[] =
    L"pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z";

#ifdef VELTO_TEST_PACKAGES_DIR
// The bytes of one of the test packages (see tests/packages/CMakeLists.txt).
inline std::string TestPackage(const wchar_t* name) {
  return ReadFileBytes(std::wstring(VELTO_TEST_PACKAGES_DIR) + L"\\" + name);
}
#endif

}  // namespace velto::test
