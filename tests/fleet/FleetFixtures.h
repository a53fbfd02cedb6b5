#pragma once

// Scenarios built in code for the fleet simulator's tests.

#include <cstdint>
#include <vector>

#include "fleet/Scenario.h"
#include "fleet/Simulation.h"

namespace velto::fleet::test {

inline constexpr PlayerVersion kOld{11, 2, 202, 228};
inline constexpr PlayerVersion kAnnouncedActiveX{11, 2, 202, 235};
inline constexpr PlayerVersion kAnnouncedPlugin{11, 3, 300, 1};

inline InstalledReading Installed(PlayerVersion version) {
  return {version, InstalledVersionReason::Installed};
}
inline InstalledReading NotInstalled() { return {PlayerVersion{}, InstalledVersionReason::NoKey}; }

inline Release MakeRelease(PlayerVersion activeX, PlayerVersion plugin, std::int64_t fromMinute = 0,
                           std::uint32_t checkFrequency = 1) {
  Release release;
  release.source = "test";
  release.activeX = activeX;
  release.plugin = plugin;
  release.checkFrequency = checkFrequency;
  release.fromMinute = fromMinute;
  return release;
}

// No machine ever switched off; one release announcing the two versions.
inline Scenario OneRelease(std::int64_t days) {
  Scenario scenario;
  scenario.days = days;
  scenario.fleet.switchedOffShare = 0;
  scenario.server.documentBytes = 300;
  scenario.server.packageBytes[0] = 1000;
  scenario.server.packageBytes[1] = 2000;
  scenario.releases.push_back(MakeRelease(kAnnouncedActiveX, kAnnouncedPlugin));
  return scenario;
}

// A machine whose task runs at minute 0 and which has never checked.
inline MachineSetup OldMachine(OsGeneration os = OsGeneration::VistaOrSeven) {
  MachineSetup machine;
  machine.os = os;
  machine.activeX = Installed(kOld);
  machine.plugin = Installed(kOld);
  return machine;
}

// The hours in which a count of the run was not zero.
template <typename Count>
std::vector<std::int64_t> HoursWith(const RunResult& run, Count count) {
  std::vector<std::int64_t> hours;
  for (std::size_t t = 0; t < run.minutes.size(); ++t) {
    if (count(run.minutes[t]) > 0) hours.push_back(static_cast<std::int64_t>(t) / kMinutesPerHour);
  }
  return hours;
}

}  // namespace velto::fleet::test
