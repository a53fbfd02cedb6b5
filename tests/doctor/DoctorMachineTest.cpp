// velto-doctor.exe against the machine states an administrator meets, set up
// for real in the prefix: the service registered with the service control
// manager, the task with Wine's Task Scheduler, qms.cfg in the system
// folder, the schedule and installed-version values in the registry.
//
// The doctor runs with Windows XP's version (HKCU\Software\Wine\AppDefaults),
// so that it reads the task through Task Scheduler 1.0, which Wine
// implements in full; one test leaves it at Wine's default, where Task
// Scheduler 2.0 lacks the calls that read a task back.
#include <windows.h>
#include <mstask.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <string>

#include "base/ComPtr.h"
#include "base/UniqueResource.h"
#include "common/ServiceRun.h"
#include "common/TestSupport.h"
#include "common/WineMachine.h"
#include "log/LogLevel.h"
#include "log/LogLine.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerV1.h"

namespace velto {
namespace {

constexpr wchar_t kDoctorExecutableName[] = L"velto-doctor.exe";
constexpr wchar_t kScheduleKey[] = L"SOFTWARE\\Quorvanite\\VeltoPlayer";
constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

struct DoctorRun {
  DWORD exitCode = 0;
  std::string output;
};

void SetValue(const wchar_t* keyName, const wchar_t* name, DWORD type, const void* data,
              DWORD size) {
  UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
}

void SetText(const wchar_t* keyName, const wchar_t* name, const std::wstring& text) {
  SetValue(keyName, name, REG_SZ, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The text between `"name":"` and the next quote of a JSON text.
std::string JsonText(const std::string& json, const std::string& name) {
  const std::string opening = "\"" + name + "\":\"";
  const size_t at = json.find(opening);
  if (at == std::string::npos) return "(absent)";
  const size_t begin = at + opening.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

std::string FirstReason(const std::string& json) {
  const std::string opening = "\"reasons\":[{\"id\":\"";
  const size_t at = json.find(opening);
  if (at == std::string::npos) return "(none)";
  const size_t begin = at + opening.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

bool HasReason(const std::string& json, const std::string& id) {
  return json.find("{\"id\":\"" + id + "\"") != std::string::npos;
}

// A log's bytes; "(none)" when there is no log.
std::string LogBytes(const std::wstring& path) {
  return test::PathExists(path) ? test::ReadFileBytes(path) : std::string("(none)");
}

// The Task Scheduler 1.0 task's flags, as an administrator sets them.
void SetTaskFlagsV1(DWORD flags) {
  ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
  {
    ComPtr<ITaskScheduler> scheduler;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_ITaskScheduler, scheduler.put_void())));
    ComPtr<ITask> task;
    ASSERT_TRUE(SUCCEEDED(scheduler->Activate(kUpdateTaskName, IID_ITask, task.put_unknown())));
    ASSERT_TRUE(SUCCEEDED(task->SetFlags(flags)));
    ComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(task->QueryInterface(IID_IPersistFile, file.put_void())));
    ASSERT_TRUE(SUCCEEDED(file->Save(nullptr, TRUE)));
  }
  ::CoUninitialize();
}

class DoctorMachineTest : public ::testing::Test {
 public:  // the table of states below changes the machine through the fixture
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
    test::SetWineWindowsVersion(kDoctorExecutableName, L"winxp64");
  }
  void TearDown() override {
    Clean();
    test::ClearWineWindowsVersion(kDoctorExecutableName);
  }

  void Clean() {
    test::RemoveUpdaterFromMachine(controller_);
  }

  // What -install leaves: the service, the hourly task, the schedule reset.
  void InstallService() { ASSERT_TRUE(controller_.Register()); }
  void InstallTask() { ASSERT_TRUE(RegisterTaskV1(test::ProductExecutablePath())); }
  static void ResetSchedule() {
    const ScheduleState state;
    ASSERT_TRUE(state.WriteLastUpdateCheck(true));
    ASSERT_TRUE(state.WriteCheckFrequency());
    ASSERT_TRUE(state.WriteUpdateAttempts(0));
  }
  static void WriteConfig(const std::string& bytes) {
    test::WriteFileBytes(test::SystemConfigFilePath(), bytes);
  }
  // Installed, silent updating on, a check due, the plug-in out of date.
  void InstalledAndDue() {
    InstallService();
    InstallTask();
    ResetSchedule();
    WriteConfig("SilentAutoUpdateEnable=1\r\n");
    SetText(L"Software\\Quorvanite\\VeltoPlayerPlugin", L"Version", L"11.3.0.0");
  }

  // Runs the doctor in the scratch folder, where a log written relative to
  // the current directory would land: it must write none.
  DoctorRun Doctor(const std::wstring& arguments = L"--json") {
    DoctorRun run;
    const std::wstring ownLog = scratch_ / L"Quorvani\\Velto\\VeltoInstall.log";
    const std::string logBefore = LogBytes(ownLog);
    const std::wstring outputPath = scratch_ / L"doctor-output.txt";
    run.exitCode = test::RunProcessWithOutput(test::TestBinaryDirectory() + L"\\velto-doctor.exe",
                                              arguments, scratch_.path(), outputPath);
    run.output = test::ReadFileBytes(outputPath);
    EXPECT_EQ(LogBytes(ownLog), logBefore) << "the doctor wrote to a log";
    return run;
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  ServiceController controller_{test::ProductExecutablePath(), kServiceName, kServiceDisplayName};
};

TEST_F(DoctorMachineTest, FreshMachine) {
  const DoctorRun run = Doctor();
  EXPECT_EQ(run.exitCode, 1u) << run.output;
  EXPECT_EQ(JsonText(run.output, "next"), "nothing");
  EXPECT_EQ(FirstReason(run.output), "task-missing") << run.output;
  for (const char* id : {"service-missing", "silent-off", "no-edition-installed"}) {
    EXPECT_TRUE(HasReason(run.output, id)) << id << "\n" << run.output;
  }
  EXPECT_EQ(JsonText(run.output, "nextCheck"), "due now");
  EXPECT_NE(run.output.find("\"scheduler\":1"), std::string::npos);
}

TEST_F(DoctorMachineTest, InstalledAndDueUpdatesThePlugin) {
  InstalledAndDue();
  DoctorRun run = Doctor();
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(JsonText(run.output, "next"), "check-and-update");
  EXPECT_NE(JsonText(run.output, "line").find("install_all_win_pl_sgn.z from dl.orvel.com if it "
                                              "announces a plug-in version newer than 11.3.0.0"),
            std::string::npos)
      << run.output;
  // What the doctor read back, section by section.
  const std::string product = test::Utf8(test::ProductExecutablePath());
  std::string escaped;
  for (char c : product) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(JsonText(run.output, "binaryFile"), escaped);
  EXPECT_NE(run.output.find("\"quoted\":true,\"fileExists\":true,\"isUpdateService\":true"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(JsonText(run.output, "startType"), "demand");
  EXPECT_EQ(JsonText(run.output, "account"), "LocalSystem");
  EXPECT_EQ(JsonText(run.output, "state"), "stopped");
  // The task's program, in quotes as the registration writes it.
  EXPECT_NE(run.output.find("\"command\":\"\\\"" + escaped + "\\\"\""), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\"hourly\":true"), std::string::npos);
  EXPECT_NE(run.output.find("\"enabled\":true"), std::string::npos);
  EXPECT_NE(run.output.find("\"updateAttempts\":0"), std::string::npos);
  EXPECT_FALSE(HasReason(run.output, "task-command-elsewhere")) << run.output;

  // The text form says the same in words.
  run = Doctor(L"");
  EXPECT_EQ(run.exitCode, 0u);
  for (const char* part : {"hourly at minute", "on (\"1\")", "0 of 7", "11.3.0.0",
                           "Verdict: The next hourly run checks"}) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
  }
}

// Each state from an installed, due machine: the first reason and the exit
// code.
TEST_F(DoctorMachineTest, WhatStopsTheNextRun) {
  const struct {
    const char* what;
    void (*change)(DoctorMachineTest&);
    const char* next;
    const char* firstReason;
  } cases[] = {
      {"not due", [](DoctorMachineTest&) { ASSERT_TRUE(ScheduleState().WriteLastUpdateCheck(false)); },
       "nothing", "not-due"},
      {"silent off", [](DoctorMachineTest&) { WriteConfig("SilentAutoUpdateEnable=on\r\n"); },
       "nothing", "silent-off"},
      {"commented out", [](DoctorMachineTest&) { WriteConfig("#SilentAutoUpdateEnable=1\r\n"); },
       "nothing", "silent-off"},
      {"UTF-16 file",
       [](DoctorMachineTest&) { WriteConfig(test::Utf16LeBytes(L"\xFEFFSilentAutoUpdateEnable=1\r\n")); },
       "nothing", "silent-off"},
      {"disabled",
       [](DoctorMachineTest&) { WriteConfig("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=1\r\n"); },
       "nothing", "auto-update-disabled"},
      {"attempts exhausted", [](DoctorMachineTest&) { ASSERT_TRUE(ScheduleState().WriteUpdateAttempts(7)); },
       "give-up", "attempts-exhausted"},
      {"service missing",
       [](DoctorMachineTest& t) {
         ASSERT_TRUE(t.controller_.Remove());
         for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
       },
       "nothing", "service-missing"},
      {"task missing", [](DoctorMachineTest&) { ASSERT_TRUE(DeleteTaskV1()); }, "nothing", "task-missing"},
      {"task's program moved away",
       [](DoctorMachineTest& t) {
         ASSERT_TRUE(DeleteTaskV1());
         ASSERT_TRUE(RegisterTaskV1(t.scratch_ / L"moved\\VeltoPlayerUpdateService.exe"));
       },
       "nothing", "task-program-missing"},
      {"task disabled", [](DoctorMachineTest&) { SetTaskFlagsV1(TASK_FLAG_DISABLED); }, "nothing", "task-disabled"},
      {"plug-in is a debugger build",
       [](DoctorMachineTest&) {
         const DWORD one = 1;
         SetValue(L"Software\\Quorvanite\\VeltoPlayerPlugin", L"isScriptDebugger", REG_DWORD, &one, 4);
       },
       "check", "no-edition-installed"},
  };
  for (const auto& c : cases) {
    Clean();
    InstalledAndDue();
    c.change(*this);
    const DoctorRun run = Doctor();
    EXPECT_EQ(run.exitCode, 1u) << c.what << "\n" << run.output;
    EXPECT_EQ(JsonText(run.output, "next"), c.next) << c.what;
    EXPECT_EQ(FirstReason(run.output), c.firstReason) << c.what << "\n" << run.output;
  }
}

TEST_F(DoctorMachineTest, MistakesInQmsCfgAreNamed) {
  InstalledAndDue();
  WriteConfig("#SilentAutoUpdateEnable=1\r\nsilentautoupdateverboselogging=1\r\n");
  const DoctorRun run = Doctor();
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.output.find("qms.cfg has no comment syntax: this line sets a key named "
                            "\\\"#SilentAutoUpdateEnable\\\""),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the letter case differs from SilentAutoUpdateVerboseLogging"),
            std::string::npos)
      << run.output;
}

// Values of the wrong type or size, a half-written log: the doctor reads
// them as the service does, says what is wrong, and does not fall over.
TEST_F(DoctorMachineTest, DamagedValuesAreReportedNotFatal) {
  InstalledAndDue();
  SetText(kScheduleKey, L"LastUpdateCheck", L"yesterday");
  const unsigned char oneByte = 2;
  SetValue(kScheduleKey, L"CheckFrequency", REG_BINARY, &oneByte, 1);
  SetText(kScheduleKey, L"UpdateAttempts", L"30");  // 6 bytes: too long to read
  const DWORD number = 11;
  SetValue(L"Software\\Quorvanite\\VeltoPlayerActiveX", L"Version", REG_DWORD, &number, 4);
  // A log whose last record lost its end, with an odd byte.
  const std::wstring log = scratch_ / L"half.log";
  const UtcTime time{2026, 3, 5, 7, 4, 9, 31};
  const std::wstring halfRecord = FormatLogLine(time, Error, L"1234 5");
  test::WriteFileBytes(log, test::Utf16LeBytes(FormatLogLine(time, Info, L"1617 path") +
                                               FormatLogLine(time, Info, L"1608") +
                                               halfRecord.substr(0, halfRecord.size() - 4)) +
                                std::string("\x33", 1));

  const DoctorRun run = Doctor(L"--json --log \"" + log + L"\"");
  // Text data longer than 8 bytes reads as absent: due, so the run updates.
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  for (const char* id : {"last-check-damaged", "frequency-damaged", "attempts-damaged",
                         "activex-not-updated"}) {
    EXPECT_TRUE(HasReason(run.output, id)) << id << "\n" << run.output;
  }
  EXPECT_NE(run.output.find("REG_SZ of 20 bytes, not as an 8-byte REG_QWORD; the service reads "
                            "it as absent"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\\\"Version\\\" is stored as REG_DWORD, not as text"),
            std::string::npos);
  EXPECT_NE(run.output.find("\"cycleFound\":true,\"records\":[{\"line\":1,"),
            std::string::npos);
  EXPECT_NE(run.output.find("\"kind\":\"damaged\""), std::string::npos) << run.output;

  // No log at the given place.
  const DoctorRun missing = Doctor(L"--log \"" + (scratch_ / L"none\\VeltoInstall.log") + L"\"");
  EXPECT_EQ(missing.exitCode, 0u);
  EXPECT_NE(missing.output.find("not found"), std::string::npos) << missing.output;
}

// A log of many runs, larger than the part the doctor reads: the last run
// is found at its end, from the task's process on (the records after the run
// before it ended), and the cut at the start of that part damages nothing.
TEST_F(DoctorMachineTest, LastRunOfALongLog) {
  const UtcTime time{2026, 3, 5, 7, 4, 9, 31};
  const std::wstring earlierRun = FormatLogLine(time, Info, L"1608") +
                                  FormatLogLine(time, Error, L"1234 12029") +
                                  FormatLogLine(time, Info, L"1612") +
                                  FormatLogLine(time, Info, L"1620");
  std::string bytes;
  while (bytes.size() < (5u << 20)) bytes += test::Utf16LeBytes(earlierRun);
  // The task's process, then the service's.
  bytes += test::Utf16LeBytes(
      FormatLogLine(time, Info, L"1614") + FormatLogLine(time, Info, L"1615") +
      FormatLogLine(time, Info, L"1619 1063") + FormatLogLine(time, Info, L"1604") +
      FormatLogLine(time, Info, L"1614") + FormatLogLine(time, Info, L"1615") +
      FormatLogLine(time, Info, L"1618") + FormatLogLine(time, Info, L"1608") +
      FormatLogLine(time, Info, L"1612") + FormatLogLine(time, Info, L"1620"));
  const std::wstring log = scratch_ / L"long.log";
  test::WriteFileBytes(log, bytes);

  const DoctorRun run = Doctor(L"--json --log \"" + log + L"\"");
  EXPECT_NE(run.output.find("\"cycleFound\":true"), std::string::npos);
  const size_t records = run.output.find("\"records\":[");
  ASSERT_NE(records, std::string::npos);
  const std::string lastRun = run.output.substr(records);
  EXPECT_EQ(lastRun.find("\"kind\":\"damaged\""), std::string::npos) << lastRun;
  EXPECT_EQ(lastRun.find("\"code\":1234"), std::string::npos) << lastRun;
  std::string codes;
  for (size_t at = lastRun.find("\"code\":"); at != std::string::npos;
       at = lastRun.find("\"code\":", at + 1)) {
    codes += lastRun.substr(at + 7, 4) + " ";
  }
  EXPECT_EQ(codes, "1614 1615 1619 1604 1614 1615 1618 1608 1612 1620 ");
}

TEST_F(DoctorMachineTest, TaskSchedulerTwoSaysWhatItCannotRead) {
  InstalledAndDue();
  ASSERT_TRUE(DeleteTaskV1());
  test::ClearWineWindowsVersion(kDoctorExecutableName);  // Wine's default: Windows 7

  DoctorRun run = Doctor();
  EXPECT_NE(run.output.find("\"scheduler\":2"), std::string::npos) << run.output;
  EXPECT_EQ(FirstReason(run.output), "task-missing") << run.output;

  test::RegisterUpdateTaskV2Directly(L"");
  run = Doctor();
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_NE(run.output.find("\"registered\":\"yes\",\"error\":\"\",\"command\":null"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(HasReason(run.output, "task-unreadable")) << run.output;
  EXPECT_NE(run.output.find("0x80004001 (not implemented by this Task Scheduler)"),
            std::string::npos)
      << run.output;
}

TEST_F(DoctorMachineTest, UsageErrorsExitWithTwo) {
  EXPECT_EQ(Doctor(L"--bogus").exitCode, 2u);
  const DoctorRun help = Doctor(L"--help");
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.output.find("usage: velto-doctor"), std::string::npos);
  // Both meanings of 2 are told.
  EXPECT_NE(help.output.find("not ask the service control manager or the Task Scheduler"),
            std::string::npos)
      << help.output;
  EXPECT_NE(help.output.find("wrong arguments"), std::string::npos) << help.output;
}

// The user's browser settings as Internet Settings stores them: a version of
// 0x46, a counter, the flags (1 direct, 2 proxy, 4 script, 8 automatic
// detection), then the proxy, the bypass list and the script's address, each
// a length and its bytes.
void SetBrowserProxy(DWORD flags, const std::string& proxy, const std::string& bypass) {
  std::string blob;
  const auto dword = [&blob](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  dword(0x46);
  dword(1);
  dword(flags);
  for (const std::string& text : {proxy, bypass, std::string()}) {
    dword(static_cast<DWORD>(text.size()));
    blob += text;
  }
  UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()),
                             static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
}

// Which machine, and which proxy: the service's (the machine-wide WinHTTP
// setting) and the browser's, told apart.
TEST_F(DoctorMachineTest, NamesTheMachineAndTheProxyTheServiceUses) {
  InstalledAndDue();
  wchar_t name[256];
  DWORD length = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsHostname, name, &length));
  SetBrowserProxy(3, "proxy.corp.example:8080", "<local>");

  DoctorRun run = Doctor();
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings");
  EXPECT_EQ(run.exitCode, 0u) << run.output;  // a note, not a stop
  EXPECT_NE(run.output.find("\"machine\":{\"name\":\"" + test::Utf8(name) + "\",\"nameError\":\"\"}"),
            std::string::npos)
      << run.output;
  // The prefix has no machine-wide WinHTTP proxy: the service goes direct.
  EXPECT_NE(run.output.find("\"proxy\":{\"read\":true,\"error\":\"\",\"accessType\":\"no-proxy\""),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\"currentUser\":{\"read\":true,\"error\":\"\",\"autoDetect\":false,"
                            "\"autoConfigUrl\":\"\",\"proxy\":\"proxy.corp.example:8080\","
                            "\"bypass\":\"<local>\"}"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(HasReason(run.output, "proxy-browser-only")) << run.output;
  EXPECT_NE(run.output.find("name the proxy proxy.corp.example:8080 (bypassed for <local>), which "
                            "the service does not use"),
            std::string::npos)
      << run.output;

  SetBrowserProxy(1, "", "");  // direct: nothing the service misses
  run = Doctor(L"");
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  for (const char* part : {"Machine ", "proxy (service):                direct, no proxy",
                           "proxy (browser):                none (current user)"}) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("[proxy-browser-only]"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velto
