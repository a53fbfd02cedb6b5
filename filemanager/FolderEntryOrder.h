#pragma once

#include <string_view>

#include "filemanager/StringVector.h"

namespace VIRE {

// The order of a folder listing. Names made only of the digits 0-9 (the
// empty name included) are numeric: they come after every other name and
// compare by their decimal value. Other names compare byte by byte as
// unsigned bytes, so "B" sorts before "a" and any non-ASCII UTF-8 name
// after "z".
//
// Negative, zero or positive, as for strcmp. Numeric names of equal value
// ("7", "007") compare equal.
int CompareFolderEntryNames(std::string_view a, std::string_view b) noexcept;

// Sorts a listing in ascending CompareFolderEntryNames order; names that
// compare equal keep the order in which they were listed.
void SortFolderEntryNames(StringVector& names);

}  // namespace VIRE
