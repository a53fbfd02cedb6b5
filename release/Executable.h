#pragma once

#include <windows.h>

#include <vector>

namespace velto::release {

// Whether `bytes` start like a Windows executable: the DOS header's "MZ" and,
// where its last field points, the "PE\0\0" of a PE image.
bool IsWindowsExecutable(const std::vector<unsigned char>& bytes);

}  // namespace velto::release
