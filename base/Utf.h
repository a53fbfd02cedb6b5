#pragma once

#include <windows.h>

#include <string>

namespace velto {

// The one pair of UTF-8 / UTF-16 conversions. Both return false when the
// system refuses the conversion, with the reason left in GetLastError for
// the caller to read first; `out` is untouched then. Without flags,
// malformed input is replaced rather than refused, as the system does.
[[nodiscard]] bool Utf8ToWide(const std::string& text, std::wstring& out, DWORD flags = 0);
[[nodiscard]] bool WideToUtf8(const std::wstring& text, std::string& out);

}  // namespace velto
