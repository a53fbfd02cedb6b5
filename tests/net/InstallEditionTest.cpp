#include "net/InstallEdition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::TestServer;

// The test installer writes this file into its current directory: its
// command line, then its own path, one per line.
std::string WaitForMarker(const std::wstring& path) {
  for (int i = 0; i < 200 && !test::PathExists(path); ++i) ::Sleep(50);
  return test::PathExists(path) ? test::ReadFileBytes(path) : std::string();
}

class InstallEditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    VerboseLogging = true;
    TheUpdateSettings().secondaryHost = TestServer::kHost;
    server_.Publish(test::kServedPluginPackage, test::TestPackage(L"good-intermediate.z"));
  }
  void TearDown() override {
    VerboseLogging = false;
    TheUpdateSettings().secondaryHost = kBuiltInSecondaryHost;
  }
  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
};

TEST_F(InstallEditionTest, StartsTheVerifiedInstallerDetached) {
  // A program of the same name beside this executable: the search for a
  // bare program name would find it first.
  const std::wstring planted = test::TestBinaryDirectory() + L"\\VeltoPlayerInstaller.exe";
  test::WriteFileBytes(planted, test::TestPackage(L"installer.exe"));

  EXPECT_TRUE(InstallEdition(TestServer::kHost, {{11, 2, 202, 235}, PlayerEdition::Plugin}));
  const std::string marker = WaitForMarker(scratch_ / L"installer-ran.txt");
  ::DeleteFileW(planted.c_str());

  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1601", L"[info] 1602"}));
  ASSERT_FALSE(marker.empty()) << "the installer did not run";
  EXPECT_EQ(marker.substr(0, marker.find('\n')), "VeltoPlayerInstaller.exe -install -iv 9");
  const std::string ran = marker.substr(marker.find('\n') + 1);
  EXPECT_EQ(test::Utf8(scratch_ / L"VeltoPlayerInstaller.exe\n"), ran)
      << "the verified installer in the current directory, not the planted one";
}

TEST_F(InstallEditionTest, ARejectedPackageStartsNothing) {
  server_.Publish(test::kServedPluginPackage, test::TestPackage(L"tampered-attributes.z"));
  EXPECT_FALSE(InstallEdition(TestServer::kHost, {{11, 2, 202, 235}, PlayerEdition::Plugin}));
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 2u) << testing::PrintToString(records);
  EXPECT_EQ(records[1].rfind(L"[error] 1217", 0), 0u);
  EXPECT_FALSE(test::PathExists(scratch_ / L"VeltoPlayerInstaller.exe"));
}

// A package signed as well as the current one but carrying another
// release's installer, or one without a version: refused before anything is
// written, so an installer left from an earlier run stays as it was.
// An installer of another version is verified like any other, then refused
// and deleted: nothing is left to start, not even an earlier run's file.
TEST_F(InstallEditionTest, OnlyTheAnnouncedVersionIsLeftToStart) {
  const struct {
    const wchar_t* package;
    PlayerVersion announced;
    const wchar_t* refusal;
  } cases[] = {
      {L"earlier-release.z", {11, 2, 202, 235}, L"[error] 1204 11.2.202.228"},
      {L"good-intermediate.z", {11, 2, 202, 236}, L"[error] 1204 11.2.202.235"},
      {L"no-version.z", {11, 2, 202, 235}, L"[error] 1204 no version resource"},
  };
  for (const auto& c : cases) {
    test::WriteFileBytes(scratch_ / L"VeltoPlayerInstaller.exe", "left from before");
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    server_.Publish(test::kServedPluginPackage, test::TestPackage(c.package));
    EXPECT_FALSE(InstallEdition(TestServer::kHost, {c.announced, PlayerEdition::Plugin}));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1601", c.refusal}));
    EXPECT_EQ(::GetFileAttributesW((scratch_ / L"VeltoPlayerInstaller.exe").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << testing::PrintToString(c.package);
  }
}

TEST_F(InstallEditionTest, AnInstallerThatCannotStartIsLogged) {
  // Not a program at all.
  test::WriteFileBytes(scratch_ / L"VeltoPlayerInstaller.exe", "not a program");
  EXPECT_FALSE(LaunchInstaller(kInstallerCommandLine));
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 1u) << testing::PrintToString(records);
  EXPECT_EQ(records[0].rfind(L"[error] 1218 ", 0), 0u) << testing::PrintToString(records[0]);

  ::DeleteFileW((scratch_ / L"VeltoPlayerInstaller.exe").c_str());
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  EXPECT_FALSE(LaunchInstaller(kInstallerCommandLine));
  EXPECT_EQ(Records(), std::vector<std::wstring>{L"[error] 1218 2"});
}

}  // namespace
}  // namespace velto
