#include "net/DownloadInstallerPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "net/FailingCrypto.h"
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

// An installer of a real one's size (24 MiB), over the network and through
// the disk as the service fetches it.
TEST_F(DownloadInstallerPackageTest, WritesAnInstallerOfARealSize) {
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"large.z"));
  EXPECT_TRUE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX));
  EXPECT_EQ(Records(), std::vector<std::wstring>{L"[info] 1600"});
  EXPECT_TRUE(test::ReadFileBytes(Installer()) == test::TestPackage(L"installer-large.exe"))
      << "byte for byte";
  EXPECT_TRUE(test::FolderEntries(Temp()).empty());
}

// crypt32 running out of memory halfway through: the refusal is logged with
// crypt32's error, and the download ends with that error as the last one,
// which the update cycle logs with its own event.
TEST_F(DownloadInstallerPackageTest, ARefusalCarriesTheFailedCallsError) {
  using Call = test::FailingCrypto::Call;
  using How = test::FailingCrypto::How;
  const struct {
    Call call;
    How how;
  } cases[] = {
      {Call::MsgUpdate, How::Returns},
      {Call::MsgControl, How::Returns},
      {Call::VerifySubjectCertificate, How::Returns},
      // As a failed operator new: unwinding clears the error the heap left.
      {Call::MsgUpdate, How::Throws},
  };
  for (const auto& c : cases) {
    ClearLog();
    test::FailingCrypto crypto(c.call, 1, ERROR_NOT_ENOUGH_MEMORY, c.how);
    ::SetLastError(0);
    EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), RealGuids(),
                                          RealPackageFiles(), crypto));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1217 8"}));
    EXPECT_FALSE(test::PathExists(Installer()));
    EXPECT_TRUE(test::FolderEntries(Temp()).empty());
  }
}

TEST_F(DownloadInstallerPackageTest, RejectedPackagesWriteNothing) {
  const struct {
    const char* what;
    const wchar_t* package;  // null: not on the server, so its error page
    const wchar_t* refusal;  // null: crypt32's reason, whatever it is, but one
  } cases[] = {
      {"the server's error page", nullptr, nullptr},
      {"a changed content byte", L"tampered-attributes.z", L"[error] 1217 -2146893818"},
      {"a foreign root", L"wrong-root.z", L"[error] 1217 -2146893818"},
      // Read back as nothing at all (ERROR_HANDLE_EOF).
      {"an empty file", L"empty.z", L"[error] 1217 38"},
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
    if (c.refusal) {
      EXPECT_EQ(records[1], c.refusal) << c.what;
    } else {
      EXPECT_EQ(records[1].rfind(L"[error] 1217 ", 0), 0u) << testing::PrintToString(records[1]);
      EXPECT_NE(records[1], L"[error] 1217 0") << c.what;
    }
  }
}

// The verified installer is handed over open: until it is let go no one can
// write, rename or delete it, while it can still be read (and started).
// An installer refused after the verification is removed through it.
TEST_F(DownloadInstallerPackageTest, HandsOverTheVerifiedInstallerHeldAgainstChanges) {
  UniqueFileHandle installer;
  ASSERT_TRUE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, installer));
  ASSERT_TRUE(installer.valid());
  const std::string expected = test::TestPackage(L"installer.exe");
  std::string read(expected.size() + 1, '\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(installer.get(), read.data(), static_cast<DWORD>(read.size()), &got,
                         nullptr));
  EXPECT_TRUE(read.substr(0, got) == expected) << "from its first byte, and nothing more";

  UniqueFileHandle writer(::CreateFileW(Installer().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer.valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(Installer().c_str()));
  EXPECT_FALSE(::MoveFileW(Installer().c_str(), (scratch_ / L"elsewhere.exe").c_str()));
  UniqueFileHandle reader(::CreateFileW(Installer().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(reader.valid()) << "readers are let in: the system's loader is one";
  reader.reset();

  EXPECT_TRUE(DiscardInstaller(installer));
  EXPECT_FALSE(installer.valid());
  EXPECT_FALSE(test::PathExists(Installer()));
}

// The content is written out as it is read, so a refused package takes an
// installer from an earlier run with it: nothing is left that was not
// verified, and no installer at all rather than a stale one.
TEST_F(DownloadInstallerPackageTest, ARefusedPackageLeavesNoInstallerAtAll) {
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"tampered-attributes.z"));
  test::WriteFileBytes(Installer(), "an older installer");
  UniqueFileHandle installer;
  EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, installer));
  EXPECT_FALSE(installer.valid());
  EXPECT_FALSE(test::PathExists(Installer()));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1217 -2146893818"}));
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

// A server that never stops sending: 1 MiB at every pass, up to twice the
// bound, so that a download without one would still end (and then fail the
// signature check).
class EndlessBody : public RecordingWinHttp {
 public:
  static constexpr DWORD kChunk = 1024 * 1024;
  unsigned long long sent = 0;
  BOOL QueryDataAvailable(HINTERNET, DWORD* available) override {
    *available = sent < 2 * kMaxPackageSize ? kChunk : 0;
    return TRUE;
  }
  BOOL ReadData(HINTERNET, void* buffer, DWORD toRead, DWORD* read) override {
    std::memset(buffer, 'x', toRead);
    *read = toRead;
    sent += toRead;
    return TRUE;
  }
};

// Counts what would be written and keeps none of it, so that the bound can
// be reached without writing 64 MiB.
class CountingDisk : public PackageFileApi {
 public:
  unsigned long long written = 0;
  BOOL Write(HANDLE, const void*, DWORD size, DWORD* done) override {
    written += size;
    *done = size;
    return TRUE;
  }
};

TEST_F(DownloadInstallerPackageTest, ABodyBeyondTheLargestPackageIsCutOffAndRemoved) {
  EndlessBody http;
  CountingDisk disk;
  EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, http, RealGuids(), disk));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[error] 1212 223"}))
      << "ERROR_FILE_TOO_LARGE";
  EXPECT_EQ(disk.written, kMaxPackageSize) << "everything up to the bound, nothing beyond";
  EXPECT_TRUE(test::FolderEntries(Temp()).empty());
  EXPECT_FALSE(test::PathExists(Installer()));
}

// Deletes refused the way a scanner that holds a file refuses them: the
// first `refusals` deletions of names that contain `part` fail with
// ERROR_ACCESS_DENIED.
class HeldFiles : public PackageFileApi {
 public:
  std::wstring part;
  int refusals = 0;
  BOOL Delete(const wchar_t* path) override {
    if (std::wstring(path).find(part) != std::wstring::npos && refusals > 0) {
      --refusals;
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return PackageFileApi::Delete(path);
  }
};

std::vector<std::wstring> PendingRenames() {
  std::vector<std::wstring> names;
  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                      0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return names;
  }
  std::vector<wchar_t> buffer(1 << 16);
  DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS) {
    return names;
  }
  for (const wchar_t* p = buffer.data(); p < buffer.data() + bytes / sizeof(wchar_t) && *p;
       p += wcslen(p) + 1) {
    names.emplace_back(p);
  }
  return names;
}

// The unique temporary file behind a fallback folder name cannot be
// deleted: it stays, empty, and no deletion is left pending for the next
// start of the system, which installers would take for a restart still due.
TEST_F(DownloadInstallerPackageTest, AnUndeletableTemporaryNameLeavesNoRebootPending) {
  FailingGuids guids;
  guids.failCreate = true;
  HeldFiles files;
  files.part = L"VPI";
  files.refusals = 1;
  const std::vector<std::wstring> pendingBefore = PendingRenames();
  EXPECT_FALSE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), guids, files));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[warning] 1426",
                                                  L"[error] 1205 5"}));
  EXPECT_EQ(PendingRenames(), pendingBefore);
  const std::vector<std::wstring> left = test::FolderEntries(Temp());
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(L"VPI", 0), 0u);
  EXPECT_EQ(test::ReadFileBytes(Temp() + L"\\" + left[0]), "");
}

// A scanner holds the package file while the download deletes it: the
// deletes fail (1414, then 1415 for the folder that is not empty), and the
// folder's owner, trying again at its end, still leaves nothing behind.
TEST_F(DownloadInstallerPackageTest, APackageHeldAtItsDeletionIsRemovedAtTheEnd) {
  HeldFiles files;
  files.part = L"vpi.tmp";
  files.refusals = 2;
  EXPECT_TRUE(DownloadInstallerPackage(TestServer::kHost, PlayerEdition::ActiveX, RealWinHttp(), RealGuids(), files));
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1600", L"[warning] 1414 5",
                                                  L"[warning] 1415 145"}));
  EXPECT_TRUE(test::FolderEntries(Temp()).empty())
      << testing::PrintToString(test::FolderEntries(Temp()));
  EXPECT_TRUE(test::PathExists(Installer()));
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
  // A failure says why, which the download logs with 1217.
  ::SetLastError(0);
  EXPECT_FALSE(ReadWholeFile(scratch / L"empty", untouched));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_FALSE(ReadWholeFile(scratch / L"missing", untouched));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(untouched, std::vector<unsigned char>{7});
}

}  // namespace
}  // namespace velto
