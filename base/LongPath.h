#pragma once

#include <string>

namespace velto {

// The ordinary long form of a full path, as a service or task registration
// should hold it: "\\?\C:\..." becomes "C:\...", "\\?\UNC\server\share\..."
// becomes "\\server\share\...", and 8.3 short names are expanded
// (GetLongPathNameW). The loader reports a program's path in the form its
// parent used, and either prefix or a short name would otherwise end up in
// the registrations. A path that needs its prefix (longer than the classic
// limit, or a volume name) keeps it; a path the system cannot expand (it does
// not exist) keeps its names as they are.
std::wstring OrdinaryLongPath(const std::wstring& path);

}  // namespace velto
