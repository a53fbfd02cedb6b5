// The doctor reading the update task back through Wine's real Task Scheduler
// 2.0, after the product's own operations registered and deleted it: the
// service, folder, registered task, definition and the task's program are
// Wine's objects; the trigger's type and repetition and the collections'
// counting and indexing, which Wine 8 lacks, are stood in for by
// WineTaskScheduler (the principal, which Wine 8 cannot hand out either, is
// not). Built into task_scheduler_v2_wine_tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "doctor/Gather.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerV2.h"
#include "system/WineTaskScheduler.h"

namespace velto::doctor {
namespace {

constexpr wchar_t kExecutable[] = L"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe";

class TaskProbeWineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(test::WarmUpTaskScheduler(), S_OK); }
  void SetUp() override { (void)test::DeleteTaskDirectly(kUpdateTaskName); }
  void TearDown() override { (void)test::DeleteTaskDirectly(kUpdateTaskName); }

  test::WineTaskScheduler wine_;
};

TEST_F(TaskProbeWineTest, SeesTheRegisteredTaskThenItsAbsence) {
  auto draws = std::make_shared<int>(0);
  const RandomDraw minute17 = [draws](unsigned int* value) {
    *value = (*draws)++ == 0 ? 1 : 7;
    return 0;
  };
  ASSERT_TRUE(RegisterTaskV2(kExecutable, wine_, minute17));

  TaskFindings f = GatherTask(TaskSchedulerVersion::V2, wine_);
  EXPECT_EQ(f.presence, Presence::Present) << f.error;
  EXPECT_TRUE(f.enabledKnown);
  EXPECT_TRUE(f.enabled);
  EXPECT_TRUE(f.commandKnown);
  EXPECT_EQ(f.command, "\"C:\\Program Files (x86)\\Orvel\\Velto\\VeltoPlayerUpdateService.exe\"");
  EXPECT_TRUE(f.triggerKnown);
  EXPECT_TRUE(f.hourly);
  EXPECT_EQ(f.startMinute, 17);
  EXPECT_EQ(f.trigger, "hourly at minute 17 (start 2000-01-01T00:17:00Z)");
  // Wine 8 answers E_NOTIMPL to ITaskDefinition::get_Principal, so the
  // account is said to be unread, not guessed (the fakes show the reading).
  EXPECT_FALSE(f.accountKnown);
  ASSERT_EQ(f.unreadable.size(), 1u);
  EXPECT_EQ(f.unreadable.front(),
            "reading the task's principal returned 0x80004001 (not implemented by this Task "
            "Scheduler), so the task's account is not checked");

  ASSERT_TRUE(DeleteTaskV2(wine_));
  f = GatherTask(TaskSchedulerVersion::V2, wine_);
  EXPECT_EQ(f.presence, Presence::Missing) << f.error;
  EXPECT_EQ(f.error, "");
}

}  // namespace
}  // namespace velto::doctor
