// velto-doctor's prediction held against what the service then does: for
// each machine state, the doctor runs first (with --fetch, so that it knows
// what the stand-in announces), then one hourly run of the real service
// against the update server stand-in, and what the doctor said (nothing, a
// check, giving up, which package; its exit code and first stop) must be
// what the run did. The run is what the scheduler would start: nothing when
// Task Scheduler 1.0 holds no further start for the task, else the task's
// program with its arguments, which starts the service as registered.
//
// Not set up here, because Wine cannot hold them: a task without a trigger
// (a .job is saved with at least one, which reads back disabled), the
// task's account (Wine keeps none in a .job, and its Task Scheduler 2.0 has
// no principal to read) and a service account that Wine would honour (every
// service runs as the Unix user; that row checks the doctor only). The
// reader's and the verdict's table tests cover those.
#include <gtest/gtest.h>
#include <windows.h>
#include <mstask.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/ComPtr.h"
#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/ServiceRun.h"
#include "common/TestSupport.h"
#include "common/WineMachine.h"
#include "log/EventLog.h"
#include "settings/CheckPace.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerV1.h"
#include "update/CyclePlan.h"
#include "update/InstalledReading.h"

namespace velto {
namespace {

using test::TestServer;

constexpr wchar_t kDoctorExecutableName[] = L"velto-doctor.exe";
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

// The id of the first reason of severity stop, or "".
std::string FirstStop(const std::string& json) {
  const size_t stop = json.find("\"severity\":\"stop\"");
  if (stop == std::string::npos) return "";
  const size_t id = json.rfind("\"id\":", stop);
  return id == std::string::npos ? "(no id)" : JsonValue(json.substr(id), "id");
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

void SetService(const wchar_t* binaryPath, const wchar_t* account) {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG));
  ASSERT_TRUE(::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, binaryPath, nullptr, nullptr, nullptr,
                                     account, account != nullptr ? L"" : nullptr, nullptr));
}

// The update task as Task Scheduler 1.0 holds it, for one change or look.
class TaskV1 {
 public:
  TaskV1() {
    initialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    HRESULT result = ::CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ITaskScheduler, scheduler_.put_void());
    if (SUCCEEDED(result)) {
      result = scheduler_->Activate(kUpdateTaskName, IID_ITask, task_.put_unknown());
    }
    EXPECT_HRESULT_SUCCEEDED(result) << "the update task cannot be opened";
  }
  ~TaskV1() {
    task_ = {};
    scheduler_ = {};
    if (initialised_) ::CoUninitialize();
  }
  ITask* operator->() { return task_.get(); }
  explicit operator bool() const { return static_cast<bool>(task_); }

  // The first trigger, changed by `change` and written back.
  void ChangeTrigger(const std::function<void(TASK_TRIGGER&)>& change) {
    ComPtr<ITaskTrigger> trigger;
    ASSERT_HRESULT_SUCCEEDED(task_->GetTrigger(0, trigger.put()));
    TASK_TRIGGER record{};
    record.cbTriggerSize = sizeof(record);
    ASSERT_HRESULT_SUCCEEDED(trigger->GetTrigger(&record));
    change(record);
    ASSERT_HRESULT_SUCCEEDED(trigger->SetTrigger(&record));
  }

  void Save() {
    ComPtr<IPersistFile> file;
    ASSERT_HRESULT_SUCCEEDED(task_->QueryInterface(IID_IPersistFile, file.put_void()));
    ASSERT_HRESULT_SUCCEEDED(file->Save(nullptr, TRUE));
  }

 private:
  bool initialised_ = false;
  ComPtr<ITaskScheduler> scheduler_;
  ComPtr<ITask> task_;
};

void ChangeTask(const std::function<void(TaskV1&)>& change) {
  TaskV1 task;
  ASSERT_TRUE(task);
  change(task);
  task.Save();
}

// The hourly run as the scheduler makes it: when Task Scheduler 1.0 holds
// no further start for the task, nothing starts; otherwise the task's
// program with its arguments.
void HourlyRun(const std::wstring& folder) {
  std::wstring program;
  std::wstring arguments;
  {
    TaskV1 task;
    if (!task) return;
    SYSTEMTIME next{};
    const HRESULT when = task->GetNextRunTime(&next);
    ASSERT_HRESULT_SUCCEEDED(when);
    if (when == SCHED_S_TASK_NO_VALID_TRIGGERS || when == SCHED_S_TASK_NO_MORE_RUNS ||
        when == SCHED_S_TASK_DISABLED) {
      return;
    }
    LPWSTR text = nullptr;
    ASSERT_HRESULT_SUCCEEDED(task->GetApplicationName(&text));
    program = text;
    // The scheduler starts a quoted program as the path inside the quotes.
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') {
      program = program.substr(1, program.size() - 2);
    }
    ::CoTaskMemFree(text);
    text = nullptr;
    ASSERT_HRESULT_SUCCEEDED(task->GetParameters(&text));
    arguments = text;
    ::CoTaskMemFree(text);
  }
  test::RunTaskCommand(program, arguments, folder);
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
    server_.Publish(test::kServedDocument,
                    "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" "
                    "buildMinor=\"235\"/><Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" "
                    "buildMinor=\"1\"/><SAUConfig checkFrequency=\"1\"/></version>");
    server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
    server_.Publish(test::kServedPluginPackage, test::TestPackage(L"plugin.z"));
  }
  void TearDown() override {
    Clean();
    test::ClearWineWindowsVersion(kDoctorExecutableName);
  }

  void Clean() {
    test::RemoveUpdaterFromMachine(controller_);
    test::ClearWineWindowsVersion(kServiceExecutableName);
    for (const std::wstring& folder : ServiceFolders()) {
      for (const wchar_t* file : {kLogFilePath, L"installer-ran.txt", L"VeltoPlayerInstaller.exe"}) {
        // The installer an earlier row launched may still be running (it
        // takes a while under emulation), and its file cannot go until it
        // ends.
        const std::wstring path = folder + L"\\" + file;
        for (int i = 0; i < 600 && !::DeleteFileW(path.c_str()) && test::PathExists(path); ++i) {
          ::Sleep(50);
        }
        EXPECT_FALSE(test::PathExists(path)) << "left from the row before";
      }
    }
  }

  // What -install leaves, silent updating on against the stand-in, a check
  // due, both editions older than announced. The doctor asks Task Scheduler
  // 1.0, whose task Wine reads in full, unless a row says otherwise.
  void Installed() {
    test::SetWineWindowsVersion(kDoctorExecutableName, L"winxp64");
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
    doctorExit_ = test::RunProcessWithOutput(test::TestBinaryDirectory() + L"\\velto-doctor.exe",
                                             L"--json --fetch", scratch_.path(), outputPath);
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

  DWORD doctorExit_ = 99;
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
    const char* firstStop = "";  // the id of the doctor's first stop; "" for none
    // Why the run under Wine cannot show what Windows would do; nullptr
    // when it can.
    const char* noRealRunBecause = nullptr;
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
       0, {"check", "null"}, "editions-current"},
      {"neither installed",
       [](DoctorPredictsTest&) {
         Uninstall(PlayerEdition::ActiveX);
         Uninstall(PlayerEdition::Plugin);
       },
       0, {"check", "null"}, "no-edition-installed"},
      {"attempts at the limit",
       [](DoctorPredictsTest&) {
         ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(kUpdateAttemptLimit));
       },
       0, {"give-up", "null"}, "attempts-exhausted"},
      {"not due", [](DoctorPredictsTest&) { ASSERT_TRUE(ScheduleState().WriteLastUpdateCheck(false)); },
       0, {"nothing", "null"}, "not-due"},
      {"a check recorded 30 days ahead, the clock since put right",
       [](DoctorPredictsTest&) {
         WriteLastCheck(SystemFileTime() + 30 * kOneDayInFileTime);
         Install(PlayerEdition::ActiveX, L"11.2.202.235");
         Install(PlayerEdition::Plugin, L"11.3.300.1");
       },
       0, {"check", "null"}, "editions-current"},
      {"due before the task's next start", [](DoctorPredictsTest&) {}, 4,
       {"check-and-update", "install_all_win_ax_sgn.z"}},
      {"silent updating off",
       [](DoctorPredictsTest&) { test::WriteFileBytes(test::SystemConfigFilePath(), "x=1\r\n"); },
       0, {"nothing", "null"}, "silent-off"},
      {"server domain with a scheme",
       [](DoctorPredictsTest&) {
         test::WriteFileBytes(test::SystemConfigFilePath(),
                              "SilentAutoUpdateEnable=1\r\n"
                              "SilentAutoUpdateServerDomain=https://localhost\r\n");
       },
       0, {"nothing", "null"}, "server-domain"},
      {"service disabled",
       [](DoctorPredictsTest&) {
         UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
         UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG));
         ASSERT_TRUE(::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                            SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
       },
       0, {"nothing", "null"}, "service-disabled"},
      {"service binary path with an argument after the program",
       [](DoctorPredictsTest&) {
         const std::wstring path = L"\"" + test::ProductExecutablePath() + L"\" -isSAUEnabled";
         SetService(path.c_str(), nullptr);
       },
       0, {"nothing", "null"}, "service-arguments"},
      {"service logging on as LocalService",
       [](DoctorPredictsTest&) { SetService(nullptr, L"NT AUTHORITY\\LocalService"); }, 0,
       {"nothing", "null"}, "service-account",
       "Wine starts every service as the Unix user, whatever account is registered"},
      {"task command with an argument after the program",
       [](DoctorPredictsTest&) {
         ChangeTask([](TaskV1& task) {
           ASSERT_HRESULT_SUCCEEDED(task->SetParameters(L"-isSAUEnabled"));
         });
       },
       0, {"nothing", "null"}, "task-arguments"},
      {"task trigger disabled",
       [](DoctorPredictsTest&) {
         ChangeTask([](TaskV1& task) {
           task.ChangeTrigger([](TASK_TRIGGER& t) { t.rgFlags |= TASK_TRIGGER_FLAG_DISABLED; });
         });
       },
       0, {"nothing", "null"}, "task-trigger-disabled"},
      {"task trigger ended two days ago",
       [](DoctorPredictsTest&) {
         ChangeTask([](TaskV1& task) {
           task.ChangeTrigger([](TASK_TRIGGER& t) {
             SYSTEMTIME today{};
             ::GetLocalTime(&today);
             FILETIME local{};
             ::SystemTimeToFileTime(&today, &local);
             ULARGE_INTEGER at{};
             at.LowPart = local.dwLowDateTime;
             at.HighPart = local.dwHighDateTime;
             at.QuadPart -= 2 * kOneDayInFileTime;
             local.dwLowDateTime = at.LowPart;
             local.dwHighDateTime = at.HighPart;
             SYSTEMTIME end{};
             ::FileTimeToSystemTime(&local, &end);
             // The start goes back too, so that the trigger stays well formed.
             t.wBeginYear = 2000;
             t.wBeginMonth = 1;
             t.wBeginDay = 1;
             t.wEndYear = end.wYear;
             t.wEndMonth = end.wMonth;
             t.wEndDay = end.wDay;
             t.rgFlags |= TASK_TRIGGER_FLAG_HAS_END_DATE;
           });
         });
       },
       0, {"nothing", "null"}, "task-trigger-ended"},
      {"Windows 8.1: ActiveX is left to Windows",
       [](DoctorPredictsTest&) {
         // Both programs are told 8.1; the doctor then asks Task Scheduler
         // 2.0, so the task is registered there too.
         test::SetWineWindowsVersion(kDoctorExecutableName, L"win81");
         test::SetWineWindowsVersion(kServiceExecutableName, L"win81");
         test::RegisterUpdateTaskV2Directly(test::ProductExecutablePath());
       },
       0, {"check-and-update", "install_all_win_pl_sgn.z"}},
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
    EXPECT_EQ(doctorExit_, c.expected.next == "check-and-update" ? 0u : 1u) << json;
    EXPECT_EQ(FirstStop(json), c.firstStop) << json;
    if (c.noRealRunBecause != nullptr) {
      std::printf("[ NO RUN   ] %s: %s\n", c.state, c.noRealRunBecause);
      continue;
    }

    const std::uint64_t lastCheckBefore = LastCheck();
    const std::string settingsBefore = test::ReadFileBytes(test::SystemConfigFilePath());
    HourlyRun(scratch_.path());
    EXPECT_EQ(Observed(lastCheckBefore, settingsBefore), predicted)
        << testing::PrintToString(test::LogRecords(InServiceFolder(kLogFilePath)));
  }
}

}  // namespace
}  // namespace velto
