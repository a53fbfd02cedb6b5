#include "base/DisplayText.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

TEST(DisplayTextTest, NarrowTextIsUtf8AndNeverPassesASurrogateOn) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"VeltoPlayerUpdateService.exe", "VeltoPlayerUpdateService.exe"},
      {L"C:\\Programme\\\u00e4", "C:\\Programme\\\xc3\xa4"},
      {L"\u20ac", "\xe2\x82\xac"},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},  // one character
      {std::wstring{L'a', wchar_t(0xD83D), L'b'}, "a\xef\xbf\xbd" "b"},       // lone high
      {std::wstring{wchar_t(0xDE00), L'b'}, "\xef\xbf\xbd" "b"},             // lone low
      {std::wstring{L'a', wchar_t(0xD83D)}, "a\xef\xbf\xbd"},                 // high at the end
      {L"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NarrowText(c.wide), c.utf8) << c.utf8;
  }
}

TEST(DisplayTextTest, VersionTextWritesEachPieceUnsigned) {
  EXPECT_EQ(VersionText({11, 2, 202, 235}), "11.2.202.235");
  EXPECT_EQ(VersionText({4294967295u, 0, 0, 1}), "4294967295.0.0.1");
}

}  // namespace
}  // namespace velto
