/*
 * Plays one hourly run of the service on a simulated machine. RunCycle copies the machine's state
 * into its result and lets UpdateCycle decide through SimulatedPort, whose reads and acts both
 * work on that copy. A launched installer is only named in the result; the caller first takes over
 * the state the run left and then calls FinishInstaller. Machines hold their installed versions as
 * indexes, so one ReadingTable must serve the machines and the World alike.
 */
#include "fleet/MachineCycle.h"

#include <limits>
#include <stdexcept>


namespace velto::fleet {

namespace {

// A version no release can exceed: the question "would the service ever
// update this edition" is "would it update it to this".
constexpr PlayerVersion kHighestVersion{std::numeric_limits<std::uint32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max()};

// The reason counts as well as the version: a missing edition and a debugger build may both carry
// version zero and still need separate entries.
bool SameReading(const InstalledReading& a, const InstalledReading& b) {
  return a.reason == b.reason && a.version == b.version;
}

bool LaunchSucceeds(PlayerEdition edition, const World& world) {
  return world.packageHostUp && !world.release->installer.refused[EditionIndex(edition)];
}

}  // namespace

// Entries are only appended, so an index handed out earlier keeps its meaning. A reference taken
// from At may not survive a call that adds an entry, since the vector can move its storage.
std::uint16_t ReadingTable::Index(const InstalledReading& reading) {
  for (std::size_t i = 0; i < readings_.size(); ++i) {
    if (SameReading(readings_[i], reading)) return static_cast<std::uint16_t>(i);
  }
  if (readings_.size() >= 4096) throw std::length_error("more than 4096 distinct installed versions");
  readings_.push_back(reading);
  return static_cast<std::uint16_t>(readings_.size() - 1);
}

// Signed arithmetic, because a last check may lie before the start: minute -105 is one hour and 45
// minutes before kStartFileTime.
std::uint64_t FileTimeAtMinute(std::int64_t minute) {
  const std::int64_t perMinute = static_cast<std::int64_t>(kOneDayInFileTime) / kMinutesPerDay;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(kStartFileTime) + minute * perMinute);
}

std::uint64_t FileTimeOfSeconds(std::uint32_t seconds) {
  return kOneDayInFileTime / (kMinutesPerDay * 60) * seconds;
}

// The search starts after the given hour and includes the last one: hour 10 with a horizon of 24
// tries 11 to 34. For minute 15, hour 11 is tested at minute 675 of the run.
std::int64_t FirstDueHour(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency,
                          std::int64_t hour, int minuteOfHour, std::int64_t horizonHours) {
  for (std::int64_t next = hour + 1; next <= hour + horizonHours; ++next) {
    if (IsCheckDueAt(lastUpdateCheck, checkFrequency,
                     FileTimeAtMinute(next * kMinutesPerHour + minuteOfHour))) {
      return next;
    }
  }
  throw std::logic_error("the next check lies beyond the simulator's horizon");
}

namespace {

// The service's cycle on a simulated machine: the reads answer from the
// machine's state and the world, the acts change the state the run leaves.
class SimulatedPort final : public CyclePort {
 public:
  SimulatedPort(CycleResult& result, const World& world, const ReadingTable& table,
                std::uint64_t now, std::uint32_t cycleSeconds)
      : result_(result), world_(world), table_(table), now_(now), cycleSeconds_(cycleSeconds) {}

  std::optional<ScheduleReading> ReadSchedule() override {
    return ScheduleReading{result_.after.lastUpdateCheck, result_.after.checkFrequency, now_};
  }
  // The request counts even when the host is down; the answer is then a document marked as not
  // fetched, with its other fields left at their defaults.
  std::optional<DocumentReading> FetchDocument() override {
    result_.documentRequested = true;
    DocumentReading document;
    document.fetched = world_.documentHostUp;
    if (document.fetched) {
      document.activeX = world_.release->activeX;
      document.plugin = world_.release->plugin;
      document.checkFrequency = world_.release->checkFrequency;
    }
    return document;
  }
  std::optional<AttemptsReading> ReadAttempts() override {
    return AttemptsReading{true, result_.after.attempts};
  }
  std::optional<InstalledReading> ReadInstalledVersion(PlayerEdition edition) override {
    return table_.At(result_.after.installed[EditionIndex(edition)]);
  }
  // The package request is noted before the result is known, so a host that is down or a refused
  // package still counts as one. Nothing is installed here.
  std::optional<bool> InstallEdition(PlayerEdition edition) override {
    result_.packageRequested = edition;
    return LaunchSucceeds(edition, world_);
  }
  void Log(EventCode, bool) override {}
  void SwitchToNotify() override {
    result_.after.notify = true;
    result_.switchedToNotify = true;
  }
  void CountAttempt() override { ++result_.after.attempts; }
  // With a cycle of 5 seconds, a run at the same minute one day later finds the check only
  // 23:59:55 old.
  void RecordCheck(std::uint32_t checkFrequency) override {
    result_.after.lastUpdateCheck = now_ + FileTimeOfSeconds(cycleSeconds_);
    result_.after.checkFrequency = checkFrequency;
    result_.checkRecorded = true;
  }

 private:
  CycleResult& result_;
  const World& world_;
  const ReadingTable& table_;
  std::uint64_t now_;
  std::uint32_t cycleSeconds_;
};

}  // namespace

// The copy must be made before the port is used, since its reads answer from `after`. The caller's
// machine stays unchanged.
CycleResult RunCycle(const MachineState& machine, const World& world, const ReadingTable& table,
                     std::uint64_t now, std::uint32_t cycleSeconds) {
  CycleResult result;
  result.after = machine;
  CycleSwitches switches;
  switches.autoUpdateDisabled = false;
  switches.silentAutoUpdateEnabled = !machine.notify;
  switches.osGeneration = machine.os;
  SimulatedPort port(result, world, table, now, cycleSeconds);
  const CycleDecision decision = UpdateCycle(switches, port);
  result.outcome = decision.outcome;
  if (decision.outcome == CycleOutcome::Launched) result.installerStarted = decision.launches;
  return result;
}

// `world` must be the one the installer was launched in, as its announced index is what gets
// written.
void FinishInstaller(MachineState& machine, PlayerEdition edition, InstallerEnd end,
                     const World& world) {
  if (end == InstallerEnd::Fails) return;
  // Another version written leaves the reading as it was: older than
  // announced, which is all the service's decision looks at.
  if (end == InstallerEnd::WritesAnnounced) {
    const int e = EditionIndex(edition);
    machine.installed[e] = world.announced[e];
  }
  // Reached by both ends that write a version, so WritesOther clears the attempts and the schedule
  // too, though the installed index stays.
  if (world.release->installer.resetsAttempts) {
    // What the service's install verb writes.
    machine.attempts = kResetUpdateAttempts;
    machine.lastUpdateCheck = kResetLastUpdateCheck;
    machine.checkFrequency = kResetCheckFrequency;
  }
}

bool IsManaged(const MachineState& machine, PlayerEdition edition, const ReadingTable& table) {
  return EditionNeedsUpdate(edition, kHighestVersion, table.At(machine.installed[EditionIndex(edition)]),
                            machine.os);
}

// An edition that is not installed needs no update either; the IsManaged test keeps it from
// counting as current.
bool IsCurrent(const MachineState& machine, PlayerEdition edition, const World& world,
               const ReadingTable& table) {
  const int e = EditionIndex(edition);
  const InstalledReading& installed = table.At(machine.installed[e]);
  const PlayerVersion& announced = e == 0 ? world.release->activeX : world.release->plugin;
  return IsManaged(machine, edition, table) &&
         !EditionNeedsUpdate(edition, announced, installed, machine.os);
}

}  // namespace velto::fleet
