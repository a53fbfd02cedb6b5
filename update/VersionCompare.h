#pragma once

#include <cstddef>

#include "base/PlayerVersion.h"

namespace velto {

// 1 when `a` is newer than `b`, -1 when older, 0 when equal; fields compare
// as unsigned numbers, major first.
int CompareVersions(const PlayerVersion& a, const PlayerVersion& b);

// The installed version as the player's installer writes it: UTF-16 text
// such as "11.2.202.228", ending at its first zero unit or after `count`
// units. Pieces between full stops read like wcstoul in base 10 (leading
// blanks, optional sign, digits up to the first other character; none gives
// 0, too large gives 4294967295, a minus sign negates modulo 2^32). Missing
// pieces are 0; a fifth piece, even an empty one, makes the text unusable
// and gives 0.0.0.0.
PlayerVersion ParseInstalledVersionText(const char16_t* units, std::size_t count);

}  // namespace velto
