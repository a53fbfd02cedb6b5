#include "logreader/Utf16Text.h"

#include <cstdint>

#include "base/DisplayText.h"

namespace velto::logreader {
namespace {

using velto::AppendUtf8;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUnitEscape(std::string& out, char16_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 0xF]);
  out.push_back(kHex[(unit >> 8) & 0xF]);
  out.push_back(kHex[(unit >> 4) & 0xF]);
  out.push_back(kHex[unit & 0xF]);
}

bool MustEscape(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||          // C0, DEL, C1
         c == 0x200E || c == 0x200F ||                      // directional marks
         (c >= 0x2028 && c <= 0x202E) ||                    // separators, embeddings
         (c >= 0x2066 && c <= 0x2069) ||                    // isolates
         c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Walks the text as code points; a lone surrogate comes out as itself with
// lone = true.
template <typename Visit>
void ForEachCodePoint(std::u16string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      visit(cp, false);
      ++i;
    } else {
      visit(c, IsHighSurrogate(c) || IsLowSurrogate(c));
    }
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](std::uint32_t cp, bool lone) { AppendUtf8(out, lone ? 0xFFFD : cp); });
  return out;
}

std::string ShowUtf16(std::u16string_view text, bool escapeBackslash) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](std::uint32_t cp, bool lone) {
    if (lone || (cp < 0x10000 && MustEscape(static_cast<char16_t>(cp)))) {
      AppendUnitEscape(out, static_cast<char16_t>(cp));
    } else if (cp == '\\' && escapeBackslash) {
      out += "\\\\";
    } else {
      AppendUtf8(out, cp);
    }
  });
  return out;
}

}  // namespace velto::logreader
