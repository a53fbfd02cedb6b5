#include "logreader/RecordFilter.h"

#include <gtest/gtest.h>

#include "logreader/LogBytes.h"

namespace velto::logreader {
namespace {

using test::ReadOne;

// 2026-03-05 07:04:09.031 UTC.
constexpr std::int64_t kExample = 1772694249031;

TEST(TimeKey, MillisecondsSince1970) {
  EXPECT_EQ(TimeKey(UtcTime{1970, 1, 1, 0, 0, 0, 0}), 0);
  EXPECT_EQ(TimeKey(UtcTime{2026, 3, 5, 7, 4, 9, 31}), kExample);
  EXPECT_EQ(TimeKey(UtcTime{2028, 3, 1, 0, 0, 0, 0}) - TimeKey(UtcTime{2028, 2, 28, 0, 0, 0, 0}),
            2 * 86400000LL);  // leap day
}

TEST(ParseIsoTime, FormsAndPeriods) {
  const std::int64_t day = TimeKey(UtcTime{2026, 3, 5, 0, 0, 0, 0});
  const struct {
    const char* text;
    std::int64_t since;  // the start of what the text names
    std::int64_t until;  // its last millisecond
  } cases[] = {
      {"2026-03-05", day, day + 86399999},
      {"2026-03-05T07", day + 7 * 3600000, day + 8 * 3600000 - 1},
      {"2026-03-05T07:04", kExample - 9031, kExample - 9031 + 59999},
      {"2026-03-05 07:04:09", kExample - 31, kExample - 31 + 999},
      {"2026-03-05T07:04:09.031Z", kExample, kExample},
      {"2026-03-05T07:04:09.031", kExample, kExample},
      {"2026-03-05T07:04:09.5Z", kExample - 31 + 500, kExample - 31 + 500},
      {"2026-03-05T09:04:09.031+02:00", kExample, kExample},
      {"2026-03-05T05:34:09.031-0130", kExample, kExample},
      {"2026-03-05T08:04:09.031+01", kExample, kExample},
  };
  for (const auto& c : cases) {
    std::int64_t since = 0;
    std::int64_t until = 0;
    ASSERT_TRUE(ParseIsoTime(c.text, false, since)) << c.text;
    ASSERT_TRUE(ParseIsoTime(c.text, true, until)) << c.text;
    EXPECT_EQ(since, c.since) << c.text;
    EXPECT_EQ(until, c.until) << c.text;
  }
  for (const char* wrong : {"", "yesterday", "2026-3-5", "2026-02-29", "2026-03-05T24:00",
                            "2026-03-05T07:60", "2026-03-05T07:04:09.", "2026-03-05+02:00",
                            "2026-03-05T07:04Zx", "2026-03-05T07:04+2", "2026-03-05 "}) {
    std::int64_t key = 0;
    EXPECT_FALSE(ParseIsoTime(wrong, false, key)) << wrong;
  }
}

TEST(RecordFilter, LevelCodesAndTime) {
  const LogRecord info = ReadOne(u"2026-3-5+7-4-9.31 [info] 1617");
  const LogRecord warning = ReadOne(u"2026-3-5+7-4-9.31 [warning] 1400 12002");
  const LogRecord error = ReadOne(u"2026-3-5+7-4-9.31 [error] 1203 12029");
  const LogRecord errorLoggedAsInfo = ReadOne(u"2026-3-5+7-4-9.31 [info] 1203 5");
  const LogRecord unknownNumber = ReadOne(u"2026-3-5+7-4-9.31 [info] 1500");
  const LogRecord path = ReadOne(u"2026-3-5+7-4-9.31 [info] C:\\Velto\\Velto.exe");
  const LogRecord pathNoLevel = ReadOne(u"2026-3-5+7-4-9.31 [] -install");
  const LogRecord damagedWithTime = ReadOne(u"2026-3-5+7-4-9.31 [fatal] 1617");
  const LogRecord damagedNoTime = ReadOne(u"garbage");
  const LogRecord damagedBefore = ReadOne(u"2026-3-5+7-4-9.30 [fatal] 1617");
  const LogRecord later = ReadOne(u"2026-3-5+7-4-9.32 [error] 1203 12029");

  const RecordFilter none;

  RecordFilter warnings;
  warnings.minimumLevel = Warning;
  RecordFilter errors;
  errors.minimumLevel = Error;
  RecordFilter fetchCodes;
  fetchCodes.codes = {{1400, 1409}, {1617, 1617}};
  RecordFilter exactlyTheExample;
  exactlyTheExample.since = kExample;
  exactlyTheExample.until = kExample;
  exactlyTheExample.minimumLevel = Error;
  exactlyTheExample.codes = {{1700, 1800}};

  const struct {
    const char* what;
    const RecordFilter& filter;
    const LogRecord& record;
    bool accepted;
  } cases[] = {
      {"no filter", none, info, true},
      {"info below warning", warnings, info, false},
      {"warning at warning", warnings, warning, true},
      {"error above warning", warnings, error, true},
      {"error code written at info", errors, errorLoggedAsInfo, true},
      {"number outside the ranges", errors, unknownNumber, true},
      {"free text at info", warnings, path, false},
      {"free text without a level", errors, pathNoLevel, true},
      {"code in the first range", fetchCodes, warning, true},
      {"code in the second range", fetchCodes, info, true},
      {"code in neither", fetchCodes, error, false},
      {"free text has no code", fetchCodes, path, false},
      {"damaged: level and codes do not apply", exactlyTheExample, damagedWithTime, true},
      {"damaged, no time", exactlyTheExample, damagedNoTime, true},
      {"damaged, time outside", exactlyTheExample, damagedBefore, false},
      {"inside the period, wrong code", exactlyTheExample, error, false},
      {"after the period", exactlyTheExample, later, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter.Accepts(c.record), c.accepted) << c.what;
  }

  RecordFilter period;
  period.since = kExample;
  period.until = kExample;
  EXPECT_TRUE(period.Accepts(error));  // both ends inclusive
  EXPECT_FALSE(period.Accepts(later));
}

}  // namespace
}  // namespace velto::logreader
