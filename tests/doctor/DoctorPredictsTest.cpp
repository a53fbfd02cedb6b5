// velto-doctor's prediction held against what the service then does: for
// each machine state, the doctor runs first (with --fetch, so that it knows
// what the stand-in announces), then one hourly run of the real service
// against the update server stand-in, and what the doctor said (nothing, a
// check, giving up, which package) must be what the run did.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/ServiceRun.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "settings/CheckPace.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"
#include "system/TaskSchedulerV1.h"
#include "update/CyclePlan.h"
#include "update/InstalledReading.h"

namespace velto {
namespace {

using test::TestServer;

constexpr wchar_t kDoctorAppDefaults[] = L"Software\\Wine\\AppDefaults\\velto-doctor.exe";
constexpr char kSettings[] =
    "SilentAutoUpdateEnable=1\r\nSilentAutoUpdateVerboseLogging=1\r\n"
    "SilentAutoUpdateServerDomain=localhost\r\n";

// The text between `"name":` and the next comma or brace, quotes removed.
std::string JsonValue(const std::string& json, const std::string& name) {
  const std::string opening = "\"" + name + "\":";
  const size_t at = json.find(opening);
  if (at == std::string::npos) return "(absent)";
  size_t begin = at + opening.size();
  if (json[begin] == '"') return json.substr(begin + 1, json.find('"', begin + 1) - begin - 1);
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

using test::InServiceFolder;
using test::ServiceFolders;

void WriteLastCheck(std::uint64_t fileTime) {
  UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScheduleKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), kLastUpdateCheckValue, 0, REG_QWORD,
                             reinterpret_cast<const BYTE*>(&fileTime), sizeof(fileTime)),
            ERROR_SUCCESS);
}

std::uint64_t LastCheck() {
  std::uint64_t last = 0;
  (void)ScheduleState().ReadLastUpdateCheck(last);
  return last;
}

// What one run did, in the doctor's words.
struct Outcome {
  std::string next;     // nothing, check, give-up, check-and-update
  std::string package;  // the package whose installer started, or null
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.next == b.next && a.package == b.package;
}
void PrintTo(const Outcome& o, std::ostream* out) { *out << o.next << " / " << o.package; }

class DoctorPredictsTest : public ::testing::Test {
 public:
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    for (const std::wstring& folder : ServiceFolders()) {
      test::CreateDirectories(folder + L"\\Quorvani\\Velto");
    }
    // The doctor asks Task Scheduler 1.0, whose task Wine reads in full.
    UniqueHkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kDoctorAppDefaults, 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"winxp64";
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(version), sizeof(version)),
              ERROR_SUCCESS);
    server_.Publish(test::kServedDocument,
                    "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" "
                    "buildMinor=\"235\"/><Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" "
                    "buildMinor=\"1\"/><SAUConfig checkFrequency=\"1\"/></version>");
    server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
    server_.Publish(test::kServedPluginPackage, test::TestPackage(L"good-with-root.z"));
  }
  void TearDown() override {
    Clean();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kDoctorAppDefaults);
  }

  void Clean() {
    if (controller_.IsRegistered()) {
      (void)controller_.Stop();
      (void)controller_.Remove();
      for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
    }
    (void)DeleteTaskV1();  // false when there is none
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerActiveX");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerPlugin");
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
    for (const std::wstring& folder : ServiceFolders()) {
      for (const wchar_t* file : {kLogFilePath, L"installer-ran.txt", L"VeltoPlayerInstaller.exe"}) {
        ::DeleteFileW((folder + L"\\" + file).c_str());
      }
    }
  }

  // What -install leaves, silent updating on against the stand-in, a check
  // due, both editions older than announced.
  void Installed() {
    ASSERT_TRUE(controller_.Register());
    ASSERT_TRUE(RegisterTaskV1(test::ProductExecutablePath()));
    const ScheduleState state;
    ASSERT_TRUE(state.WriteLastUpdateCheck(true));
    ASSERT_TRUE(state.WriteCheckFrequency());
    ASSERT_TRUE(state.WriteUpdateAttempts(0));
    test::WriteFileBytes(test::SystemConfigFilePath(), kSettings);
    Install(PlayerEdition::ActiveX, L"11.2.202.228");
    Install(PlayerEdition::Plugin, L"11.3.0.0");
  }
  static void Install(PlayerEdition edition, const std::wstring& version) {
    test::SetMachineString(InstalledVersionKey(edition), kInstalledVersionValue, version);
  }
  static void Uninstall(PlayerEdition edition) {
    test::DeleteMachineKey(L"Software\\Quorvanite",
                           edition == PlayerEdition::ActiveX ? L"VeltoPlayerActiveX"
                                                             : L"VeltoPlayerPlugin");
  }

  // velto-doctor --json, run in the scratch folder.
  std::string Doctor() {
    const std::wstring outputPath = scratch_ / L"doctor-output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    {
      UniqueFileHandle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
      EXPECT_TRUE(output);
      const std::wstring executable = test::TestBinaryDirectory() + L"\\velto-doctor.exe";
      std::wstring commandLine = L"\"" + executable + L"\" --json --fetch";
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = output.get();
      startup.hStdError = output.get();
      PROCESS_INFORMATION info{};
      if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                            nullptr, scratch_.path().c_str(), &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed with " << ::GetLastError();
        return {};
      }
      UniqueHandle process(info.hProcess);
      UniqueHandle thread(info.hThread);
      if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ADD_FAILURE() << "velto-doctor did not end in time";
      }
    }
    return test::ReadFileBytes(outputPath);
  }

  // What the run did, from its log, its writes and the installer it started.
  Outcome Observed(std::uint64_t lastCheckBefore, const std::string& settingsBefore) {
    const std::vector<std::wstring> records = test::LogRecords(InServiceFolder(kLogFilePath));
    auto logged = [&records](EventCode code) {
      const std::wstring text = std::to_wstring(static_cast<int>(code));
      for (const std::wstring& r : records) {
        if (r.find(L"] " + text) != std::wstring::npos) return true;
      }
      return false;
    };
    if (logged(EventCode::AttemptsExhausted)) {
      EXPECT_NE(test::ReadFileBytes(test::SystemConfigFilePath()), settingsBefore)
          << "giving up switches to notify mode";
      return {"give-up", "null"};
    }
    const bool installer = test::PathExists(InServiceFolder(L"VeltoPlayerInstaller.exe"));
    if (logged(EventCode::ActiveXLaunched)) {
      EXPECT_TRUE(installer);
      return {"check-and-update", "install_all_win_ax_sgn.z"};
    }
    if (logged(EventCode::PluginLaunched)) {
      EXPECT_TRUE(installer);
      return {"check-and-update", "install_all_win_pl_sgn.z"};
    }
    EXPECT_FALSE(installer) << "an installer was written but no launch logged";
    return {LastCheck() != lastCheckBefore ? "check" : "nothing", "null"};
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
  ServiceController controller_{test::ProductExecutablePath(), kServiceName, kServiceDisplayName};
};

TEST_F(DoctorPredictsTest, WhatTheDoctorSaysIsWhatTheNextRunDoes) {
  const struct {
    const char* state;
    std::function<void(DoctorPredictsTest&)> change;
    // Seconds from now at which the check falls due; 0: as the state says.
    int dueInSeconds;
    Outcome expected;  // held against both the doctor and the run
  } cases[] = {
      {"both editions out of date", [](DoctorPredictsTest&) {}, 0,
       {"check-and-update", "install_all_win_ax_sgn.z"}},
      {"ActiveX current, plug-in out of date",
       [](DoctorPredictsTest&) { Install(PlayerEdition::ActiveX, L"11.2.202.235"); }, 0,
       {"check-and-update", "install_all_win_pl_sgn.z"}},
      {"ActiveX not installed",
       [](DoctorPredictsTest&) { Uninstall(PlayerEdition::ActiveX); }, 0,
       {"check-and-update", "install_all_win_pl_sgn.z"}},
      {"both current",
       [](DoctorPredictsTest&) {
         Install(PlayerEdition::ActiveX, L"11.2.202.235");
         Install(PlayerEdition::Plugin, L"11.3.300.1");
       },
       0, {"check", "null"}},
      {"neither installed",
       [](DoctorPredictsTest&) {
         Uninstall(PlayerEdition::ActiveX);
         Uninstall(PlayerEdition::Plugin);
       },
       0, {"check", "null"}},
      {"attempts at the limit",
       [](DoctorPredictsTest&) {
         ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(kUpdateAttemptLimit));
       },
       0, {"give-up", "null"}},
      {"not due", [](DoctorPredictsTest&) { ASSERT_TRUE(ScheduleState().WriteLastUpdateCheck(false)); },
       0, {"nothing", "null"}},
      {"due before the task's next start", [](DoctorPredictsTest&) {}, 4,
       {"check-and-update", "install_all_win_ax_sgn.z"}},
      {"silent updating off",
       [](DoctorPredictsTest&) { test::WriteFileBytes(test::SystemConfigFilePath(), "x=1\r\n"); },
       0, {"nothing", "null"}},
      {"server domain with a scheme",
       [](DoctorPredictsTest&) {
         test::WriteFileBytes(test::SystemConfigFilePath(),
                              "SilentAutoUpdateEnable=1\r\n"
                              "SilentAutoUpdateServerDomain=https://localhost\r\n");
       },
       0, {"nothing", "null"}},
      {"service disabled",
       [](DoctorPredictsTest&) {
         UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
         UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG));
         ASSERT_TRUE(::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                            SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
       },
       0, {"nothing", "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Clean();
    Installed();
    c.change(*this);
    if (HasFatalFailure()) return;

    std::string json;
    if (c.dueInSeconds > 0) {
      // Not due now, due a few seconds from now, well before the task's next
      // start: the doctor must judge at that start.
      for (int tries = 0; tries < 3; ++tries) {
        WriteLastCheck(SystemFileTime() - kOneDayInFileTime +
                       static_cast<std::uint64_t>(c.dueInSeconds) * 10'000'000u);
        json = Doctor();
        const std::string seconds = JsonValue(json, "secondsToNextRun");
        if (seconds != "null" && std::stoi(seconds) > c.dueInSeconds + 5) break;
        ::Sleep(static_cast<DWORD>((c.dueInSeconds + 6) * 1000));
      }
      EXPECT_EQ(JsonValue(json, "due"), "true") << json;
      ::Sleep(static_cast<DWORD>((c.dueInSeconds + 1) * 1000));
    } else {
      json = Doctor();
    }
    const Outcome predicted{JsonValue(json, "next"), JsonValue(json, "package")};
    EXPECT_EQ(predicted, c.expected) << json;

    const std::uint64_t lastCheckBefore = LastCheck();
    const std::string settingsBefore = test::ReadFileBytes(test::SystemConfigFilePath());
    test::RunAsTheTask(scratch_.path());
    EXPECT_EQ(Observed(lastCheckBefore, settingsBefore), predicted)
        << testing::PrintToString(test::LogRecords(InServiceFolder(kLogFilePath)));
  }
}

}  // namespace
}  // namespace velto
