#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velto::test {

// Every language the executable's string tables carry, as stored; Swedish
// under the neutral sublanguage.
inline const std::set<LANGID> kStringTableLanguages = {
    0x001D, 0x0404, 0x0405, 0x0407, 0x0409, 0x040C, 0x0410, 0x0411,
    0x0412, 0x0413, 0x0415, 0x0416, 0x0419, 0x041F, 0x0804, 0x0C0A};

// The sixteen texts of string block `block` (ids (block - 1) * 16 to
// block * 16 - 1) of `module` in exactly `language`, without the system's
// fallback, as stored: each a length followed by that many characters.
// Empty when the block is not there in that language; fails the test when
// the block is malformed.
std::vector<std::wstring> StringBlock(HMODULE module, WORD block, LANGID language);

// (task description, service description) of `module` in exactly
// `language`; two empty texts when the language is not there.
std::pair<std::wstring, std::wstring> DescriptionsIn(HMODULE module, LANGID language);

}  // namespace velto::test
