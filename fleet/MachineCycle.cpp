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

bool SameReading(const InstalledReading& a, const InstalledReading& b) {
  return a.reason == b.reason && a.version == b.version;
}

bool LaunchSucceeds(PlayerEdition edition, const World& world) {
  return world.packageHostUp && !world.release->installer.refused[EditionIndex(edition)];
}

}  // namespace

std::uint16_t ReadingTable::Index(const InstalledReading& reading) {
  for (std::size_t i = 0; i < readings_.size(); ++i) {
    if (SameReading(readings_[i], reading)) return static_cast<std::uint16_t>(i);
  }
  if (readings_.size() >= 4096) throw std::length_error("more than 4096 distinct installed versions");
  readings_.push_back(reading);
  return static_cast<std::uint16_t>(readings_.size() - 1);
}

std::uint64_t FileTimeAtMinute(std::int64_t minute) {
  const std::int64_t perMinute = static_cast<std::int64_t>(kOneDayInFileTime) / kMinutesPerDay;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(kStartFileTime) + minute * perMinute);
}

std::uint64_t FileTimeOfSeconds(std::uint32_t seconds) {
  return kOneDayInFileTime / (kMinutesPerDay * 60) * seconds;
}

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

CycleResult RunCycle(const MachineState& machine, const World& world, const ReadingTable& table,
                     std::uint64_t now, std::uint32_t cycleSeconds) {
  CycleInputs in;
  in.autoUpdateDisabled = false;
  in.silentAutoUpdateEnabled = !machine.notify;
  in.osGeneration = machine.os;
  in.schedule = ScheduleReading{machine.lastUpdateCheck, machine.checkFrequency, now};
  DocumentReading document;
  document.fetched = world.documentHostUp;
  if (document.fetched) {
    document.activeX = world.release->activeX;
    document.plugin = world.release->plugin;
    document.checkFrequency = world.release->checkFrequency;
  }
  in.document = document;
  in.attempts = AttemptsReading{true, machine.attempts};
  in.activeX = table.At(machine.installed[0]);
  in.plugin = table.At(machine.installed[1]);

  // Every input but the launch's outcome is known before the run; that one
  // depends on the edition the plan picks.
  CyclePlan plan = PlanCycle(in);
  if (plan.outcome == CycleOutcome::Pending && plan.launches) {
    in.launched = LaunchSucceeds(*plan.launches, world);
    plan = PlanCycle(in);
  }
  if (plan.outcome == CycleOutcome::Pending) {
    throw std::logic_error("a cycle with every input given is still pending");
  }

  CycleResult result;
  result.outcome = plan.outcome;
  result.after = machine;
  MachineState& after = result.after;
  for (const CycleStep& step : plan.steps) {
    switch (step.action) {
      case CycleAction::FetchDocument:
        result.documentRequested = true;
        break;
      case CycleAction::SwitchToNotify:
        after.notify = true;
        result.switchedToNotify = true;
        break;
      case CycleAction::IncrementAttempts:
        ++after.attempts;
        break;
      case CycleAction::InstallEdition:
        result.packageRequested = step.edition;
        break;
      case CycleAction::RecordCheck:
        after.lastUpdateCheck = now + FileTimeOfSeconds(cycleSeconds);
        after.checkFrequency = step.checkFrequency;
        result.checkRecorded = true;
        break;
      case CycleAction::Log:
      case CycleAction::TestDue:
      case CycleAction::ReadAttempts:
      case CycleAction::ReadInstalledVersion:
        break;
    }
  }
  if (plan.outcome == CycleOutcome::Launched) result.installerStarted = plan.launches;
  return result;
}

void FinishInstaller(MachineState& machine, PlayerEdition edition, InstallerEnd end,
                     const World& world) {
  if (end == InstallerEnd::Fails) return;
  // Another version written leaves the reading as it was: older than
  // announced, which is all the service's decision looks at.
  if (end == InstallerEnd::WritesAnnounced) {
    const int e = EditionIndex(edition);
    machine.installed[e] = world.announced[e];
  }
  if (world.release->installer.resetsAttempts) {
    // What the service's -install writes.
    machine.attempts = kResetUpdateAttempts;
    machine.lastUpdateCheck = kResetLastUpdateCheck;
    machine.checkFrequency = kResetCheckFrequency;
  }
}

bool IsManaged(const MachineState& machine, PlayerEdition edition, const ReadingTable& table) {
  return EditionNeedsUpdate(edition, kHighestVersion, table.At(machine.installed[EditionIndex(edition)]),
                            machine.os);
}

bool IsCurrent(const MachineState& machine, PlayerEdition edition, const World& world,
               const ReadingTable& table) {
  const int e = EditionIndex(edition);
  const InstalledReading& installed = table.At(machine.installed[e]);
  const PlayerVersion& announced = e == 0 ? world.release->activeX : world.release->plugin;
  return IsManaged(machine, edition, table) &&
         !EditionNeedsUpdate(edition, announced, installed, machine.os);
}

}  // namespace velto::fleet
