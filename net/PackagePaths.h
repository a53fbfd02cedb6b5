#pragma once

#include <string>

#include "base/PlayerVersion.h"

namespace velto {

// Where the secondary host serves each edition's signed installer package.
inline constexpr wchar_t kActiveXPackagePath[] =
    L"/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z";
inline constexpr wchar_t kPluginPackagePath[] =
    L"/pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z";

// The edition's package path, or nullptr for a value that names no edition.
const wchar_t* PackagePath(PlayerEdition edition);

// The last part of the edition's package path ("install_all_win_ax_sgn.z"),
// for reports; empty for a value that names no edition.
std::string PackageFileName(PlayerEdition edition);

}  // namespace velto
