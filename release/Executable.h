#pragma once

#include <windows.h>

#include <vector>

#include "base/PlayerVersion.h"

namespace velto::release {

// Whether `bytes` start like a Windows executable: the DOS header's "MZ" and,
// where its last field points, the "PE\0\0" of a PE image.
bool IsWindowsExecutable(const std::vector<unsigned char>& bytes);

enum class FileVersionOutcome { Found, NoVersionResource, NotChecked };

// The file version in the fixed part of the executable's version resource,
// as the system reads it (GetFileVersionInfo on a temporary copy). On
// NotChecked, `error` holds the system error of the step that failed.
[[nodiscard]] FileVersionOutcome ReadFileVersion(const std::vector<unsigned char>& executable,
                                                 PlayerVersion& version, DWORD& error);

}  // namespace velto::release
