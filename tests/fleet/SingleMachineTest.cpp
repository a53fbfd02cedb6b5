// Single machines followed hour by hour through the simulator: the cases
// where the fleet's figures come straight from the service's rules.
#include <gtest/gtest.h>

#include "fleet/Simulation.h"
#include "fleet/Summary.h"
#include "tests/fleet/FleetFixtures.h"

namespace velto::fleet::test {
namespace {

using Hours = std::vector<std::int64_t>;

Hours DocumentHours(const RunResult& run) {
  return HoursWith(run, [](const MinuteRow& r) { return r.documentRequests; });
}
Hours PackageHours(const RunResult& run, int edition) {
  return HoursWith(run, [edition](const MinuteRow& r) { return r.packageRequests[edition]; });
}
Hours LaunchHours(const RunResult& run) {
  return HoursWith(run, [](const MinuteRow& r) { return r.launches; });
}
Hours NotifyHours(const RunResult& run) {
  return HoursWith(run, [](const MinuteRow& r) { return r.switchedToNotify; });
}

// ActiveX first; the plug-in at the very next hourly run, because a launch
// records no check; then a recorded check, due again a day and an hour
// later (the check is recorded a few seconds after the run's due test read
// the clock, so a day later at the same minute it is not yet due).
TEST(SingleMachine, BothEditionsOldActiveXFirstThenPluginAtTheNextRun) {
  for (const bool resets : {true, false}) {
    SCOPED_TRACE(resets ? "installer resets the attempts" : "installer keeps the attempts");
    Scenario scenario = OneRelease(3);
    scenario.releases[0].installer.resetsAttempts = resets;
    const RunResult run = SimulateMachines(scenario, {OldMachine()});
    EXPECT_EQ(PackageHours(run, 0), Hours({0}));
    EXPECT_EQ(PackageHours(run, 1), Hours({1}));
    EXPECT_EQ(LaunchHours(run), Hours({0, 1}));
    EXPECT_EQ(DocumentHours(run), Hours({0, 1, 2, 27, 52}));
    EXPECT_EQ(run.minutes.back().current[0], 1);
    EXPECT_EQ(run.minutes.back().current[1], 1);
    EXPECT_TRUE(NotifyHours(run).empty());
    // Served bytes: three documents in the first hours, one package each.
    EXPECT_EQ(run.minutes[0].packageBytes, 1000);
    EXPECT_EQ(run.minutes[60].packageBytes, 2000);
  }
}

TEST(SingleMachine, WindowsEightNeverLaunchesActiveX) {
  const RunResult run =
      SimulateMachines(OneRelease(2), {OldMachine(OsGeneration::EightOrLater)});
  EXPECT_TRUE(PackageHours(run, 0).empty());
  EXPECT_EQ(PackageHours(run, 1), Hours({0}));
  EXPECT_EQ(run.managed[0], 0);
  EXPECT_EQ(run.managed[1], 1);
}

// The package host serves an ActiveX package the signature check refuses:
// each due check downloads it, counts one attempt and records the check;
// after seven, the eighth due check gives up.
TEST(SingleMachine, RefusedPackageCountsOneAttemptPerCheckAndGivesUpAtTheEighthCheck) {
  Scenario scenario = OneRelease(9);
  scenario.releases[0].installer.refused[0] = true;
  MachineSetup machine = OldMachine();
  machine.plugin = NotInstalled();
  const RunResult run = SimulateMachines(scenario, {machine});
  const Hours checks = {0, 25, 50, 75, 100, 125, 150};
  EXPECT_EQ(PackageHours(run, 0), checks);
  EXPECT_TRUE(LaunchHours(run).empty());
  EXPECT_EQ(NotifyHours(run), Hours({175}));
  EXPECT_EQ(DocumentHours(run), Hours({0, 25, 50, 75, 100, 125, 150, 175}));
  EXPECT_EQ(run.minutes.back().current[0], 0);
  // Lost for the one edition the service kept current there.
  const Summary summary = Summarize(run);
  EXPECT_EQ(summary.switchedToNotify, 1);
  EXPECT_EQ(summary.editions[0].switchedToNotify, 1);
  EXPECT_EQ(summary.editions[1].switchedToNotify, 0);
}

// An installer that leaves the version older: nothing is recorded after a
// launch, so the next hourly run launches it again. Whether that ends
// depends on who resets the count: an installer that fails, or writes
// another version without running -install, is launched seven times and the
// machine gives up; one that writes another version but keeps the contract
// (-install resets the count) is launched every hour for good.
TEST(SingleMachine, InstallerLeavingTheVersionOlderLaunchesHourly) {
  struct Case {
    const char* what;
    double otherVersionShare;
    bool resetsAttempts;
    Hours launches;
    Hours notify;
  };
  Hours everyHour;
  for (std::int64_t h = 0; h < 48; ++h) everyHour.push_back(h);
  const Case cases[] = {
      {"fails", 0, true, {0, 1, 2, 3, 4, 5, 6}, {7}},
      {"writes another version, resets nothing", 1, false, {0, 1, 2, 3, 4, 5, 6}, {7}},
      {"writes another version, keeps the contract", 1, true, everyHour, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = OneRelease(2);
    scenario.releases[0].installer.currentShare[0] = 0;
    scenario.releases[0].installer.otherVersionShare[0] = c.otherVersionShare;
    scenario.releases[0].installer.resetsAttempts = c.resetsAttempts;
    MachineSetup machine = OldMachine();
    machine.plugin = NotInstalled();
    const RunResult run = SimulateMachines(scenario, {machine});
    EXPECT_EQ(LaunchHours(run), c.launches);
    EXPECT_EQ(PackageHours(run, 0), c.launches);
    EXPECT_EQ(NotifyHours(run), c.notify);
    EXPECT_EQ(run.minutes.back().current[0], 0);
  }
}

TEST(SingleMachine, AttemptsAlreadyAtSixAllowOneMoreLaunch) {
  MachineSetup machine = OldMachine();
  machine.attempts = 6;
  Scenario scenario = OneRelease(1);
  scenario.releases[0].installer.resetsAttempts = false;
  const RunResult run = SimulateMachines(scenario, {machine});
  // ActiveX is launched (6 -> 7); the next run finds 7 and gives up before
  // the plug-in's turn.
  EXPECT_EQ(LaunchHours(run), Hours({0}));
  EXPECT_EQ(NotifyHours(run), Hours({1}));
  EXPECT_TRUE(PackageHours(run, 1).empty());
}

// A release every two days; the installers complete but, without running
// the service's -install, never clear the count. The run after the seventh
// launch fetches the document, finds seven and gives up: the seventh
// release is the last one the machine installs on its own.
TEST(SingleMachine, InstallerWithoutResetGivesUpAfterTheSeventhUpdate) {
  for (const bool resets : {false, true}) {
    SCOPED_TRACE(resets ? "installer resets the attempts" : "installer keeps the attempts");
    Scenario scenario = OneRelease(20);
    scenario.releases.clear();
    for (std::uint32_t i = 0; i < 9; ++i) {
      scenario.releases.push_back(MakeRelease({11, 3, 0, i + 1}, kAnnouncedPlugin,
                                              static_cast<std::int64_t>(i) * 2 * kMinutesPerDay));
      scenario.releases.back().installer.resetsAttempts = resets;
    }
    MachineSetup machine = OldMachine();
    machine.plugin = NotInstalled();
    const RunResult run = SimulateMachines(scenario, {machine});
    const Hours launches = LaunchHours(run);
    ASSERT_EQ(launches.size(), resets ? 9u : 7u);
    for (std::size_t i = 0; i < launches.size(); ++i) {
      // One update per release, within the day after it is published.
      EXPECT_GE(launches[i], static_cast<std::int64_t>(i) * 48);
      EXPECT_LT(launches[i], static_cast<std::int64_t>(i) * 48 + 26);
    }
    if (resets) {
      EXPECT_TRUE(NotifyHours(run).empty());
      EXPECT_EQ(run.minutes.back().current[0], 1);
    } else {
      EXPECT_EQ(NotifyHours(run), Hours({launches.back() + 1}));
      EXPECT_EQ(PackageHours(run, 0).back(), launches.back());
      EXPECT_EQ(run.minutes.back().current[0], 0);  // releases 8 and 9 never arrive
    }
  }
}

// While the document host is down nothing is recorded, so the machine asks
// every hour and updates at the first run after the outage.
TEST(SingleMachine, DocumentHostDownMeansHourlyRetries) {
  Scenario scenario = OneRelease(2);
  scenario.server.outages.push_back({Host::Document, 0, 3 * kMinutesPerHour});
  const RunResult run = SimulateMachines(scenario, {OldMachine()});
  EXPECT_EQ(DocumentHours(run), Hours({0, 1, 2, 3, 4, 5, 30}));
  EXPECT_EQ(LaunchHours(run), Hours({3, 4}));
  EXPECT_EQ(run.minutes[0].documentBytes, 0);  // requested, not answered
}

}  // namespace
}  // namespace velto::fleet::test
