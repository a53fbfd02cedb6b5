// A doctor that the Task Scheduler refuses, as it refuses a process that is
// not elevated: the task read through the doctor's own gatherer from a
// scheduler whose calls answer as told (FakeTaskScheduler.h), then judged and
// reported. Wine runs every process as an administrator, so no real call
// refuses. Built into update_task_reader_tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "doctor/Gather.h"
#include "doctor/HealthyFindings.h"
#include "doctor/Report.h"
#include "doctor/Verdict.h"
#include "system/FakeTaskScheduler.h"

namespace velto::doctor {
namespace {

TEST(UnelevatedDoctorTest, ATaskSchedulerThatRefusesLeavesTheVerdictUnknown) {
  const struct {
    const wchar_t* method;
    HRESULT result;
    const char* remedy;
  } cases[] = {
      {L"ITaskService::Connect", E_ACCESSDENIED, "elevated prompt"},
      {L"ITaskFolder::GetTask", E_ACCESSDENIED, "elevated prompt"},
      {L"ITaskService::Connect", HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE),
       "Task Scheduler service is running"},
  };
  for (const auto& c : cases) {
    const std::string what(c.method, c.method + wcslen(c.method));
    velto::test::FakeTaskWorld world;
    world.taskExists = true;
    world.existingDefinition.action.path = L"\"C:\\Program Files\\Velto\\VeltoPlayerUpdateService.exe\"";
    world.FailAt(c.method, c.result);
    Findings f = fixture::Healthy();
    f.task = GatherTask(TaskSchedulerVersion::V2, world);

    const Verdict v = Decide(f);
    EXPECT_EQ(v.next, NextRun::Unknown) << what;
    EXPECT_EQ(v.exitCode, kExitCannotJudge) << what;
    ASSERT_FALSE(v.reasons.empty()) << what;
    EXPECT_EQ(v.reasons.front().id, ReasonId::TaskUnknown) << what;
    EXPECT_NE(v.reasons.front().remedy.find(c.remedy), std::string::npos)
        << what << ": " << v.reasons.front().remedy;
    EXPECT_NE(FormatText(f, v).find("Verdict: The doctor cannot judge the next hourly run: Task "
                                    "Scheduler 2.0 could not be asked for the task"),
              std::string::npos)
        << what;
    EXPECT_NE(FormatJson(f, v).find("{\"verdict\":{\"next\":\"unknown\""), std::string::npos)
        << what;
    EXPECT_TRUE(world.Violations().empty()) << what;
  }
}

}  // namespace
}  // namespace velto::doctor
