#pragma once

// Text for people, shared by the tools that explain the service
// (velto-doctor, the release preflight, velto-fleet): one way to write a
// version and one way to turn the program's wide names into the UTF-8 their
// reports are written in.

#include <string>

#include "base/PlayerVersion.h"

namespace velto {

// "11.2.202.235".
std::string VersionText(const PlayerVersion& version);

// UTF-8 of a UTF-16 (or, where wchar_t is wider, UTF-32) text. A unit that
// is no character (a lone surrogate) becomes U+FFFD, so the result is always
// valid UTF-8.
std::string NarrowText(const std::wstring& text);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace velto
