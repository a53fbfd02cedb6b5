#include "system/LocalizedText.h"

#include <windows.h>

namespace velto {

std::wstring LoadLocalizedText(unsigned int id) {
  // String-table ids are 16 bits wide; LoadStringW would drop the high bits
  // and answer a wider id with the text of another one.
  if (id > 0xFFFF) return kMissingLocalization;

  // With a buffer length of 0, LoadStringW hands back a pointer into the
  // loaded image instead of copying. Texts in a string table carry their
  // length and no terminating zero, so only the returned length counts.
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id,
                                   reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return kMissingLocalization;
  return std::wstring(text, static_cast<size_t>(length));
}

}  // namespace velto
