#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::logreader {

// UTF-8 of UTF-16 text that may be damaged: a lone surrogate becomes U+FFFD,
// everything else is converted as it is.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 for a terminal. Every character that cannot be seen or that could
// move the cursor or reorder the line (controls, lone surrogates, byte-order
// marks, bidirectional controls) is written \uHHHH, so that a damaged or
// hostile log cannot rewrite the administrator's screen. With
// escapeBackslash, "\" is written "\\" so that the result reads back
// unambiguously (for the raw text of damaged lines); paths stay readable
// without it.
std::string ShowUtf16(std::u16string_view text, bool escapeBackslash);

}  // namespace velto::logreader
