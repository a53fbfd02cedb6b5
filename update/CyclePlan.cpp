#include "update/CyclePlan.h"

namespace velto {

namespace {

// Answers from the inputs and writes down every step it is asked for; a
// read it has no input for is written down and left unanswered.
class RecordingPort final : public CyclePort {
 public:
  RecordingPort(const CycleInputs& inputs, std::vector<CycleStep>& steps)
      : in_(inputs), steps_(steps) {}

  std::optional<ScheduleReading> ReadSchedule() override {
    Add(CycleAction::TestDue);
    return in_.schedule;
  }
  std::optional<DocumentReading> FetchDocument() override {
    Add(CycleAction::FetchDocument);
    return in_.document;
  }
  std::optional<AttemptsReading> ReadAttempts() override {
    Add(CycleAction::ReadAttempts);
    return in_.attempts;
  }
  std::optional<InstalledReading> ReadInstalledVersion(PlayerEdition edition) override {
    Add(CycleAction::ReadInstalledVersion).edition = edition;
    return edition == PlayerEdition::ActiveX ? in_.activeX : in_.plugin;
  }
  std::optional<bool> InstallEdition(PlayerEdition edition) override {
    Add(CycleAction::InstallEdition).edition = edition;
    return in_.launched;
  }
  void Log(EventCode event, bool withLastError) override {
    CycleStep& step = Add(CycleAction::Log);
    step.event = event;
    step.withLastError = withLastError;
  }
  void SwitchToNotify() override { Add(CycleAction::SwitchToNotify); }
  void CountAttempt() override { Add(CycleAction::IncrementAttempts); }
  void RecordCheck(std::uint32_t checkFrequency) override {
    Add(CycleAction::RecordCheck).checkFrequency = checkFrequency;
  }

 private:
  CycleStep& Add(CycleAction action) {
    CycleStep step;
    step.action = action;
    steps_.push_back(step);
    return steps_.back();
  }

  const CycleInputs& in_;
  std::vector<CycleStep>& steps_;
};

}  // namespace

CyclePlan PlanCycle(const CycleInputs& inputs) {
  CycleSwitches switches;
  switches.autoUpdateDisabled = inputs.autoUpdateDisabled;
  switches.silentAutoUpdateEnabled = inputs.silentAutoUpdateEnabled;
  switches.osGeneration = inputs.osGeneration;

  CyclePlan plan;
  RecordingPort port(inputs, plan.steps);
  const CycleDecision decision = UpdateCycle(switches, port);
  plan.outcome = decision.outcome;
  plan.activeX = decision.activeX;
  plan.plugin = decision.plugin;
  plan.launches = decision.launches;
  return plan;
}

const char* CycleActionName(CycleAction action) {
  switch (action) {
    case CycleAction::Log: return "log";
    case CycleAction::TestDue: return "test-due";
    case CycleAction::FetchDocument: return "fetch-document";
    case CycleAction::ReadAttempts: return "read-attempts";
    case CycleAction::SwitchToNotify: return "switch-to-notify";
    case CycleAction::ReadInstalledVersion: return "read-installed-version";
    case CycleAction::IncrementAttempts: return "increment-attempts";
    case CycleAction::InstallEdition: return "install-edition";
    case CycleAction::RecordCheck: return "record-check";
  }
  return "";
}

const char* CycleOutcomeName(CycleOutcome outcome) {
  switch (outcome) {
    case CycleOutcome::Pending: return "pending";
    case CycleOutcome::SwitchedOff: return "switched-off";
    case CycleOutcome::NotDue: return "not-due";
    case CycleOutcome::NoDocument: return "no-document";
    case CycleOutcome::GaveUp: return "gave-up";
    case CycleOutcome::Launched: return "launched";
    case CycleOutcome::LaunchFailed: return "launch-failed";
    case CycleOutcome::NothingToUpdate: return "nothing-to-update";
  }
  return "";
}

}  // namespace velto
