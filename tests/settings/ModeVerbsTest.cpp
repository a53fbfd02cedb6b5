#include <gtest/gtest.h>

#include <string>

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
    ::DeleteFileW(ConfigPath().c_str());
  }
  void TearDown() override { ::DeleteFileW(ConfigPath().c_str()); }

  static std::wstring Folder() { return test::SystemFolder() + L"\\Quorvani\\Velto"; }
  static std::wstring ConfigPath() { return test::SystemConfigFilePath(); }

  DWORD Run(const std::wstring& verb) {
    return test::RunProcess(test::ProductExecutablePath(), verb, scratch_.path());
  }

  test::ScratchDirectory scratch_;
};

TEST_F(ModeVerbsTest, SetSilentCreatesTheFileWithBothSwitches) {
  EXPECT_EQ(Run(L"-setSilentAutoUpdate"), 0u);
  EXPECT_EQ(ReadFileBytes(ConfigPath()), "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\n");
  EXPECT_EQ(Run(L"-isSAUEnabled"), 1001u);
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
