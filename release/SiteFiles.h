#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velto::release {

// The folder names of the files clients fetch, relative to a site folder
// laid out as the download hosts serve it (backslashes, no leading one).
std::wstring SitePath(const std::wstring& site, const wchar_t* servedPath);

// The last part of a served path ("install_all_win_ax_sgn.z").
std::string ServedName(const wchar_t* servedPath);

enum class ReadOutcome { Read, Missing, NotReadable, Empty, TooLarge };

// Reads the whole of `path` when it holds between 1 and `limit` bytes. On
// NotReadable, `error` is the system error; on TooLarge, `size` is the size.
[[nodiscard]] ReadOutcome ReadSiteFile(const std::wstring& path, std::size_t limit,
                                       std::vector<unsigned char>& data, DWORD& error,
                                       unsigned long long& size);

// "12.5 MiB" / "999 bytes".
std::string SizeText(unsigned long long bytes);

}  // namespace velto::release
