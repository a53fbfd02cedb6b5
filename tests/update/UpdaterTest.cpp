#include "update/Updater.h"

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/ConfigFile.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::ScratchDirectory;
using test::Utf8;
using test::WriteFileBytes;

class ApplyConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VerboseLogging = false;
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
  }
  void TearDown() override { VerboseLogging = false; }

  UpdateSettings Apply(const std::string& content) {
    WriteFileBytes(scratch_ / L"qms.cfg", content);
    const ConfigFile config(Utf8(scratch_ / L"qms.cfg"));
    UpdateSettings settings;
    ApplyConfig(config, settings);
    return settings;
  }
  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }

  ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
};

TEST_F(ApplyConfigTest, NoSettingsLeaveTheStartValuesAndLogNothing) {
  const UpdateSettings settings = Apply("");
  EXPECT_FALSE(settings.autoUpdateDisabled);
  EXPECT_FALSE(settings.silentAutoUpdateEnabled);
  EXPECT_EQ(settings.primaryHost, L"download.orvel.com");
  EXPECT_EQ(settings.secondaryHost, L"dl.orvel.com");
  EXPECT_FALSE(VerboseLogging);
  EXPECT_TRUE(Records().empty()) << "info records are dropped without verbose logging";
}

TEST_F(ApplyConfigTest, VerboseLoggingShowsEverySettingInOrder) {
  const UpdateSettings settings = Apply(
      "SilentAutoUpdateVerboseLogging=yes\r\n"
      "SilentAutoUpdateServerDomain=updates.example.test\r\n"
      "AutoUpdateDisable=1\r\n"
      "SilentAutoUpdateEnable=0\r\n");
  EXPECT_TRUE(VerboseLogging);
  EXPECT_TRUE(settings.autoUpdateDisabled);
  EXPECT_FALSE(settings.silentAutoUpdateEnabled);
  EXPECT_EQ(settings.primaryHost, L"updates.example.test");
  EXPECT_EQ(settings.secondaryHost, L"updates.example.test");
  EXPECT_EQ(Records(), (std::vector<std::wstring>{
                           L"[info] 1628 updates.example.test",
                           L"[info] 1629 updates.example.test",
                           L"[info] 1613",
                           L"[info] 1616",
                       }));
}

TEST_F(ApplyConfigTest, SwitchesReadAsBooleans) {
  const struct {
    const char* content;
    bool disabled, silent;
  } cases[] = {
      {"SilentAutoUpdateEnable=TRUE\r\n", false, true},
      {"SilentAutoUpdateEnable=on\r\nAutoUpdateDisable=y\r\n", true, false},
      {"silentautoupdateenable=1\r\n", false, false},
  };
  for (const auto& c : cases) {
    const UpdateSettings settings = Apply(c.content);
    EXPECT_EQ(settings.autoUpdateDisabled, c.disabled) << c.content;
    EXPECT_EQ(settings.silentAutoUpdateEnabled, c.silent) << c.content;
  }
  EXPECT_FALSE(VerboseLogging) << "nothing asked for verbose logging";
}

TEST_F(ApplyConfigTest, ServerDomainIsTakenAsWrittenInUtf8) {
  // The value keeps inner text as written; the reader has already removed
  // the blanks at the ends of the line's value.
  const UpdateSettings settings =
      Apply("SilentAutoUpdateServerDomain=m\xC3\xBCnchen.example.test\r\n");
  EXPECT_EQ(settings.primaryHost, L"m\u00fcnchen.example.test");
  EXPECT_EQ(settings.secondaryHost, L"m\u00fcnchen.example.test");
}

// The generation as the test prefix reports it under each Windows version,
// set for the probe executable alone so that no other test sees the change.
TEST(DetectOsGeneration, FollowsTheReportedWindowsVersion) {
  const wchar_t* key = L"Software\\Wine\\AppDefaults\\os_generation_probe.exe";
  const struct {
    const wchar_t* version;
    OsGeneration generation;
  } cases[] = {
      {L"winxp64", OsGeneration::BeforeVista},
      {L"win7", OsGeneration::VistaOrSeven},
      {L"win81", OsGeneration::EightOrLater},
  };
  for (const auto& c : cases) {
    UniqueHkey appKey;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                appKey.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD bytes = static_cast<DWORD>((wcslen(c.version) + 1) * sizeof(wchar_t));
    ASSERT_EQ(::RegSetValueExW(appKey.get(), L"Version", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(c.version), bytes),
              ERROR_SUCCESS);
    appKey.reset();
    const DWORD exitCode =
        test::RunProcess(test::TestBinaryDirectory() + L"\\os_generation_probe.exe", L"",
                         test::TestBinaryDirectory());
    EXPECT_EQ(exitCode, static_cast<DWORD>(c.generation)) << testing::PrintToString(std::wstring(c.version));
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

}  // namespace
}  // namespace velto
