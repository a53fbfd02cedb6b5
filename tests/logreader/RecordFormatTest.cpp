#include "logreader/RecordFormat.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "logreader/LogBytes.h"

namespace velto::logreader {
namespace {

using namespace std::string_literals;
using test::Decode;
using test::ReadOne;
using test::Utf16Bytes;

TEST(FormatReadable, OneLinePerRecord) {
  const struct {
    const char* what;
    std::u16string line;
    std::string shown;
  } cases[] = {
      {"error with a WinHTTP detail", u"2026-3-5+7-4-9.31 [error] 1203 12029",
       "2026-03-05 07:04:09.031Z error   1203 DownloadNoTempFile | package download: the unique "
       "temporary file was not created | detail 12029 ERROR_WINHTTP_CANNOT_CONNECT: no connection "
       "to the server could be made"},
      {"HRESULT detail", u"2026-12-31+23-59-59.5 [error] 1217 -2147024894",
       "2026-12-31 23:59:59.005Z error   1217 PackageRejected | the package did not pass "
       "verification | detail -2147024894 = 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): "
       "the file was not found"},
      {"unknown negative detail", u"2026-3-5+7-4-9.31 [error] 1218 -5",
       "2026-03-05 07:04:09.031Z error   1218 InstallerNotStarted | the installer process could "
       "not be created | detail -5 = 0xFFFFFFFB"},
      {"a control code is no system error", u"2026-3-5+7-4-9.31 [info] 1622 5",
       "2026-03-05 07:04:09.031Z info    1622 ServiceControlReceived | service control received "
       "(detail: control code) | detail 5"},
      {"host detail", u"2026-3-5+7-4-9.31 [info] 1629 updates.example.com",
       "2026-03-05 07:04:09.031Z info    1629 PrimaryHostFromConfig | version host taken from the "
       "server domain (detail: host) | detail updates.example.com"},
      {"no detail", u"2026-3-5+7-4-9.31 [warning] 1409",
       "2026-03-05 07:04:09.031Z warning 1409 FetchDocumentRejected | version fetch: the version "
       "document was rejected"},
      {"code not in the catalogue", u"2026-3-5+7-4-9.31 [warning] 1412 2",
       "2026-03-05 07:04:09.031Z warning 1412 ? | not in the catalogue of event codes | detail 2 "
       "ERROR_FILE_NOT_FOUND: the file was not found"},
      {"written below its range", u"2026-3-5+7-4-9.31 [info] 1226 1062",
       "2026-03-05 07:04:09.031Z info    1226 StopRefused | the stop control was refused | detail "
       "1062 ERROR_SERVICE_NOT_ACTIVE: the service is not running | logged as info; the code's "
       "level is error"},
      {"written without a level", u"2026-3-5+7-4-9.31 [] 1617",
       "2026-03-05 07:04:09.031Z -       1617 ProcessStarted | process started | logged without a "
       "level; the code's level is info"},
      {"free text, a control character escaped",
       u"2026-3-5+7-4-9.31 [info] C:\\Velto\\x\x1B[2J.exe",
       "2026-03-05 07:04:09.031Z info    text: C:\\Velto\\x\\u001B[2J.exe"},
      {"free text, not ASCII", u"2026-3-5+7-4-9.31 [info] C:\\Programme\\Übung\\velto.exe",
       "2026-03-05 07:04:09.031Z info    text: C:\\Programme\\\xC3\x9C" "bung\\velto.exe"},
      {"damaged, time read", u"2026-3-5+7-4-9.31 [fatal] 1203 C:\\x",
       "2026-03-05 07:04:09.031Z damaged line 1: unknown level word \"fatal\": \"2026-3-5+7-4-9.31 "
       "[fatal] 1203 C:\\\\x\""},
      {"damaged, no time, a lone surrogate", u"\xD800garbage",
       "                         damaged line 1: no time stamp: \"\\uD800garbage\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReadable(ReadOne(c.line)), c.shown) << c.what;
  }
}

TEST(FormatReadable, RawOfDamagedLinesIsBounded) {
  std::vector<LogRecord> records = Decode(Utf16Bytes(u"ab\\") + "\x7F");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ShowRaw(records[0]), "ab\\\\\\x7F");  // the stray byte after the units

  const LogRecord long_ = ReadOne(std::u16string(1000, u'x'));
  EXPECT_EQ(ShowRaw(long_), std::string(240, 'x') + "... (760 more characters)");
  EXPECT_LT(FormatReadable(long_).size(), 400u);
}

TEST(FormatJson, OneObjectPerRecord) {
  const struct {
    const char* what;
    std::u16string line;
    std::string json;
  } cases[] = {
      {"event with a named detail", u"2026-3-5+7-4-9.31 [error] 1217 -2147024894",
       R"j({"line":1,"kind":"event","time":"2026-03-05T07:04:09.031Z","level":"error","code":1217,)j"
       R"j("name":"PackageRejected","meaning":"the package did not pass verification",)j"
       R"j("codeLevel":"error","detail":"-2147024894","detailValue":-2147024894,)j"
       R"j("detailHex":"0x80070002","detailName":"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",)j"
       R"j("detailMessage":"the file was not found"})j"},
      {"unknown code, wrong level, text detail", u"2026-3-5+7-4-9.31 [warning] 1500 a\"b",
       R"j({"line":1,"kind":"event","time":"2026-03-05T07:04:09.031Z","level":"warning","code":1500,)j"
       R"j("name":null,"codeLevel":"error","levelMismatch":true,"detail":"a\"b"})j"},
      {"free text with quotes, a backslash and a tab", u"2026-3-5+7-4-9.31 [info] \"C:\\a\tb\"",
       R"j({"line":1,"kind":"text","time":"2026-03-05T07:04:09.031Z","level":"info","text":"\"C:\\a\u0009b\""})j"},
      {"damaged", u"2026-3-5+7-4 \x01",
       R"j({"line":1,"kind":"damaged","damage":"malformed time stamp","raw":"2026-3-5+7-4 \\u0001"})j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatJson(ReadOne(c.line)), c.json) << c.what;
  }
}

TEST(FormatCatalogue, EveryCodeOnceInNumberOrder) {
  const std::string table = FormatCatalogue();
  std::istringstream lines(table);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "| Code | Level | Name | Meaning |");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "|---:|---|---|---|");

  std::set<std::string> rows;
  int previous = 0;
  while (std::getline(lines, line)) {
    const int number = std::stoi(line.substr(2));
    EXPECT_GT(number, previous) << line;
    previous = number;
    rows.insert(line);
  }
  EXPECT_EQ(rows.size(), std::size(kEventCatalogue));
  for (const EventCodeInfo& e : kEventCatalogue) {
    const std::string row = "| " + std::to_string(static_cast<int>(e.code)) + " | " +
                            LevelName(LevelOf(e.code)) + " | " + e.name + " | " + e.meaning + " |";
    EXPECT_EQ(rows.count(row), 1u) << row;
  }
}

}  // namespace
}  // namespace velto::logreader
