#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"

namespace velto {
namespace {

using test::PathExists;
using test::RunProcess;
using test::ScratchDirectory;

// The real executable, started the way an installer or administrator starts
// it, in a folder that has the log's folder so any record would show.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
  }
  void TearDown() override { Clean(); }

  // No service, no task, no schedule state and no qms.cfg.
  void Clean() {
    ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
    if (controller.IsRegistered()) {
      (void)controller.Stop();
      (void)controller.Remove();
      for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
    }
    if (taskCreated_) (void)Run(L"-deleteTask");
    taskCreated_ = false;
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
  }

  DWORD Run(const std::wstring& arguments) {
    return RunProcess(test::ProductExecutablePath(), arguments, scratch_.path());
  }

  static std::uint32_t SeededAttempts() {
    std::uint32_t count = 0;
    return ScheduleState().ReadUpdateAttempts(count) ? count : 0xDEAD;
  }

  ScratchDirectory scratch_;
  bool taskCreated_ = false;
};

TEST_F(EntryTest, ArgumentsThatAreNoVerbDoNothing) {
  // A machine on which each near-verb would show if it were taken for the
  // verb: "-isSAUEnabled" would answer 1001, "-uninstall" or "-deleteTask"
  // would remove the schedule state, "-install" would reset it and register
  // the service.
  test::WriteFileBytes(test::SystemConfigFilePath(), "SilentAutoUpdateEnable=1\r\n");
  ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(5));

  const wchar_t* arguments[] = {
      L"-frobnicate",
      L"-INSTALL",          // other letter case
      L"-IsSauEnabled",     // other letter case
      L"uninstall",         // no hyphen
      L"\"-install \"",     // trailing blank
      L"\"\"",              // empty argument
  };
  for (const wchar_t* argument : arguments) {
    const std::string shown = testing::PrintToString(std::wstring(argument));
    EXPECT_EQ(Run(argument), 0u) << shown;
    // The start-up records are info records, and nothing in verb mode turns
    // verbose logging on: the log stays unwritten.
    EXPECT_FALSE(PathExists(scratch_ / kLogFilePath)) << shown;
    EXPECT_EQ(SeededAttempts(), 5u) << shown;
    EXPECT_EQ(test::UpdateServiceState(), 0u) << shown;
  }

  // The same machine does show the verbs themselves.
  EXPECT_EQ(Run(L"-isSAUEnabled"), 1001u);
  EXPECT_EQ(Run(L"-deleteTask"), 0u);
  EXPECT_EQ(SeededAttempts(), 0xDEADu);
}

TEST_F(EntryTest, InstallRegistersThisExecutableWhateverArgv0Says) {
  // Installers start the program by its full path with a command line that
  // begins with its bare name, from a folder of their own. The service must
  // run this file, not a file of the same name in that folder.
  const std::wstring executable = test::ProductExecutablePath();
  const std::wstring bare = executable.substr(executable.rfind(L'\\') + 1);
  ASSERT_NE(scratch_.path() + L"\\" + bare, executable);
  taskCreated_ = true;
  EXPECT_EQ(test::RunCommandLine(executable, bare + L" -install", scratch_.path()), 0u);

  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(service.valid()) << "the service is registered";
  unsigned char buffer[8192];
  DWORD needed = 0;
  ASSERT_TRUE(::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                    sizeof(buffer), &needed));
  EXPECT_EQ(std::wstring(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer)->lpBinaryPathName),
            L"\"" + executable + L"\"");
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
