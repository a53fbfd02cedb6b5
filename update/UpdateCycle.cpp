#include "update/UpdateCycle.h"

#include "settings/CheckPace.h"
#include "update/VersionCompare.h"

namespace velto {

namespace {

bool CountsAsInstalled(const InstalledReading& reading) {
  return reading.reason == InstalledVersionReason::Installed && reading.version != PlayerVersion{};
}

CycleDecision End(CyclePort& port, CycleDecision decision, CycleOutcome outcome) {
  port.Log(EventCode::CycleEnded, false);
  decision.outcome = outcome;
  return decision;
}

// The document's frequency is brought into range when it is recorded.
void RecordCheck(CyclePort& port, const DocumentReading& document) {
  port.RecordCheck(ClampCheckFrequency(document.checkFrequency));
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

CycleDecision UpdateCycle(const CycleSwitches& switches, CyclePort& port) {
  CycleDecision decision;
  port.Log(EventCode::CycleStarted, false);
  if (switches.autoUpdateDisabled || !switches.silentAutoUpdateEnabled) {
    return End(port, decision, CycleOutcome::SwitchedOff);
  }

  const std::optional<ScheduleReading> schedule = port.ReadSchedule();
  if (!schedule) return decision;
  if (!IsCheckDueAt(schedule->lastUpdateCheck, schedule->checkFrequency, schedule->now)) {
    return End(port, decision, CycleOutcome::NotDue);
  }

  // Nothing is recorded when the document cannot be had: the next hourly
  // run tries again.
  const std::optional<DocumentReading> document = port.FetchDocument();
  if (!document) return decision;
  if (!document->fetched) return End(port, decision, CycleOutcome::NoDocument);

  // The limit is tested before the editions are looked at, so it gives up
  // even when both are current.
  const std::optional<AttemptsReading> attempts = port.ReadAttempts();
  if (!attempts) return decision;
  if (attempts->read && attempts->count >= kUpdateAttemptLimit) {
    port.Log(EventCode::AttemptsExhausted, false);
    port.SwitchToNotify();
    RecordCheck(port, *document);
    return End(port, decision, CycleOutcome::GaveUp);
  }

  const struct {
    PlayerEdition edition;
    const PlayerVersion& announced;
    EditionVerdict& verdict;
    EventCode launched;
    EventCode failed;
  } turns[] = {
      {PlayerEdition::ActiveX, document->activeX, decision.activeX, EventCode::ActiveXLaunched,
       EventCode::ActiveXLaunchFailed},
      {PlayerEdition::Plugin, document->plugin, decision.plugin, EventCode::PluginLaunched,
       EventCode::PluginLaunchFailed},
  };
  // At most one edition per cycle, ActiveX first: the other waits for a
  // later run.
  for (const auto& turn : turns) {
    if (IsExcludedByWindows(turn.edition, switches.osGeneration)) {
      turn.verdict = EditionVerdict::ExcludedByWindows;
      continue;
    }
    const std::optional<InstalledReading> installed = port.ReadInstalledVersion(turn.edition);
    if (!installed) return decision;
    if (!CountsAsInstalled(*installed)) {
      turn.verdict = EditionVerdict::NotInstalled;
      continue;
    }
    if (!EditionNeedsUpdate(turn.edition, turn.announced, *installed, switches.osGeneration)) {
      turn.verdict = EditionVerdict::Current;
      continue;
    }
    turn.verdict = EditionVerdict::Older;
    decision.launches = turn.edition;
    port.CountAttempt();
    const std::optional<bool> launched = port.InstallEdition(turn.edition);
    if (!launched) return decision;
    // A launch is not recorded as a check, so the next hourly run fetches
    // again and moves on to the other edition once this one is current.
    if (*launched) {
      port.Log(turn.launched, false);
      return End(port, decision, CycleOutcome::Launched);
    }
    port.Log(turn.failed, true);
    RecordCheck(port, *document);
    return End(port, decision, CycleOutcome::LaunchFailed);
  }
  RecordCheck(port, *document);
  return End(port, decision, CycleOutcome::NothingToUpdate);
}

}  // namespace velto
