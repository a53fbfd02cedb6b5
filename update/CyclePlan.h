#pragma once

// The plan of one update cycle: the cycle's own rules (UpdateCycle) run
// over a port that answers from the inputs given here and writes down every
// step it is asked for. velto-doctor, the release preflight and velto-fleet
// ask it what a machine's next cycle will do; nothing here touches the
// machine: no registry, file, network or clock.
//
// Inputs that the cycle reads as it goes (the schedule, the document, the
// attempt count, each edition's installed version, the launch result) are
// optional: the plan stops at the first step that reads one that is not
// given, that step last, and its outcome is Pending. With every input given,
// the plan is the whole cycle.

#include <optional>
#include <vector>

#include "update/UpdateCycle.h"

namespace velto {

struct CycleInputs {
  // The two switches of the updater settings, read from qms.cfg.
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  OsGeneration osGeneration = OsGeneration::NotDetermined;

  // Read by the cycle as it goes; absent: not read (yet).
  std::optional<ScheduleReading> schedule;
  std::optional<DocumentReading> document;
  std::optional<AttemptsReading> attempts;
  std::optional<InstalledReading> activeX;
  std::optional<InstalledReading> plugin;
  // Whether InstallEdition created the installer process.
  std::optional<bool> launched;
};

enum class CycleAction {
  Log,                   // submit `event`; with `withLastError` the error the launch left
  TestDue,               // reads `schedule`
  FetchDocument,         // reads `document`
  ReadAttempts,          // reads `attempts`
  SwitchToNotify,        // SetAutoUpdateMode(Notify); its outcome is not looked at
  ReadInstalledVersion,  // reads the installed version of `edition`
  IncrementAttempts,     // UpdateAttempts + 1; its outcome is not looked at
  InstallEdition,        // download, verify, write and start `edition`'s installer; reads `launched`
  RecordCheck,           // LastUpdateCheck = the time then, CheckFrequency = `checkFrequency`
};

struct CycleStep {
  CycleAction action = CycleAction::Log;
  EventCode event = EventCode::CycleStarted;       // Log
  bool withLastError = false;                      // Log
  PlayerEdition edition = PlayerEdition::ActiveX;  // ReadInstalledVersion, InstallEdition
  std::uint32_t checkFrequency = 0;                // RecordCheck: already within 1..3
};

struct CyclePlan {
  std::vector<CycleStep> steps;
  CycleOutcome outcome = CycleOutcome::Pending;
  EditionVerdict activeX = EditionVerdict::NotAsked;
  EditionVerdict plugin = EditionVerdict::NotAsked;
  // The edition whose installer the cycle downloads and starts, if any.
  std::optional<PlayerEdition> launches;
};

CyclePlan PlanCycle(const CycleInputs& inputs);

// Stable names, for reports and test output.
const char* CycleActionName(CycleAction action);
const char* CycleOutcomeName(CycleOutcome outcome);

}  // namespace velto
