#include "log/LogLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "log/EventCodes.h"
#include "log/LogLevel.h"

namespace velto {
namespace {

struct IntCase {
  std::int32_t value;
  const wchar_t* text;
};

TEST(IntToText, WritesPlainDecimal) {
  const IntCase cases[] = {
      {0, L"0"},
      {7, L"7"},
      {31, L"31"},
      {1000000, L"1000000"},
      {12029, L"12029"},
      {-1, L"-1"},
      {std::numeric_limits<std::int32_t>::max(), L"2147483647"},
      {std::numeric_limits<std::int32_t>::min(), L"-2147483648"},
      // An HRESULT-style code with bit 31 set, as a detail comes in.
      {static_cast<std::int32_t>(0x80070005u), L"-2147024891"},
      {static_cast<std::int32_t>(0xFFFFFFFFu), L"-1"},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(IntToText(c.value), c.text) << c.value;
  }
}

struct LineCase {
  const char* what;
  UtcTime time;
  int level;
  const wchar_t* text;
  const wchar_t* line;
};

TEST(FormatLogLine, MatchesTheRecordFormat) {
  const LineCase cases[] = {
      {"error with detail", {2026, 3, 5, 7, 4, 9, 31}, Error, L"1203 12029",
       L"2026-3-5+7-4-9.31 [error] 1203 12029\r\n"},
      {"no padding anywhere", {2027, 1, 1, 9, 5, 3, 7}, Info, L"1617",
       L"2027-1-1+9-5-3.7 [info] 1617\r\n"},
      {"5 ms", {2026, 12, 31, 23, 59, 59, 5}, Warning, L"1400",
       L"2026-12-31+23-59-59.5 [warning] 1400\r\n"},
      {"50 ms", {2026, 12, 31, 0, 0, 0, 50}, Warning, L"1400",
       L"2026-12-31+0-0-0.50 [warning] 1400\r\n"},
      {"999 ms", {2026, 10, 20, 10, 10, 10, 999}, Info, L"1600",
       L"2026-10-20+10-10-10.999 [info] 1600\r\n"},
      {"empty text", {2026, 3, 5, 7, 4, 9, 0}, Error, L"",
       L"2026-3-5+7-4-9.0 [error] \r\n"},
      {"unknown level", {2026, 3, 5, 7, 4, 9, 1}, 3, L"x",
       L"2026-3-5+7-4-9.1 [] x\r\n"},
      {"negative level", {2026, 3, 5, 7, 4, 9, 1}, -1, L"x",
       L"2026-3-5+7-4-9.1 [] x\r\n"},
      {"free text kept as passed", {2026, 3, 5, 7, 4, 9, 1}, Info, L"C:\\a b\\x.exe",
       L"2026-3-5+7-4-9.1 [info] C:\\a b\\x.exe\r\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(FormatLogLine(c.time, c.level, c.text), c.line) << c.what;
  }
}

TEST(EventCodes, LevelFollowsTheRange) {
  const struct {
    std::int32_t number;
    LogLevel level;
  } cases[] = {
      {1200, Error}, {1239, Error}, {1304, Error},
      {1400, Warning}, {1439, Warning},
      {1600, Info}, {1629, Info},
      // Outside every range: never filtered away.
      {1399, Error}, {1440, Error}, {1599, Error}, {1630, Error}, {0, Error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelOf(c.number), c.level) << c.number;
  }
}

TEST(EventCodes, CatalogueHasUniqueNumbersInsideTheRanges) {
  for (size_t i = 0; i < std::size(kEventCatalogue); ++i) {
    const auto number = static_cast<std::int32_t>(kEventCatalogue[i].code);
    const bool inRange = (number >= 1200 && number <= 1304) ||
                         (number >= 1400 && number <= 1439) ||
                         (number >= 1600 && number <= 1629);
    EXPECT_TRUE(inRange) << kEventCatalogue[i].name;
    for (size_t j = i + 1; j < std::size(kEventCatalogue); ++j) {
      EXPECT_NE(kEventCatalogue[i].code, kEventCatalogue[j].code)
          << kEventCatalogue[i].name << " and " << kEventCatalogue[j].name;
    }
  }
}

}  // namespace
}  // namespace velto
