/*
 * Reads files from a site folder the way a case-sensitive web server would find them.
 * ReadServedFile first walks the served path through directory listings to confirm the exact
 * spelling, and only then maps it to a Windows path and reads it under a size limit. Failures come
 * back as a ReadOutcome with an error code, not as exceptions, though allocating the buffer can
 * still throw.
 */
#include "release/SiteFiles.h"

#include <algorithm>
#include <cstdio>

#include "base/UniqueResource.h"
#include "base/Utf.h"

namespace velto::release {

// Adds no separator of its own, so servedPath must start with '/': "C:\rel\" and "/a/b.z" give
// "C:\rel\a\b.z".
std::wstring SitePath(const std::wstring& site, const wchar_t* servedPath) {
  std::wstring path = site;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  for (const wchar_t* p = servedPath; *p != L'\0'; ++p) path += (*p == L'/') ? L'\\' : *p;
  return path;
}

std::string ServedName(const wchar_t* servedPath) {
  std::wstring name(servedPath);
  const std::size_t slash = name.rfind(L'/');
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  std::string text;
  if (!WideToUtf8(name, text)) text = "?";
  return text;
}

// Data is filled only for Read. For TooLarge, size still tells the real length and error stays 0.
ReadOutcome ReadSiteFile(const std::wstring& path, std::size_t limit,
                         std::vector<unsigned char>& data, DWORD& error,
                         unsigned long long& size) {
  data.clear();
  error = 0;
  size = 0;
  // Sharing for reading only keeps others from opening the file for writing meanwhile; if a writer
  // already has it open, this open fails.
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = ::GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadOutcome::Missing
                                                                            : ReadOutcome::NotReadable;
  }
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file.get(), &length)) {
    error = ::GetLastError();
    return ReadOutcome::NotReadable;
  }
  size = static_cast<unsigned long long>(length.QuadPart);
  if (size == 0) return ReadOutcome::Empty;
  if (size > limit) return ReadOutcome::TooLarge;

  data.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = 0;
    // Reads at most 1 MiB at a time, which also keeps the count within a DWORD.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!::ReadFile(file.get(), data.data() + done, want, &chunk, nullptr)) {
      error = ::GetLastError();
      data.clear();
      return ReadOutcome::NotReadable;
    }
    if (chunk == 0) break;
    done += chunk;
  }
  if (done != data.size()) {
    // The file shrank while it was read.
    error = ERROR_HANDLE_EOF;
    data.clear();
    return ReadOutcome::NotReadable;
  }
  return ReadOutcome::Read;
}

// Windows normally opens names without regard to case, so a plain open would hide a misspelling
// that such a server answers with 404.
bool FoundUnderExactName(const std::wstring& site, const wchar_t* servedPath,
                         std::string& otherCase) {
  otherCase.clear();
  std::wstring folder = site;
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  std::wstring walked;  // the parts found so far, as served
  const std::wstring served(servedPath);
  std::size_t start = 0;
  while (start < served.size()) {
    std::size_t end = served.find(L'/', start);
    if (end == std::wstring::npos) end = served.size();
    const std::wstring part = served.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;

    // The listing gives the names as they are stored, which is what a
    // case-sensitive server compares with.
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle listing(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!listing) return false;
    bool exact = false;
    std::wstring other;
    do {
      if (part == entry.cFileName) {
        exact = true;
        break;
      }
      // Keeps the first name that differs only in case, while the search goes on for an exact one.
      if (other.empty() &&
          ::CompareStringOrdinal(part.c_str(), -1, entry.cFileName, -1, TRUE) == CSTR_EQUAL) {
        other = entry.cFileName;
      }
    } while (::FindNextFileW(listing.get(), &entry));
    if (!exact) {
      // For "/Pub/a.z" with "pub" on disk, otherCase becomes "pub": the walk stops at the first
      // part that does not match.
      if (!other.empty() && !WideToUtf8(walked + other, otherCase)) otherCase = "?";
      return false;
    }
    walked += part + L"/";
    folder += L"\\" + part;
  }
  return true;
}

ServedFile ReadServedFile(const std::wstring& site, const wchar_t* servedPath, std::size_t limit) {
  ServedFile file;
  if (!FoundUnderExactName(site, servedPath, file.otherCase)) {
    file.outcome = ReadOutcome::Missing;
    return file;
  }
  file.outcome = ReadSiteFile(SitePath(site, servedPath), limit, file.data, file.error, file.size);
  return file;
}

std::string SizeText(unsigned long long bytes) {
  char text[64];
  // 1048575 prints as "1048575 bytes", 1572864 as "1.5 MiB".
  if (bytes < 1024ULL * 1024) {
    std::snprintf(text, sizeof(text), "%llu bytes", bytes);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace velto::release
