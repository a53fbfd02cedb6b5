// The install, task and uninstall verbs as an installer runs them: the real
// executable against Wine's service control manager, registry and Task
// Scheduler 1.0, all real.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"

namespace velto {
namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Quorvanite\\VeltoPlayer";

// The values present under the schedule key, by name.
std::vector<std::wstring> ScheduleValues() {
  std::vector<std::wstring> names;
  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
      ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD length = 64;
    if (::RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, length);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The service control records of a log (codes of the service operations),
// which these verbs must produce exactly; the task's own records are
// checked with the task registration.
std::vector<std::wstring> ServiceRecords(const std::vector<std::wstring>& records) {
  std::vector<std::wstring> selected;
  for (const std::wstring& record : records) {
    const size_t blank = record.find(L"] ");
    const int code = std::stoi(record.substr(blank + 2));
    if ((code >= 1219 && code <= 1232) || (code >= 1302 && code <= 1304) || code == 1427 ||
        (code >= 1603 && code <= 1606)) {
      selected.push_back(record);
    }
  }
  return selected;
}

class InstallCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
  }
  void TearDown() override { Clean(); }

  void Clean() {
    if (controller_.IsRegistered()) {
      (void)controller_.Stop();
      (void)controller_.Remove();
      for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
    }
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
  }

  DWORD Run(const wchar_t* verb) {
    return test::RunProcess(test::ProductExecutablePath(), verb, scratch_.path());
  }
  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }

  test::ScratchDirectory scratch_;
  ServiceController controller_{test::ProductExecutablePath(), kServiceName, kServiceDisplayName};
};

TEST_F(InstallCommandsTest, InstallOnACleanMachineRegistersTheServiceAndResetsTheSchedule) {
  ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(5));
  EXPECT_EQ(Run(L"-install"), 0u);

  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(service.valid()) << "the service is registered";
  unsigned char buffer[8192];
  DWORD needed = 0;
  ASSERT_TRUE(::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                    sizeof(buffer), &needed));
  const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + test::ProductExecutablePath() + L"\"");
  EXPECT_EQ(std::wstring(config->lpDisplayName), kServiceDisplayName);
  ASSERT_TRUE(::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, buffer,
                                     sizeof(buffer), &needed));
  const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer);
  ASSERT_NE(description->lpDescription, nullptr);
  EXPECT_EQ(std::wstring(description->lpDescription).rfind(L"This service keeps your Orvel Velto "
                                                           L"Player installation up to date",
                                                           0),
            0u);

  std::uint32_t attempts = 99;
  EXPECT_TRUE(ScheduleState().ReadUpdateAttempts(attempts));
  EXPECT_EQ(attempts, 0u);
  std::uint64_t lastUpdateCheck = 99;
  EXPECT_TRUE(ScheduleState().ReadLastUpdateCheck(lastUpdateCheck));
  EXPECT_EQ(lastUpdateCheck, 0u) << "LastUpdateCheck 0: the first run checks at once";
  std::uint32_t frequency = 0;
  EXPECT_TRUE(ScheduleState().ReadCheckFrequency(frequency));
  EXPECT_EQ(frequency, 1u);
  EXPECT_TRUE(ServiceRecords(Records()).empty()) << "verb mode logs errors only";
}

// Between its hourly runs the service is stopped: the stop is refused, and
// the service is pointed at this executable all the same.
TEST_F(InstallCommandsTest, InstallOverAStoppedServiceOfAnotherFolderPointsItHere) {
  ServiceController elsewhere(L"C:\\elsewhere\\old.exe", kServiceName, kServiceDisplayName);
  ASSERT_TRUE(elsewhere.Register());
  EXPECT_EQ(Run(L"-install"), 0u);
  EXPECT_EQ(ServiceRecords(Records()), std::vector<std::wstring>{L"[error] 1226 1062"});
  EXPECT_EQ(test::UpdateServiceBinaryPath(), L"\"" + test::ProductExecutablePath() + L"\"");
  EXPECT_EQ(ScheduleValues(),
            (std::vector<std::wstring>{L"CheckFrequency", L"LastUpdateCheck", L"UpdateAttempts"}))
      << "the schedule is reset as well";
}

TEST_F(InstallCommandsTest, DeleteTaskRemovesTheValuesAlongTheirChain) {
  const struct {
    const char* what;
    bool withAttempts;
    std::vector<std::wstring> left;
  } cases[] = {
      {"all three", true, {}},
      {"no UpdateAttempts: the chain stops at once", false,
       {L"CheckFrequency", L"LastUpdateCheck"}},
  };
  for (const auto& c : cases) {
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    const ScheduleState schedule;
    ASSERT_TRUE(schedule.WriteLastUpdateCheck(false));
    ASSERT_TRUE(schedule.WriteCheckFrequency(2u));
    if (c.withAttempts) ASSERT_TRUE(schedule.WriteUpdateAttempts(3));
    EXPECT_EQ(Run(L"-deleteTask"), 0u);
    EXPECT_EQ(ScheduleValues(), c.left) << c.what;
  }
  test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
  EXPECT_EQ(Run(L"-deleteTask"), 0u) << "no key at all";
  EXPECT_TRUE(ScheduleValues().empty());
}

// Told that it runs on Windows XP, the executable uses Task Scheduler 1.0,
// which Wine keeps in full: the task is then a file that can be looked for.
class InstallCommandsOnXpTest : public InstallCommandsTest {
 protected:
  static constexpr wchar_t kAppDefaults[] =
      L"Software\\Wine\\AppDefaults\\VeltoPlayerUpdateService.exe";
  void SetUp() override {
    InstallCommandsTest::SetUp();
    UniqueHkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"winxp64";
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(version), sizeof(version)),
              ERROR_SUCCESS);
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    jobFile_ = std::wstring(windows, length) + L"\\Tasks\\Orvel Velto Player Updater.job";
    ::DeleteFileW(jobFile_.c_str());
  }
  void TearDown() override {
    ::DeleteFileW(jobFile_.c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kAppDefaults);
    InstallCommandsTest::TearDown();
  }
  std::wstring jobFile_;
};

TEST_F(InstallCommandsOnXpTest, UninstallRemovesServiceTaskAndSchedule) {
  ASSERT_EQ(Run(L"-install"), 0u);
  ASSERT_TRUE(controller_.IsRegistered());
  ASSERT_TRUE(test::PathExists(jobFile_)) << "the task is there to be removed";
  ASSERT_FALSE(ScheduleValues().empty());
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  EXPECT_EQ(Run(L"-uninstall"), 0u);
  for (int i = 0; i < 100 && controller_.IsRegistered(); ++i) ::Sleep(50);
  EXPECT_FALSE(controller_.IsRegistered());
  EXPECT_FALSE(test::PathExists(jobFile_)) << "the task is deleted";
  EXPECT_TRUE(ScheduleValues().empty());
  // The service was not running: its stop is refused, its removal goes on.
  EXPECT_EQ(ServiceRecords(Records()), std::vector<std::wstring>{L"[error] 1226 1062"});

  // Without a service nothing is stopped or removed.
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  EXPECT_EQ(Run(L"-uninstall"), 0u);
  EXPECT_TRUE(ServiceRecords(Records()).empty());
}

}  // namespace
}  // namespace velto
