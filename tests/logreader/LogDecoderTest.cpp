#include "logreader/LogDecoder.h"

#include <gtest/gtest.h>

#include "logreader/LogBytes.h"

namespace velto::logreader {
namespace {

using namespace std::string_literals;
using test::Decode;
using test::Summaries;
using test::Utf16Bytes;
using Lines = std::vector<std::string>;

const std::u16string kFirst = u"2026-3-5+7-4-9.31 [error] 1203 12029";
const std::u16string kSecond = u"2026-3-5+7-4-9.32 [info] 1617";
const std::u16string kThird = u"2026-3-5+7-4-10.0 [warning] 1400 12002";

struct StreamCase {
  const char* what;
  std::string bytes;
  Lines records;
};

// Byte streams as they turn up in the field, and what the reader makes of
// them. Line numbers count line ends, so a record after damage keeps its
// place.
std::vector<StreamCase> StreamCases() {
  const std::string first = Utf16Bytes(kFirst);
  const std::string second = Utf16Bytes(kSecond);
  const std::string third = Utf16Bytes(kThird);
  const std::string crlf = Utf16Bytes(u"\r\n");
  const std::string firstCut = first.substr(0, 20) + first.substr(21);  // one byte lost
  return {
      {"CR LF, a lone LF, no line end on the last", first + crlf + second + Utf16Bytes(u"\n") + third,
       {"1 event 1203 12029", "2 event 1617", "3 damaged: no line end (half-written record)"}},
      {"empty file", "", {}},
      {"a line end and nothing else", crlf, {"1 damaged: empty line"}},
      {"odd trailing byte", first + crlf + "7",
       {"1 event 1203 12029", "2 damaged: empty line; odd number of bytes; no line end (half-written record)"}},
      {"a line one byte short, found again at the next line end",
       firstCut + crlf + second + crlf,
       {"1 damaged: malformed time stamp; odd number of bytes", "2 event 1617"}},
      {"one byte too many in a line", first.substr(0, 9) + "x" + first.substr(9) + crlf + second + crlf,
       {"1 damaged: malformed time stamp; odd number of bytes", "2 event 1617"}},
      {"byte-order mark at the start of the file and of a line",
       "\xFF\xFE" + first + crlf + "\xFF\xFE" + second + crlf,
       {"1 event 1203 12029", "2 event 1617"}},
      {"CR without LF inside a line is part of it",
       first + Utf16Bytes(u"\r") + second + crlf,
       {"1 damaged: cut short: the next record follows without a line end", "1 event 1617"}},
      {"garbage units before a record",
       Utf16Bytes(u"\xD800\x0007\xFFFF") + second + crlf,
       {"1 damaged: no time stamp; cut short: the next record follows without a line end", "1 event 1617"}},
      {"NUL padding after a crash, then the next record",
       first + crlf + std::string(64, '\0') + second + crlf,
       {"1 event 1203 12029",
        "2 damaged: no time stamp; NUL characters in the line; cut short: the next record follows without a line end",
        "2 event 1617"}},
      {"half-written record with the next one glued on",
       Utf16Bytes(u"2026-3-5+7-4-9.31 [error] 12") + second + crlf,
       {"1 damaged: cut short: the next record follows without a line end", "1 event 1617"}},
      {"torn in the milliseconds, two records glued on",
       Utf16Bytes(u"2026-3-5+7-4-9.3") + second + third + crlf,
       {"1 damaged: cut short after the time stamp; cut short: the next record follows without a line end",
        "1 damaged: cut short: the next record follows without a line end",
        "1 event 1400 12002"}},
      {"bytes that are not a log at all", "\x01\x02\x03\x04\x05\x06"s + "\n\x00"s + "\x0A",
       {"1 damaged: no time stamp", "2 damaged: empty line; odd number of bytes; no line end (half-written record)"}},
  };
}

TEST(LogDecoder, SurvivesDamagedStreams) {
  for (const StreamCase& c : StreamCases()) {
    EXPECT_EQ(Summaries(Decode(c.bytes)), c.records) << c.what;
  }
}

TEST(LogDecoder, ResultDoesNotDependOnHowTheBytesArrive) {
  // What follows a log sees: the bytes in pieces of any size, a line end
  // split between two reads.
  for (const StreamCase& c : StreamCases()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      LogDecoder decoder;
      std::vector<LogRecord> records;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        for (LogRecord& r : decoder.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at))) {
          records.push_back(std::move(r));
        }
      }
      for (LogRecord& r : decoder.Finish()) records.push_back(std::move(r));
      EXPECT_EQ(Summaries(records), c.records) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(LogDecoder, HoldsAHalfWrittenLineUntilItsEnd) {
  const std::string bytes = Utf16Bytes(kFirst + u"\r\n");
  LogDecoder decoder;
  EXPECT_TRUE(decoder.Feed(bytes.data(), bytes.size() - 3).empty());  // up to the CR's high byte
  EXPECT_TRUE(decoder.HasPartialLine());
  const std::vector<LogRecord> records = decoder.Feed(bytes.data() + bytes.size() - 3, 3);
  EXPECT_EQ(Summaries(records), Lines{"1 event 1203 12029"});
  EXPECT_FALSE(decoder.HasPartialLine());
}

TEST(LogDecoder, GluedRecordKeepsItsOwnTime) {
  const std::vector<LogRecord> records =
      Decode(Utf16Bytes(u"2026-3-5+7-4-9.3" + kSecond + u"\r\n"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].hasTime);  // ".32026" is no time
  ASSERT_TRUE(records[1].hasTime);
  EXPECT_EQ(records[1].time.year, 2026);
  EXPECT_EQ(records[1].time.milliseconds, 32);
}

TEST(LogDecoder, LongLines) {
  // Long but within the limit: one damaged record holding the whole line.
  const std::u16string garbage(300000, u'x');
  std::vector<LogRecord> records = Decode(Utf16Bytes(garbage + u"\r\n" + kSecond + u"\r\n"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].raw.size(), garbage.size());
  EXPECT_EQ(test::Summary(records[1]), "2 event 1617");

  // Beyond the limit: cut into pieces of bounded size, the next line read
  // as usual.
  const std::u16string huge(LogDecoder::kMaxLineBytes / 2 + 1000, u'x');
  records = Decode(Utf16Bytes(huge + u"\r\n" + kSecond + u"\r\n"));
  EXPECT_EQ(Summaries(records),
            (Lines{"1 damaged: no time stamp; over-long line, cut at the length limit",
                   "1 damaged: no time stamp", "2 event 1617"}));
  EXPECT_EQ(records[0].raw.size(), LogDecoder::kMaxLineBytes / 2);
  EXPECT_EQ(records[1].raw.size(), 1000u);
}

}  // namespace
}  // namespace velto::logreader
