#include "update/UpdateCycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/ScheduleState.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::TestServer;

std::string Document(const char* checkFrequency) {
  return std::string(
             "<version>\n"
             "  <ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>\n"
             "  <Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>\n"
             "  <SAUConfig checkFrequency=\"") +
         checkFrequency + "\"/>\n</version>\n";
}

// The detail of a record "[level] code detail".
std::wstring DetailOf(const std::wstring& record) {
  const size_t code = record.find(L"] ");
  const size_t blank = code == std::wstring::npos ? code : record.find(L' ', code + 2);
  return blank == std::wstring::npos ? std::wstring() : record.substr(blank + 1);
}

// One cycle for real: registry, qms.cfg, the update server stand-in, the
// signed test packages and the detached test installer, which leaves a
// marker in the current directory.
class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
    VerboseLogging = true;
    UpdateSettings& settings = TheUpdateSettings();
    settings.silentAutoUpdateEnabled = true;
    settings.autoUpdateDisabled = false;
    settings.osGeneration = OsGeneration::VistaOrSeven;
    settings.primaryHost = TestServer::kHost;
    settings.secondaryHost = TestServer::kHost;
    server_.Publish(test::kServedDocument, Document("2"));
    server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
    server_.Publish(test::kServedPluginPackage, test::TestPackage(L"plugin.z"));
  }
  void TearDown() override {
    ResetMachine();
    VerboseLogging = false;
    TheUpdateSettings() = UpdateSettings{};
  }

  static void ResetMachine() {
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerActiveX");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerPlugin");
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
  }
  static void Install(const wchar_t* edition, const std::wstring& version) {
    test::SetMachineString((std::wstring(L"Software\\Quorvanite\\VeltoPlayer") + edition).c_str(),
                           L"Version", version);
  }

  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }
  std::wstring Marker() const { return scratch_ / L"installer-ran.txt"; }
  // The installer runs detached: its marker shows some time after the
  // cycle, so it is waited for, within a bound.
  bool InstallerRan() {
    for (int i = 0; i < 100 && !test::PathExists(Marker()); ++i) ::Sleep(50);
    return test::PathExists(Marker());
  }
  // A missing marker alone proves nothing, as a detached installer may not
  // have written it yet. But the cycle launches only the installer file it
  // has written: once the cycle has returned without one, nothing was
  // launched.
  bool NothingLaunched() {
    return !test::PathExists(scratch_ / L"VeltoPlayerInstaller.exe") &&
           !test::PathExists(Marker());
  }
  static std::uint32_t Attempts() {
    std::uint32_t count = 0;
    return ScheduleState().ReadUpdateAttempts(count) ? count : 0xDEAD;
  }
  // The stored LastUpdateCheck; 0 when absent.
  static std::uint64_t LastCheck() {
    std::uint64_t last = 0;
    (void)ScheduleState().ReadLastUpdateCheck(last);
    return last;
  }
  // A check recorded by this run: the time of a moment ago.
  static bool CheckRecorded() {
    const std::uint64_t now = SystemFileTime();
    const std::uint64_t last = LastCheck();
    return last <= now && now - last < 10 * 60 * 10'000'000ull;
  }
  static std::uint32_t StoredFrequency() {
    std::uint32_t frequency = 0;
    return ScheduleState().ReadCheckFrequency(frequency) ? frequency : 0;
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
};

TEST_F(UpdateCycleTest, SwitchesOffOrNotDueEndsAtOnce) {
  const struct {
    const char* what;
    bool disabled, silent, recentCheck;
  } cases[] = {
      {"auto-update disabled", true, true, false},
      {"silent updating off", false, false, false},
      {"not due", false, true, true},
  };
  for (const auto& c : cases) {
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    ResetMachine();
    TheUpdateSettings().autoUpdateDisabled = c.disabled;
    TheUpdateSettings().silentAutoUpdateEnabled = c.silent;
    if (c.recentCheck) ASSERT_TRUE(ScheduleState().WriteLastUpdateCheck(false));
    Install(L"ActiveX", L"11.0");
    RunUpdateCycle();
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[info] 1612"})) << c.what;
    EXPECT_EQ(Attempts(), 0xDEADu) << c.what;
    EXPECT_TRUE(NothingLaunched()) << c.what;
  }
}

TEST_F(UpdateCycleTest, ADocumentThatCannotBeFetchedRecordsNothing) {
  ::DeleteFileW(server_.PathOf(test::kServedDocument).c_str());
  Install(L"ActiveX", L"11.0");
  RunUpdateCycle();
  const std::vector<std::wstring> records = Records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front(), L"[info] 1608");
  EXPECT_EQ(records[records.size() - 2], L"[warning] 1409");
  EXPECT_EQ(records.back(), L"[info] 1612");
  EXPECT_EQ(LastCheck(), 0u) << "the next run fetches again";
}

TEST_F(UpdateCycleTest, BothEditionsOutOfDateLaunchesOnlyActiveXAndRecordsNothing) {
  Install(L"ActiveX", L"11.2.202.228");
  Install(L"Plugin", L"11.3.0.0");
  RunUpdateCycle();
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[info] 1600", L"[info] 1602",
                                                  L"[info] 1609", L"[info] 1612"}));
  EXPECT_TRUE(InstallerRan());
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_EQ(LastCheck(), 0u) << "a launch is not recorded as a check";

  // The installer brought ActiveX up to date: the next run moves on.
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  ::DeleteFileW(Marker().c_str());
  Install(L"ActiveX", L"11.2.202.235");
  RunUpdateCycle();
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[info] 1601", L"[info] 1602",
                                                  L"[info] 1610", L"[info] 1612"}));
  EXPECT_TRUE(InstallerRan());
  EXPECT_EQ(Attempts(), 2u);
}

TEST_F(UpdateCycleTest, FromWindows8OnTheActiveXEditionIsLeftAlone) {
  TheUpdateSettings().osGeneration = OsGeneration::EightOrLater;
  Install(L"ActiveX", L"11.0");
  Install(L"Plugin", L"11.0");
  RunUpdateCycle();
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[info] 1601", L"[info] 1602",
                                                  L"[info] 1610", L"[info] 1612"}));
}

TEST_F(UpdateCycleTest, NothingToUpdateRecordsTheCheckWithTheDocumentsFrequency) {
  const struct {
    const char* frequency;
    std::uint32_t stored;
    bool installed;
  } cases[] = {{"2", 2, false}, {"0", 1, true}, {"5", 3, false}};
  for (const auto& c : cases) {
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    ResetMachine();
    server_.Publish(test::kServedDocument, Document(c.frequency));
    if (c.installed) {  // installed and current
      Install(L"ActiveX", L"11.2.202.235");
      Install(L"Plugin", L"11.3.300.1");
    }
    RunUpdateCycle();
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[info] 1612"}));
    EXPECT_TRUE(CheckRecorded());
    EXPECT_EQ(StoredFrequency(), c.stored) << c.frequency;
    EXPECT_EQ(Attempts(), 0xDEADu);
  }
}

TEST_F(UpdateCycleTest, AFailedLaunchCountsTheAttemptAndRecordsTheCheck) {
  // The cycle's event for the failed edition carries the same detail as the
  // refusal that caused it: writing the refusal's record must not change
  // the last error the cycle reads afterwards.
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"tampered-attributes.z"));
  Install(L"ActiveX", L"11.0");
  RunUpdateCycle();
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 5u) << testing::PrintToString(records);
  EXPECT_EQ(records[1], L"[info] 1600");
  EXPECT_EQ(records[2].rfind(L"[error] 1217 ", 0), 0u);
  EXPECT_EQ(records[3].rfind(L"[error] 1234 ", 0), 0u);
  EXPECT_EQ(DetailOf(records[3]), DetailOf(records[2])) << testing::PrintToString(records);
  EXPECT_EQ(records[4], L"[info] 1612");
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_TRUE(CheckRecorded());
  EXPECT_TRUE(NothingLaunched());
}

TEST_F(UpdateCycleTest, AFailedPluginLaunchIsLoggedAsSuch) {
  server_.Publish(test::kServedPluginPackage, test::TestPackage(L"wrong-root.z"));
  Install(L"ActiveX", L"11.2.202.235");  // current
  Install(L"Plugin", L"11.0");
  RunUpdateCycle();
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 5u) << testing::PrintToString(records);
  EXPECT_EQ(records[1], L"[info] 1601");
  EXPECT_EQ(records[2].rfind(L"[error] 1217 ", 0), 0u) << testing::PrintToString(records[2]);
  EXPECT_EQ(records[3].rfind(L"[error] 1300 ", 0), 0u) << testing::PrintToString(records[3]);
  EXPECT_EQ(DetailOf(records[3]), DetailOf(records[2])) << testing::PrintToString(records);
  EXPECT_EQ(records[4], L"[info] 1612");
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_TRUE(CheckRecorded());
  EXPECT_TRUE(NothingLaunched());
}

TEST_F(UpdateCycleTest, SevenAttemptsGiveSilentUpdatingUp) {
  // Six launches so far: the seventh still happens.
  ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(6));
  Install(L"Plugin", L"11.0");
  RunUpdateCycle();
  EXPECT_EQ(Attempts(), 7u);
  EXPECT_TRUE(InstallerRan());

  // The next run gives up, even with both editions current.
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  Install(L"Plugin", L"11.3.300.1");
  test::WriteFileBytes(test::SystemConfigFilePath(), "SilentAutoUpdateEnable=1\r\nPlayerCacheSize=9\r\n");
  RunUpdateCycle();
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1608", L"[error] 1301", L"[info] 1612"}));
  EXPECT_EQ(test::ReadFileBytes(test::SystemConfigFilePath()),
            "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\nPlayerCacheSize=9\r\n")
      << "switched to notify mode";
  EXPECT_TRUE(CheckRecorded());
  EXPECT_EQ(Attempts(), 7u);
}

}  // namespace
}  // namespace velto
