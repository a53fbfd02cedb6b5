// Reading the update task back through Task Scheduler 2.0, against fakes of
// its interfaces: no object here is real, so that a test can choose what the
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
  EXPECT_TRUE(f.unreadable.empty());
  EXPECT_EQ(Violations(world_), "");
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
    EXPECT_EQ(Violations(world), "") << what;
  }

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
