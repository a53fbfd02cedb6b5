// The executable as it runs in the field: registered as the service, started
// without arguments as the hourly task starts it, asking the service control
// manager to start the service, which then updates the player from the
// update server stand-in with signed packages.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/ServiceRun.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"

namespace velto {
namespace {

using test::TestServer;

using test::DeleteInServiceFolders;
using test::InServiceFolder;
using test::ServiceFolders;

void Install(const wchar_t* edition, const std::wstring& version) {
  UniqueHkey key;
  const std::wstring name = std::wstring(L"Software\\Quorvanite\\VeltoPlayer") + edition;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(version.c_str()),
                             static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    for (const std::wstring& folder : ServiceFolders()) {
      test::CreateDirectories(folder + L"\\Quorvani\\Velto");
    }
    test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
  }
  void TearDown() override { Clean(); }

  void Clean() {
    ServiceController controller(test::ProductExecutablePath(), kServiceName,
                                 kServiceDisplayName);
    if (controller.IsRegistered()) {
      (void)controller.Stop();
      (void)controller.Remove();
      for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
    }
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerActiveX");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerPlugin");
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
    DeleteInServiceFolders(kLogFilePath);
    DeleteInServiceFolders(L"installer-ran.txt");
    DeleteInServiceFolders(L"VeltoPlayerInstaller.exe");
  }

  // Silent updating on with verbose logging, the server named, and a
  // version document that announces 11.2.202.235 and 11.3.300.1.
  void EnableAndAnnounce() {
    test::WriteFileBytes(test::SystemConfigFilePath(),
                         "SilentAutoUpdateEnable=1\r\nSilentAutoUpdateVerboseLogging=1\r\n"
                         "SilentAutoUpdateServerDomain=localhost\r\n");
    server_.Publish(test::kServedDocument,
                    "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>"
                    "<Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>"
                    "<SAUConfig checkFrequency=\"1\"/></version>");
  }
  // The service's records of one cycle that launches the ActiveX installer.
  static std::vector<std::wstring> ActiveXLaunchedRecords() {
    return {L"[info] 1628 localhost", L"[info] 1629 localhost", L"[info] 1614", L"[info] 1615",
            L"[info] 1618", L"[info] 1608", L"[info] 1600", L"[info] 1602",
            L"[info] 1609", L"[info] 1612", L"[info] 1620"};
  }

  static std::wstring ServiceLog() { return InServiceFolder(kLogFilePath); }
  static std::wstring Marker() { return InServiceFolder(L"installer-ran.txt"); }
  std::wstring TaskLog() const { return scratch_ / kLogFilePath; }

  void RunAsTheTask() {
    unsigned long taskExit = 1;
    test::RunAsTheTask(scratch_.path(), &taskExit);
    EXPECT_EQ(taskExit, 0u);
  }
  bool InstallerRan() {
    for (int i = 0; i < 100 && !test::PathExists(Marker()); ++i) ::Sleep(50);
    return test::PathExists(Marker());
  }

  test::ScratchDirectory scratch_;
  TestServer server_;
};

TEST_F(EndToEndTest, TheHourlyRunUpdatesOneEditionAtATime) {
  EnableAndAnnounce();
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
  server_.Publish(test::kServedPluginPackage, test::TestPackage(L"plugin.z"));
  Install(L"ActiveX", L"11.2.202.228");
  Install(L"Plugin", L"11.3.0.0");
  ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
  ASSERT_TRUE(controller.Register());

  RunAsTheTask();
  // The task's process: its settings, then no dispatcher to attach to, so
  // it asks for the service.
  EXPECT_EQ(test::LogRecords(TaskLog()),
            (std::vector<std::wstring>{L"[info] 1628 localhost", L"[info] 1629 localhost",
                                       L"[info] 1614", L"[info] 1615", L"[info] 1618",
                                       L"[info] 1619 1063", L"[info] 1604"}));
  // The service's process: one cycle that launches the ActiveX installer.
  EXPECT_EQ(test::LogRecords(ServiceLog()), ActiveXLaunchedRecords());
  ASSERT_TRUE(InstallerRan());
  EXPECT_EQ(test::ReadFileBytes(Marker()).substr(0, 40), "VeltoPlayerInstaller.exe -install -iv 9\n");
  std::uint32_t attempts = 0;
  EXPECT_TRUE(ScheduleState().ReadUpdateAttempts(attempts));
  EXPECT_EQ(attempts, 1u);

  // The installer has brought ActiveX up to date; the next hourly run moves
  // on to the plug-in.
  Install(L"ActiveX", L"11.2.202.235");
  DeleteInServiceFolders(L"installer-ran.txt");
  DeleteInServiceFolders(kLogFilePath);
  RunAsTheTask();
  const std::vector<std::wstring> records = test::LogRecords(ServiceLog());
  ASSERT_EQ(records.size(), 11u) << testing::PrintToString(records);
  EXPECT_EQ(records[6], L"[info] 1601");
  EXPECT_EQ(records[8], L"[info] 1610");
  EXPECT_TRUE(InstallerRan());
  EXPECT_TRUE(ScheduleState().ReadUpdateAttempts(attempts));
  EXPECT_EQ(attempts, 2u);
}

// A package of a real installer's size (24 MiB), which the shipped 32-bit
// build once refused for want of memory, is accepted and its installer
// launched.
TEST_F(EndToEndTest, AnInstallerOfARealSizeIsLaunched) {
  EnableAndAnnounce();
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"large.z"));
  Install(L"ActiveX", L"11.2.202.228");
  Install(L"Plugin", L"11.3.300.1");
  ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
  ASSERT_TRUE(controller.Register());

  RunAsTheTask();
  EXPECT_EQ(test::LogRecords(ServiceLog()), ActiveXLaunchedRecords());
  ASSERT_TRUE(InstallerRan());
  EXPECT_TRUE(test::ReadFileBytes(InServiceFolder(L"VeltoPlayerInstaller.exe")) ==
              test::TestPackage(L"installer-large.exe"))
      << "the installer written is the large one, byte for byte";
}

// What anyone on the path of the plain-HTTP package download can serve,
// through the real service: only the installer of the version the HTTPS
// document announced, signed by a code signer under CAs, is launched. Every
// other package is refused as a package with a bad signature is (the wrong
// root here): the same records around the refusal, the attempt counted, the
// same schedule values, and no installer written.
TEST_F(EndToEndTest, OnlyTheAnnouncedInstallerIsLaunched) {
  EnableAndAnnounce();
  Install(L"Plugin", L"11.3.300.1");
  ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
  ASSERT_TRUE(controller.Register());
  const auto code = [](HRESULT error) { return std::to_wstring(error); };
  const struct {
    const wchar_t* package;
    std::wstring refusal;  // empty: launched
  } cases[] = {
      {L"good-intermediate.z", L""},
      // The reference: a package signed under another root.
      {L"wrong-root.z", L"[error] 1217 " + code(NTE_BAD_SIGNATURE)},
      {L"earlier-release.z", L"[error] 1204 11.2.202.228"},
      {L"no-version.z", L"[error] 1204 no version resource"},
      {L"non-ca-intermediate.z", L"[error] 1217 " + code(CERT_E_ROLE)},
      {L"tls-server-signer.z", L"[error] 1217 " + code(CERT_E_WRONG_USAGE)},
  };
  std::vector<std::wstring> reference;
  std::uint32_t referenceAttempts = 0;
  bool referenceChecked = false;
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(std::wstring(c.package));
    server_.Publish(test::kServedActiveXPackage, test::TestPackage(c.package));
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    Install(L"ActiveX", L"11.2.202.228");
    DeleteInServiceFolders(kLogFilePath);
    DeleteInServiceFolders(L"installer-ran.txt");
    DeleteInServiceFolders(L"VeltoPlayerInstaller.exe");

    RunAsTheTask();
    std::vector<std::wstring> records = test::LogRecords(ServiceLog());
    std::uint32_t attempts = 0;
    EXPECT_TRUE(ScheduleState().ReadUpdateAttempts(attempts)) << name;
    EXPECT_EQ(attempts, 1u) << name;
    std::uint64_t lastCheck = 0;
    const bool checked = ScheduleState().ReadLastUpdateCheck(lastCheck);
    if (c.refusal.empty()) {
      EXPECT_EQ(records, ActiveXLaunchedRecords()) << name;
      EXPECT_TRUE(InstallerRan()) << name;
      continue;
    }
    EXPECT_FALSE(test::PathExists(InServiceFolder(L"VeltoPlayerInstaller.exe")))
        << name << ": nothing written where it could be started";
    const auto refusal = std::find(records.begin(), records.end(), c.refusal);
    ASSERT_NE(refusal, records.end()) << name << ": " << testing::PrintToString(records);
    *refusal = L"refused";
    // The cycle's own record of the failed launch carries the refusal's
    // reason, which differs from case to case.
    for (std::wstring& record : records) {
      if (record.rfind(L"[error] 1234 ", 0) == 0) record = L"[error] 1234";
    }
    if (reference.empty()) {
      reference = records;
      referenceAttempts = attempts;
      referenceChecked = checked;
      continue;
    }
    EXPECT_EQ(records, reference) << name;
    EXPECT_EQ(attempts, referenceAttempts) << name;
    EXPECT_EQ(checked, referenceChecked) << name;
  }
  EXPECT_FALSE(test::PathExists(Marker())) << "only the announced installer ran";
}

// A version document that never ends: the service reads no more than the
// longest document it takes, fails the check as for a document that cannot
// be read, and launches nothing.
TEST_F(EndToEndTest, AnEndlessDocumentIsRefused) {
  EnableAndAnnounce();
  server_.SetFault(test::kServedDocument, R"({"endless": true})");
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
  Install(L"ActiveX", L"11.2.202.228");
  Install(L"Plugin", L"11.3.300.1");
  ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
  ASSERT_TRUE(controller.Register());

  RunAsTheTask();
  const std::vector<std::wstring> records = test::LogRecords(ServiceLog());
  EXPECT_NE(std::find(records.begin(), records.end(), L"[error] 1208 65536"), records.end())
      << testing::PrintToString(records);
  EXPECT_NE(std::find(records.begin(), records.end(), L"[warning] 1408"), records.end())
      << testing::PrintToString(records);
  EXPECT_EQ(std::find(records.begin(), records.end(), L"[info] 1600"), records.end())
      << "no download after a refused document";
  EXPECT_FALSE(test::PathExists(InServiceFolder(L"VeltoPlayerInstaller.exe")));
}

TEST_F(EndToEndTest, WithoutSettingsTheServiceRunsAnEmptyCycle) {
  ServiceController controller(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
  ASSERT_TRUE(controller.Register());
  // Errors are always logged; without qms.cfg nothing else is.
  RunAsTheTask();
  EXPECT_TRUE(test::LogRecords(TaskLog()).empty());
  EXPECT_TRUE(test::LogRecords(ServiceLog()).empty());
  // A missing marker alone proves nothing, as a detached installer may not
  // have written it yet; but the cycle is over, and without an installer
  // file it launched nothing.
  EXPECT_FALSE(test::PathExists(InServiceFolder(L"VeltoPlayerInstaller.exe")));
  EXPECT_FALSE(test::PathExists(Marker()));
}

}  // namespace
}  // namespace velto
