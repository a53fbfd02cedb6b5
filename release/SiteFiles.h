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

// True when every folder and file of `servedPath` is in `site` under exactly
// that name, byte for byte. Wine and Windows open a file whatever the letter
// case of its name; a web server on a case-sensitive host answers 404 for
// any other spelling. Otherwise `otherCase` names the first part that is
// there only in another letter case ("xml/Version.xml"), or stays empty
// when there is no such part at all.
[[nodiscard]] bool FoundUnderExactName(const std::wstring& site, const wchar_t* servedPath,
                                       std::string& otherCase);

// One file clients fetch, as the check got it: read from a site folder or
// downloaded from the server. `data` holds it when `outcome` is Read.
struct ServedFile {
  ReadOutcome outcome = ReadOutcome::Missing;
  std::vector<unsigned char> data;
  DWORD error = 0;                 // NotReadable: the system error
  unsigned long long size = 0;     // TooLarge: the size
  std::string otherCase;           // Missing: the name found in another letter case
  bool fromServer = false;         // downloaded rather than read from a folder
};

// Reads the file of `servedPath` from the site folder as a web server finds
// it: under its exact name only.
ServedFile ReadServedFile(const std::wstring& site, const wchar_t* servedPath, std::size_t limit);

// "12.5 MiB" / "999 bytes".
std::string SizeText(unsigned long long bytes);

}  // namespace velto::release
