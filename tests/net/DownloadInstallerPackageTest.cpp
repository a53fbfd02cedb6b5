#include "net/DownloadInstallerPackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "net/RecordingWinHttp.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::RecordingWinHttp;
using test::TestServer;

class FailingGuids : public GuidApi {
 public:
  bool failCreate = false;
  bool failText = false;
  HRESULT Create(GUID* guid) override { return failCreate ? E_FAIL : GuidApi::Create(guid); }
  int ToText(const GUID& guid, wchar_t* text, int capacity) override {
    return failText ? 0 : GuidApi::ToText(guid, text, capacity);
  }
};

// Downloads from the update server stand-in over HTTP, with a temporary
// folder of the test's own (TMP) so that what the download leaves behind
// can be seen, and the test's scratch folder as the current directory,
// where the installer is written.
class DownloadInstallerPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    test::CreateDirectories(Temp());
    ::GetEnvironmentVariableW(L"TMP", savedTmp_, MAX_PATH);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", (Temp() + L"\\").c_str()));
    VerboseLogging = true;
    TheUpdateSettings().secondaryHost = TestServer::kHost;
    server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
    server_.Publish(test::kServedPluginPackage, test::TestPackage(L"good-direct.z"));
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"TMP", savedTmp_);
    VerboseLogging = false;
    TheUpdateSettings().secondaryHost = kBuiltInSecondaryHost;
  }

  std::wstring Temp() const { return scratch_ / L"tmp"; }
  std::wstring Installer() const { return scratch_ / L"VeltoPlayerInstaller.exe"; }
  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }
  void ClearLog() { ::DeleteFileW((scratch_ / kLogFilePath).c_str()); }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
  wchar_t savedTmp_[MAX_PATH] = {};
};

TEST_F(DownloadInstallerPackageTest, WritesTheVerifiedInstallerAndLeavesNothingBehind) {
  const std::string installer = test::TestPackage(L"installer.exe");
  const struct {
    PlayerEdition edition;
    const wchar_t* object;
    const wchar_t* record;
  } cases[] = {
      {PlayerEdition::ActiveX, L"/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z",
       L"[info] 1600"},
      {PlayerEdition::Plugin, L"/pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z",
       L"[info] 1601"},
  };
  for (const auto& c : cases) {
    ClearLog();
    // An installer from an earlier run is replaced.
    test::WriteFileBytes(Installer(), "an older installer");
    RecordingWinHttp http;
    EXPECT_TRUE(DownloadInstallerPackage(TestServer::kHost, c.edition, http));
    EXPECT_TRUE(test::ReadFileBytes(Installer()) == installer) << "byte for byte";
    EXPECT_TRUE(test::FolderEntries(Temp()).empty()) << testing::PrintToString(test::FolderEntries(Temp()));
    EXPECT_EQ(Records(), std::vector<std::wstring>{c.record});

    EXPECT_EQ(http.agent, L"Download Velto Player Installer/1.0");
    EXPECT_EQ(http.host, L"localhost");
    EXPECT_EQ(http.port, 80);
    EXPECT_EQ(http.verb, L"GET");
    EXPECT_EQ(http.object, c.object);
    EXPECT_EQ(http.requestFlags, 0u) << "plain HTTP; the signature is what is trusted";
    EXPECT_EQ(http.receiveTimeout, 3600000u);
  }
}

TEST_F(DownloadInstallerPackageTest, RejectedPackagesWriteNothing) {
  const struct {
    const char* what;
    const wchar_t* package;  // null: not on the server, so its error page
  } cases[] = {
      {"the server's error page", nullptr},
      {"a changed content byte", L"tampered-attributes.z"},
      {"a foreign root", L"wrong-root.z"},
      {"an empty file", L"empty.z"},
  };
  for (const auto& c : cases) {
    ClearLog();
    if (c.package) {
      server_.Publish(test::kServedActiveXPackage, test::TestPackage(c.package));
    } else {
      ::DeleteFileW(server_.PathOf(test::kServedActiveXPackage).c_str());
    }
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX)) << c.what;
    EXPECT_FALSE(test::PathExists(Installer())) << c.what;
    EXPECT_TRUE(test::FolderEntries(Temp()).empty()) << c.what;
    const std::vector<std::wstring> records = Records();
    ASSERT_EQ(records.size(), 2u) << c.what << testing::PrintToString(records);
    EXPECT_EQ(records[0], L"[info] 1600");
    EXPECT_EQ(records[1].rfind(L"[error] 1217 ", 0), 0u) << testing::PrintToString(records[1]);
  }
}

TEST_F(DownloadInstallerPackageTest, AnUnknownEditionTouchesNeitherNetworkNorDisk) {
  RecordingWinHttp http;
  EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, static_cast<PlayerEdition>(3), http));
  EXPECT_EQ(http.opened, 0);
  EXPECT_TRUE(test::FolderEntries(Temp()).empty());
  EXPECT_FALSE(test::PathExists(Installer()));
  EXPECT_EQ(Records(), std::vector<std::wstring>{L"[error] 1200"});
}

TEST_F(DownloadInstallerPackageTest, WithoutAGuidTheFolderTakesAUniqueTemporaryName) {
  const struct {
    bool failCreate, failText;
    std::vector<std::wstring> records;
  } cases[] = {
      {true, false, {L"[info] 1600", L"[warning] 1426"}},
      {false, true, {L"[info] 1600", L"[warning] 1425", L"[warning] 1426"}},
  };
  for (const auto& c : cases) {
    ClearLog();
    FailingGuids guids;
    guids.failCreate = c.failCreate;
    guids.failText = c.failText;
    EXPECT_TRUE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), guids));
    EXPECT_EQ(Records(), c.records);
    EXPECT_TRUE(test::FolderEntries(Temp()).empty()) << testing::PrintToString(test::FolderEntries(Temp()));
  }
}

TEST_F(DownloadInstallerPackageTest, AnUnreachableHostFailsTheRequest) {
  EXPECT_FALSE(DownloadInstallerPackage(L"127.0.0.2", PlayerEdition::Plugin));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1601", L"[error] 1214 12029"}));
  EXPECT_TRUE(test::FolderEntries(Temp()).empty());
}

TEST_F(DownloadInstallerPackageTest, AFailedReadEndsTheDownload) {
  RecordingWinHttp http;
  http.failing = RecordingWinHttp::Call::Read;
  http.error = ERROR_WINHTTP_CONNECTION_ERROR;
  EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, http));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1211 12030"}));
  EXPECT_FALSE(test::PathExists(Installer()));
}

// A server that stalls is given up after a second here, not after the hour
// the product allows.
class ImpatientWinHttp : public RecordingWinHttp {
 public:
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) override {
    if (option == WINHTTP_OPTION_RECEIVE_TIMEOUT) {
      DWORD second = 1000;
      return RecordingWinHttp::SetOption(handle, option, &second, sizeof(second));
    }
    return RecordingWinHttp::SetOption(handle, option, buffer, length);
  }
};

// A disk that is full at once (no package file) or after the first bytes
// of the package.
class FullDisk : public PackageFileApi {
 public:
  bool refuseCreate = false;
  int writesBeforeFull = 1;
  HANDLE Create(const wchar_t* path) override {
    if (!refuseCreate) return PackageFileApi::Create(path);
    ::SetLastError(ERROR_DISK_FULL);
    return INVALID_HANDLE_VALUE;
  }
  BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    if (writesBeforeFull-- > 0) return PackageFileApi::Write(file, data, size, written);
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
};

// Every way a download can break off after its work folder was made
// leaves the temporary folder as it found it, and the event names the
// failure with its own error.
TEST_F(DownloadInstallerPackageTest, ABrokenOffDownloadLeavesNothingInTheTemporaryFolder) {
  const auto ExpectNothingLeft = [this] {
    EXPECT_TRUE(test::FolderEntries(Temp()).empty())
        << testing::PrintToString(test::FolderEntries(Temp()));
    EXPECT_FALSE(test::PathExists(Installer()));
  };
  // Chunks of 1 KiB, so that the body takes many passes.
  const std::string chunked = R"({"chunked": true, "chunk_size": 1024})";
  {
    SCOPED_TRACE("a body cut mid-way");
    ClearLog();
    server_.SetFault(test::kServedActiveXPackage, chunked);
    RecordingWinHttp http;
    http.failing = RecordingWinHttp::Call::Read;
    http.error = ERROR_WINHTTP_CONNECTION_ERROR;
    http.callsBeforeFailure = 2;
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, http));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1211 12030"}));
    ExpectNothingLeft();
  }
  {
    SCOPED_TRACE("a stalled body");
    ClearLog();
    server_.SetFault(test::kServedActiveXPackage,
                     R"({"delay_after": 3000, "delay_seconds": 4})");
    ImpatientWinHttp http;
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, http));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1209 10060"}));
    ExpectNothingLeft();
  }
  {
    SCOPED_TRACE("a refused write");
    ClearLog();
    server_.SetFault(test::kServedActiveXPackage, chunked);
    FullDisk disk;
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), RealGuids(), disk));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1212 112"}));
    ExpectNothingLeft();
  }
  {
    SCOPED_TRACE("a package file that cannot be made");
    ClearLog();
    FullDisk disk;
    disk.refuseCreate = true;
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), RealGuids(), disk));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1207 112"}));
    ExpectNothingLeft();
  }
  {
    SCOPED_TRACE("a refused write in a folder with a unique temporary name");
    ClearLog();
    FailingGuids guids;
    guids.failCreate = true;
    FullDisk disk;
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), guids, disk));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[warning] 1426",
                                                    L"[error] 1212 112"}));
    ExpectNothingLeft();
  }
}

TEST(ReadWholeFile, ReadsEveryByteOrNothing) {
  test::ScratchDirectory scratch;
  const std::string bytes("\0\1\2zero bytes inside", 20);
  test::WriteFileBytes(scratch / L"file", bytes);
  std::vector<unsigned char> data;
  ASSERT_TRUE(ReadWholeFile(scratch / L"file", data));
  EXPECT_EQ(std::string(data.begin(), data.end()), bytes);

  test::WriteFileBytes(scratch / L"empty", "");
  std::vector<unsigned char> untouched = {7};
  EXPECT_FALSE(ReadWholeFile(scratch / L"empty", untouched));
  EXPECT_FALSE(ReadWholeFile(scratch / L"missing", untouched));
  EXPECT_EQ(untouched, std::vector<unsigned char>{7});
}

}  // namespace
}  // namespace velto
