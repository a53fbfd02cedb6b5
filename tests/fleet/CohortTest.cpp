// The cohort run against a per-machine run of the same fleet: the curves
// must agree within the per-machine run's sampling error.
#include <gtest/gtest.h>

#include <cmath>

#include "fleet/Simulation.h"
#include "fleet/Summary.h"
#include "tests/fleet/FleetFixtures.h"

namespace velto::fleet::test {
namespace {

// A fleet with some of everything: three Windows generations, two old
// versions, debugger builds, machines near the attempt limit, machines
// switched off, installers that sometimes fail, and a document host outage.
Scenario MixedFleet(double machines) {
  Scenario scenario = OneRelease(6);
  FleetMix& fleet = scenario.fleet;
  fleet.machines = machines;
  fleet.windows = {{OsGeneration::BeforeVista, 0.05},
                   {OsGeneration::VistaOrSeven, 0.45},
                   {OsGeneration::EightOrLater, 0.5}};
  fleet.activeX = {{Installed(kOld), 0.4},
                   {Installed({11, 1, 0, 0}), 0.1},
                   {NotInstalled(), 0.45},
                   {{PlayerVersion{}, InstalledVersionReason::DebuggerBuild}, 0.05}};
  fleet.plugin = {{Installed(kOld), 0.5},
                  {NotInstalled(), 0.45},
                  {{PlayerVersion{}, InstalledVersionReason::DebuggerBuild}, 0.05}};
  fleet.checkFrequency = 2;
  fleet.neverChecked = 0.02;
  fleet.attempts = {{0, 0.9}, {5, 0.05}, {6, 0.05}};
  fleet.switchedOffShare = 0.3;
  scenario.releases[0].installer.currentShare[0] = 0.9;
  scenario.releases[0].installer.currentShare[1] = 0.9;
  scenario.releases[0].installer.otherVersionShare[1] = 0.05;
  scenario.server.outages.push_back({Host::Document, 2 * kMinutesPerDay, 6 * kMinutesPerHour});
  scenario.seed = 7;
  return scenario;
}

// Sums of a count over consecutive windows of `minutes`.
template <typename Count>
std::vector<double> Windows(const RunResult& run, std::int64_t minutes, Count count) {
  std::vector<double> sums(run.minutes.size() / static_cast<std::size_t>(minutes), 0);
  for (std::size_t t = 0; t < sums.size() * static_cast<std::size_t>(minutes); ++t) {
    sums[t / static_cast<std::size_t>(minutes)] += count(run.minutes[t]);
  }
  return sums;
}

// Counts agree when the per-machine figure lies within a few standard
// deviations of a Poisson count around the cohort's, plus 2 % for the
// sampled fleet's own make-up.
void ExpectCountsAgree(const std::vector<double>& machines, const std::vector<double>& cohorts,
                       const char* what) {
  ASSERT_EQ(machines.size(), cohorts.size());
  for (std::size_t i = 0; i < cohorts.size(); ++i) {
    EXPECT_NEAR(machines[i], cohorts[i], 5 * std::sqrt(cohorts[i]) + 0.02 * cohorts[i] + 2)
        << what << " in window " << i;
  }
}

TEST(CohortRun, AgreesWithAPerMachineRunOfAHundredThousandMachines) {
  const double n = 100'000;
  const RunResult cohorts = SimulateCohorts(MixedFleet(n));
  const RunResult machines = SimulateMachines(MixedFleet(n));
  ASSERT_EQ(cohorts.minutes.size(), machines.minutes.size());
  EXPECT_EQ(cohorts.machines, n);
  EXPECT_EQ(machines.machines, n);

  // The share current, hour by hour, within the sampling error of a share.
  for (int e = 0; e < 2; ++e) {
    ASSERT_GT(cohorts.managed[e], 0);
    EXPECT_NEAR(machines.managed[e], cohorts.managed[e], 5 * std::sqrt(cohorts.managed[e]));
    for (std::size_t t = kMinutesPerHour - 1; t < cohorts.minutes.size(); t += kMinutesPerHour) {
      const double p = cohorts.minutes[t].current[e] / cohorts.managed[e];
      const double q = machines.minutes[t].current[e] / machines.managed[e];
      EXPECT_NEAR(q, p, 5 * std::sqrt(p * (1 - p) / cohorts.managed[e]) + 0.003)
          << "edition " << e << " at hour " << t / kMinutesPerHour;
    }
  }

  // Requests, launches and give-ups per three hours.
  const auto document = [](const MinuteRow& r) { return r.documentRequests; };
  const auto activeX = [](const MinuteRow& r) { return r.packageRequests[0]; };
  const auto plugin = [](const MinuteRow& r) { return r.packageRequests[1]; };
  const auto launches = [](const MinuteRow& r) { return r.launches; };
  const auto notify = [](const MinuteRow& r) { return r.switchedToNotify; };
  const std::int64_t window = 3 * kMinutesPerHour;
  ExpectCountsAgree(Windows(machines, window, document), Windows(cohorts, window, document),
                    "document requests");
  ExpectCountsAgree(Windows(machines, window, activeX), Windows(cohorts, window, activeX),
                    "ActiveX package requests");
  ExpectCountsAgree(Windows(machines, window, plugin), Windows(cohorts, window, plugin),
                    "plug-in package requests");
  ExpectCountsAgree(Windows(machines, window, launches), Windows(cohorts, window, launches),
                    "launches");
  ExpectCountsAgree(Windows(machines, kMinutesPerDay, notify),
                    Windows(cohorts, kMinutesPerDay, notify), "switches to notify mode");

  // The figures of the summary.
  const Summary a = Summarize(cohorts);
  const Summary b = Summarize(machines);
  for (int e = 0; e < 2; ++e) {
    ASSERT_TRUE(a.editions[e].hoursTo[1].has_value());
    ASSERT_TRUE(b.editions[e].hoursTo[1].has_value());
    EXPECT_NEAR(*b.editions[e].hoursTo[1], *a.editions[e].hoursTo[1], 1.0);
  }
  EXPECT_GT(a.switchedToNotify, 0);
}

// Expected values do not depend on the fleet's size: a hundred million
// machines give a thousand times the counts of a hundred thousand, and the
// number of cohorts stays the same.
TEST(CohortRun, ScalesLinearlyWithTheFleet) {
  Scenario small = MixedFleet(100'000);
  Scenario large = MixedFleet(100'000'000);
  small.days = large.days = 1;
  const RunResult a = SimulateCohorts(small);
  const RunResult b = SimulateCohorts(large);
  EXPECT_EQ(a.peakCohorts, b.peakCohorts);
  for (std::size_t t = 0; t < a.minutes.size(); t += 97) {
    EXPECT_NEAR(b.minutes[t].documentRequests, 1000 * a.minutes[t].documentRequests,
                1e-6 * b.minutes[t].documentRequests + 1e-3);
    EXPECT_NEAR(b.minutes[t].current[1], 1000 * a.minutes[t].current[1],
                1e-6 * b.minutes[t].current[1] + 1e-3);
  }
}

}  // namespace
}  // namespace velto::fleet::test
