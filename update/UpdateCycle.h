#pragma once

// The rules of one update cycle, written once as a function of the two
// switches and a small port to the machine. The service hands it a port that
// acts on this machine (RunUpdateCycle); PlanCycle hands it one that answers
// from given inputs and writes the steps down, which is how velto-doctor,
// the release preflight and velto-fleet ask what a machine's next cycle will
// do. Nothing here touches the machine itself.

#include <cstdint>
#include <optional>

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

// The two switches of the updater settings, read from qms.cfg, and the
// system generation.
struct CycleSwitches {
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  OsGeneration osGeneration = OsGeneration::NotDetermined;
};

// What the cycle reads from and does to a machine, in the order it asks.
// A read that comes back empty is one the port cannot answer (only a port
// that answers from given inputs does that): the cycle stops there,
// Pending. The acts' own outcomes are never looked at.
class CyclePort {
 public:
  virtual ~CyclePort() = default;

  virtual std::optional<ScheduleReading> ReadSchedule() = 0;
  virtual std::optional<DocumentReading> FetchDocument() = 0;
  virtual std::optional<AttemptsReading> ReadAttempts() = 0;
  virtual std::optional<InstalledReading> ReadInstalledVersion(PlayerEdition edition) = 0;
  // Downloads, verifies, writes and starts the installer of the edition the
  // fetched document announced: whether the installer process was created.
  virtual std::optional<bool> InstallEdition(PlayerEdition edition) = 0;

  // `withLastError`: with the error the failed launch left.
  virtual void Log(EventCode event, bool withLastError) = 0;
  virtual void SwitchToNotify() = 0;
  // UpdateAttempts + 1.
  virtual void CountAttempt() = 0;
  // LastUpdateCheck = the time then, CheckFrequency = `checkFrequency`
  // (already within 1..3).
  virtual void RecordCheck(std::uint32_t checkFrequency) = 0;
};

enum class CycleOutcome {
  Pending,          // the port could not answer a read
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

struct CycleDecision {
  CycleOutcome outcome = CycleOutcome::Pending;
  EditionVerdict activeX = EditionVerdict::NotAsked;
  EditionVerdict plugin = EditionVerdict::NotAsked;
  // The edition whose installer the cycle downloads and starts, if any.
  std::optional<PlayerEdition> launches;
};

// One cycle, from the start event to the end event (none when Pending).
// It allocates nothing of its own, so memory runs out only inside the port.
CycleDecision UpdateCycle(const CycleSwitches& switches, CyclePort& port);

// The update-needed test of one edition without the registry: false for the
// ActiveX edition from Windows 8 on and for an edition that counts as not
// installed; otherwise true exactly when the announced version is newer.
bool EditionNeedsUpdate(PlayerEdition edition, const PlayerVersion& announced,
                        const InstalledReading& installed, OsGeneration osGeneration);

// Whether the edition's installed version is never read because Windows
// itself keeps it current there.
bool IsExcludedByWindows(PlayerEdition edition, OsGeneration osGeneration);

// The work of one service start (Windows builds): UpdateCycle over a port
// that acts on this machine, with the switches of TheUpdateSettings().
// Memory exhaustion never leaves it.
void RunUpdateCycle();

}  // namespace velto
