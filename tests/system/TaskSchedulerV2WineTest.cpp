// The Task Scheduler 2.0 operations against Wine's real Task Scheduler, in
// this process: WineTaskScheduler hands them Wine's own service, folder,
// registered task, definition, settings, registration information, triggers
// and actions, and stands in only for the calls Wine 8 lacks (a trigger's id,
// type and repetition pattern, and counting and indexing the trigger and
// action collections). The task file the Schedule service writes is read as
// it lies on disk.
//
// The last test checks Wine's answers to every call the operations make,
// with Wine's objects alone: when a future Wine implements one of the calls
// stood in for here, that test fails and shows which.
#include <windows.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/ComPtr.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "system/LocalizedText.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerText.h"
#include "system/TaskSchedulerV2.h"
#include "system/WineTaskScheduler.h"
#include "system/resource.h"

namespace velto {
namespace {

using Lines = std::vector<std::wstring>;
using test::ActionRecord;
using test::TaskRecord;
using test::TriggerRecord;

constexpr wchar_t kExecutable[] = L"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe";
// The form in which the program reaches the scheduler: the path contains spaces, and without
// quotes a command line could be split at the first of them.
constexpr wchar_t kCommand[] =
    L"\"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe\"";
constexpr wchar_t kTaskPath[] = L"\\Orvel Velto Player Updater";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002

// Draws the start minute 37.
RandomDraw Minute37() {
  // The counter is shared by copies of the source. The first draw gives the tens digit 3 and later
  // ones give 7, so a source serves one registration; a second registration needs a new Minute37()
  // to get 37 again.
  auto draws = std::make_shared<int>(0);
  return [draws](unsigned int* value) {
    *value = (*draws)++ == 0 ? 3 : 7;
    return 0;
  };
}

// Triggers come first, then actions, one line for each. The expected lists in the tests follow
// that order, and an extra trigger or action shows up as an extra line.
Lines Describe(const TaskRecord& record) {
  Lines lines;
  for (const TriggerRecord& t : record.triggers) lines.push_back(test::Describe(t));
  for (const ActionRecord& a : record.actions) lines.push_back(test::Describe(a));
  return lines;
}

// The task file up to the end of its root element: Wine does not truncate a
// file it writes again, so a shorter task leaves the old tail behind it.
std::string TaskXml(const std::string& file) {
  const std::string end = "</Task>";
  // The first end tag is the one that counts. After a shorter task has been written over a longer
  // one, the old tail may contain a second end tag, and a search from the back would take the
  // remains in. A file without an end tag is returned whole, so that a failed check can print it.
  const size_t at = file.find(end);
  return at == std::string::npos ? file : file.substr(0, at + end.size());
}

class TaskSchedulerV2WineTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before the first fixture is constructed, and not again for each
  // test.
  static void SetUpTestSuite() { ASSERT_EQ(test::WarmUpTaskScheduler(), S_OK); }

  void SetUp() override {
    VerboseLogging = true;
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    ASSERT_NE(description_, kMissingLocalization) << "the test carries the string tables";
    // Cleaning up beforehand matters as well, because a run that was broken off may have left its
    // task. RegisterTaskV2 would then take the update path and log 1626 where the tests expect
    // 1627.
    CleanUp();
  }
  void TearDown() override {
    CleanUp();
    VerboseLogging = false;
  }
  // Both results are ignored, since usually there is nothing to remove. RemoveDirectoryW is for
  // the test that puts a folder in the place of the task file; it fails harmlessly when the path
  // is absent or a file.
  void CleanUp() {
    (void)test::DeleteTaskDirectly(kUpdateTaskName);
    ::RemoveDirectoryW(taskFile_.c_str());
  }

  Lines LogRecords() const { return test::LogRecords(scratch_ / kLogFilePath); }

  // What Wine says of the update task: S_OK and whether it is enabled, or
  // the failure of GetTask.
  HRESULT GetTask(bool* enabled = nullptr) {
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> root;
    HRESULT result = test::ConnectRootFolder(ProductionTaskSchedulerFactory(), service, root);
    // A failed connection is returned as it is. A caller that expects kNotFound then fails with
    // the connection's code, so an unreachable service cannot pass for a missing task.
    if (FAILED(result)) return result;
    ComPtr<IRegisteredTask> task;
    // The temporary string lives until the end of the full expression, so its pointer stays valid
    // for the length of the call.
    result = root->GetTask(MakeBstr(kUpdateTaskName).get(), task.put());
    // VARIANT_TRUE is -1 and the type is 16 bits wide, so a bool cannot be handed to get_Enabled
    // directly. The value is compared with VARIANT_FALSE, not with true.
    VARIANT_BOOL on = VARIANT_FALSE;
    if (SUCCEEDED(result) && enabled != nullptr) {
      // EXPECT and not ASSERT, because the fatal checks return without a value and compile only in
      // functions returning void.
      EXPECT_EQ(task->get_Enabled(&on), S_OK);
      *enabled = on != VARIANT_FALSE;
    }
    return result;
  }

  // What a release before this one may have left, changed through the same
  // objects the operations get: another repetition interval and another
  // description.
  void MakeItAnOlderTask() {
    // Uses wine_ and not the production factory: Wine alone answers get_Item and get_Repetition
    // with E_NOTIMPL, so the interval could not be changed there.
    const TaskSchedulerApartment apartment(wine_, COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> root;
    ASSERT_EQ(test::ConnectRootFolder(wine_, service, root), S_OK);
    ComPtr<IRegisteredTask> task;
    ASSERT_EQ(root->GetTask(MakeBstr(kUpdateTaskName).get(), task.put()), S_OK);
    ComPtr<ITaskDefinition> definition;
    ASSERT_EQ(task->get_Definition(definition.put()), S_OK);
    ComPtr<ITriggerCollection> triggers;
    ASSERT_EQ(definition->get_Triggers(triggers.put()), S_OK);
    ComPtr<ITrigger> trigger;
    ASSERT_EQ(triggers->get_Item(1, trigger.put()), S_OK);
    ComPtr<IRepetitionPattern> repetition;
    ASSERT_EQ(trigger->get_Repetition(repetition.put()), S_OK);
    // Four hours, a value the operations do not set themselves, so a later PT1H can only come from
    // the update under test.
    ASSERT_EQ(repetition->put_Interval(MakeBstr(L"PT4H").get()), S_OK);
    ComPtr<IRegistrationInfo> info;
    ASSERT_EQ(definition->get_RegistrationInfo(info.put()), S_OK);
    ASSERT_EQ(info->put_Description(MakeBstr(L"an older description").get()), S_OK);
    ComPtr<IRegisteredTask> registered;
    // The changes so far touch just the definition that was read. Registering it under the same
    // name with create or update is what makes them the stored task.
    ASSERT_EQ(root->RegisterTaskDefinition(MakeBstr(kUpdateTaskName).get(), definition.get(),
                                           TASK_CREATE_OR_UPDATE, EmptyVariant(), EmptyVariant(),
                                           TASK_LOGON_INTERACTIVE_TOKEN, EmptyVariant(),
                                           registered.put()),
              S_OK);
    wine_.ClearFaked();
  }

  // Returns a copy, or an empty record when nothing is registered under the path. A missing task
  // then shows up as a failed comparison instead of a null pointer being followed.
  TaskRecord Kept() const {
    const TaskRecord* record = wine_.Registered(kTaskPath);
    return record == nullptr ? TaskRecord{} : *record;
  }

  const std::wstring description_ = LoadLocalizedText(IDS_TASK_DESCRIPTION);
  const std::wstring taskFile_ = test::TaskFilePath(kUpdateTaskName);
  // Constructed anew for each test, as googletest builds one fixture per test, so its records and
  // its list of faked calls start out empty.
  test::WineTaskScheduler wine_;
  test::ScratchDirectory scratch_;
  // Declared after scratch_, whose path it needs, and destroyed before it: Windows does not remove
  // a directory while a process has it as its current one.
  test::CurrentDirectoryScope cwd_{scratch_.path()};
};

// The whole trigger of a new task, as the operations set it: daily from
// 2000-01-01 00:37 UTC, every hour for the day.
const wchar_t kHourlyTrigger[] =
    L"type 2, id \"UpdateTrigger\", start \"2000-01-01T00:37:00Z\", days 1, every \"PT1H\" for "
    L"\"P1D\"";

TEST_F(TaskSchedulerV2WineTest, NewTaskIsRegisteredAndStoredInItsFile) {
  EXPECT_TRUE(RegisterTaskV2(kExecutable, wine_, Minute37()));
  EXPECT_EQ(LogRecords(), Lines{L"[info] 1627"});

  // Starts as false, so that the check after GetTask cannot pass when the call fails and leaves
  // the variable untouched.
  bool enabled = false;
  EXPECT_EQ(GetTask(&enabled), S_OK);
  EXPECT_TRUE(enabled);

  // The file the Schedule service wrote: UTF-8 with a byte order mark.
  ASSERT_TRUE(test::PathExists(taskFile_)) << test::Utf8(taskFile_);
  const std::string file = test::ReadFileBytes(taskFile_);
  EXPECT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
  const std::string xml = TaskXml(file);
  // The pieces are searched for one by one, so neither their order nor the white space between
  // them matters. The description is compared as plain UTF-8, which requires a text without
  // characters that XML has to escape, such as an ampersand. Trigger and program are missing from
  // this list because Wine does not write them to the file; Kept() shows them instead.
  for (const std::string& expected :
       {std::string(R"(<Task version="1.1" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)"),
        std::string("<Author>Orvel Systems Incorporated</Author>"),
        "<Description>" + test::Utf8(description_) + "</Description>",
        std::string("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"),
        std::string("<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>")}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\nin\n" << xml;
  }

  // Trigger and action as Wine's objects took them (start boundary, days,
  // program) and as the stand-ins kept them (id, repetition).
  EXPECT_EQ(Describe(Kept()),
            (Lines{kHourlyTrigger, L"path \"" + std::wstring(kCommand) + L"\", arguments \"\""}));
  // The exact list, in order, of calls that did not reach Wine's objects. Start boundary, days and
  // program are absent from it, so Wine itself accepted those.
  EXPECT_EQ(wine_.faked(), (Lines{L"ITrigger::put_Id", L"ITrigger::get_Repetition",
                                  L"IRepetitionPattern::put_Duration",
                                  L"IRepetitionPattern::put_Interval"}));
}

TEST_F(TaskSchedulerV2WineTest, ExistingTaskGetsTheHourlyIntervalAndThisProgram) {
  ASSERT_TRUE(RegisterTaskV2(kExecutable, wine_, Minute37()));
  MakeItAnOlderTask();
  // Checks the size before index 0 is used. The two assertions also catch a preparation that broke
  // off: a fatal failure inside MakeItAnOlderTask ends just that function, not this test.
  ASSERT_EQ(Kept().triggers.size(), 1u);
  ASSERT_EQ(Kept().triggers[0].repetition.interval, L"PT4H");

  // Another executable and no draws: a second registration points the task
  // at that executable and keeps its start minute.
  const RandomDraw noDraws = [](unsigned int*) {
    ADD_FAILURE() << "an update draws no start minute";
    return 22;
  };
  // A different program than in the first registration, so that an update which left the old
  // action in place would be noticed. The doubled quotes in the expected text come from two
  // sources: the inner pair is part of the command, the outer pair is added by the description of
  // the record.
  EXPECT_TRUE(RegisterTaskV2(L"C:\\elsewhere.exe", wine_, noDraws));
  // MakeItAnOlderTask works on the scheduler objects directly and leaves no event, so just the
  // creation and the update appear.
  EXPECT_EQ(LogRecords(), (Lines{L"[info] 1627", L"[info] 1626"}));
  EXPECT_EQ(Describe(Kept()),
            (Lines{kHourlyTrigger, L"path \"\"C:\\elsewhere.exe\"\", arguments \"\""}));
  EXPECT_EQ(wine_.faked(), (Lines{L"ITriggerCollection::get_Count", L"ITriggerCollection::get_Item",
                                  L"ITrigger::get_Repetition", L"IRepetitionPattern::put_Interval",
                                  L"IActionCollection::Clear"}));
  // The rest of the definition, as Wine read it back and stored it again.
  const std::string xml = TaskXml(test::ReadFileBytes(taskFile_));
  // The update does not refresh the description: the older text has to survive it, along with the
  // settings of the first registration.
  EXPECT_NE(xml.find("<Description>an older description</Description>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>"),
            std::string::npos);
}

TEST_F(TaskSchedulerV2WineTest, DeletesTheTaskOnceAndThenFindsNone) {
  ASSERT_TRUE(RegisterTaskV2(kExecutable, wine_, Minute37()));
  // Has to hold before the deletion, or the later check that the file is gone would prove nothing.
  ASSERT_TRUE(test::PathExists(taskFile_));

  EXPECT_TRUE(DeleteTaskV2(wine_));
  EXPECT_FALSE(test::PathExists(taskFile_));
  EXPECT_EQ(GetTask(), kNotFound);
  EXPECT_EQ(wine_.Registered(kTaskPath), nullptr);

  // Without a task the deletion reports false and still writes nothing, so the log holds the event
  // of the registration alone.
  EXPECT_FALSE(DeleteTaskV2(wine_));
  EXPECT_EQ(LogRecords(), Lines{L"[info] 1627"}) << "a deletion writes no event of its own";
}

TEST_F(TaskSchedulerV2WineTest, TaskFileTheFileSystemRefusesFailsTheRegistration) {
  // A folder where the task file belongs: Wine cannot write the file.
  ASSERT_TRUE(::CreateDirectoryW(taskFile_.c_str(), nullptr)) << ::GetLastError();

  // The creation runs to its last step, which is why 1292, the event of a failed
  // RegisterTaskDefinition, is the one line in the log. The folder itself is removed by CleanUp in
  // TearDown.
  EXPECT_FALSE(RegisterTaskV2(kExecutable, wine_, Minute37()));
  // GetTask fails too (0x80070003), which leads to the creation of a new
  // task, refused at its registration (0x80070005).
  EXPECT_EQ(test::WithoutDetails(LogRecords()), Lines{L"[error] 1292"});
  EXPECT_EQ(wine_.Registered(kTaskPath), nullptr);
}

// ---- Wine's answers, call by call --------------------------------------------

std::wstring Hex(HRESULT result) {
  // Room for "0x", eight digits and the final null, 11 characters in all. The digits are padded
  // with zeros, so S_OK reads 0x00000000 and E_NOTIMPL 0x80004001.
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Wine 8's answer to each call the operations make, in their order, with
// Wine's objects alone.
TEST_F(TaskSchedulerV2WineTest, WineAnswersEachCallAsMeasured) {
  // A task of its own, apart from the update task. CleanUp does not know this name, so the test
  // removes it at the start: if an assertion ended an earlier run halfway, the leftover task would
  // change the answers for a missing one.
  constexpr wchar_t kProbeTask[] = L"Velto Call Table Probe";
  constexpr HRESULT kExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);        // 0x800700B7
  constexpr HRESULT kNoFolder = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);     // 0x80070003
  constexpr HRESULT kInvalidName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);    // 0x8007007B
  (void)test::DeleteTaskDirectly(kProbeTask);

  Lines answers;
  // Notes the answer and passes it on, so a call can be recorded and asserted in one expression.
  // ASSERT_EQ surrounds the calls whose object is needed further down; elsewhere a failure is
  // simply an answer to be compared at the end.
  auto answer = [&answers](const wchar_t* call, HRESULT result) {
    answers.push_back(std::wstring(call) + L" " + Hex(result));
    return result;
  };
  // Named variables and not temporaries, because the variants in registerAs borrow these strings
  // and do not keep them alive.
  const UniqueBstr name = MakeBstr(kProbeTask);
  const UniqueBstr user = MakeBstr(L"SYSTEM");
  const UniqueBstr emptySddl = MakeBstr(L"");
  const VARIANT none = EmptyVariant();
  // Differs between uses only in folder, name, definition and flags. The registered task it
  // receives is released on return, as just the result code matters here.
  auto registerAs = [&](ITaskFolder& folder, const wchar_t* taskName, ITaskDefinition& definition,
                        LONG flags) {
    ComPtr<IRegisteredTask> registered;
    return folder.RegisterTaskDefinition(MakeBstr(taskName).get(), &definition, flags,
                                         BorrowedStringVariant(user), none,
                                         TASK_LOGON_INTERACTIVE_TOKEN,
                                         BorrowedStringVariant(emptySddl), registered.put());
  };
  {
    // The block ends the apartment before the lists are compared. The pointers declared after this
    // line are released first, and `answers` lies outside so that it outlives them.
    const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    ASSERT_EQ(answer(L"CoCreateInstance(TaskScheduler)",
                     ProductionTaskSchedulerFactory().CreateTaskService(service.put())),
              S_OK);
    ASSERT_EQ(answer(L"ITaskService::Connect", service->Connect(none, none, none, none)), S_OK);
    ComPtr<ITaskFolder> root;
    ASSERT_EQ(answer(L"ITaskService::GetFolder(\\)",
                     service->GetFolder(MakeBstr(L"\\").get(), root.put())),
              S_OK);
    ComPtr<ITaskFolder> missingFolder;
    answer(L"ITaskService::GetFolder(missing)",
           service->GetFolder(MakeBstr(L"\\Velto No Such Folder").get(), missingFolder.put()));
    ComPtr<IRegisteredTask> task;
    // Asked before anything is registered, like the deletion after it, so both have to report that
    // the task was not found. The pointer stays empty and serves again for the lookup that
    // succeeds later.
    answer(L"ITaskFolder::GetTask(missing)", root->GetTask(name.get(), task.put()));
    answer(L"ITaskFolder::DeleteTask(missing)", root->DeleteTask(name.get(), 0));

    ComPtr<ITaskDefinition> definition;
    ASSERT_EQ(answer(L"ITaskService::NewTask", service->NewTask(0, definition.put())), S_OK);
    ComPtr<ITaskSettings> settings;
    ASSERT_EQ(answer(L"ITaskDefinition::get_Settings", definition->get_Settings(settings.put())),
              S_OK);
    answer(L"ITaskSettings::put_Compatibility", settings->put_Compatibility(TASK_COMPATIBILITY_V1));
    answer(L"ITaskSettings::put_DisallowStartIfOnBatteries",
           settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE));
    answer(L"ITaskSettings::put_RunOnlyIfNetworkAvailable",
           settings->put_RunOnlyIfNetworkAvailable(VARIANT_TRUE));
    ComPtr<IRegistrationInfo> info;
    ASSERT_EQ(answer(L"ITaskDefinition::get_RegistrationInfo",
                     definition->get_RegistrationInfo(info.put())),
              S_OK);
    answer(L"IRegistrationInfo::put_Author", info->put_Author(MakeBstr(kTaskCreator).get()));
    // The length is deliberate: 2000 characters make the first task file much longer than the one
    // written later with "short", which exposes the tail left behind.
    answer(L"IRegistrationInfo::put_Description",
           info->put_Description(MakeBstr(std::wstring(2000, L'd')).get()));

    ComPtr<ITriggerCollection> triggers;
    ASSERT_EQ(answer(L"ITaskDefinition::get_Triggers", definition->get_Triggers(triggers.put())),
              S_OK);
    ComPtr<ITrigger> trigger;
    ASSERT_EQ(answer(L"ITriggerCollection::Create(daily)",
                     triggers->Create(TASK_TRIGGER_DAILY, trigger.put())),
              S_OK);
    ComPtr<IDailyTrigger> daily;
    ASSERT_EQ(answer(L"QueryInterface(IDailyTrigger)", trigger.As(IID_IDailyTrigger, daily)), S_OK);
    answer(L"ITrigger::put_Id", daily->put_Id(MakeBstr(kUpdateTriggerId).get()));
    // Starts as null because get_Id fails on Wine 8 and may leave it unset; SysFreeString accepts
    // null.
    BSTR id = nullptr;
    answer(L"ITrigger::get_Id", daily->get_Id(&id));
    ::SysFreeString(id);
    answer(L"ITrigger::put_StartBoundary",
           daily->put_StartBoundary(MakeBstr(L"2000-01-01T00:37:00Z").get()));
    answer(L"IDailyTrigger::put_DaysInterval", daily->put_DaysInterval(1));
    // Not asserted, since a failure is the expected answer and the pointer is not used afterwards.
    ComPtr<IRepetitionPattern> repetition;
    answer(L"ITrigger::get_Repetition", daily->get_Repetition(repetition.put()));
    answer(L"ITrigger::put_Repetition", daily->put_Repetition(nullptr));
    TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_TIME;
    answer(L"ITrigger::get_Type", daily->get_Type(&type));
    // Shared by the three get_Count calls. Its value is not looked at, just the result code of
    // each call.
    LONG count = 0;
    answer(L"ITriggerCollection::get_Count", triggers->get_Count(&count));
    ComPtr<ITrigger> first;
    answer(L"ITriggerCollection::get_Item(1)", triggers->get_Item(1, first.put()));

    ComPtr<IActionCollection> actions;
    ASSERT_EQ(answer(L"ITaskDefinition::get_Actions", definition->get_Actions(actions.put())),
              S_OK);
    ComPtr<IAction> action;
    ASSERT_EQ(answer(L"IActionCollection::Create(exec)",
                     actions->Create(TASK_ACTION_EXEC, action.put())),
              S_OK);
    ComPtr<IExecAction> exec;
    ASSERT_EQ(answer(L"QueryInterface(IExecAction)", action.As(IID_IExecAction, exec)), S_OK);
    answer(L"IExecAction::put_Path", exec->put_Path(MakeBstr(kCommand).get()));
    answer(L"IActionCollection::get_Count", actions->get_Count(&count));
    ComPtr<IAction> firstAction;
    answer(L"IActionCollection::get_Item(1)", actions->get_Item(1, firstAction.put()));
    answer(L"IActionCollection::Clear", actions->Clear());

    // The registration flags.
    answer(L"RegisterTaskDefinition(update, missing)",
           registerAs(*root, kProbeTask, *definition, TASK_UPDATE));
    // The order of these registrations carries the meaning: update has just failed for want of a
    // task, this create succeeds, the same create is then refused as already existing, and create
    // or update accepts the existing task.
    answer(L"RegisterTaskDefinition(create)", registerAs(*root, kProbeTask, *definition, TASK_CREATE));
    answer(L"RegisterTaskDefinition(create, existing)",
           registerAs(*root, kProbeTask, *definition, TASK_CREATE));
    answer(L"RegisterTaskDefinition(create or update)",
           registerAs(*root, kProbeTask, *definition, TASK_CREATE_OR_UPDATE));
    // Characters that Windows does not allow in file names, and the task name becomes a file name.
    // These results are checked on the spot and do not enter `answers`, so the table below has no
    // rows for them.
    for (const wchar_t* refused : {L"Velto<Probe", L"Velto>Probe", L"Velto|Probe", L"Velto?Probe",
                                   L"Velto*Probe", L"Velto\"Probe"}) {
      const HRESULT result = registerAs(*root, refused, *definition, TASK_CREATE_OR_UPDATE);
      EXPECT_EQ(result, kInvalidName) << test::Utf8(refused);
    }

    // The registered task read back.
    ASSERT_EQ(answer(L"ITaskFolder::GetTask", root->GetTask(name.get(), task.put())), S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    answer(L"IRegisteredTask::get_Enabled", task->get_Enabled(&enabled));
    EXPECT_NE(enabled, VARIANT_FALSE);
    ComPtr<ITaskDefinition> readBack;
    ASSERT_EQ(answer(L"IRegisteredTask::get_Definition", task->get_Definition(readBack.put())),
              S_OK);
    ComPtr<ITriggerCollection> readTriggers;
    ASSERT_EQ(readBack->get_Triggers(readTriggers.put()), S_OK);
    // Fails on a definition read back just as on a new one, so Wine cannot say how many triggers
    // it stored. That is why the file is examined next.
    answer(L"ITriggerCollection::get_Count, read back", readTriggers->get_Count(&count));

    // What the Schedule service wrote: the settings and registration
    // information, no trigger, no action, no principal.
    const std::string file = test::ReadFileBytes(test::TaskFilePath(kProbeTask));
    EXPECT_NE(file.find("<Principals/>"), std::string::npos) << file;
    // Searched without the closing bracket, so that an empty element such as "<Triggers/>" would
    // be found as well.
    EXPECT_EQ(file.find("<Triggers"), std::string::npos) << file;
    EXPECT_EQ(file.find("<Actions"), std::string::npos) << file;
    // Registered again with a shorter description, the file keeps the tail
    // of the longer one behind its end.
    ASSERT_EQ(info->put_Description(MakeBstr(L"short").get()), S_OK);
    // The same definition object is still usable after its earlier registrations; only the
    // description has changed, from 2000 characters to 5.
    ASSERT_EQ(registerAs(*root, kProbeTask, *definition, TASK_CREATE_OR_UPDATE), S_OK);
    const std::string shorter = test::ReadFileBytes(test::TaskFilePath(kProbeTask));
    // Equal sizes mean that the new text was written over the start of the old file without
    // cutting it off. The next check finds the end tag before the end of the file, roughly 1995
    // bytes earlier, the difference between the two descriptions.
    EXPECT_EQ(shorter.size(), file.size());
    EXPECT_NE(TaskXml(shorter).size(), shorter.size()) << "Wine now truncates the task file";

    answer(L"ITaskFolder::DeleteTask", root->DeleteTask(name.get(), 0));
    answer(L"ITaskFolder::DeleteTask, again", root->DeleteTask(name.get(), 0));
  }

  const Lines expected = {
      L"CoCreateInstance(TaskScheduler) " + Hex(S_OK),
      L"ITaskService::Connect " + Hex(S_OK),
      L"ITaskService::GetFolder(\\) " + Hex(S_OK),
      L"ITaskService::GetFolder(missing) " + Hex(kNoFolder),
      L"ITaskFolder::GetTask(missing) " + Hex(kNotFound),
      L"ITaskFolder::DeleteTask(missing) " + Hex(kNotFound),
      L"ITaskService::NewTask " + Hex(S_OK),
      L"ITaskDefinition::get_Settings " + Hex(S_OK),
      L"ITaskSettings::put_Compatibility " + Hex(S_OK),
      L"ITaskSettings::put_DisallowStartIfOnBatteries " + Hex(S_OK),
      L"ITaskSettings::put_RunOnlyIfNetworkAvailable " + Hex(S_OK),
      L"ITaskDefinition::get_RegistrationInfo " + Hex(S_OK),
      L"IRegistrationInfo::put_Author " + Hex(S_OK),
      L"IRegistrationInfo::put_Description " + Hex(S_OK),
      L"ITaskDefinition::get_Triggers " + Hex(S_OK),
      L"ITriggerCollection::Create(daily) " + Hex(S_OK),
      L"QueryInterface(IDailyTrigger) " + Hex(S_OK),
      L"ITrigger::put_Id " + Hex(E_NOTIMPL),
      L"ITrigger::get_Id " + Hex(E_NOTIMPL),
      L"ITrigger::put_StartBoundary " + Hex(S_OK),
      L"IDailyTrigger::put_DaysInterval " + Hex(S_OK),
      L"ITrigger::get_Repetition " + Hex(E_NOTIMPL),
      L"ITrigger::put_Repetition " + Hex(E_NOTIMPL),
      L"ITrigger::get_Type " + Hex(E_NOTIMPL),
      L"ITriggerCollection::get_Count " + Hex(E_NOTIMPL),
      L"ITriggerCollection::get_Item(1) " + Hex(E_NOTIMPL),
      L"ITaskDefinition::get_Actions " + Hex(S_OK),
      L"IActionCollection::Create(exec) " + Hex(S_OK),
      L"QueryInterface(IExecAction) " + Hex(S_OK),
      L"IExecAction::put_Path " + Hex(S_OK),
      L"IActionCollection::get_Count " + Hex(E_NOTIMPL),
      L"IActionCollection::get_Item(1) " + Hex(E_NOTIMPL),
      L"IActionCollection::Clear " + Hex(E_NOTIMPL),
      L"RegisterTaskDefinition(update, missing) " + Hex(kNotFound),
      L"RegisterTaskDefinition(create) " + Hex(S_OK),
      L"RegisterTaskDefinition(create, existing) " + Hex(kExists),
      L"RegisterTaskDefinition(create or update) " + Hex(S_OK),
      L"ITaskFolder::GetTask " + Hex(S_OK),
      L"IRegisteredTask::get_Enabled " + Hex(S_OK),
      L"IRegisteredTask::get_Definition " + Hex(S_OK),
      L"ITriggerCollection::get_Count, read back " + Hex(E_NOTIMPL),
      L"ITaskFolder::DeleteTask " + Hex(S_OK),
      L"ITaskFolder::DeleteTask, again " + Hex(kNotFound),
  };
  // One comparison at the end instead of a check at each call, so a single run can show several
  // changed answers together.
  EXPECT_EQ(answers, expected);
}

}  // namespace
}  // namespace velto
