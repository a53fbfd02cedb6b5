/*
 * Simulates a fleet machine by machine, one minute at a time. The machines are either drawn from
 * the scenario's mixes with a seeded generator or placed as given; Add then files each under the
 * minute of the hour at which its task runs. Run asks the timeline for the world at each minute,
 * and RunMinute takes that minute's machines through RunCycle and, where an installer started,
 * FinishInstaller. The counts of current editions are carried from minute to minute and recounted
 * when a release is published.
 */
#include <random>
#include <stdexcept>

#include "fleet/Simulation.h"
#include "fleet/Timeline.h"

namespace velto::fleet {

namespace {

// Above this a per-machine run takes too long and too much memory to be of
// use; the cohort run is for large fleets.
constexpr double kMostMachines = 10'000'000;

// Draws the position of an entry, not its value, so the result must index the same mix. The
// weights are scaled by their sum, so shares that miss 1 by a rounding error do no harm.
template <typename T>
std::discrete_distribution<std::size_t> Distribution(const std::vector<Share<T>>& mix) {
  std::vector<double> weights;
  for (const auto& entry : mix) weights.push_back(entry.share);
  return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

// Serves for one run: Run moves the result out at its end. The scenario is held by reference and
// must outlive the object.
class MachineRun {
 public:
  explicit MachineRun(const Scenario& scenario)
      : scenario_(scenario), timeline_(scenario, table_), byMinute_(kMinutesPerHour),
        random_(scenario.seed) {}

  RunResult Draw() {
    const FleetMix& fleet = scenario_.fleet;
    if (fleet.machines > kMostMachines) {
      throw std::invalid_argument("a per-machine run takes at most 10 million machines");
    }
    const auto activeX = MixIndexes(fleet.activeX, table_);
    const auto plugin = MixIndexes(fleet.plugin, table_);
    auto os = Distribution(fleet.windows);
    auto ax = Distribution(activeX);
    auto pl = Distribution(plugin);
    auto attempts = Distribution(fleet.attempts);
    std::uniform_int_distribution<int> minute(0, static_cast<int>(kMinutesPerHour) - 1);
    // At frequency 3 the last check lies 1 to 72 hours back. The frequency must be at least 1, or
    // the range would be empty.
    const std::int64_t spreadHours = static_cast<std::int64_t>(fleet.checkFrequency) * 24;
    std::uniform_int_distribution<std::int64_t> hoursAgo(1, spreadHours);
    const auto count = static_cast<std::size_t>(fleet.machines);
    for (std::size_t i = 0; i < count; ++i) {
      // The draws share one generator, so their order is part of what a seed reproduces: adding or
      // moving one changes the fleet and the run after it.
      const int m = minute(random_);
      MachineState s;
      s.os = fleet.windows[os(random_)].value;
      s.installed[0] = activeX[ax(random_)].value;
      s.installed[1] = plugin[pl(random_)].value;
      s.attempts = fleet.attempts[attempts(random_)].value;
      s.checkFrequency = fleet.checkFrequency;
      if (Chance(fleet.neverChecked)) {
        s.lastUpdateCheck = 0;
      } else {
        // The last check falls on the machine's own task minute: for minute 15 and 2 hours ago,
        // -120 + 15 gives minute -105, plus the length of the cycle.
        s.lastUpdateCheck = FileTimeAtMinute(-hoursAgo(random_) * kMinutesPerHour + m) +
                            FileTimeOfSeconds(fleet.cycleSeconds);
      }
      Add(m, s);
    }
    return Run();
  }

  RunResult Place(const std::vector<MachineSetup>& setups) {
    for (const MachineSetup& setup : setups) {
      MachineState s;
      s.os = setup.os;
      s.installed[0] = table_.Index(setup.activeX);
      s.installed[1] = table_.Index(setup.plugin);
      s.attempts = setup.attempts;
      s.lastUpdateCheck = setup.lastUpdateCheck;
      s.checkFrequency = setup.checkFrequency;
      Add(setup.minuteOfHour, s);
    }
    return Run();
  }

 private:
  void Add(int minuteOfHour, const MachineState& s) {
    if (minuteOfHour < 0 || minuteOfHour >= kMinutesPerHour) {
      throw std::invalid_argument("a task minute lies within 0..59");
    }
    // Filed before the machine is stored, while the size is still the index it will get.
    byMinute_[static_cast<std::size_t>(minuteOfHour)].push_back(machines_.size());
    machines_.push_back(s);
    for (int e = 0; e < 2; ++e) {
      if (IsManaged(s, e == 0 ? PlayerEdition::ActiveX : PlayerEdition::Plugin, table_)) {
        result_.managed[e] += 1;
      }
    }
  }

  // The draw lies in [0, 1), so a share of 0 never succeeds; it still uses up a number of the
  // generator.
  bool Chance(double share) { return std::uniform_real_distribution<double>(0, 1)(random_) < share; }

  RunResult Run() {
    result_.machines = static_cast<double>(machines_.size());
    result_.releaseMinutes = timeline_.ReleaseMinutes();
    const std::int64_t total = scenario_.days * kMinutesPerDay;
    result_.minutes.resize(static_cast<std::size_t>(total));
    for (std::int64_t minute = 0; minute < total; ++minute) {
      const World world = timeline_.At(minute);
      // A new release changes what current means, so the count is renewed before this minute's
      // runs add to it.
      if (timeline_.PublishesAt(minute)) CountCurrent(world);
      RunMinute(minute, world, result_.minutes[static_cast<std::size_t>(minute)]);
    }
    // A member is not moved by a plain return; without the move the row of each minute would be
    // copied.
    return std::move(result_);
  }

  void CountCurrent(const World& world) {
    current_[0] = current_[1] = 0;
    for (const MachineState& s : machines_) {
      if (IsCurrent(s, PlayerEdition::ActiveX, world, table_)) current_[0] += 1;
      if (IsCurrent(s, PlayerEdition::Plugin, world, table_)) current_[1] += 1;
    }
  }

  // Minute 135 of the run takes the machines filed under minute 15.
  void RunMinute(std::int64_t minute, const World& world, MinuteRow& row) {
    const std::uint64_t now = FileTimeAtMinute(minute);
    for (std::size_t i : byMinute_[static_cast<std::size_t>(minute % kMinutesPerHour)]) {
      MachineState& s = machines_[i];
      // A machine in notify mode, or whose check is not due, ends its run
      // before it does anything that shows: the plan is not worth making.
      if (s.notify || !IsCheckDueAt(s.lastUpdateCheck, s.checkFrequency, now)) continue;
      // A machine that is off keeps its state and is looked at again an hour later.
      if (Chance(scenario_.fleet.switchedOffShare)) continue;
      const CycleResult run = RunCycle(s, world, table_, now, scenario_.fleet.cycleSeconds);
      Account(run, 1, scenario_.server, world, table_, row);
      // This must come before FinishInstaller, or the state the run left would overwrite what the
      // installer wrote.
      s = run.after;
      if (run.installerStarted) {
        const PlayerEdition edition = *run.installerStarted;
        const InstallerBehaviour& installer = world.release->installer;
        const int e = EditionIndex(edition);
        // One draw picks among three ends: with shares 0.9 and 0.05, 0.5 writes the announced
        // version, 0.92 another one, and 0.97 fails.
        const double draw = std::uniform_real_distribution<double>(0, 1)(random_);
        const InstallerEnd end = draw < installer.currentShare[e] ? InstallerEnd::WritesAnnounced
                                 : draw < installer.currentShare[e] + installer.otherVersionShare[e]
                                     ? InstallerEnd::WritesOther
                                     : InstallerEnd::Fails;
        FinishInstaller(s, edition, end, world);
        // Adding one relies on the launched edition not having been counted as current before.
        if (end == InstallerEnd::WritesAnnounced) current_[e] += 1;
      }
    }
    // Written even when no machine ran, so that each row holds the running totals.
    row.current[0] = current_[0];
    row.current[1] = current_[1];
  }

  const Scenario& scenario_;
  // Must stay declared before timeline_, whose constructor is given the table: members are
  // constructed in the order of their declaration.
  ReadingTable table_;
  Timeline timeline_;
  std::vector<MachineState> machines_;
  std::vector<std::vector<std::size_t>> byMinute_;
  std::mt19937_64 random_;
  double current_[2] = {0, 0};
  RunResult result_;
};

}  // namespace

RunResult SimulateMachines(const Scenario& scenario) { return MachineRun(scenario).Draw(); }

RunResult SimulateMachines(const Scenario& scenario, const std::vector<MachineSetup>& machines) {
  return MachineRun(scenario).Place(machines);
}

}  // namespace velto::fleet
