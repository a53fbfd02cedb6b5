#include "logreader/LogReaderTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logreader/LogBytes.h"
#include "logreader/RecordFormat.h"

namespace velto::logreader {
namespace {

namespace fs = std::filesystem;
using test::Utf16Bytes;

struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

ToolRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunLogReader(args, out, err);
  return {code, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder of the test's own under the temporary folder, removed at the end.
class LogReaderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("velto-log-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Appends the way the service does: open, write, close.
  static void Append(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

TEST_F(LogReaderTool, WrongUsage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no log file given"},
      {{"--verbose", "x.log"}, "unknown option --verbose"},
      {{"--level", "fatal", "x.log"}, "--level takes info, warning or error, not \"fatal\""},
      {{"x.log", "--level"}, "--level needs a value"},
      {{"--codes", "1300-1200", "x.log"}, "--codes takes a code or a range"},
      {{"--codes=12a", "x.log"}, "--codes takes a code or a range"},
      {{"--since", "2026-3-5", "x.log"}, "--since takes an ISO time"},
      {{"--until=tomorrow", "x.log"}, "--until takes an ISO time"},
      {{"--follow-seconds", "-1", "x.log"}, "--follow-seconds takes a whole number"},
      {{"a.log", "b.log"}, "only one log file"},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.err.find(std::string("velto-log: ") + c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Usage: velto-log"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(LogReaderTool, ParsesOptions) {
  ToolOptions options;
  std::string error;
  ASSERT_TRUE(ParseToolOptions({"--level=warning", "--codes", "1400-1439", "--codes=1203",
                                "--since", "2026-03-05", "--until=2026-03-05T07:04",
                                "--json", "--follow-seconds", "3", "VeltoInstall.log"},
                               options, error))
      << error;
  EXPECT_EQ(options.path, "VeltoInstall.log");
  EXPECT_EQ(options.filter.minimumLevel, Warning);
  ASSERT_EQ(options.filter.codes.size(), 2u);
  EXPECT_EQ(options.filter.codes[0].first, 1400);
  EXPECT_EQ(options.filter.codes[0].last, 1439);
  EXPECT_EQ(options.filter.codes[1].first, 1203);
  EXPECT_EQ(options.filter.codes[1].last, 1203);
  EXPECT_EQ(options.filter.since, TimeKey(UtcTime{2026, 3, 5, 0, 0, 0, 0}));
  EXPECT_EQ(options.filter.until, TimeKey(UtcTime{2026, 3, 5, 7, 4, 59, 999}));
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.follow);
  EXPECT_EQ(options.followSeconds, 3);
}

TEST_F(LogReaderTool, HelpAndCatalogueNeedNoLog) {
  ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kUsage);
  run = RunTool({"--catalogue"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, FormatCatalogue());
}

TEST_F(LogReaderTool, MissingLogIsAnError) {
  const ToolRun run = RunTool({(dir_ / "none.log").u8string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos);
  EXPECT_EQ(run.out, "");
}

TEST_F(LogReaderTool, ReadsAFileByItsUnicodeNameAndFilters) {
  // A name outside any ANSI code page: on Windows the file must be opened by
  // its UTF-16 name.
  const fs::path file = dir_ / fs::u8path("\xD0\x9F\xD1\x80\xD0\xBE\xD1\x82\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB \xE6\x97\xA5\xE5\xBF\x97.log");
  Append(file, Utf16Bytes(u"2026-3-5+7-4-9.31 [info] 1617\r\n"
                          u"2026-3-5+7-4-9.32 [error] 1203 12029\r\n"
                          u"2026-3-5+7-4-9.33 [fatal] 1203 12029\r\n"
                          u"2026-3-5+7-4-9.34 [warning] 1401 12007\r\n"
                          u"2026-3-5+7-4-9.35 [error] 1203"));
  ToolRun run = RunTool({file.u8string()});
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> all = Lines(run.out);
  ASSERT_EQ(all.size(), 5u) << run.out;
  EXPECT_NE(all[4].find("damaged line 5: no line end"), std::string::npos);
  EXPECT_NE(run.err.find("2 damaged records"), std::string::npos);

  run = RunTool({"--level", "error", "--json", file.u8string()});
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> errors = Lines(run.out);
  ASSERT_EQ(errors.size(), 3u) << run.out;
  EXPECT_EQ(errors[0].rfind(R"({"line":2,"kind":"event")", 0), 0u);
  EXPECT_EQ(errors[1].rfind(R"({"line":3,"kind":"damaged")", 0), 0u);
  EXPECT_EQ(errors[2].rfind(R"({"line":5,"kind":"damaged")", 0), 0u);

  run = RunTool({"--codes", "1400-1439", "--codes", "1617", file.u8string()});
  const std::vector<std::string> codes = Lines(run.out);
  ASSERT_EQ(codes.size(), 4u) << run.out;
  EXPECT_NE(codes[0].find(" 1617 ProcessStarted "), std::string::npos);
  EXPECT_NE(codes[2].find(" 1401 FetchNoConnection "), std::string::npos);
}

TEST_F(LogReaderTool, FollowWaitsForTheFileAndForLineEnds) {
  const fs::path file = dir_ / "VeltoInstall.log";
  const std::string second = Utf16Bytes(u"2026-3-5+7-4-9.32 [error] 1203 12029\r\n");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Append(file, Utf16Bytes(u"2026-3-5+7-4-9.31 [info] 1617\r\n") + second.substr(0, 31));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Append(file, second.substr(31) + Utf16Bytes(u"2026-3-5+7-4-9.33 [error] 12"));
  });
  const ToolRun run = RunTool({"--follow-seconds", "2", file.u8string()});
  writer.join();
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_NE(lines[0].find(" 1617 ProcessStarted "), std::string::npos);
  // The record that arrived in two parts is read once, whole.
  EXPECT_NE(lines[1].find(" 1203 DownloadNoTempFile "), std::string::npos);
  EXPECT_NE(lines[1].find("detail 12029 ERROR_WINHTTP_CANNOT_CONNECT"), std::string::npos);
  // Still open when following ends.
  EXPECT_NE(lines[2].find("damaged line 3: no line end (half-written record)"), std::string::npos);
  EXPECT_NE(run.err.find("waiting for"), std::string::npos);
}

}  // namespace
}  // namespace velto::logreader
