#pragma once

// The decision of one update cycle as a function of what the cycle reads.
//
// The service's cycle (RunUpdateCycle) gathers the inputs one at a time, as
// the plan asks for them, and carries the plan's steps out; velto-doctor and
// the release preflight ask the same function what a machine's next cycle
// will do. Nothing here touches the machine: no registry, file, network or
// clock.
//
// A plan is built from whatever inputs are known. Inputs that the cycle
// reads lazily (the schedule, the document, the attempt count, each
// edition's installed version, the launch result) are optional: when the
// next step needs one that is not given, the plan ends with the step that
// reads it and its outcome is Pending. Given more inputs, the plan repeats
// the same steps and goes further, so a caller can carry out the new steps
// of each plan, read what the last one asks for, and plan again. With every
// input given, the plan is the whole cycle.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/PlayerVersion.h"
#include "log/EventCodes.h"
#include "update/InstalledReading.h"
#include "update/OsGeneration.h"

namespace velto {

// Installer launches counted since the last reset at which the cycle gives
// silent updating up instead of updating.
inline constexpr std::uint32_t kUpdateAttemptLimit = 7;

// The schedule values as the due test reads them, and the time it reads.
struct ScheduleReading {
  std::uint64_t lastUpdateCheck = 0;  // file time; 0 when absent
  std::uint32_t checkFrequency = 1;   // days, 1..3 as read
  std::uint64_t now = 0;              // file time of the due test
};

// The version document as fetched: `fetched` false when the fetch or the
// parse failed.
struct DocumentReading {
  bool fetched = false;
  PlayerVersion activeX;
  PlayerVersion plugin;
  std::uint32_t checkFrequency = 0;  // days, as announced (not yet clamped)
};

// "UpdateAttempts" as read: `read` false when absent or unreadable.
struct AttemptsReading {
  bool read = false;
  std::uint32_t count = 0;
};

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

enum class CycleOutcome {
  Pending,          // the last step reads an input that is not given
  SwitchedOff,      // auto-update disabled or silent updating off
  NotDue,
  NoDocument,       // not fetched or not valid: nothing recorded, the next run fetches again
  GaveUp,           // attempts at the limit: notify mode, check recorded
  Launched,         // an installer started: nothing recorded, the next run looks again
  LaunchFailed,     // attempt counted, check recorded
  NothingToUpdate,  // check recorded
};

// How the cycle saw one edition.
enum class EditionVerdict {
  NotAsked,           // the cycle ended before this edition's turn
  ExcludedByWindows,  // ActiveX from Windows 8 on: never updated, registry not read
  NotInstalled,       // see the reading's reason
  Current,            // installed, not older than announced
  Older,              // installed and older: its installer is launched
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

// The update-needed test of one edition without the registry: false for the
// ActiveX edition from Windows 8 on and for an edition that counts as not
// installed; otherwise true exactly when the announced version is newer.
bool EditionNeedsUpdate(PlayerEdition edition, const PlayerVersion& announced,
                        const InstalledReading& installed, OsGeneration osGeneration);

// Whether the edition's installed version is never read because Windows
// itself keeps it current there.
bool IsExcludedByWindows(PlayerEdition edition, OsGeneration osGeneration);

// Stable names, for reports and test output.
const char* CycleActionName(CycleAction action);
const char* CycleOutcomeName(CycleOutcome outcome);

}  // namespace velto
