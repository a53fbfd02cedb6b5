#include <array>
#include <stdexcept>
#include <unordered_map>

#include "fleet/Simulation.h"
#include "fleet/Timeline.h"

namespace velto::fleet {

namespace {

// A cohort's state without its schedule: packed into one number so that
// equal states meet in a hash map and merge.
std::uint64_t Pack(const MachineState& s) {
  return static_cast<std::uint64_t>(s.os) | static_cast<std::uint64_t>(s.installed[0]) << 2 |
         static_cast<std::uint64_t>(s.installed[1]) << 14 |
         static_cast<std::uint64_t>(s.attempts) << 26;
}

// A cohort taken out of its map. Its schedule is that of a machine whose
// check is due: once due, a check stays due until it is recorded, so every
// due cohort behaves as one that has never checked.
MachineState Unpack(std::uint64_t key, bool notify) {
  MachineState s;
  s.os = static_cast<OsGeneration>(key & 0x3);
  s.installed[0] = static_cast<std::uint16_t>(key >> 2 & 0xfff);
  s.installed[1] = static_cast<std::uint16_t>(key >> 14 & 0xfff);
  s.attempts = static_cast<std::uint32_t>(key >> 26);
  s.lastUpdateCheck = 0;
  s.checkFrequency = kLowestCheckFrequency;
  s.notify = notify;
  return s;
}

using CohortMap = std::unordered_map<std::uint64_t, double>;

// The longest wait from a recorded check to the next due run, in hours,
// and the ring of hours that holds the waiting cohorts.
constexpr std::int64_t kHorizonHours = 120;
constexpr std::size_t kRingHours = 128;

// Cohorts smaller than this are dropped: what a geometric tail of
// switched-off machines leaves after many hours.
constexpr double kNegligibleMachines = 1e-6;

// The cohorts whose task runs at one minute of the hour.
struct MinuteBucket {
  CohortMap due;  // due at the next run
  std::array<CohortMap, kRingHours> waiting;  // by the hour at which they fall due

  CohortMap& WaitingFor(std::int64_t hour) {
    return waiting[static_cast<std::size_t>(hour % static_cast<std::int64_t>(kRingHours))];
  }
};

class CohortRun {
 public:
  explicit CohortRun(const Scenario& scenario)
      : scenario_(scenario), timeline_(scenario, table_), buckets_(kMinutesPerHour) {}

  RunResult Run() {
    Populate();
    const std::int64_t total = scenario_.days * kMinutesPerDay;
    result_.minutes.resize(static_cast<std::size_t>(total));
    result_.releaseMinutes = timeline_.ReleaseMinutes();
    for (std::int64_t minute = 0; minute < total; ++minute) {
      const World world = timeline_.At(minute);
      if (timeline_.PublishesAt(minute)) CountCurrent(world);
      RunMinute(minute, world, result_.minutes[static_cast<std::size_t>(minute)]);
      if (minute % kMinutesPerHour == kMinutesPerHour - 1) CountCohorts();
    }
    return std::move(result_);
  }

 private:
  void Populate() {
    const FleetMix& fleet = scenario_.fleet;
    result_.machines = fleet.machines;
    const auto activeX = MixIndexes(fleet.activeX, table_);
    const auto plugin = MixIndexes(fleet.plugin, table_);
    const std::uint32_t frequency = fleet.checkFrequency;
    const std::int64_t spreadHours = static_cast<std::int64_t>(frequency) * 24;
    const double perMinute = fleet.machines / static_cast<double>(kMinutesPerHour);
    for (int m = 0; m < kMinutesPerHour; ++m) {
      MinuteBucket& bucket = buckets_[static_cast<std::size_t>(m)];
      // The last checks, one per hour at the task's minute over the
      // frequency period before the start.
      std::vector<std::pair<std::int64_t, double>> dueHours;
      for (std::int64_t k = 1; k <= spreadHours; ++k) {
        const std::uint64_t last = FileTimeAtMinute(-k * kMinutesPerHour + m) +
                                   FileTimeOfSeconds(fleet.cycleSeconds);
        dueHours.emplace_back(FirstDueHour(last, frequency, -1, m, kHorizonHours),
                              (1 - fleet.neverChecked) / static_cast<double>(spreadHours));
      }
      for (const auto& os : fleet.windows) {
        for (const auto& ax : activeX) {
          for (const auto& pl : plugin) {
            for (const auto& attempts : fleet.attempts) {
              MachineState s;
              s.os = os.value;
              s.installed[0] = ax.value;
              s.installed[1] = pl.value;
              s.attempts = attempts.value;
              const double machines = perMinute * os.share * ax.share * pl.share * attempts.share;
              if (machines <= 0) continue;
              for (int e = 0; e < 2; ++e) {
                if (IsManaged(s, e == 0 ? PlayerEdition::ActiveX : PlayerEdition::Plugin, table_)) {
                  result_.managed[e] += machines;
                }
              }
              const std::uint64_t key = Pack(s);
              if (fleet.neverChecked > 0) bucket.due[key] += machines * fleet.neverChecked;
              for (const auto& [hour, share] : dueHours) bucket.WaitingFor(hour)[key] += machines * share;
            }
          }
        }
      }
    }
  }

  // Every cohort's current editions, when the announced versions change.
  void CountCurrent(const World& world) {
    current_[0] = current_[1] = 0;
    auto add = [&](const CohortMap& map, bool notify) {
      for (const auto& [key, machines] : map) {
        const MachineState s = Unpack(key, notify);
        if (IsCurrent(s, PlayerEdition::ActiveX, world, table_)) current_[0] += machines;
        if (IsCurrent(s, PlayerEdition::Plugin, world, table_)) current_[1] += machines;
      }
    };
    for (const MinuteBucket& bucket : buckets_) {
      add(bucket.due, false);
      for (const CohortMap& map : bucket.waiting) add(map, false);
    }
    add(notify_, true);
  }

  void CountCohorts() {
    std::size_t count = notify_.size();
    for (const MinuteBucket& bucket : buckets_) {
      count += bucket.due.size();
      for (const CohortMap& map : bucket.waiting) count += map.size();
    }
    if (count > result_.peakCohorts) result_.peakCohorts = count;
  }

  void RunMinute(std::int64_t minute, const World& world, MinuteRow& row) {
    const std::int64_t hour = minute / kMinutesPerHour;
    const int m = static_cast<int>(minute % kMinutesPerHour);
    MinuteBucket& bucket = buckets_[static_cast<std::size_t>(m)];
    CohortMap& arriving = bucket.WaitingFor(hour);
    for (const auto& [key, machines] : arriving) bucket.due[key] += machines;
    arriving.clear();

    const double on = 1 - scenario_.fleet.switchedOffShare;
    const std::uint64_t now = FileTimeAtMinute(minute);
    CohortMap stillDue;
    for (const auto& [key, machines] : bucket.due) {
      if (machines < kNegligibleMachines) continue;
      const double running = machines * on;
      if (machines - running > 0) stillDue[key] += machines - running;
      if (running <= 0) continue;
      const CycleResult run =
          RunCycle(Unpack(key, false), world, table_, now, scenario_.fleet.cycleSeconds);
      Account(run, running, scenario_.server, world, table_, row);
      Place(run, running, hour, m, world, bucket, stillDue);
    }
    bucket.due.swap(stillDue);
    row.current[0] = current_[0];
    row.current[1] = current_[1];
  }

  // Puts the machines of a run where their state says they go next.
  void Place(const CycleResult& run, double machines, std::int64_t hour, int m,
             const World& world, MinuteBucket& bucket, CohortMap& due) {
    const MachineState& after = run.after;
    if (after.notify) {
      notify_[Pack(after)] += machines;
      return;
    }
    if (run.checkRecorded) {
      const std::int64_t next =
          FirstDueHour(after.lastUpdateCheck, after.checkFrequency, hour, m, kHorizonHours);
      bucket.WaitingFor(next)[Pack(after)] += machines;
      return;
    }
    if (run.outcome != CycleOutcome::Launched && run.outcome != CycleOutcome::NoDocument) {
      throw std::logic_error("a due cohort's run ended without a recorded check");
    }
    // Nothing recorded: due again at the next run, whatever the installer did.
    if (!run.installerStarted) {
      due[Pack(after)] += machines;
      return;
    }
    const PlayerEdition edition = *run.installerStarted;
    const int e = EditionIndex(edition);
    const InstallerBehaviour& installer = world.release->installer;
    const double announced = machines * installer.currentShare[e];
    const double other = machines * installer.otherVersionShare[e];
    const double fails = machines - announced - other;
    const std::pair<InstallerEnd, double> ends[] = {{InstallerEnd::WritesAnnounced, announced},
                                                    {InstallerEnd::WritesOther, other},
                                                    {InstallerEnd::Fails, fails}};
    for (const auto& [end, count] : ends) {
      if (count <= 0) continue;
      MachineState finished = after;
      FinishInstaller(finished, edition, end, world);
      due[Pack(finished)] += count;
    }
    if (announced > 0) current_[e] += announced;
  }

  const Scenario& scenario_;
  ReadingTable table_;
  Timeline timeline_;
  std::vector<MinuteBucket> buckets_;
  CohortMap notify_;
  double current_[2] = {0, 0};
  RunResult result_;
};

}  // namespace

RunResult SimulateCohorts(const Scenario& scenario) { return CohortRun(scenario).Run(); }

}  // namespace velto::fleet
