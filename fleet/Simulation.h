#pragma once

// Runs a scenario minute by minute over its days, in one of two ways:
//
// - by cohorts: machines that would behave alike (same task minute, Windows,
//   installed versions, attempts, and the same hour at which their next check
//   falls due) are one cohort with a number of machines, and every share
//   (machines switched off, installers that complete) splits a cohort by its
//   expected value. Cohorts whose states become equal merge, so the work
//   depends on the variety of the fleet, not on its size.
// - machine by machine, with random draws, for checking the cohorts.
//
// Both carry out the same runs with the same function (RunCycle).

#include <cstdint>
#include <vector>

#include "fleet/MachineCycle.h"
#include "fleet/Scenario.h"

namespace velto::fleet {

// What happened in one minute of the run. Counts are machines (fractions in
// a cohort run); requests are counted whether or not the host answered.
struct MinuteRow {
  double documentRequests = 0;
  double packageRequests[2] = {0, 0};  // ActiveX, Plugin
  double documentBytes = 0;
  double packageBytes = 0;
  double current[2] = {0, 0};  // machines whose edition is current at the end of the minute
  double launches = 0;         // installers started
  double switchedToNotify = 0;
  // Of those, the machines on which the service kept the edition current.
  double switchedToNotifyManaged[2] = {0, 0};
};

struct RunResult {
  std::vector<MinuteRow> minutes;
  double machines = 0;
  double managed[2] = {0, 0};  // machines whose edition the service keeps current
  std::vector<std::int64_t> releaseMinutes;
  std::size_t peakCohorts = 0;  // cohort run only
};

// The share (0 to 1) of the machines the service manages for edition `e`
// whose edition is current at the end of minute `row`; 0 where it manages none.
inline double CurrentShare(const RunResult& run, const MinuteRow& row, int e) {
  return run.managed[e] > 0 ? row.current[e] / run.managed[e] : 0.0;
}

RunResult SimulateCohorts(const Scenario& scenario);

// Draws `scenario.fleet.machines` machines from the fleet's mix.
RunResult SimulateMachines(const Scenario& scenario);

// One machine set up exactly, for following single machines.
struct MachineSetup {
  int minuteOfHour = 0;
  OsGeneration os = OsGeneration::VistaOrSeven;
  InstalledReading activeX;
  InstalledReading plugin;
  std::uint32_t attempts = 0;
  std::uint64_t lastUpdateCheck = 0;
  std::uint32_t checkFrequency = kLowestCheckFrequency;
};
RunResult SimulateMachines(const Scenario& scenario, const std::vector<MachineSetup>& machines);

}  // namespace velto::fleet
