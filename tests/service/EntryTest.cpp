#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "log/EventLog.h"

namespace velto {
namespace {

using test::PathExists;
using test::RunProcess;
using test::ScratchDirectory;

// The real executable, started the way an installer or administrator starts
// it, in a folder that has the log's folder so any record would show.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::CreateDirectories(scratch_ / L"Quorvani\\Velto"); }

  DWORD Run(const std::wstring& arguments) {
    return RunProcess(test::ProductExecutablePath(), arguments, scratch_.path());
  }

  ScratchDirectory scratch_;
};

TEST_F(EntryTest, ArgumentsThatAreNoVerbDoNothing) {
  const wchar_t* arguments[] = {
      L"-frobnicate",
      L"-INSTALL",          // other letter case
      L"-IsSauEnabled",     // other letter case
      L"uninstall",         // no hyphen
      L"\"-install \"",     // trailing blank
      L"\"\"",              // empty argument
  };
  for (const wchar_t* argument : arguments) {
    EXPECT_EQ(Run(argument), 0u) << testing::PrintToString(std::wstring(argument));
    // The start-up records are info records, and nothing in verb mode turns
    // verbose logging on: the log stays unwritten.
    EXPECT_FALSE(PathExists(scratch_ / kLogFilePath))
        << testing::PrintToString(std::wstring(argument));
  }
}

TEST_F(EntryTest, ServiceModeReadsTheSettingsFromQmsCfg) {
  test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
  test::WriteFileBytes(test::SystemConfigFilePath(),
                       "SilentAutoUpdateVerboseLogging=1\r\n"
                       "SilentAutoUpdateServerDomain=localhost\r\n"
                       "SilentAutoUpdateEnable=1\r\n");
  // No argument: the way the hourly task starts the executable.
  EXPECT_EQ(Run(L""), 0u);
  ::DeleteFileW(test::SystemConfigFilePath().c_str());

  // The start-up records came before qms.cfg switched verbose logging on.
  // Not run by the service control manager, the dispatcher cannot attach,
  // and the start it then asks for finds no service.
  EXPECT_EQ(test::LogRecords(scratch_ / kLogFilePath), (std::vector<std::wstring>{
                                                           L"[info] 1628 localhost",
                                                           L"[info] 1629 localhost",
                                                           L"[info] 1614",
                                                           L"[info] 1615",
                                                           L"[info] 1618",
                                                           L"[info] 1619 1063",
                                                           L"[error] 1222 1060",
                                                       }));
}

}  // namespace
}  // namespace velto
