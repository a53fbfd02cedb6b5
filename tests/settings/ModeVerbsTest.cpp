#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "log/EventLog.h"

#include "common/TestSupport.h"

namespace velto {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// The real executable against the real qms.cfg in the prefix's system
// folder, as an installer or administrator runs the verbs.
class ModeVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(Folder());
    test::RemoveSaveLeftovers(Folder());
    ::DeleteFileW(ConfigPath().c_str());
    // The verbs run here, so their log is here.
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
  }
  void TearDown() override { ::DeleteFileW(ConfigPath().c_str()); }

  static std::wstring Folder() { return test::SystemFolder() + L"\\Quorvani\\Velto"; }
  static std::wstring ConfigPath() { return test::SystemConfigFilePath(); }

  DWORD Run(const std::wstring& verb) {
    return test::RunProcess(test::ProductExecutablePath(), verb, scratch_.path());
  }
  // What the verbs logged (errors only: verbs never log verbosely).
  std::vector<std::wstring> Records() const { return test::LogRecords(scratch_ / kLogFilePath); }

  test::ScratchDirectory scratch_;
};

TEST_F(ModeVerbsTest, SetSilentCreatesTheFileWithBothSwitches) {
  EXPECT_EQ(Run(L"-setSilentAutoUpdate"), 0u);
  EXPECT_EQ(ReadFileBytes(ConfigPath()), "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\n");
  EXPECT_EQ(Run(L"-isSAUEnabled"), 1001u);
  EXPECT_EQ(Records(), std::vector<std::wstring>{}) << "a saved mode is no error";
}

TEST_F(ModeVerbsTest, EachModeWritesItsSwitchesAndKeepsOtherKeys) {
  const struct {
    const wchar_t* verb;
    const char* content;
    DWORD query;
  } cases[] = {
      // Bucket order: AutoUpdateDisable (0); both spellings of the silent
      // switch (2), the newer first; PlayerCacheSize (12).
      {L"-setNotifyAutoUpdate",
       "AutoUpdateDisable=0\r\nsilentautoupdateenable=1\r\n"
       "SilentAutoUpdateEnable=0\r\nPlayerCacheSize=200\r\n",
       0},
      {L"-setDisableAutoUpdate",
       "AutoUpdateDisable=1\r\nsilentautoupdateenable=1\r\n"
       "SilentAutoUpdateEnable=0\r\nPlayerCacheSize=200\r\n",
       0},
      {L"-setSilentAutoUpdate",
       "AutoUpdateDisable=0\r\nsilentautoupdateenable=1\r\n"
       "SilentAutoUpdateEnable=1\r\nPlayerCacheSize=200\r\n",
       1001},
  };
  for (const auto& c : cases) {
    WriteFileBytes(ConfigPath(),
                   "# written by the player's installer\r\n"
                   "\r\n"
                   "SilentAutoUpdateEnable=1\r\n"
                   "PlayerCacheSize=200\r\n"
                   "silentautoupdateenable=1\r\n");
    EXPECT_EQ(Run(c.verb), 0u);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), c.content) << testing::PrintToString(std::wstring(c.verb));
    EXPECT_EQ(Run(L"-isSAUEnabled"), c.query) << testing::PrintToString(std::wstring(c.verb));
  }
}

TEST_F(ModeVerbsTest, QueryReadsOnlyTheSilentSwitch) {
  const struct {
    std::string content;
    DWORD exitCode;
  } cases[] = {
      {"SilentAutoUpdateEnable=yes\r\n", 1001},
      {"SilentAutoUpdateEnable=TRUE\r\n", 1001},
      {"SilentAutoUpdateEnable=2\r\nAutoUpdateDisable=1\r\n", 1001},
      {"SilentAutoUpdateEnable=no\r\n", 0},
      {"SilentAutoUpdateEnable=0\r\n", 0},
      {"AutoUpdateDisable=0\r\n", 0},
      {"silentautoupdateenable=1\r\n", 0},
      {std::string("\xFF\xFES\0=\0001\0", 8), 0},
  };
  for (const auto& c : cases) {
    WriteFileBytes(ConfigPath(), c.content);
    EXPECT_EQ(Run(L"-isSAUEnabled"), c.exitCode) << c.content;
    EXPECT_EQ(ReadFileBytes(ConfigPath()), c.content) << "a query must not change the file";
  }
  ::DeleteFileW(ConfigPath().c_str());
  EXPECT_EQ(Run(L"-isSAUEnabled"), 0u) << "no file";
}

TEST_F(ModeVerbsTest, Utf16FileIsReplacedByTheTwoSwitches) {
  WriteFileBytes(ConfigPath(), std::string("\xFF\xFEK\0=\0001\0\r\0\n\0", 12));
  EXPECT_EQ(Run(L"-setNotifyAutoUpdate"), 0u);
  EXPECT_EQ(ReadFileBytes(ConfigPath()), "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n");
}

TEST_F(ModeVerbsTest, MissingFolderIsNotCreated) {
  // A service run in the system folder may have left its log here.
  ::DeleteFileW((Folder() + L"\\VeltoInstall.log").c_str());
  ASSERT_TRUE(::RemoveDirectoryW(Folder().c_str()));
  EXPECT_EQ(Run(L"-setSilentAutoUpdate"), 0u) << "a failed command still exits with 0";
  EXPECT_FALSE(test::PathExists(Folder()));
  EXPECT_EQ(Run(L"-isSAUEnabled"), 0u);
  // The failure is in the log, with the system error that caused it.
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 1u) << testing::PrintToString(records);
  EXPECT_EQ(records[0].rfind(L"[error] 1202 ", 0), 0u) << testing::PrintToString(records);
  EXPECT_NE(records[0], L"[error] 1202 0") << "the detail names why";
}

// A qms.cfg another program holds so that it cannot be read (a sharing
// violation) is left byte for byte as it was by every mode verb, and each
// verb says so in the log with that error: the exit code cannot tell.
TEST_F(ModeVerbsTest, FileThatCannotBeReadIsLeftAsItWas) {
  const std::string content =
      "SilentAutoUpdateEnable=1\r\nSilentAutoUpdateVerboseLogging=1\r\n"
      "SilentAutoUpdateServerDomain=updates.example\r\nPlayerCacheSize=200\r\n";
  WriteFileBytes(ConfigPath(), content);
  UniqueFileHandle holder(::CreateFileW(ConfigPath().c_str(), GENERIC_READ, FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  for (const wchar_t* verb :
       {L"-setSilentAutoUpdate", L"-setNotifyAutoUpdate", L"-setDisableAutoUpdate"}) {
    EXPECT_EQ(Run(verb), 0u);
  }
  holder.reset();
  EXPECT_EQ(ReadFileBytes(ConfigPath()), content);
  EXPECT_EQ(Records(), std::vector<std::wstring>(3, L"[error] 1202 32"));
}

// Mode verbs racing on one qms.cfg: whichever comes last, the file is one
// verb's whole outcome, and every other key is still there. (A verb that
// read the file while another was swapping its new one in used to take it
// for missing and write the two switches alone.)
TEST_F(ModeVerbsTest, RacingVerbsKeepEveryOtherKey) {
  const std::string others =
      "SilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=updates.example\r\n"
      "PlayerCacheSize=200\r\n";
  const wchar_t* verbs[] = {L"-setSilentAutoUpdate", L"-setNotifyAutoUpdate",
                            L"-setDisableAutoUpdate", L"-setNotifyAutoUpdate"};
  const std::string outcomes[] = {
      "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\n",
      "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n",
      "AutoUpdateDisable=1\r\nSilentAutoUpdateEnable=0\r\n",
  };
  for (int round = 0; round < 8; ++round) {
    WriteFileBytes(ConfigPath(), "SilentAutoUpdateEnable=1\r\n" + others);
    std::vector<UniqueHandle> processes;
    for (int i = 0; i < 8; ++i) {
      processes.push_back(test::StartProcess(test::ProductExecutablePath(), verbs[i % 4],
                                             scratch_.path()));
      ASSERT_TRUE(processes.back().valid());
    }
    for (const UniqueHandle& process : processes) {
      ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    }
    const std::string content = ReadFileBytes(ConfigPath());
    // The switches come first in bucket order; the rest follows as written.
    const std::string rest = content.size() > outcomes[0].size()
                                 ? content.substr(outcomes[0].size())
                                 : std::string();
    EXPECT_NE(std::find(std::begin(outcomes), std::end(outcomes),
                        content.substr(0, outcomes[0].size())),
              std::end(outcomes))
        << "round " << round << ": " << content;
    EXPECT_EQ(rest, "SilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=updates.example\r\n"
                    "PlayerCacheSize=200\r\n")
        << "round " << round << ": " << content;
  }
  // Wine's ReplaceFileW leaves an empty rf*.tmp behind whenever the race
  // beats it; those go. No file of the verbs' own may stay.
  for (const std::wstring& name : test::FolderEntries(Folder())) {
    if (name.rfind(L"rf", 0) == 0 && test::ReadFileBytes(Folder() + L"\\" + name).empty()) {
      ::DeleteFileW((Folder() + L"\\" + name).c_str());
    } else {
      EXPECT_EQ(name, L"qms.cfg");
    }
  }
}

TEST_F(ModeVerbsTest, NearMissVerbsLeaveTheFileAlone) {
  const std::string content = "SilentAutoUpdateEnable=1\r\n";
  for (const wchar_t* verb : {L"-SETNOTIFYAUTOUPDATE", L"setNotifyAutoUpdate",
                              L"\"-setNotifyAutoUpdate \"", L"-setnotifyautoupdate"}) {
    WriteFileBytes(ConfigPath(), content);
    EXPECT_EQ(Run(verb), 0u);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), content) << testing::PrintToString(std::wstring(verb));
  }
  // A further argument is ignored; the verb still runs.
  EXPECT_EQ(Run(L"-setNotifyAutoUpdate extra"), 0u);
  EXPECT_EQ(ReadFileBytes(ConfigPath()), "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n");
}

}  // namespace
}  // namespace velto
