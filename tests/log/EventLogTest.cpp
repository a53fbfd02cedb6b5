#include "log/EventLog.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"

namespace velto {
namespace {

using test::CurrentDirectoryScope;
using test::PathExists;
using test::ReadFileBytes;
using test::ScratchDirectory;
using test::Utf16LeBytes;

// Each test gets a fresh current directory and verbose logging off, as a
// process starts.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VerboseLogging = false;
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
  }
  void TearDown() override { VerboseLogging = false; }

  std::wstring LogPath() const { return scratch_ / kLogFilePath; }
  std::string LogBytes() const { return ReadFileBytes(LogPath()); }

  ScratchDirectory scratch_;
  CurrentDirectoryScope cwd_{scratch_.path()};
};

std::wstring Strip(const std::string& bytes) {
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

ULONGLONG Ticks(const SYSTEMTIME& time) {
  FILETIME file;
  EXPECT_TRUE(::SystemTimeToFileTime(&time, &file));
  return (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

TEST_F(EventLogTest, ErrorRecordIsUtf16WithCurrentUtcTime) {
  SYSTEMTIME before;
  ::GetSystemTime(&before);
  LogEvent(Error, L"1203 12029");
  SYSTEMTIME after;
  ::GetSystemTime(&after);

  const std::string bytes = LogBytes();
  ASSERT_GE(bytes.size(), 4u);
  // No byte-order mark: the first digit of the year comes first.
  EXPECT_EQ(bytes.substr(0, 2), std::string("2\0", 2));
  const std::string suffix = Utf16LeBytes(L" [error] 1203 12029\r\n");
  ASSERT_GT(bytes.size(), suffix.size());
  EXPECT_EQ(bytes.substr(bytes.size() - suffix.size()), suffix);

  // The time part parses back to a moment between the two clock readings.
  SYSTEMTIME logged{};
  unsigned fields[7];
  const std::wstring line = Strip(bytes);
  ASSERT_EQ(std::swscanf(line.c_str(), L"%u-%u-%u+%u-%u-%u.%u", &fields[0], &fields[1],
                         &fields[2], &fields[3], &fields[4], &fields[5], &fields[6]),
            7)
      << line.c_str();
  logged.wYear = static_cast<WORD>(fields[0]);
  logged.wMonth = static_cast<WORD>(fields[1]);
  logged.wDay = static_cast<WORD>(fields[2]);
  logged.wHour = static_cast<WORD>(fields[3]);
  logged.wMinute = static_cast<WORD>(fields[4]);
  logged.wSecond = static_cast<WORD>(fields[5]);
  logged.wMilliseconds = static_cast<WORD>(fields[6]);
  EXPECT_LE(Ticks(before), Ticks(logged));
  EXPECT_LE(Ticks(logged), Ticks(after));
}

TEST_F(EventLogTest, WithoutVerboseLoggingOnlyErrorsAreWritten) {
  LogEvent(Info, L"1617");
  LogEvent(Warning, L"1400 12029");
  LogCode(EventCode::ProcessStarted);
  LogEvent(7, L"odd level");
  EXPECT_FALSE(PathExists(LogPath())) << "a suppressed record must not create the file";

  LogCode(EventCode::ServiceControllerNoMemory, 8);
  const std::wstring text = Strip(LogBytes());
  EXPECT_NE(text.find(L" [error] 1239 8\r\n"), std::wstring::npos) << text.c_str();
  EXPECT_EQ(text.find(L"info"), std::wstring::npos);
  EXPECT_EQ(text.find(L"warning"), std::wstring::npos);
}

TEST_F(EventLogTest, WithVerboseLoggingEveryLevelIsAppendedInOrder) {
  VerboseLogging = true;
  LogEvent(Info, L"a");
  LogEvent(Warning, L"b");
  LogEvent(Error, L"c");
  LogEvent(5, L"d");
  LogEvent(Info, L"");

  const std::wstring text = Strip(LogBytes());
  const wchar_t* expected[] = {L" [info] a\r\n", L" [warning] b\r\n", L" [error] c\r\n",
                               L" [] d\r\n", L" [info] \r\n"};
  size_t from = 0;
  for (const wchar_t* piece : expected) {
    const size_t at = text.find(piece, from);
    ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << testing::PrintToString(std::wstring(piece));
    from = at + std::wcslen(piece);
  }
  EXPECT_EQ(from, text.size());
}

TEST_F(EventLogTest, DetailsAreWrittenAsSignedNumbers) {
  LogCode(EventCode::ServiceControllerNoMemory, 0);
  LogCode(EventCode::ServiceControllerNoMemory, 0x80070005u);
  LogCode(EventCode::ServiceControllerNoMemory, std::wstring(L"download.example"));
  const std::wstring text = Strip(LogBytes());
  EXPECT_NE(text.find(L"] 1239 0\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"] 1239 -2147024891\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"] 1239 download.example\r\n"), std::wstring::npos);
}

TEST_F(EventLogTest, ExistingContentStaysInFront) {
  // An odd number of bytes: the log never looks at what is there.
  const std::string old("old\x00\xff", 5);
  test::WriteFileBytes(LogPath(), old);
  LogEvent(Error, L"1203");
  const std::string bytes = LogBytes();
  ASSERT_GT(bytes.size(), old.size());
  EXPECT_EQ(bytes.substr(0, old.size()), old);
  const std::string suffix = Utf16LeBytes(L" [error] 1203\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - suffix.size()), suffix);
}

TEST_F(EventLogTest, MissingFolderDropsTheRecordSilently) {
  ScratchDirectory empty;
  CurrentDirectoryScope cwd(empty.path());
  LogEvent(Error, L"1203 12029");
  EXPECT_FALSE(PathExists(empty / L"Quorvani")) << "the log must never create its folder";
}

TEST_F(EventLogTest, AppendsWhileAnotherWriterHoldsTheFile) {
  LogEvent(Error, L"first");
  // Another process (a verb, a reader) may hold the log open for reading
  // and writing at the same moment.
  UniqueFileHandle other(::CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other.valid());
  LogEvent(Error, L"second");
  const std::wstring text = Strip(LogBytes());
  EXPECT_NE(text.find(L"] first\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"] second\r\n"), std::wstring::npos);
}

// An opener that shares the log for writing but not for reading refuses
// the read access the writers' lock needs; the record is appended all the
// same, without the lock.
TEST_F(EventLogTest, AppendsWhereOnlyWritingIsShared) {
  LogEvent(Error, L"first");
  UniqueFileHandle other(::CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other.valid());
  ::SetLastError(1234);
  LogEvent(Error, L"second");
  EXPECT_EQ(::GetLastError(), 1234u);
  other.reset();
  const std::wstring text = Strip(LogBytes());
  EXPECT_NE(text.find(L"] first\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"] second\r\n"), std::wstring::npos) << "the record is not dropped";
}

TEST_F(EventLogTest, TheCallersLastErrorSurvivesEveryRecord) {
  // A caller logs a failure and then reads GetLastError again for its own
  // event; opening the log (0 when it creates the file, 183 when it exists)
  // must not show through. Both cases: the first record creates the file.
  const DWORD errors[] = {ERROR_INVALID_PARAMETER, 0x80096010u, ERROR_SUCCESS};
  for (const bool verbose : {false, true}) {
    VerboseLogging = verbose;
    ::DeleteFileW(LogPath().c_str());
    for (const DWORD error : errors) {
      ::SetLastError(error);
      LogCode(EventCode::ServiceControllerNoMemory, error);
      EXPECT_EQ(::GetLastError(), error) << "LogCode with a number";
      ::SetLastError(error);
      LogCode(EventCode::ServiceControllerNoMemory);
      EXPECT_EQ(::GetLastError(), error) << "LogCode alone";
      ::SetLastError(error);
      LogCode(EventCode::ServiceControllerNoMemory, std::wstring(L"text"));
      EXPECT_EQ(::GetLastError(), error) << "LogCode with a text";
      ::SetLastError(error);
      LogEvent(Info, L"1617");
      EXPECT_EQ(::GetLastError(), error) << "an info record, verbose " << verbose;
    }
    EXPECT_EQ(test::LogRecords(LogPath()).size(), verbose ? 12u : 9u);
  }
}

TEST_F(EventLogTest, AWriterLockHeldElsewhereDelaysARecordOnlyBriefly) {
  // Anyone who can open the log can take the byte the writers take turns
  // on; the service must not hang on it.
  LogEvent(Error, L"first");
  UniqueFileHandle other(::CreateFileW(LogPath().c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other.valid());
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0;
  at.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                           0, &at))
      << ::GetLastError();
  const ULONGLONG start = ::GetTickCount64();
  LogEvent(Error, L"second");
  const ULONGLONG took = ::GetTickCount64() - start;
  EXPECT_GE(took, 400u) << "the writer waited for the lock";
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(test::LogRecords(LogPath()),
            (std::vector<std::wstring>{L"[error] first", L"[error] second"}));
}

// Starts `count` writer processes in the log's folder, lets them append
// `records` records each at the same moment and waits for them.
void RunConcurrentWriters(const std::wstring& folder, int count, int records) {
  const std::wstring eventName = L"velto-log-writers-" + std::to_wstring(::GetCurrentProcessId());
  UniqueHandle start(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(start.valid()) << ::GetLastError();
  const std::wstring writer = test::TestBinaryDirectory() + L"\\event_log_writer.exe";
  std::vector<UniqueHandle> processes;
  for (int i = 0; i < count; ++i) {
    std::wstring commandLine = L"\"" + writer + L"\" w" + std::to_wstring(i) + L" " +
                               std::to_wstring(records) + L" " + eventName;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(writer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, folder.c_str(), &startup, &info))
        << ::GetLastError();
    UniqueHandle thread(info.hThread);
    processes.emplace_back(info.hProcess);
  }
  // Every writer is up and waiting before any of them writes.
  ::Sleep(500);
  ASSERT_TRUE(::SetEvent(start.get()));
  for (UniqueHandle& process : processes) {
    ASSERT_EQ(::WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ASSERT_TRUE(::GetExitCodeProcess(process.get(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
  }
}

TEST_F(EventLogTest, ConcurrentWritersInOtherProcessesLoseNothing) {
  // A verb and the service may write at the same moment; each record must
  // land whole, none on top of another.
  constexpr int kWriters = 3;
  constexpr int kRecords = 1500;
  RunConcurrentWriters(scratch_.path(), kWriters, kRecords);

  const std::string bytes = LogBytes();
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::set<std::wstring> seen;
  size_t malformed = 0;
  for (const std::wstring& record : test::LogRecords(LogPath())) {
    const wchar_t* prefix = L"[error] w";
    if (record.rfind(prefix, 0) != 0 || !seen.insert(record).second) ++malformed;
  }
  EXPECT_EQ(malformed, 0u);
  for (int writer = 0; writer < kWriters; ++writer) {
    int missing = 0;
    for (int n = 0; n < kRecords; ++n) {
      if (seen.count(L"[error] w" + std::to_wstring(writer) + L" " + std::to_wstring(n)) == 0) {
        ++missing;
      }
    }
    EXPECT_EQ(missing, 0) << "writer " << writer;
  }
}

}  // namespace
}  // namespace velto
