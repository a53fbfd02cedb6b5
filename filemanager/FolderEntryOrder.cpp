#include "filemanager/FolderEntryOrder.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace VIRE {

namespace {

bool IsNumeric(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value as the Windows C run-time's atoi reads a run of digits: a signed
// 32-bit number that stays at INT_MAX once the digits exceed it, so numbers
// too large to represent all sort together at the end instead of wrapping
// around to small or negative values.
std::int32_t NumericValue(std::string_view digits) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int32_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

int CompareFolderEntryNames(std::string_view a, std::string_view b) noexcept {
  const bool aNumeric = IsNumeric(a);
  const bool bNumeric = IsNumeric(b);
  if (aNumeric != bNumeric) return aNumeric ? 1 : -1;
  if (aNumeric) {
    const std::int32_t x = NumericValue(a);
    const std::int32_t y = NumericValue(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // std::string_view compares through char_traits<char>, whose compare is
  // specified to order by unsigned char.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void SortFolderEntryNames(StringVector& names) {
  names.Sort([](const std::string& a, const std::string& b) {
    return CompareFolderEntryNames(a, b) < 0;
  });
}

}  // namespace VIRE
