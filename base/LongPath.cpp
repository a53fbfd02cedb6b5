#include "base/LongPath.h"

#include <windows.h>

namespace velto {

namespace {

constexpr wchar_t kVerbatimPrefix[] = L"\\\\?\\";
constexpr wchar_t kVerbatimUncPrefix[] = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, wcslen(head), head) == 0;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Without the \\?\ prefix, when the rest is a drive or UNC path that the
// ordinary rules read the same way: within the classic limit, and without
// the "." and ".." names or trailing dots and blanks that those rules would
// change.
std::wstring WithoutVerbatimPrefix(const std::wstring& path) {
  std::wstring plain;
  if (StartsWith(path, kVerbatimUncPrefix)) {
    plain = L"\\\\" + path.substr(wcslen(kVerbatimUncPrefix));
  } else if (StartsWith(path, kVerbatimPrefix) && path.size() >= 7 &&
             IsDriveLetter(path[4]) && path[5] == L':' && path[6] == L'\\') {
    plain = path.substr(wcslen(kVerbatimPrefix));
  } else {
    return path;
  }
  if (plain.size() >= MAX_PATH) return path;
  wchar_t full[MAX_PATH];
  const DWORD length = ::GetFullPathNameW(plain.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH || plain != std::wstring(full, length)) return path;
  return plain;
}

}  // namespace

std::wstring OrdinaryLongPath(const std::wstring& path) {
  std::wstring result = WithoutVerbatimPrefix(path);
  std::wstring expanded(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetLongPathNameW(result.c_str(), expanded.data(),
                                            static_cast<DWORD>(expanded.size()));
    if (length == 0) return result;  // missing, or not to be read: as it is
    if (length < expanded.size()) {
      expanded.resize(length);
      break;
    }
    expanded.resize(length);
  }
  // The expansion keeps the form it was given; a prefix it needed stays.
  return expanded;
}

}  // namespace velto
