// Reading the update task back through Task Scheduler 2.0 (and 1.0's
// account), against fakes of their interfaces: no object here is real, so that a test can choose what the
// task says and which call fails, which no real scheduler does on demand
// (Wine's own scheduler stores no command and no trigger and lacks the calls
// that read a trigger). Every reference the reader takes must be released
// and COM left as it was, on every path. The doctor reading a task the
// product registered with Wine's own objects: TaskProbeWineTest.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "system/FakeTaskScheduler.h"
#include "system/TaskBoundary.h"
#include "system/UpdateTaskReader.h"

namespace velto {
namespace {

using test::FakeTaskWorld;

std::string Violations(const FakeTaskWorld& world) {
  std::string all;
  for (const std::wstring& v : world.Violations()) all += std::string(v.begin(), v.end()) + "\n";
  return all;
}

class UpdateTaskReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.taskExists = true;
    world_.existingDefinition.action.path = L"\"C:\\Program Files\\Velto\\VeltoPlayerUpdateService.exe\"";
  }
  UpdateTaskReading Read() { return ReadUpdateTask(TaskSchedulerVersion::V2, world_); }

  FakeTaskWorld world_;
};

TEST_F(UpdateTaskReaderTest, ReadsTheHourlyTask) {
  const UpdateTaskReading f = Read();
  EXPECT_EQ(f.generation, 2);
  EXPECT_EQ(f.presence, Presence::Present);
  EXPECT_TRUE(f.commandKnown);
  EXPECT_EQ(f.command, "\"C:\\Program Files\\Velto\\VeltoPlayerUpdateService.exe\"");
  EXPECT_TRUE(f.triggerKnown);
  EXPECT_TRUE(f.hourly);
  EXPECT_EQ(f.startMinute, 17);
  EXPECT_EQ(f.trigger, "hourly at minute 17 (start 2000-01-01T00:17:00Z)");
  EXPECT_TRUE(f.enabledKnown);
  EXPECT_TRUE(f.enabled);
  EXPECT_TRUE(f.accountKnown);
  EXPECT_EQ(f.account, "SYSTEM");
  EXPECT_TRUE(f.runsAsSystem);
  EXPECT_TRUE(f.unreadable.empty());
  EXPECT_EQ(Violations(world_), "");
}

// The local system account goes by several names; any other account is not it.
TEST_F(UpdateTaskReaderTest, TellsTheSystemAccountFromOthers) {
  const struct {
    const wchar_t* user;
    bool system;
  } cases[] = {
      {L"SYSTEM", true},          {L"nt authority\\system", true}, {L"S-1-5-18", true},
      {L"LocalSystem", true},     {L"NT AUTHORITY\\LocalService", false},
      {L"CORP\\admin", false},   {L"SYSTEMS", false},
  };
  for (const auto& c : cases) {
    FakeTaskWorld world;
    world.taskExists = true;
    world.existingDefinition.action.path = L"C:\\x.exe";
    world.existingDefinition.principal.userId = c.user;
    const UpdateTaskReading f = ReadUpdateTask(TaskSchedulerVersion::V2, world);
    const std::string user(c.user, c.user + wcslen(c.user));
    EXPECT_TRUE(f.accountKnown) << user;
    EXPECT_EQ(f.account, user);
    EXPECT_EQ(f.runsAsSystem, c.system) << user;
    EXPECT_EQ(Violations(world), "") << user;
  }
}

TEST_F(UpdateTaskReaderTest, WhatTheTaskSays) {
  world_.existingTask.enabled = VARIANT_FALSE;
  world_.existingDefinition.repetition.interval = L"PT4H";
  world_.existingDefinition.action.arguments = L"-extra";
  world_.existingDefinition.trigger.enabled = false;
  world_.existingDefinition.trigger.endBoundary = L"2020-06-01T12:00:00Z";
  UpdateTaskReading f = Read();
  EXPECT_FALSE(f.enabled);
  EXPECT_FALSE(f.triggerEnabled);
  std::uint64_t ended = 0;
  ASSERT_TRUE(ParseTaskBoundary("2020-06-01T12:00:00Z", ended));
  EXPECT_EQ(f.endsAt, ended);
  EXPECT_FALSE(f.hourly);
  EXPECT_EQ(f.trigger, "repeated every \"PT4H\" from 2000-01-01T00:17:00Z");
  EXPECT_EQ(f.command, "\"C:\\Program Files\\Velto\\VeltoPlayerUpdateService.exe\" -extra");
  EXPECT_EQ(Violations(world_), "");

  FakeTaskWorld none;
  f = ReadUpdateTask(TaskSchedulerVersion::V2, none);
  EXPECT_EQ(f.presence, Presence::Missing);
  EXPECT_EQ(Violations(none), "");
}

// Task Scheduler 1.0 holds the local system account as an empty name; a
// task whose account cannot be read is said to be so, not judged.
TEST(UpdateTaskReaderV1Test, ReadsTheAccount) {
  const struct {
    const wchar_t* account;
    HRESULT result;
    bool known;
    bool system;
  } cases[] = {
      {L"", S_OK, true, true},
      {L"CORP\\admin", S_OK, true, false},
      {L"SYSTEM", S_OK, true, true},
      {L"", SCHED_E_ACCOUNT_INFORMATION_NOT_SET, false, false},
  };
  for (const auto& c : cases) {
    FakeTaskWorld world;
    world.taskExists = true;
    world.task.applicationName = L"C:\\x.exe";
    world.task.account = c.account;
    if (FAILED(c.result)) world.FailAt(L"ITask::GetAccountInformation", c.result);
    const UpdateTaskReading f = ReadUpdateTask(TaskSchedulerVersion::V1, world);
    const std::string account(c.account, c.account + wcslen(c.account));
    EXPECT_EQ(f.presence, Presence::Present) << account;
    EXPECT_EQ(f.command, "C:\\x.exe") << account;
    EXPECT_EQ(f.accountKnown, c.known) << account;
    EXPECT_EQ(f.account, c.known ? account : "") << account;
    EXPECT_EQ(f.runsAsSystem, c.system) << account;
    std::string said;
    for (const std::string& u : f.unreadable) said += u + "|";
    EXPECT_EQ(said, c.known ? "" : "ITask::GetAccountInformation returned 0x8004130F, so the "
                                   "task's account is not checked|")
        << account;
    EXPECT_EQ(Violations(world), "") << account;
  }
}

// A call that fails: the doctor says which, keeps what it could read, and
// releases everything.
TEST_F(UpdateTaskReaderTest, FailedCallsAreReportedNotGuessed) {
  const struct {
    const wchar_t* method;
    HRESULT result;
    Presence presence;
    const char* said;  // in the error or the unreadable parts
    bool commandKnown;
  } cases[] = {
      {L"ITaskService::Connect", E_ACCESSDENIED, Presence::Unknown,
       "ITaskService::Connect returned 0x80070005", false},
      {L"ITaskFolder::GetTask", E_ACCESSDENIED, Presence::Unknown,
       "ITaskFolder::GetTask returned 0x80070005", false},
      {L"ITriggerCollection::get_Count", E_NOTIMPL, Presence::Present,
       "returned 0x80004001 (not implemented by this Task Scheduler)", true},
      {L"ITrigger::get_Repetition", E_NOTIMPL, Presence::Present,
       "reading the task's trigger returned 0x80004001", true},
      {L"IActionCollection::get_Count", E_FAIL, Presence::Present,
       "reading the task's actions returned 0x80004005", false},
      {L"IRegisteredTask::get_Enabled", E_NOTIMPL, Presence::Present,
       "IRegisteredTask::get_Enabled returned 0x80004001", true},
      {L"ITrigger::get_Enabled", E_NOTIMPL, Presence::Present,
       "ITrigger::get_Enabled failed, so the trigger is taken as enabled", true},
      {L"ITaskDefinition::get_Principal", E_NOTIMPL, Presence::Present,
       "reading the task's principal returned 0x80004001 (not implemented by this Task "
       "Scheduler), so the task's account is not checked", true},
      {L"IPrincipal::get_UserId", E_ACCESSDENIED, Presence::Present,
       "reading the task's principal returned 0x80070005", true},
  };
  for (const auto& c : cases) {
    FakeTaskWorld world;
    world.taskExists = true;
    world.existingDefinition.action.path = L"C:\\x.exe";
    world.FailAt(c.method, c.result);
    const UpdateTaskReading f = ReadUpdateTask(TaskSchedulerVersion::V2, world);
    std::string said = f.error;
    for (const std::string& u : f.unreadable) said += "|" + u;
    const std::string what(c.method, c.method + wcslen(c.method));
    EXPECT_EQ(f.presence, c.presence) << what;
    EXPECT_NE(said.find(c.said), std::string::npos) << what << ": " << said;
    EXPECT_EQ(f.commandKnown, c.commandKnown) << what;
    EXPECT_EQ(f.accountKnown, c.presence == Presence::Present &&
                                  said.find("account is not checked") == std::string::npos)
        << what;
    EXPECT_EQ(Violations(world), "") << what;
  }

  // A principal without a user (Wine keeps none) leaves the account untold.
  FakeTaskWorld nobody;
  nobody.taskExists = true;
  nobody.existingDefinition.action.path = L"C:\\x.exe";
  nobody.existingDefinition.principal.userId = L"";
  UpdateTaskReading unnamed = ReadUpdateTask(TaskSchedulerVersion::V2, nobody);
  EXPECT_FALSE(unnamed.accountKnown);
  ASSERT_EQ(unnamed.unreadable.size(), 1u);
  EXPECT_EQ(unnamed.unreadable.front(),
            "the task's principal names no user, so the task's account is not checked");

  // A registered task that shows no action is one this scheduler cannot
  // show (Windows registers none without an action): said, not judged.
  FakeTaskWorld empty;
  empty.taskExists = true;
  empty.existingDefinition.actions.count = 0;
  const UpdateTaskReading f = ReadUpdateTask(TaskSchedulerVersion::V2, empty);
  EXPECT_FALSE(f.commandKnown);
  ASSERT_FALSE(f.unreadable.empty());
  EXPECT_EQ(f.unreadable.front(), "the scheduler shows no action for the registered task");
}

}  // namespace
}  // namespace velto
