// The task operations against Wine's own Task Scheduler, every object real
// and nothing stood in for, run by a probe executable for which Wine reports
// the Windows version a test asks for
// (HKCU\Software\Wine\AppDefaults\<exe>\Version), so that no other test in
// the shared prefix sees a changed version.
//
// What Wine 8 offers, as these tests find it: Task Scheduler 1.0 in full for
// what the operations use (the task is stored as C:\windows\Tasks\<name>.job
// and reads back as written); Task Scheduler 2.0 without IDailyTrigger::put_Id,
// ITrigger::get_Repetition and ITriggerCollection::get_Count, so that the
// operations stop there, with exactly the events these tests expect
// (TaskSchedulerV2WineTest.cpp takes them past those calls with stand-ins).
#include <windows.h>
#include <mstask.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ComPtr.h"
#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "system/LocalizedText.h"
#include "system/ServiceController.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerText.h"
#include "system/resource.h"

namespace velto {
namespace {

using Records = std::vector<std::wstring>;

constexpr wchar_t kProbe[] = L"task_registrar_probe.exe";
constexpr wchar_t kProbeAppDefaults[] = L"Software\\Wine\\AppDefaults\\task_registrar_probe.exe";
constexpr wchar_t kTaskName[] = L"Orvel Velto Player Updater";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002

std::wstring TakeTaskString(LPWSTR text) {
  const std::wstring copy = text == nullptr ? L"(null)" : text;
  ::CoTaskMemFree(text);
  return copy;
}

class WineTaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    // The probe's path, blanks and all, stands for the product's.
    executable_ = scratch_ / L"Program Files\\Velto Player Update Service.exe";
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kProbeAppDefaults); }

  void SetProbeWindowsVersion(const wchar_t* version) {
    SetWindowsVersion(kProbeAppDefaults, version);
  }
  static void SetWindowsVersion(const wchar_t* appDefaults, const wchar_t* version) {
    UniqueHkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, appDefaults, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD bytes = static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t));
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(version), bytes),
              ERROR_SUCCESS);
  }

  DWORD RunProbe(const std::wstring& arguments) {
    return test::RunProcess(test::TestBinaryDirectory() + L"\\" + kProbe, arguments,
                            scratch_.path());
  }
  DWORD RunRegister() { return RunProbe(L"register \"" + executable_ + L"\""); }

  Records LogRecords() const { return test::LogRecords(scratch_ / kLogFilePath); }

  test::ScratchDirectory scratch_;
  std::wstring executable_;
  const std::wstring description_ = LoadLocalizedText(IDS_TASK_DESCRIPTION);
};

TEST_F(WineTaskSchedulerTest, GenerationFollowsTheReportedWindowsVersion) {
  const struct {
    const wchar_t* version;
    DWORD generation;
  } cases[] = {{L"winxp64", 1}, {L"win7", 2}, {L"win10", 2}};
  for (const auto& c : cases) {
    SetProbeWindowsVersion(c.version);
    EXPECT_EQ(RunProbe(L"select"), c.generation) << test::Utf8(c.version);
    EXPECT_EQ(RunProbe(L"registrar"), c.generation)
        << "a registrar given no generation chooses it: " << test::Utf8(c.version);
  }
}

// ---- Task Scheduler 1.0 --------------------------------------------------

// The saved work item, read with Task Scheduler 1.0 in this process.
struct Job {
  WORD triggerCount = 0;
  TASK_TRIGGER trigger{};
  std::wstring application, parameters, comment, creator;
  DWORD flags = 0;
};

class WineTaskScheduler1Test : public WineTaskSchedulerTest {
 protected:
  void SetUp() override {
    WineTaskSchedulerTest::SetUp();
    SetProbeWindowsVersion(L"winxp64");
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    jobFile_ = std::wstring(windows, length) + L"\\Tasks\\" + kTaskName + L".job";
    (void)Delete();  // a run that failed halfway may have left one
  }
  void TearDown() override {
    (void)Delete();
    WineTaskSchedulerTest::TearDown();
  }

  HRESULT Delete() {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(),
                                           COINIT_APARTMENTTHREADED);
    ComPtr<ITaskScheduler> scheduler;
    const HRESULT created = ProductionTaskSchedulerFactory().CreateTaskScheduler(scheduler.put());
    if (FAILED(created)) return created;
    return scheduler->Delete(kTaskName);
  }

  HRESULT Activate(ComPtr<ITask>& task) {
    ComPtr<ITaskScheduler> scheduler;
    const HRESULT created = ProductionTaskSchedulerFactory().CreateTaskScheduler(scheduler.put());
    if (FAILED(created)) return created;
    return scheduler->Activate(kTaskName, IID_ITask, task.put_unknown());
  }

  Job Read() {
    Job job;
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(),
                                           COINIT_APARTMENTTHREADED);
    ComPtr<ITask> task;
    EXPECT_EQ(Activate(task), S_OK);
    if (!task) return job;
    EXPECT_EQ(task->GetTriggerCount(&job.triggerCount), S_OK);
    ComPtr<ITaskTrigger> trigger;
    EXPECT_EQ(task->GetTrigger(0, trigger.put()), S_OK);
    if (trigger) {
      job.trigger.cbTriggerSize = sizeof(TASK_TRIGGER);
      EXPECT_EQ(trigger->GetTrigger(&job.trigger), S_OK);
    }
    LPWSTR text = nullptr;
    EXPECT_EQ(task->GetApplicationName(&text), S_OK);
    job.application = TakeTaskString(text);
    text = nullptr;
    EXPECT_EQ(task->GetParameters(&text), S_OK);
    job.parameters = TakeTaskString(text);
    text = nullptr;
    EXPECT_EQ(task->GetComment(&text), S_OK);
    job.comment = TakeTaskString(text);
    text = nullptr;
    EXPECT_EQ(task->GetCreator(&text), S_OK);
    job.creator = TakeTaskString(text);
    EXPECT_EQ(task->GetFlags(&job.flags), S_OK);
    return job;
  }

  // What a release before this one may have left: another interval and
  // another comment, saved.
  void MakeItAnOlderTask() {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(),
                                           COINIT_APARTMENTTHREADED);
    ComPtr<ITask> task;
    ASSERT_EQ(Activate(task), S_OK);
    ComPtr<ITaskTrigger> trigger;
    ASSERT_EQ(task->GetTrigger(0, trigger.put()), S_OK);
    TASK_TRIGGER record{};
    record.cbTriggerSize = sizeof(record);
    ASSERT_EQ(trigger->GetTrigger(&record), S_OK);
    record.MinutesInterval = 720;
    ASSERT_EQ(trigger->SetTrigger(&record), S_OK);
    ASSERT_EQ(task->SetComment(L"an older description"), S_OK);
    ComPtr<IPersistFile> file;
    ASSERT_EQ(task.As(IID_IPersistFile, file), S_OK);
    ASSERT_EQ(file->Save(nullptr, TRUE), S_OK);
  }

  std::wstring jobFile_;
};

TEST_F(WineTaskScheduler1Test, CreatesTheJobUpdatesItsIntervalAndDeletesIt) {
  // Created with the whole definition.
  EXPECT_EQ(RunRegister(), 1u);
  EXPECT_EQ(LogRecords(), Records{L"[info] 1625"});
  EXPECT_TRUE(test::PathExists(jobFile_)) << test::Utf8(jobFile_);
  Job job = Read();
  EXPECT_EQ(job.triggerCount, 1);
  const TASK_TRIGGER& t = job.trigger;
  EXPECT_EQ(t.cbTriggerSize, 48);
  EXPECT_EQ(t.wBeginYear, 2000);
  EXPECT_EQ(t.wBeginMonth, 1);
  EXPECT_EQ(t.wBeginDay, 1);
  EXPECT_EQ(t.wEndYear + t.wEndMonth + t.wEndDay, 0);
  EXPECT_EQ(t.wStartHour, 0);
  EXPECT_LT(t.wStartMinute, 60);
  EXPECT_EQ(t.MinutesDuration, 1440u);
  EXPECT_EQ(t.MinutesInterval, 60u);
  EXPECT_EQ(t.rgFlags, 0u);
  EXPECT_EQ(t.TriggerType, TASK_TIME_TRIGGER_DAILY);
  EXPECT_EQ(t.Type.Daily.DaysInterval, 1);
  EXPECT_EQ(t.wRandomMinutesInterval, 0);
  EXPECT_EQ(job.application, L"\"" + executable_ + L"\"");
  EXPECT_EQ(job.parameters, L"");
  EXPECT_EQ(job.comment, description_);
  EXPECT_EQ(job.creator, L"Orvel Systems Incorporated");
  EXPECT_EQ(job.flags, static_cast<DWORD>(TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET));
  const WORD startMinute = t.wStartMinute;

  // Registering again only brings the interval back to the hour.
  MakeItAnOlderTask();
  EXPECT_EQ(Read().trigger.MinutesInterval, 720u);
  EXPECT_EQ(RunRegister(), 1u);
  EXPECT_EQ(LogRecords(), (Records{L"[info] 1625", L"[info] 1624"}));
  job = Read();
  EXPECT_EQ(job.trigger.MinutesInterval, 60u);
  EXPECT_EQ(job.trigger.wStartMinute, startMinute);
  EXPECT_EQ(job.trigger.wBeginYear, 2000);
  EXPECT_EQ(job.comment, L"an older description");

  // Deleted, once; a second deletion finds nothing and writes nothing.
  EXPECT_EQ(RunProbe(L"delete"), 1u);
  EXPECT_FALSE(test::PathExists(jobFile_));
  EXPECT_EQ(RunProbe(L"delete"), 0u);
  EXPECT_EQ(LogRecords(), (Records{L"[info] 1625", L"[info] 1624"}));

  // What the scheduler answers for a missing task.
  EXPECT_EQ(Delete(), kNotFound);
  const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(),
                                         COINIT_APARTMENTTHREADED);
  ComPtr<ITask> missing;
  EXPECT_EQ(Activate(missing), kNotFound);
}

// ---- The verbs of the product's executable on Task Scheduler 1.0 ---------

constexpr wchar_t kProductAppDefaults[] =
    L"Software\\Wine\\AppDefaults\\VeltoPlayerUpdateService.exe";

// The real executable, told that it runs on Windows XP, where Wine's Task
// Scheduler 1.0 keeps all that the verbs write.
class ProductTaskVerbsTest : public WineTaskScheduler1Test {
 protected:
  void SetUp() override {
    WineTaskScheduler1Test::SetUp();
    SetWindowsVersion(kProductAppDefaults, L"winxp64");
    executable_ = test::ProductExecutablePath();
    RemoveService();
  }
  void TearDown() override {
    RemoveService();
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kProductAppDefaults);
    WineTaskScheduler1Test::TearDown();
  }

  void RemoveService() {
    if (!controller_.IsRegistered()) return;
    (void)controller_.Stop();
    (void)controller_.Remove();
    for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
  }
  DWORD RunProduct(const wchar_t* verb) {
    return test::RunProcess(executable_, verb, scratch_.path());
  }

  // The job as the verbs make it: daily from 2000-01-01, at a minute of the
  // first hour, repeated every hour for the whole day, running the
  // executable without arguments.
  void ExpectHourlyJob(const Job& job) {
    EXPECT_EQ(job.triggerCount, 1);
    const TASK_TRIGGER& t = job.trigger;
    EXPECT_EQ(t.TriggerType, TASK_TIME_TRIGGER_DAILY);
    EXPECT_EQ(t.Type.Daily.DaysInterval, 1);
    EXPECT_EQ(t.wBeginYear, 2000);
    EXPECT_EQ(t.wBeginMonth, 1);
    EXPECT_EQ(t.wBeginDay, 1);
    EXPECT_EQ(t.wStartHour, 0);
    EXPECT_LT(t.wStartMinute, 60);
    EXPECT_EQ(t.MinutesDuration, 1440u);
    EXPECT_EQ(t.MinutesInterval, 60u);
    EXPECT_EQ(job.application, L"\"" + executable_ + L"\"");
    EXPECT_EQ(job.parameters, L"");
    EXPECT_EQ(job.comment, description_);
  }

  ServiceController controller_{test::ProductExecutablePath(), kServiceName, kServiceDisplayName};
};

TEST_F(ProductTaskVerbsTest, CreateDefaultTaskMakesTheHourlyJobAndKeepsItsMinute) {
  EXPECT_EQ(RunProduct(L"-createDefaultTask"), 0u);
  Job job = Read();
  ExpectHourlyJob(job);
  const WORD startMinute = job.trigger.wStartMinute;

  // A second run only brings the interval back to the hour.
  MakeItAnOlderTask();
  EXPECT_EQ(RunProduct(L"-createDefaultTask"), 0u);
  job = Read();
  EXPECT_EQ(job.trigger.MinutesInterval, 60u);
  EXPECT_EQ(job.trigger.wStartMinute, startMinute) << "the start minute is kept";
  EXPECT_EQ(job.comment, L"an older description");
  EXPECT_TRUE(LogRecords().empty()) << "verb mode logs errors only";
}

TEST_F(ProductTaskVerbsTest, InstallMakesTheJobAndUninstallDeletesIt) {
  EXPECT_EQ(RunProduct(L"-install"), 0u);
  EXPECT_TRUE(controller_.IsRegistered());
  ExpectHourlyJob(Read());

  EXPECT_EQ(RunProduct(L"-uninstall"), 0u);
  EXPECT_FALSE(test::PathExists(jobFile_));
  const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(),
                                         COINIT_APARTMENTTHREADED);
  ComPtr<ITask> missing;
  EXPECT_EQ(Activate(missing), kNotFound);
}

// A build installed in another folder, or over a registration that names
// some other file: both the service and the task run this executable after
// "-install".
TEST_F(ProductTaskVerbsTest, InstallPointsServiceAndTaskOfAnotherFolderHere) {
  const std::wstring elsewhere = L"C:\\elsewhere\\old.exe";
  ASSERT_TRUE(ServiceController(elsewhere, kServiceName, kServiceDisplayName).Register());
  ASSERT_EQ(RunProbe(L"register \"" + elsewhere + L"\""), 1u) << "registered";
  ASSERT_EQ(Read().application, L"\"" + elsewhere + L"\"");

  EXPECT_EQ(RunProduct(L"-install"), 0u);
  ExpectHourlyJob(Read());
  EXPECT_EQ(test::UpdateServiceBinaryPath(), L"\"" + executable_ + L"\"");
}

// The loader reports the executable's path in the form its parent used:
// with the \\?\ prefix, or with 8.3 short names. The service and the task
// get the ordinary long form all the same.
TEST_F(ProductTaskVerbsTest, InstallRegistersTheOrdinaryLongFormOfThePath) {
  wchar_t shortName[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(executable_.c_str(), shortName, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_NE(std::wstring(shortName, length), executable_);
  const std::wstring forms[] = {std::wstring(shortName, length), L"\\\\?\\" + executable_};
  for (const std::wstring& form : forms) {
    SCOPED_TRACE(test::Utf8(form));
    RemoveService();
    (void)Delete();
    EXPECT_EQ(test::RunCommandLine(form, L"\"" + form + L"\" -install", scratch_.path()), 0u);
    EXPECT_EQ(Read().application, L"\"" + executable_ + L"\"");
    EXPECT_EQ(test::UpdateServiceBinaryPath(), L"\"" + executable_ + L"\"");
  }
}

// ---- Task Scheduler 2.0 --------------------------------------------------

class WineTaskScheduler2Test : public WineTaskSchedulerTest {
 protected:
  void SetUp() override {
    WineTaskSchedulerTest::SetUp();
    SetProbeWindowsVersion(L"win7");
    (void)DeleteTask();
  }
  void TearDown() override {
    (void)DeleteTask();
    WineTaskSchedulerTest::TearDown();
  }

  // The root folder, with COM entered by the caller. No process-wide
  // security here: Wine's scheduler does not need it, and the test process
  // would keep it for every later test.
  static HRESULT RootFolder(ComPtr<ITaskService>& service, ComPtr<ITaskFolder>& folder) {
    HRESULT result = ProductionTaskSchedulerFactory().CreateTaskService(service.put());
    if (FAILED(result)) return result;
    const VARIANT none = EmptyVariant();
    result = service->Connect(none, none, none, none);
    if (FAILED(result)) return result;
    return service->GetFolder(MakeBstr(L"\\").get(), folder.put());
  }

  HRESULT DeleteTask() {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    const HRESULT result = RootFolder(service, folder);
    if (FAILED(result)) return result;
    return folder->DeleteTask(MakeBstr(kTaskName).get(), 0);
  }

  HRESULT GetTask() {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    const HRESULT result = RootFolder(service, folder);
    if (FAILED(result)) return result;
    ComPtr<IRegisteredTask> task;
    return folder->GetTask(MakeBstr(kTaskName).get(), task.put());
  }

  // A task under the update task's name, as an earlier release would have
  // registered it (Wine keeps no trigger of it, whatever it is given).
  void RegisterBareTask() {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> folder;
    ASSERT_EQ(RootFolder(service, folder), S_OK);
    ComPtr<ITaskDefinition> definition;
    ASSERT_EQ(service->NewTask(0, definition.put()), S_OK);
    ComPtr<IRegisteredTask> registered;
    ASSERT_EQ(folder->RegisterTaskDefinition(MakeBstr(kTaskName).get(), definition.get(),
                                             TASK_CREATE_OR_UPDATE, EmptyVariant(), EmptyVariant(),
                                             TASK_LOGON_INTERACTIVE_TOKEN, EmptyVariant(),
                                             registered.put()),
              S_OK);
  }
};

TEST_F(WineTaskScheduler2Test, StopsExactlyWhereWineLacksACall) {
  // A new task: the trigger's id cannot be set (Wine: E_NOTIMPL), which the
  // operation reports and passes over; its repetition cannot be read
  // (E_NOTIMPL), which ends it before the registration.
  EXPECT_EQ(RunRegister(), 0u);
  EXPECT_EQ(test::WithoutDetails(LogRecords()), (Records{L"[error] 1282", L"[error] 1285"}));
  EXPECT_EQ(GetTask(), kNotFound) << "nothing was registered";

  // An existing task: its triggers cannot be counted (E_NOTIMPL).
  RegisterBareTask();
  ASSERT_EQ(GetTask(), S_OK);
  EXPECT_EQ(RunRegister(), 0u);
  EXPECT_EQ(test::WithoutDetails(LogRecords()),
            (Records{L"[error] 1282", L"[error] 1285", L"[error] 1265"}));

  // Deletion works, and a second one finds nothing and writes nothing.
  EXPECT_EQ(RunProbe(L"delete"), 1u);
  EXPECT_EQ(GetTask(), kNotFound);
  EXPECT_EQ(RunProbe(L"delete"), 0u);
  EXPECT_EQ(DeleteTask(), kNotFound);
  EXPECT_EQ(test::WithoutDetails(LogRecords()),
            (Records{L"[error] 1282", L"[error] 1285", L"[error] 1265"}));
}

}  // namespace
}  // namespace velto
