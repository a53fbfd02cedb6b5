#pragma once

// One machine's hourly run, decided by the service's own PlanCycle, and
// what a launched installer leaves behind.

#include <cstdint>
#include <optional>
#include <vector>

#include "fleet/Scenario.h"
#include "settings/CheckPace.h"
#include "update/CyclePlan.h"

namespace velto::fleet {

// The installed readings that occur in a run, so that a machine holds a
// small index instead of a reading.
class ReadingTable {
 public:
  std::uint16_t Index(const InstalledReading& reading);
  const InstalledReading& At(std::uint16_t index) const { return readings_[index]; }
  std::size_t size() const { return readings_.size(); }

 private:
  std::vector<InstalledReading> readings_;
};

// What the service reads on one machine, besides the document.
struct MachineState {
  OsGeneration os = OsGeneration::VistaOrSeven;
  std::uint16_t installed[2] = {0, 0};  // ActiveX, Plugin: ReadingTable indexes
  std::uint32_t attempts = 0;
  std::uint64_t lastUpdateCheck = 0;  // file time, 0: never
  std::uint32_t checkFrequency = kLowestCheckFrequency;
  bool notify = false;  // silent updating given up: every later run ends at once
};

// The release announced and the hosts' state at one minute.
struct World {
  const Release* release = nullptr;
  std::uint16_t announced[2] = {0, 0};  // the announced versions as readings
  bool documentHostUp = true;
  bool packageHostUp = true;
};

struct CycleResult {
  CycleOutcome outcome = CycleOutcome::Pending;
  bool documentRequested = false;
  std::optional<PlayerEdition> packageRequested;
  bool switchedToNotify = false;
  bool checkRecorded = false;
  // The installer started by this run, which finishes before the next one.
  std::optional<PlayerEdition> installerStarted;
  MachineState after;  // the state the run leaves, before the installer's effect
};

// The run of a machine's task at file time `now`, with every step of the
// plan carried out on the machine's state. `cycleSeconds` after `now` is
// when a check is recorded.
CycleResult RunCycle(const MachineState& machine, const World& world, const ReadingTable& table,
                     std::uint64_t now, std::uint32_t cycleSeconds);

// How an installer run ends.
enum class InstallerEnd {
  Fails,           // nothing written, nothing run
  WritesAnnounced, // the announced version, then the install verb if the installer runs it
  WritesOther,     // another version, then the install verb as above
};

// What an installer run does to the machine: the version it writes, and the
// installer's run of the service's install verb (if it makes one), which clears
// the attempts and the schedule.
void FinishInstaller(MachineState& machine, PlayerEdition edition, InstallerEnd end,
                     const World& world);

// Whether the service keeps this edition current on this machine at all
// (installed, not a debugger build, not left to Windows).
bool IsManaged(const MachineState& machine, PlayerEdition edition, const ReadingTable& table);
// Managed and not older than announced.
bool IsCurrent(const MachineState& machine, PlayerEdition edition, const World& world,
               const ReadingTable& table);

// The simulated clock: minute 0 of a run is the file time kStartFileTime.
inline constexpr std::uint64_t kStartFileTime = 134'116'992'000'000'000ull;  // 2026-01-01 00:00 UTC
std::uint64_t FileTimeAtMinute(std::int64_t minute);
std::uint64_t FileTimeOfSeconds(std::uint32_t seconds);

// The first hour after `hour` at whose minute `minuteOfHour` the due test
// says due; throws when that lies more than `horizonHours` ahead.
std::int64_t FirstDueHour(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency,
                          std::int64_t hour, int minuteOfHour, std::int64_t horizonHours);

}  // namespace velto::fleet
