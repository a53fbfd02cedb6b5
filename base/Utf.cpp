#include "base/Utf.h"

#include <climits>

namespace velto {

bool Utf8ToWide(const std::string& text, std::wstring& out, DWORD flags) {
  if (text.empty()) {
    out.clear();
    return true;
  }
  if (text.size() > INT_MAX) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  std::wstring converted(static_cast<size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, flags, text.data(), length, converted.data(), needed) != needed) {
    return false;
  }
  out.swap(converted);
  return true;
}

bool WideToUtf8(const std::wstring& text, std::string& out) {
  if (text.empty()) {
    out.clear();
    return true;
  }
  if (text.size() > INT_MAX) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  std::string converted(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, converted.data(), needed, nullptr,
                            nullptr) != needed) {
    return false;
  }
  out.swap(converted);
  return true;
}

}  // namespace velto
