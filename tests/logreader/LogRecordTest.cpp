#include "logreader/LogRecord.h"

#include <gtest/gtest.h>

#include "logreader/LogBytes.h"

namespace velto::logreader {
namespace {

using namespace std::string_literals;
using test::ReadOne;

struct LineCase {
  const char* what;
  std::u16string line;
  RecordKind kind;
  std::int32_t code;      // Event
  const char* detail;     // Event: nullptr when there is none
  bool mismatch;          // Event
  const char* damage;     // Damaged: the reason
};

constexpr RecordKind kEvent = RecordKind::Event;
constexpr RecordKind kText = RecordKind::Text;
constexpr RecordKind kDamaged = RecordKind::Damaged;

TEST(ParseLine, ReadsEveryKindOfRecordAndNamesTheDamage) {
  const LineCase cases[] = {
      {"error with detail", u"2026-3-5+7-4-9.31 [error] 1203 12029", kEvent, 1203, "12029", false, ""},
      {"info, no detail", u"2027-1-1+9-5-3.7 [info] 1617", kEvent, 1617, nullptr, false, ""},
      {"warning", u"2026-12-31+23-59-59.999 [warning] 1400 12002", kEvent, 1400, "12002", false, ""},
      {"negative detail", u"2026-3-5+7-4-9.31 [error] 1217 -2147024894", kEvent, 1217, "-2147024894", false, ""},
      {"text detail", u"2026-3-5+7-4-9.31 [info] 1629 updates.example.com", kEvent, 1629, "updates.example.com", false, ""},
      {"written below its range", u"2026-3-5+7-4-9.31 [info] 1203 5", kEvent, 1203, "5", true, ""},
      {"empty brackets", u"2026-3-5+7-4-9.31 [] 1617", kEvent, 1617, nullptr, true, ""},
      {"gap in a range", u"2026-3-5+7-4-9.31 [warning] 1412", kEvent, 1412, nullptr, false, ""},
      {"outside every range", u"2026-3-5+7-4-9.31 [error] 9999 1", kEvent, 9999, "1", false, ""},
      {"padded numbers", u"2026-03-05+07-04-09.031 [error] 1203", kEvent, 1203, nullptr, false, ""},
      {"many digits", u"2026-3-5+7-4-9.00000000000031 [info] 1617", kEvent, 1617, nullptr, false, ""},
      {"leap day", u"2028-2-29+0-0-0.0 [info] 1617", kEvent, 1617, nullptr, false, ""},
      {"executable path", u"2026-3-5+7-4-9.31 [info] C:\\Program Files\\Velto\\Velto.exe", kText, 0, nullptr, false, ""},
      {"verb", u"2026-3-5+7-4-9.31 [info] -install", kText, 0, nullptr, false, ""},
      {"text without a level", u"2026-3-5+7-4-9.31 [] -install", kText, 0, nullptr, false, ""},

      {"empty line", u"", kDamaged, 0, nullptr, false, "empty line"},
      {"no time", u"[error] 1203", kDamaged, 0, nullptr, false, "no time stamp"},
      {"truncated time", u"2026-3-5+7-4", kDamaged, 0, nullptr, false, "time stamp cut short"},
      {"time ends the line", u"2026-3-5+7-4-9.31", kDamaged, 0, nullptr, false, "cut short after the time stamp"},
      {"slashes in the date", u"2026/3/5+7-4-9.31 [error] 1203", kDamaged, 0, nullptr, false, "malformed time stamp"},
      {"BOM inside the time", u"2026-3-5+\uFEFF7-4-9.31 [error] 1203", kDamaged, 0, nullptr, false, "malformed time stamp"},
      {"month 13", u"2026-13-5+7-4-9.31 [error] 1203", kDamaged, 0, nullptr, false, "time stamp out of range"},
      {"29 February 2026", u"2026-2-29+7-4-9.31 [error] 1203", kDamaged, 0, nullptr, false, "time stamp out of range"},
      {"1000 ms", u"2026-3-5+7-4-9.1000 [error] 1203", kDamaged, 0, nullptr, false, "time stamp out of range"},
      {"huge year", u"99999999999999999999999-3-5+7-4-9.1 [error] 1203", kDamaged, 0, nullptr, false, "time stamp out of range"},
      {"no brackets", u"2026-3-5+7-4-9.31 error 1203", kDamaged, 0, nullptr, false, "no level in brackets"},
      {"bracket never closed", u"2026-3-5+7-4-9.31 [error 1203 12029 and more", kDamaged, 0, nullptr, false, "level not closed by ']'"},
      {"unknown level word", u"2026-3-5+7-4-9.31 [fatal] 1203", kDamaged, 0, nullptr, false, "unknown level word \"fatal\""},
      {"level in capitals", u"2026-3-5+7-4-9.31 [ERROR] 1203", kDamaged, 0, nullptr, false, "unknown level word \"ERROR\""},
      {"no blank after the level", u"2026-3-5+7-4-9.31 [error]1203", kDamaged, 0, nullptr, false, "no blank after the level"},
      {"non-numeric code", u"2026-3-5+7-4-9.31 [error] 12O3 5", kDamaged, 0, nullptr, false, "the text of a warning or error record is not an event code"},
      {"text at warning", u"2026-3-5+7-4-9.31 [warning] -install", kDamaged, 0, nullptr, false, "the text of a warning or error record is not an event code"},
      {"code beyond 32 bits", u"2026-3-5+7-4-9.31 [error] 99999999999 5", kDamaged, 0, nullptr, false, "event code out of range"},
      {"blank but no detail", u"2026-3-5+7-4-9.31 [error] 1203 ", kDamaged, 0, nullptr, false, "a blank but no detail after the code"},
      {"NUL in the detail", u"2026-3-5+7-4-9.31 [error] 1203 12\0" u"029"s, kDamaged, 0, nullptr, false, "NUL characters in the line"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LogRecord r = ReadOne(c.line);
    EXPECT_EQ(r.line, 1u);
    ASSERT_EQ(r.kind, c.kind) << r.damage;
    if (c.kind == kEvent) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.hasDetail, c.detail != nullptr);
      if (c.detail) EXPECT_EQ(Utf16ToUtf8(r.detail), c.detail);
      EXPECT_EQ(r.levelMismatch, c.mismatch);
    } else if (c.kind == kText) {
      EXPECT_EQ(r.text, c.line.substr(c.line.find(u"] ") + 2));
    } else {
      EXPECT_EQ(r.damage, c.damage);
      EXPECT_EQ(r.raw, c.line);
    }
  }
}

TEST(ParseLine, ReadsTheFieldsOfARecord) {
  const LogRecord r = ReadOne(u"2026-3-5+7-4-9.31 [error] 1217 -2147024894");
  ASSERT_EQ(r.kind, RecordKind::Event);
  EXPECT_TRUE(r.hasTime);
  EXPECT_EQ(r.time.year, 2026);
  EXPECT_EQ(r.time.month, 3);
  EXPECT_EQ(r.time.day, 5);
  EXPECT_EQ(r.time.hour, 7);
  EXPECT_EQ(r.time.minute, 4);
  EXPECT_EQ(r.time.second, 9);
  EXPECT_EQ(r.time.milliseconds, 31);  // ".31" is 31 ms: no padding
  EXPECT_EQ(r.level, Error);
  ASSERT_NE(r.info, nullptr);
  EXPECT_STREQ(r.info->name, "PackageRejected");
  EXPECT_TRUE(r.detailIsNumber);
  EXPECT_EQ(r.detailNumber, static_cast<std::int32_t>(0x80070002u));

  const LogRecord unknown = ReadOne(u"2026-3-5+7-4-9.31 [warning] 1412 -1");
  EXPECT_EQ(unknown.info, nullptr);

  // The time stays readable in a record that is damaged further on, so that
  // --since and --until still place it.
  const LogRecord torn = ReadOne(u"2026-3-5+7-4-9.31 [fatal] 1203");
  EXPECT_TRUE(torn.hasTime);
  EXPECT_EQ(torn.time.milliseconds, 31);
}

TEST(ParseLine, NumbersOutsideInt32AreTextDetails) {
  const struct {
    const char16_t* detail;
    bool isNumber;
    std::int32_t value;
  } cases[] = {
      {u"0", true, 0},
      {u"-2147483648", true, INT32_MIN},
      {u"2147483647", true, INT32_MAX},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"-", false, 0},
      {u"12 34", false, 0},
      {u"0x80070002", false, 0},
  };
  for (const auto& c : cases) {
    const LogRecord r = ReadOne(std::u16string(u"2026-3-5+7-4-9.31 [error] 1203 ") + c.detail);
    SCOPED_TRACE(Utf16ToUtf8(c.detail));
    ASSERT_EQ(r.kind, RecordKind::Event);
    EXPECT_EQ(r.detailIsNumber, c.isNumber);
    if (c.isNumber) EXPECT_EQ(r.detailNumber, c.value);
  }
}

TEST(EventCatalogue, LookUpAndDetailKind) {
  for (const EventCodeInfo& e : kEventCatalogue) {
    EXPECT_EQ(FindEventCode(static_cast<std::int32_t>(e.code)), &e) << e.name;
  }
  EXPECT_EQ(FindEventCode(1412), nullptr);
  EXPECT_EQ(FindEventCode(0), nullptr);
  // The meanings of 1622 (a control code) and 1628/1629 (a host) name their
  // detail; every other detail is a system error code.
  EXPECT_FALSE(DetailIsSystemError(FindEventCode(1622)));
  EXPECT_FALSE(DetailIsSystemError(FindEventCode(1629)));
  EXPECT_TRUE(DetailIsSystemError(FindEventCode(1203)));
  EXPECT_TRUE(DetailIsSystemError(nullptr));
}

}  // namespace
}  // namespace velto::logreader
