// The task operations against fakes of both Task Scheduler generations: the
// whole conversation with the scheduler for a new and an existing task, each
// failing step with its event and what follows it, and the references and
// the COM apartment ended on every path. No object here is real: the fakes
// (FakeTaskScheduler.h) play the COM runtime and both schedulers, so that
// any call can fail on demand. The same operations against Wine's own
// schedulers: task_scheduler_wine_tests and task_scheduler_v2_wine_tests.
#include "system/TaskRegistrar.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "system/FakeTaskScheduler.h"
#include "system/LocalizedText.h"
#include "system/TaskSchedulerStartTime.h"
#include "system/TaskSchedulerV1.h"
#include "system/TaskSchedulerV2.h"
#include "system/TaskSchedulerVersion.h"
#include "system/resource.h"

namespace velto {
namespace {

using test::FakeTaskWorld;
using Calls = std::vector<std::wstring>;
using Records = std::vector<std::wstring>;

constexpr wchar_t kExecutable[] = L"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe";
constexpr wchar_t kCommand[] =
    L"\"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe\"";

// A random source that hands out `values` one after the other; a value of -1
// stands for a failing draw.
RandomDraw Draws(std::vector<long long> values) {
  // The list sits behind a shared pointer, so copies of the returned function use up one common
  // sequence. With a list captured by value, a copy of the source would begin again at the first
  // number.
  auto remaining = std::make_shared<std::vector<long long>>(std::move(values));
  return [remaining](unsigned int* value) {
    // Running out counts as a test failure, which makes Draws({}) the way to state that an
    // operation must not draw at all. The reverse is not checked: numbers left over at the end go
    // unnoticed, so a test may pass Draws({97}) to a run that stops before it draws.
    if (remaining->empty()) {
      ADD_FAILURE() << "more draws than expected";
      return 22;
    }
    const long long next = remaining->front();
    // The number is removed before it is tested for failure, so a failing draw uses up its place.
    // Draws({-1, 7}) therefore fails once and then delivers 7.
    remaining->erase(remaining->begin());
    // A failing draw returns before it writes to `value`; the caller has to supply its own
    // fallback and must not read the variable.
    if (next < 0) return 22;  // EINVAL
    *value = static_cast<unsigned int>(next);
    return 0;
  };
}

// Cuts a recorded call at its first parenthesis: "ITask::GetTrigger(0)" becomes
// "ITask::GetTrigger". The interface stays part of the name, which keeps ITask::GetTrigger and
// ITaskTrigger::GetTrigger apart. A text without a parenthesis comes back whole, because substr
// accepts npos as a length.
std::wstring MethodOf(const std::wstring& call) { return call.substr(0, call.find(L'(')); }

// The calls of a successful run up to and including the first call of
// `method`, then the end of COM when the apartment had been entered.
Calls CallsUntil(const Calls& success, const std::wstring& method) {
  // The failing call is part of the result, since the tests expect the fake to record a call that
  // it then lets fail. With ITask::GetTriggerCount and the V1 calls for an existing task this
  // gives the first four calls plus CoUninitialize. `method` has to occur in `success`: otherwise
  // the loop copies the whole run and a second CoUninitialize follows it.
  Calls calls;
  for (const std::wstring& call : success) {
    calls.push_back(call);
    if (MethodOf(call) == method) break;
  }
  // COM requires one CoUninitialize for each successful CoInitializeEx and none for a failed one.
  // A run that stops at CoInitializeEx therefore ends without it, while a run that stops anywhere
  // later must still show it.
  if (method != L"CoInitializeEx") calls.push_back(L"CoUninitialize()");
  return calls;
}

// What a failing step does to an operation.
enum class Then { Stops, Continues };

// One row of the tables below: the call to break, the code it returns, the log lines expected in
// their order, and whether the operation goes on. `then` decides two expectations at once, the
// return value and whether the full or the shortened call list applies. `method` is written
// without arguments, because CallsUntil compares it with what MethodOf yields.
struct FailureCase {
  const wchar_t* method;
  // Need not be a failure code: the S_FALSE rows use it to check that a success other than S_OK is
  // accepted.
  HRESULT result;
  Records records;
  Then then;
};

std::string Name(const FailureCase& c) {
  // HRESULT is signed, so a failure code would print as a negative number without the cast. E_FAIL
  // (0x80004005) shows up in the trace as 2147500037.
  return test::Utf8(c.method) + " returning " + std::to_string(static_cast<unsigned long>(c.result));
}

// Shared ground of the scheduler tests for both generations: a scratch directory that is also the
// current directory, verbose logging, and the task description from the string table. The tests
// read the log back from below that directory, so one test does not see the events of another.
class TaskOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The operations' Info and Warning events are part of what is checked.
    VerboseLogging = true;
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    // The expected SetComment and put_Description calls are built from description_. If the string
    // table were absent, they would be compared with the marker for a missing text and say nothing
    // about the real description.
    ASSERT_NE(description_, kMissingLocalization) << "the test carries the string tables";
  }
  // VerboseLogging outlives the fixture, so it is switched off again for the tests that run later
  // in the same process.
  void TearDown() override { VerboseLogging = false; }

  Records LogRecords() const { return test::LogRecords(scratch_ / kLogFilePath); }
  // Events pile up in one file, so a loop over several cases has to clear it before each of them.
  // The result is ignored because there is no file yet before the first event. Cases that expect
  // no event also rely on an absent file being read as an empty list.
  void ClearLog() const { ::DeleteFileW((scratch_ / kLogFilePath).c_str()); }

  const std::wstring description_ = LoadLocalizedText(IDS_TASK_DESCRIPTION);
  test::ScratchDirectory scratch_;
  // Has to stay below scratch_. Members are constructed in the order of their declaration, so the
  // path exists by now, and destroyed in reverse, so this one goes first. Windows refuses to
  // remove a directory that is still the current directory of a process.
  test::CurrentDirectoryScope cwd_{scratch_.path()};
};

// ---- Task Scheduler 1.0 --------------------------------------------------

class RegisterTaskV1Test : public TaskOperationTest {
 protected:
  // The complete run for a task that Activate does not find. Start 0:37 comes from the draw 97, as
  // 97 mod 60 is 37; interval 60 within duration 1440 means hourly through the 1440 minutes of a
  // day. Neighbouring string literals without a comma form one entry, so SetTrigger is a single
  // call at index 10, a position that RegisteringTwiceKeepsTheFirstStartMinute relies on.
  Calls NewTaskCalls() const {
    return {
        L"CoInitializeEx(COINIT_APARTMENTTHREADED)",
        L"CoCreateInstance(CTaskScheduler)",
        L"ITaskScheduler::Activate(\"Orvel Velto Player Updater\", ITask)",
        L"ITaskScheduler::NewWorkItem(\"Orvel Velto Player Updater\", CTask, ITask)",
        L"ITask::SetAccountInformation(\"\", null)",
        L"ITask::CreateTrigger()",
        L"ITask::SetCreator(\"Orvel Systems Incorporated\")",
        L"ITask::SetComment(\"" + description_ + L"\")",
        L"ITask::SetApplicationName(\"" + std::wstring(kCommand) + L"\")",
        L"ITask::SetFlags(1024)",
        L"ITaskTrigger::SetTrigger(size 48, reserved 0/0, begin 2000-1-1, end 0-0-0, start 0:37, "
        L"duration 1440, interval 60, flags 0, type 1, days 1, random 0)",
        L"ITask::QueryInterface(IPersistFile)",
        L"IPersistFile::Save(null, 1)",
        L"CoUninitialize()",
    };
  }
  // The complete run for a task that Activate finds: NewWorkItem and CreateTrigger do not occur,
  // and the first trigger is read, changed and written back. Begin 2009-4-2 and start 0:17 belong
  // to the task the fake holds; seeing them again in SetTrigger shows that the schedule was kept.
  // SetTrigger is the fifth call from the end, which RegisteringTwiceKeepsTheFirstStartMinute uses
  // to find it.
  static Calls ExistingTaskCalls() {
    return {
        L"CoInitializeEx(COINIT_APARTMENTTHREADED)",
        L"CoCreateInstance(CTaskScheduler)",
        L"ITaskScheduler::Activate(\"Orvel Velto Player Updater\", ITask)",
        L"ITask::GetTriggerCount()",
        L"ITask::GetTrigger(0)",
        // A zeroed record that names its size.
        L"ITaskTrigger::GetTrigger(size 48, reserved 0/0, begin 0-0-0, end 0-0-0, start 0:0, "
        L"duration 0, interval 0, flags 0, type 0, days 0, random 0)",
        // Everything as read, but the interval.
        L"ITaskTrigger::SetTrigger(size 48, reserved 0/0, begin 2009-4-2, end 0-0-0, start 0:17, "
        L"duration 1440, interval 60, flags 0, type 1, days 1, random 0)",
        // Whatever program the task named, it runs this executable now.
        L"ITask::SetApplicationName(\"" + std::wstring(kCommand) + L"\")",
        L"ITask::QueryInterface(IPersistFile)",
        L"IPersistFile::Save(null, 1)",
        L"CoUninitialize()",
    };
  }

  // One draw is enough for this generation: 97 mod 60 gives the minute 37 that NewTaskCalls
  // expects.
  bool Register() { return RegisterTaskV1(kExecutable, world_, Draws({97})); }

  FakeTaskWorld world_;
};

TEST_F(RegisterTaskV1Test, NewTaskIsCreatedWithTheWholeDefinition) {
  EXPECT_TRUE(Register());
  EXPECT_EQ(world_.calls(), NewTaskCalls());
  EXPECT_EQ(LogRecords(), Records{L"[info] 1625"});
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV1Test, ExistingTaskGetsTheHourlyIntervalAndThisExecutable) {
  world_.taskExists = true;
  // The empty source turns a draw into a failure: an update must leave the start minute alone.
  EXPECT_TRUE(RegisterTaskV1(kExecutable, world_, Draws({})));
  EXPECT_EQ(world_.calls(), ExistingTaskCalls());
  EXPECT_EQ(LogRecords(), Records{L"[info] 1624"});
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV1Test, ExistingTaskWithoutTriggerIsNotRepaired) {
  world_.taskExists = true;
  // A count of 0 is a successful answer, not a failed call, and has its own event: 1246 here, as
  // against 1245 when GetTriggerCount itself fails. The run ends there without falling back to
  // creating a new trigger or task.
  world_.task.triggerCount = 0;
  EXPECT_FALSE(Register());
  EXPECT_EQ(world_.calls(), CallsUntil(ExistingTaskCalls(), L"ITask::GetTriggerCount"));
  // No call failed: the detail is the last error the count left, none.
  EXPECT_EQ(LogRecords(), Records{L"[error] 1246 0"});
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV1Test, EachFailingStepWritesItsEventAndEndsOrContinuesAsDesigned) {
  // Account, trigger and saving are indispensable and end the run with an error. Creator, comment,
  // program and flags give a warning, after which the run completes and still reports 1625, so
  // those rows list two events. Activate stops on access denied: here a refusal does not lead to
  // NewWorkItem, unlike Task Scheduler 2.0, where a failing GetTask leads to creation.
  const FailureCase newTask[] = {
      {L"CoInitializeEx", E_OUTOFMEMORY, {L"[error] 1243 4711"}, Then::Stops},
      {L"CoInitializeEx", RPC_E_CHANGED_MODE, {L"[error] 1243 4711"}, Then::Stops},
      // COM was already initialised on the thread: still a success, still ended.
      {L"CoInitializeEx", S_FALSE, {L"[info] 1625"}, Then::Continues},
      {L"CoCreateInstance", REGDB_E_CLASSNOTREG, {L"[error] 1242 4711"}, Then::Stops},
      {L"ITaskScheduler::Activate", E_ACCESSDENIED, {L"[error] 1244 4711"}, Then::Stops},
      {L"ITaskScheduler::NewWorkItem", E_FAIL, {L"[error] 1252 4711"}, Then::Stops},
      {L"ITask::SetAccountInformation", E_ACCESSDENIED, {L"[error] 1253 4711"}, Then::Stops},
      {L"ITask::CreateTrigger", E_FAIL, {L"[error] 1254 4711"}, Then::Stops},
      {L"ITask::SetCreator", E_FAIL, {L"[warning] 1421 4711", L"[info] 1625"}, Then::Continues},
      {L"ITask::SetComment", E_FAIL, {L"[warning] 1422 4711", L"[info] 1625"}, Then::Continues},
      {L"ITask::SetApplicationName", E_FAIL, {L"[warning] 1423 4711", L"[info] 1625"},
       Then::Continues},
      {L"ITask::SetFlags", E_FAIL, {L"[warning] 1424 4711", L"[info] 1625"}, Then::Continues},
      {L"ITaskTrigger::SetTrigger", E_INVALIDARG, {L"[error] 1255 4711"}, Then::Stops},
      {L"ITask::QueryInterface", E_NOINTERFACE, {L"[error] 1256 4711"}, Then::Stops},
      {L"IPersistFile::Save", E_ACCESSDENIED, {L"[error] 1257 4711"}, Then::Stops},
  };
  for (const FailureCase& c : newTask) {
    SCOPED_TRACE("new task, " + Name(c));
    ClearLog();
    // A new world for every row, because the recorded calls, the injected failure and the saved
    // task all stay in it and would distort the next row.
    FakeTaskWorld world;
    world.FailAt(c.method, c.result);
    EXPECT_EQ(RegisterTaskV1(kExecutable, world, Draws({97})), c.then == Then::Continues);
    // A step whose failure is tolerated leaves the conversation unchanged: the failing call
    // appears at its usual place and the later ones follow as in a faultless run.
    EXPECT_EQ(world.calls(),
              c.then == Then::Continues ? NewTaskCalls() : CallsUntil(NewTaskCalls(), c.method));
    EXPECT_EQ(LogRecords(), c.records);
    EXPECT_EQ(world.Violations(), Calls{});
  }

  // Begins after Activate, since the steps up to there are the same as for a new task and are
  // covered above. Saving through the same interface reports other numbers here, 1250 and 1251
  // instead of 1256 and 1257, so the log tells an update from a creation.
  const FailureCase existingTask[] = {
      {L"ITask::GetTriggerCount", E_FAIL, {L"[error] 1245 4711"}, Then::Stops},
      {L"ITask::GetTrigger", E_INVALIDARG, {L"[error] 1247 4711"}, Then::Stops},
      {L"ITaskTrigger::GetTrigger", E_FAIL, {L"[error] 1248 4711"}, Then::Stops},
      {L"ITaskTrigger::SetTrigger", E_INVALIDARG, {L"[error] 1249 4711"}, Then::Stops},
      // The task would go on starting the old file: nothing is saved and
      // nothing is reported as done, as with Task Scheduler 2.0.
      {L"ITask::SetApplicationName", E_FAIL, {L"[error] 1213 4711"}, Then::Stops},
      {L"ITask::QueryInterface", E_NOINTERFACE, {L"[error] 1250 4711"}, Then::Stops},
      {L"IPersistFile::Save", E_ACCESSDENIED, {L"[error] 1251 4711"}, Then::Stops},
  };
  for (const FailureCase& c : existingTask) {
    SCOPED_TRACE("existing task, " + Name(c));
    ClearLog();
    FakeTaskWorld world;
    world.taskExists = true;
    world.FailAt(c.method, c.result);
    // No row of this table continues at present, so the run has to return false for each of them.
    // The condition lets a tolerated step be added as a row without changing the loop.
    EXPECT_EQ(RegisterTaskV1(kExecutable, world, Draws({})), c.then == Then::Continues);
    EXPECT_EQ(world.calls(), c.then == Then::Continues ? ExistingTaskCalls()
                                                       : CallsUntil(ExistingTaskCalls(), c.method));
    EXPECT_EQ(LogRecords(), c.records);
    EXPECT_EQ(world.Violations(), Calls{});
  }
}

TEST_F(RegisterTaskV1Test, RegisteringTwiceKeepsTheFirstStartMinute) {
  EXPECT_TRUE(Register());
  // Copied, because the second run adds its calls to the same recording. Index 10 is the place of
  // SetTrigger in NewTaskCalls, and the assertion after it catches a shifted position before the
  // wrong call is compared.
  const std::wstring created = world_.calls()[10];
  ASSERT_EQ(MethodOf(created), L"ITaskTrigger::SetTrigger");

  // The second run finds the saved task and draws nothing.
  EXPECT_TRUE(RegisterTaskV1(kExecutable, world_, Draws({})));
  // Counted from the end, as the calls of the first run stand in front: SetTrigger,
  // SetApplicationName, QueryInterface, Save and CoUninitialize are the last five.
  const std::wstring updated = world_.calls()[world_.calls().size() - 5];
  ASSERT_EQ(MethodOf(updated), L"ITaskTrigger::SetTrigger");
  EXPECT_EQ(updated, created) << "the new task already repeats hourly at minute 37";
  // Both events are there since the log is not cleared in between: 1625 for the creation, then
  // 1624 for the update.
  EXPECT_EQ(LogRecords(), (Records{L"[info] 1625", L"[info] 1624"}));
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(TaskOperationTest, DeleteTaskV1ReportsOnlyTheDeletionAndWritesEventsOnlyForCom) {
  // `failing` is null in the rows where no call fails, and `result` then goes unused. A refused
  // Delete gives false without an event, whereas a failure to reach the scheduler gives false with
  // one.
  const struct {
    bool exists;
    const wchar_t* failing;
    HRESULT result;
    bool deleted;
    Records records;
  } cases[] = {
      {true, nullptr, S_OK, true, {}},
      // A task that was never created: false, and nothing in the log.
      {false, nullptr, S_OK, false, {}},
      {true, L"ITaskScheduler::Delete", E_ACCESSDENIED, false, {}},
      {true, L"CoInitializeEx", E_OUTOFMEMORY, false, {L"[error] 1294 4711"}},
      {true, L"CoCreateInstance", REGDB_E_CLASSNOTREG, false, {L"[error] 1293 4711"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::Utf8(c.failing == nullptr ? L"no failure" : c.failing) +
                 (c.exists ? ", task there" : ", no task"));
    ClearLog();
    FakeTaskWorld world;
    world.taskExists = c.exists;
    if (c.failing != nullptr) world.FailAt(c.failing, c.result);
    EXPECT_EQ(DeleteTaskV1(world), c.deleted);
    // The task may vanish only when the deletion is reported as done. With a task there and Delete
    // refused, true && !false leaves it in place; with a reported deletion, true && !true means it
    // is gone.
    EXPECT_EQ(world.taskExists, c.exists && !c.deleted);
    EXPECT_EQ(LogRecords(), c.records);
    EXPECT_EQ(world.Violations(), Calls{});
  }
  // A fresh world has no task, so this deletion returns false and the result is dropped. The call
  // list is still complete: Delete is called straight away, without an Activate to look for the
  // task first.
  FakeTaskWorld world;
  (void)DeleteTaskV1(world);
  EXPECT_EQ(world.calls(), (Calls{L"CoInitializeEx(COINIT_APARTMENTTHREADED)",
                                  L"CoCreateInstance(CTaskScheduler)",
                                  L"ITaskScheduler::Delete(\"Orvel Velto Player Updater\")",
                                  L"CoUninitialize()"}));
}

// ---- Task Scheduler 2.0 --------------------------------------------------

const Calls kV2Start = {
    L"CoInitializeEx(COINIT_MULTITHREADED)",
    L"CoInitializeSecurity()",
    L"CoCreateInstance(TaskScheduler)",
    L"ITaskService::Connect(empty, empty, empty, empty)",
    L"ITaskService::GetFolder(\"\\\")",
    L"ITaskFolder::GetTask(\"Orvel Velto Player Updater\")",
};

// The same checks for Task Scheduler 2.0. Its operations build or change a definition object by
// object, and nothing takes effect until RegisterTaskDefinition hands the definition over, which
// is why that call closes both expected lists.
class RegisterTaskV2Test : public TaskOperationTest {
 protected:
  Calls NewTaskCalls() const {
    Calls calls = kV2Start;
    // The bare numbers are values from taskschd.h: trigger type 2 is daily, action type 0 runs a
    // program, 6 is create or update, 3 is the interactive token logon, and -1 is VARIANT_TRUE.
    // GetTask, the last entry of kV2Start, belongs to this list too, since its failure is what
    // leads here.
    const Calls rest = {
        L"ITaskService::NewTask(0)",
        L"ITaskDefinition::get_Settings()",
        L"ITaskSettings::put_Compatibility(1)",
        L"ITaskSettings::put_DisallowStartIfOnBatteries(0)",
        L"ITaskSettings::put_RunOnlyIfNetworkAvailable(-1)",
        L"ITaskDefinition::get_RegistrationInfo()",
        L"IRegistrationInfo::put_Author(\"Orvel Systems Incorporated\")",
        L"IRegistrationInfo::put_Description(\"" + description_ + L"\")",
        L"ITaskDefinition::get_Triggers()",
        L"ITriggerCollection::Create(2)",
        L"ITrigger::QueryInterface(IDailyTrigger)",
        L"ITrigger::put_Id(\"UpdateTrigger\")",
        L"ITrigger::put_StartBoundary(\"2000-01-01T00:37:00Z\")",
        L"IDailyTrigger::put_DaysInterval(1)",
        L"ITrigger::get_Repetition()",
        L"IRepetitionPattern::put_Duration(\"P1D\")",
        L"IRepetitionPattern::put_Interval(\"PT1H\")",
        L"ITaskDefinition::get_Actions()",
        L"IActionCollection::Create(0)",
        L"IAction::QueryInterface(IExecAction)",
        L"IExecAction::put_Path(\"" + std::wstring(kCommand) + L"\")",
        L"ITaskFolder::RegisterTaskDefinition(\"Orvel Velto Player Updater\", new definition, 6, "
        L"\"SYSTEM\", empty, 3, \"\", task)",
        L"CoUninitialize()",
    };
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
  }
  // Of the trigger only the interval is set, so id, start and duration remain as they were. Item 1
  // is the first trigger, because these collections count from 1, while GetTrigger of Task
  // Scheduler 1.0 starts at 0. The old actions are cleared before one is created; without Clear
  // the task would keep its former program beside the new one.
  static Calls ExistingTaskCalls() {
    Calls calls = kV2Start;
    const Calls rest = {
        L"IRegisteredTask::get_Definition()",
        L"ITaskDefinition::get_Triggers()",
        L"ITriggerCollection::get_Count()",
        L"ITriggerCollection::get_Item(1)",
        L"ITrigger::get_Repetition()",
        L"IRepetitionPattern::put_Interval(\"PT1H\")",
        // Whatever program the task ran, it runs this executable now.
        L"ITaskDefinition::get_Actions()",
        L"IActionCollection::Clear()",
        L"IActionCollection::Create(0)",
        L"IAction::QueryInterface(IExecAction)",
        L"IExecAction::put_Path(\"" + std::wstring(kCommand) + L"\")",
        L"ITaskFolder::RegisterTaskDefinition(\"Orvel Velto Player Updater\", existing "
        L"definition, 6, \"SYSTEM\", empty, 3, \"\", task)",
        L"CoUninitialize()",
    };
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
  }

  // Two draws for this generation, one for each digit of the minute: 3 for the tens and 7 for the
  // units make 00:37 in the start boundary.
  bool Register() { return RegisterTaskV2(kExecutable, world_, Draws({3, 7})); }

  FakeTaskWorld world_;
};

TEST_F(RegisterTaskV2Test, NewTaskIsRegisteredWithTheWholeDefinition) {
  EXPECT_TRUE(Register());
  EXPECT_EQ(world_.calls(), NewTaskCalls());
  EXPECT_EQ(LogRecords(), Records{L"[info] 1627"});
  EXPECT_TRUE(world_.taskExists);
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV2Test, ExistingTaskGetsTheHourlyIntervalAndThisExecutable) {
  world_.taskExists = true;
  EXPECT_TRUE(RegisterTaskV2(kExecutable, world_, Draws({})));
  EXPECT_EQ(world_.calls(), ExistingTaskCalls());
  EXPECT_EQ(LogRecords(), Records{L"[info] 1626"});
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV2Test, ExistingTaskWithoutTriggerIsNotRepaired) {
  world_.taskExists = true;
  // The collection answers with a count of 0. That is logged as 1266, apart from the 1265 of a
  // failing get_Count, and get_Item is not tried.
  world_.existingDefinition.triggers.count = 0;
  EXPECT_FALSE(Register());
  EXPECT_EQ(world_.calls(), CallsUntil(ExistingTaskCalls(), L"ITriggerCollection::get_Count"));
  EXPECT_EQ(LogRecords(), Records{L"[error] 1266 0"});
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV2Test, AnyFailureToGetTheTaskLeadsToCreatingIt) {
  world_.taskExists = true;
  // The task exists, but GetTask is refused. The calls still equal those for a new task, and
  // registering with create or update replaces the task that could not be read.
  world_.FailAt(L"ITaskFolder::GetTask", E_ACCESSDENIED);
  EXPECT_TRUE(Register());
  EXPECT_EQ(world_.calls(), NewTaskCalls());
  EXPECT_EQ(LogRecords(), Records{L"[info] 1627"}) << "GetTask's own failure writes nothing";
  EXPECT_EQ(world_.Violations(), Calls{});
}

TEST_F(RegisterTaskV2Test, EachFailingStepWritesItsEventAndEndsOrContinuesAsDesigned) {
  // The tolerated steps are logged as errors here, not as warnings: compatibility, battery,
  // network, trigger id and start boundary each leave their error and then 1627. Author and
  // description end the run, although their counterparts in Task Scheduler 1.0 give just a
  // warning. CoInitializeSecurity fails after the apartment was entered, so CoUninitialize still
  // follows.
  const FailureCase newTask[] = {
      {L"CoInitializeEx", RPC_E_CHANGED_MODE, {L"[error] 1258 4711"}, Then::Stops},
      {L"CoInitializeEx", S_FALSE, {L"[info] 1627"}, Then::Continues},
      {L"CoInitializeSecurity", RPC_E_TOO_LATE, {L"[error] 1259 4711"}, Then::Stops},
      {L"CoCreateInstance", REGDB_E_CLASSNOTREG, {L"[error] 1260 4711"}, Then::Stops},
      {L"ITaskService::Connect", E_ACCESSDENIED, {L"[error] 1261 4711"}, Then::Stops},
      {L"ITaskService::GetFolder", E_FAIL, {L"[error] 1262 4711"}, Then::Stops},
      {L"ITaskService::NewTask", E_OUTOFMEMORY, {L"[error] 1271 4711"}, Then::Stops},
      {L"ITaskDefinition::get_Settings", E_FAIL, {L"[error] 1272 4711"}, Then::Stops},
      {L"ITaskSettings::put_Compatibility", E_INVALIDARG, {L"[error] 1273 4711", L"[info] 1627"},
       Then::Continues},
      {L"ITaskSettings::put_DisallowStartIfOnBatteries", E_FAIL,
       {L"[error] 1274 4711", L"[info] 1627"}, Then::Continues},
      {L"ITaskSettings::put_RunOnlyIfNetworkAvailable", E_FAIL,
       {L"[error] 1275 4711", L"[info] 1627"}, Then::Continues},
      {L"ITaskDefinition::get_RegistrationInfo", E_FAIL, {L"[error] 1276 4711"}, Then::Stops},
      {L"IRegistrationInfo::put_Author", E_FAIL, {L"[error] 1277 4711"}, Then::Stops},
      {L"IRegistrationInfo::put_Description", E_FAIL, {L"[error] 1278 4711"}, Then::Stops},
      {L"ITaskDefinition::get_Triggers", E_FAIL, {L"[error] 1279 4711"}, Then::Stops},
      {L"ITriggerCollection::Create", E_INVALIDARG, {L"[error] 1280 4711"}, Then::Stops},
      {L"ITrigger::QueryInterface", E_NOINTERFACE, {L"[error] 1281 4711"}, Then::Stops},
      {L"ITrigger::put_Id", E_NOTIMPL, {L"[error] 1282 4711", L"[info] 1627"}, Then::Continues},
      {L"ITrigger::put_StartBoundary", E_INVALIDARG, {L"[error] 1283 4711", L"[info] 1627"},
       Then::Continues},
      {L"IDailyTrigger::put_DaysInterval", E_INVALIDARG, {L"[error] 1284 4711"}, Then::Stops},
      {L"ITrigger::get_Repetition", E_NOTIMPL, {L"[error] 1285 4711"}, Then::Stops},
      {L"IRepetitionPattern::put_Duration", E_INVALIDARG, {L"[error] 1286 4711"}, Then::Stops},
      {L"IRepetitionPattern::put_Interval", E_INVALIDARG, {L"[error] 1287 4711"}, Then::Stops},
      {L"ITaskDefinition::get_Actions", E_FAIL, {L"[error] 1288 4711"}, Then::Stops},
      {L"IActionCollection::Create", E_INVALIDARG, {L"[error] 1289 4711"}, Then::Stops},
      {L"IAction::QueryInterface", E_NOINTERFACE, {L"[error] 1290 4711"}, Then::Stops},
      {L"IExecAction::put_Path", E_INVALIDARG, {L"[error] 1291 4711"}, Then::Stops},
      {L"ITaskFolder::RegisterTaskDefinition", E_ACCESSDENIED, {L"[error] 1292 4711"},
       Then::Stops},
  };
  for (const FailureCase& c : newTask) {
    SCOPED_TRACE("new task, " + Name(c));
    ClearLog();
    FakeTaskWorld world;
    world.FailAt(c.method, c.result);
    EXPECT_EQ(RegisterTaskV2(kExecutable, world, Draws({3, 7})), c.then == Then::Continues);
    EXPECT_EQ(world.calls(),
              c.then == Then::Continues ? NewTaskCalls() : CallsUntil(NewTaskCalls(), c.method));
    EXPECT_EQ(LogRecords(), c.records);
    // A definition that was never registered leaves no task behind.
    EXPECT_EQ(world.taskExists, c.then == Then::Continues);
    EXPECT_EQ(world.Violations(), Calls{});
  }

  // The numbers depend on the path as well as on the call: get_Triggers gives 1264 here and 1279
  // for a new task, registration 1270 and 1292. The steps that set the program, 1288 to 1291, are
  // shared by both paths, and Clear and Create share 1289.
  const FailureCase existingTask[] = {
      {L"IRegisteredTask::get_Definition", E_FAIL, {L"[error] 1263 4711"}, Then::Stops},
      {L"ITaskDefinition::get_Triggers", E_FAIL, {L"[error] 1264 4711"}, Then::Stops},
      {L"ITriggerCollection::get_Count", E_NOTIMPL, {L"[error] 1265 4711"}, Then::Stops},
      {L"ITriggerCollection::get_Item", E_NOTIMPL, {L"[error] 1267 4711"}, Then::Stops},
      {L"ITrigger::get_Repetition", E_NOTIMPL, {L"[error] 1268 4711"}, Then::Stops},
      {L"IRepetitionPattern::put_Interval", E_INVALIDARG, {L"[error] 1269 4711"}, Then::Stops},
      {L"ITaskDefinition::get_Actions", E_FAIL, {L"[error] 1288 4711"}, Then::Stops},
      {L"IActionCollection::Clear", E_FAIL, {L"[error] 1289 4711"}, Then::Stops},
      {L"IActionCollection::Create", E_INVALIDARG, {L"[error] 1289 4711"}, Then::Stops},
      {L"IAction::QueryInterface", E_NOINTERFACE, {L"[error] 1290 4711"}, Then::Stops},
      {L"IExecAction::put_Path", E_INVALIDARG, {L"[error] 1291 4711"}, Then::Stops},
      {L"ITaskFolder::RegisterTaskDefinition", E_ACCESSDENIED, {L"[error] 1270 4711"},
       Then::Stops},
  };
  for (const FailureCase& c : existingTask) {
    SCOPED_TRACE("existing task, " + Name(c));
    ClearLog();
    FakeTaskWorld world;
    world.taskExists = true;
    world.FailAt(c.method, c.result);
    // Unlike for a new task, no step of an update is tolerated, so false and a shortened call list
    // are expected throughout.
    EXPECT_FALSE(RegisterTaskV2(kExecutable, world, Draws({})));
    EXPECT_EQ(world.calls(), CallsUntil(ExistingTaskCalls(), c.method));
    EXPECT_EQ(LogRecords(), c.records);
    EXPECT_EQ(world.Violations(), Calls{});
  }
}

TEST_F(TaskOperationTest, DeleteTaskV2ReportsOnlyTheDeletionAndWritesEventsOnlyForTheWayThere) {
  // The steps that lead to the folder have events of their own, 1295 to 1299, different from those
  // a registration writes for the same calls. DeleteTask itself is silent, whether it was refused
  // or found no task.
  const struct {
    bool exists;
    const wchar_t* failing;
    HRESULT result;
    bool deleted;
    Records records;
  } cases[] = {
      {true, nullptr, S_OK, true, {}},
      {false, nullptr, S_OK, false, {}},
      {true, L"ITaskFolder::DeleteTask", E_ACCESSDENIED, false, {}},
      {true, L"CoInitializeEx", RPC_E_CHANGED_MODE, false, {L"[error] 1295 4711"}},
      {true, L"CoInitializeSecurity", RPC_E_TOO_LATE, false, {L"[error] 1296 4711"}},
      {true, L"CoCreateInstance", REGDB_E_CLASSNOTREG, false, {L"[error] 1297 4711"}},
      {true, L"ITaskService::Connect", E_ACCESSDENIED, false, {L"[error] 1298 4711"}},
      {true, L"ITaskService::GetFolder", E_FAIL, false, {L"[error] 1299 4711"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::Utf8(c.failing == nullptr ? L"no failure" : c.failing) +
                 (c.exists ? ", task there" : ", no task"));
    ClearLog();
    FakeTaskWorld world;
    world.taskExists = c.exists;
    if (c.failing != nullptr) world.FailAt(c.failing, c.result);
    EXPECT_EQ(DeleteTaskV2(world), c.deleted);
    EXPECT_EQ(world.taskExists, c.exists && !c.deleted);
    EXPECT_EQ(LogRecords(), c.records);
    EXPECT_EQ(world.Violations(), Calls{});
  }
  FakeTaskWorld world;
  (void)DeleteTaskV2(world);
  // A deletion takes the same way to the root folder but does not look the task up, so GetTask,
  // the last entry of kV2Start, is left out: five calls, then DeleteTask and CoUninitialize.
  Calls expected(kV2Start.begin(), kV2Start.end() - 1);
  expected.push_back(L"ITaskFolder::DeleteTask(\"Orvel Velto Player Updater\", 0)");
  expected.push_back(L"CoUninitialize()");
  EXPECT_EQ(world.calls(), expected);
}

// ---- The registrar ---------------------------------------------------------

TEST_F(TaskOperationTest, RegistrarUsesTheSchedulerOfItsGeneration) {
  // The two generations enter different kinds of apartment, so the first recorded call already
  // shows which one was used, and the event confirms that its operation ran to the end. The
  // registrar is given no draw source here, so the start minute is not fixed and the full call
  // lists cannot be compared.
  const struct {
    TaskSchedulerVersion version;
    const wchar_t* firstCall;
    const wchar_t* outcome;
  } cases[] = {
      {TaskSchedulerVersion::V1, L"CoInitializeEx(COINIT_APARTMENTTHREADED)", L"[info] 1625"},
      {TaskSchedulerVersion::V2, L"CoInitializeEx(COINIT_MULTITHREADED)", L"[info] 1627"},
  };
  for (const auto& c : cases) {
    ClearLog();
    FakeTaskWorld world;
    TaskRegistrar registrar(kExecutable, c.version, world);
    EXPECT_TRUE(registrar.CreateOrUpdateTask());
    ASSERT_FALSE(world.calls().empty());
    EXPECT_EQ(world.calls().front(), c.firstCall);
    EXPECT_EQ(LogRecords(), Records{c.outcome});
    EXPECT_EQ(world.Violations(), Calls{});
  }

  // Which generation a registrar chooses by itself depends on the Windows
  // version reported to the process: task_scheduler_wine_tests runs it
  // under several.
  FakeTaskWorld world;
  const TaskRegistrar registrar(kExecutable, world);
  // The registrar returns the path as it was given, without the quotes that the scheduler calls
  // show around it.
  EXPECT_EQ(registrar.executablePath(), kExecutable);
}

// ---- Generation and start time ---------------------------------------------

TEST(TaskSchedulerVersionFor, NtSixAndLaterGetTaskScheduler2) {
  // Both conditions must hold for Task Scheduler 2.0: the NT platform and a major version of at
  // least 6. Major 6 on the other platform and the zeroed record therefore both yield V1.
  const struct {
    unsigned long platform, major;
    TaskSchedulerVersion expected;
  } cases[] = {
      {VER_PLATFORM_WIN32_NT, 5, TaskSchedulerVersion::V1},  // XP (5.1), Server 2003 (5.2)
      {VER_PLATFORM_WIN32_NT, 6, TaskSchedulerVersion::V2},  // Vista, 7, 8 (6.x)
      {VER_PLATFORM_WIN32_NT, 10, TaskSchedulerVersion::V2},
      {VER_PLATFORM_WIN32_WINDOWS, 4, TaskSchedulerVersion::V1},
      {VER_PLATFORM_WIN32_WINDOWS, 6, TaskSchedulerVersion::V1},  // only NT counts
      {0, 0, TaskSchedulerVersion::V1},                           // the record of a failed call
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskSchedulerVersionFor(c.platform, c.major), c.expected)
        << "platform " << c.platform << ", major " << c.major;
  }
}

TEST(MakeStartBoundary, PutsTheDrawnMinuteIntoMidnightOfTheFirstDayOf2000) {
  // The first draw modulo 6 is the tens digit, the second modulo 10 the units digit: {6, 10} wraps
  // to 00. A failing draw turns just its own digit into 0, so {-1, 7} gives 07 and {3, -1} gives
  // 30.
  const struct {
    std::vector<long long> draws;
    const wchar_t* expected;
  } cases[] = {
      {{3, 7}, L"2000-01-01T00:37:00Z"},
      {{5, 9}, L"2000-01-01T00:59:00Z"},
      {{6, 10}, L"2000-01-01T00:00:00Z"},
      {{4294967295LL, 4294967295LL}, L"2000-01-01T00:35:00Z"},  // 2^32-1: 3 mod 6, 5 mod 10
      {{-1, 7}, L"2000-01-01T00:07:00Z"},
      {{3, -1}, L"2000-01-01T00:30:00Z"},
      {{-1, -1}, L"2000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeStartBoundary(Draws(c.draws)), c.expected);
  }
}

TEST(DrawStartMinute, IsTheDrawModulo60OrZero) {
  const struct {
    // Wider than the unsigned int being drawn, so that one column can hold both 4294967295 and the
    // -1 of a failing draw. 4294967295 is 60 * 71582788 + 15, hence minute 15.
    long long draw;
    unsigned short minute;
  } cases[] = {{97, 37}, {59, 59}, {60, 0}, {4294967295LL, 15}, {-1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DrawStartMinute(Draws({c.draw})), c.minute) << c.draw;
  }
}

TEST(MakeStartBoundary, DrawsFromTheSecureSourceOnEveryCall) {
  // A set, to count different minutes. With an even source, 200 draws from 60 values leave about
  // 58 different ones, far above the limit; a source stuck on one value, or failing on each draw,
  // would leave one.
  std::set<std::wstring> minutes;
  for (int i = 0; i < 200; ++i) {
    const std::wstring boundary = MakeStartBoundary();
    // Fixes the layout before single characters are read: 14 characters up to "00:", the two
    // digits of the minute at 14 and 15, and ":00Z" from 16 on make 20.
    ASSERT_EQ(boundary.size(), 20u);
    ASSERT_EQ(boundary.substr(0, 14), L"2000-01-01T00:");
    ASSERT_EQ(boundary.substr(16), L":00Z");
    ASSERT_TRUE(boundary[14] >= L'0' && boundary[14] <= L'5') << test::Utf8(boundary);
    ASSERT_TRUE(boundary[15] >= L'0' && boundary[15] <= L'9') << test::Utf8(boundary);
    minutes.insert(boundary.substr(14, 2));
  }
  // 200 draws from 60 minutes: fewer than 20 different ones would mean the
  // source is not consulted (the chance of that by luck is nil).
  EXPECT_GT(minutes.size(), 20u);
  // The same check for the single draw that Task Scheduler 1.0 uses, where the minute is a number
  // and has to stay below 60.
  std::set<unsigned short> startMinutes;
  for (int i = 0; i < 200; ++i) {
    const unsigned short minute = DrawStartMinute();
    ASSERT_LT(minute, 60);
    startMinutes.insert(minute);
  }
  EXPECT_GT(startMinutes.size(), 20u);
}

}  // namespace
}  // namespace velto
