#pragma once

#include <string>

namespace velto {

inline constexpr wchar_t kMissingLocalization[] = L"MISSING LOCALIZATION";

// The text with string-table id `id` from the executable's own resources, in
// the language the system's string lookup picks for the calling thread (the
// user-interface language, then the system's fallback order among the
// languages present). kMissingLocalization when no language version holds a
// text for the id. Never fails otherwise and changes nothing.
//
// The language is the one in effect at the call: a description written into
// the system with it keeps that language for good.
std::wstring LoadLocalizedText(unsigned int id);

}  // namespace velto
