#pragma once

// The parts of a run that both ways of simulating share: which release is
// announced and which host answers at a given minute, and how one run's
// requests are counted.

#include <cstdint>
#include <vector>

#include "fleet/MachineCycle.h"
#include "fleet/Scenario.h"
#include "fleet/Simulation.h"

namespace velto::fleet {

class Timeline {
 public:
  // Adds the announced versions to `table`.
  Timeline(const Scenario& scenario, ReadingTable& table);

  World At(std::int64_t minute) const;
  // Whether a release is published at the start of this minute.
  bool PublishesAt(std::int64_t minute) const;
  std::vector<std::int64_t> ReleaseMinutes() const;

 private:
  const Scenario& scenario_;
  std::vector<World> worlds_;  // one per release
};

// Adds one run of `machines` machines to the minute's counts.
void Account(const CycleResult& run, double machines, const ServerBehaviour& server, const World& world,
             const ReadingTable& table, MinuteRow& row);

// The readings of the fleet's mix, in the table.
std::vector<Share<std::uint16_t>> MixIndexes(const std::vector<Share<InstalledReading>>& mix,
                                             ReadingTable& table);

}  // namespace velto::fleet
