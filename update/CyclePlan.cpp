#include "update/CyclePlan.h"

#include <utility>

#include "settings/CheckPace.h"
#include "update/VersionCompare.h"

namespace velto {

namespace {

class Planner {
 public:
  void Do(CycleAction action) {
    CycleStep step;
    step.action = action;
    plan_.steps.push_back(step);
  }
  void Log(EventCode event, bool withLastError = false) {
    CycleStep step;
    step.action = CycleAction::Log;
    step.event = event;
    step.withLastError = withLastError;
    plan_.steps.push_back(step);
  }
  void ForEdition(CycleAction action, PlayerEdition edition) {
    CycleStep step;
    step.action = action;
    step.edition = edition;
    plan_.steps.push_back(step);
  }
  // The document's frequency is brought into range when it is recorded.
  void RecordCheck(std::uint32_t announcedFrequency) {
    CycleStep step;
    step.action = CycleAction::RecordCheck;
    step.checkFrequency = ClampCheckFrequency(announcedFrequency);
    plan_.steps.push_back(step);
  }
  CyclePlan End(CycleOutcome outcome) {
    Log(EventCode::CycleEnded);
    plan_.outcome = outcome;
    return std::move(plan_);
  }
  CyclePlan Pending() {
    plan_.outcome = CycleOutcome::Pending;
    return std::move(plan_);
  }
  CyclePlan& plan() { return plan_; }

 private:
  CyclePlan plan_;
};

struct EditionTurn {
  PlayerEdition edition;
  const PlayerVersion& announced;
  const std::optional<InstalledReading>& installed;
  EditionVerdict& verdict;
  EventCode launched;
  EventCode failed;
};

bool CountsAsInstalled(const InstalledReading& reading) {
  return reading.reason == InstalledVersionReason::Installed && reading.version != PlayerVersion{};
}

}  // namespace

bool IsExcludedByWindows(PlayerEdition edition, OsGeneration osGeneration) {
  return edition == PlayerEdition::ActiveX && osGeneration == OsGeneration::EightOrLater;
}

bool EditionNeedsUpdate(PlayerEdition edition, const PlayerVersion& announced,
                        const InstalledReading& installed, OsGeneration osGeneration) {
  if (IsExcludedByWindows(edition, osGeneration)) return false;
  if (!CountsAsInstalled(installed)) return false;
  return CompareVersions(announced, installed.version) == 1;
}

CyclePlan PlanCycle(const CycleInputs& in) {
  Planner p;
  p.Log(EventCode::CycleStarted);
  if (in.autoUpdateDisabled || !in.silentAutoUpdateEnabled) {
    return p.End(CycleOutcome::SwitchedOff);
  }

  p.Do(CycleAction::TestDue);
  if (!in.schedule) return p.Pending();
  const ScheduleReading& schedule = *in.schedule;
  if (!IsCheckDueAt(schedule.lastUpdateCheck, schedule.checkFrequency, schedule.now)) {
    return p.End(CycleOutcome::NotDue);
  }

  // Nothing is recorded when the document cannot be had: the next hourly
  // run tries again.
  p.Do(CycleAction::FetchDocument);
  if (!in.document) return p.Pending();
  const DocumentReading& document = *in.document;
  if (!document.fetched) return p.End(CycleOutcome::NoDocument);

  // The limit is tested before the editions are looked at, so it gives up
  // even when both are current.
  p.Do(CycleAction::ReadAttempts);
  if (!in.attempts) return p.Pending();
  if (in.attempts->read && in.attempts->count >= kUpdateAttemptLimit) {
    p.Log(EventCode::AttemptsExhausted);
    p.Do(CycleAction::SwitchToNotify);
    p.RecordCheck(document.checkFrequency);
    return p.End(CycleOutcome::GaveUp);
  }

  CyclePlan& plan = p.plan();
  const EditionTurn turns[] = {
      {PlayerEdition::ActiveX, document.activeX, in.activeX, plan.activeX,
       EventCode::ActiveXLaunched, EventCode::ActiveXLaunchFailed},
      {PlayerEdition::Plugin, document.plugin, in.plugin, plan.plugin, EventCode::PluginLaunched,
       EventCode::PluginLaunchFailed},
  };
  // At most one edition per cycle, ActiveX first: the other waits for a
  // later run.
  for (const EditionTurn& turn : turns) {
    if (IsExcludedByWindows(turn.edition, in.osGeneration)) {
      turn.verdict = EditionVerdict::ExcludedByWindows;
      continue;
    }
    p.ForEdition(CycleAction::ReadInstalledVersion, turn.edition);
    if (!turn.installed) return p.Pending();
    if (!CountsAsInstalled(*turn.installed)) {
      turn.verdict = EditionVerdict::NotInstalled;
      continue;
    }
    if (!EditionNeedsUpdate(turn.edition, turn.announced, *turn.installed, in.osGeneration)) {
      turn.verdict = EditionVerdict::Current;
      continue;
    }
    turn.verdict = EditionVerdict::Older;
    plan.launches = turn.edition;
    p.Do(CycleAction::IncrementAttempts);
    p.ForEdition(CycleAction::InstallEdition, turn.edition);
    if (!in.launched) return p.Pending();
    // A launch is not recorded as a check, so the next hourly run fetches
    // again and moves on to the other edition once this one is current.
    if (*in.launched) {
      p.Log(turn.launched);
      return p.End(CycleOutcome::Launched);
    }
    p.Log(turn.failed, true);
    p.RecordCheck(document.checkFrequency);
    return p.End(CycleOutcome::LaunchFailed);
  }
  p.RecordCheck(document.checkFrequency);
  return p.End(CycleOutcome::NothingToUpdate);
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
