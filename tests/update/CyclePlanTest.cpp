/*
 * Feeds PlanCycle with inputs built in memory and compares the steps, outcome and edition verdicts
 * it returns. The first test runs a table of cases, each altering one fully known machine, and
 * compares the plan as text. Another hands the inputs over one at a time, as a caller does that
 * carries out steps between calls, and checks that the plan only grows. The rest look at the
 * verdicts for the two editions and at the version comparison by itself.
 */
#include "update/CyclePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/CheckPace.h"

namespace velto {
namespace {

// Far larger than kOneDayInFileTime, so the cases can subtract a day and one tick more without the
// unsigned value wrapping.
constexpr std::uint64_t kNow = 133'000'000'000'000'000ull;
constexpr PlayerVersion kAnnouncedActiveX{11, 2, 202, 235};
constexpr PlayerVersion kAnnouncedPlugin{11, 3, 300, 1};
// Older than both announced versions: below the ActiveX one in the last part (228 against 235),
// below the Plugin one already in the second (2 against 3).
constexpr PlayerVersion kOld{11, 2, 202, 228};

// Takes the version unchecked, so a case can also build a reading that contradicts itself, such as
// Installed({}).
InstalledReading Installed(PlayerVersion version) {
  return {version, InstalledVersionReason::Installed};
}
// The version is all zeros whatever the reason; the cases pass different reasons to show that each
// of them leads to no update.
InstalledReading Missing(InstalledVersionReason reason = InstalledVersionReason::NoKey) {
  return {PlayerVersion{}, reason};
}

// A machine on which every input is known: silent updating on, due, the
// document fetched, no attempts yet, both editions old, Windows 7, and a
// launch that succeeds.
CycleInputs Machine() {
  CycleInputs in;
  in.silentAutoUpdateEnabled = true;
  in.osGeneration = OsGeneration::VistaOrSeven;
  // Last check, interval in days, current time. A last check at 0 plus one day lies far before
  // kNow, so the machine is due.
  in.schedule = ScheduleReading{0, 1, kNow};
  // The final 2 is the check frequency, which comes back as "record-check 2" in the cases that
  // leave it alone.
  in.document = DocumentReading{true, kAnnouncedActiveX, kAnnouncedPlugin, 2};
  in.attempts = AttemptsReading{false, 0};
  in.activeX = Installed(kOld);
  in.plugin = Installed(kOld);
  // Giving the launch result in advance lets a single PlanCycle call run to the end; left unset,
  // the plan would stop at install-edition as Pending.
  in.launched = true;
  return in;
}

// A plan's steps in words: "log 1608", "record-check 2", ...
std::string Steps(const CyclePlan& plan) {
  std::string text;
  for (const CycleStep& step : plan.steps) {
    if (!text.empty()) text += ", ";
    text += CycleActionName(step.action);
    // Only the actions that carry a value get one appended; for the others the name says it all.
    switch (step.action) {
      case CycleAction::Log:
        text += " " + std::to_string(static_cast<int>(step.event));
        if (step.withLastError) text += "+error";
        break;
      case CycleAction::ReadInstalledVersion:
      case CycleAction::InstallEdition:
        text += step.edition == PlayerEdition::ActiveX ? " ActiveX" : " Plugin";
        break;
      case CycleAction::RecordCheck:
        text += " " + std::to_string(step.checkFrequency);
        break;
      default:
        break;
    }
  }
  return text;
}

// One row of the table: how the machine differs from Machine(), and what the plan must then be.
// The change is a plain function pointer, so the lambdas can't capture; they use only the
// constants of this namespace.
struct Case {
  const char* name;
  void (*change)(CycleInputs&);
  CycleOutcome outcome;
  const char* steps;
};

// Neighbouring rows often bracket a limit. A check at kNow minus one day with interval 1 has its
// deadline exactly at kNow and is not due; one tick earlier it is. Six attempts still launch,
// seven do not. Each expected text opens with log 1608 and closes with log 1612, also when the
// cycle ends early.
const Case kCases[] = {
    {"switched off", [](CycleInputs& in) { in.silentAutoUpdateEnabled = false; },
     CycleOutcome::SwitchedOff, "log 1608, log 1612"},
    {"auto-update disabled wins over silent on", [](CycleInputs& in) { in.autoUpdateDisabled = true; },
     CycleOutcome::SwitchedOff, "log 1608, log 1612"},
    {"deadline equals now: not due",
     [](CycleInputs& in) { in.schedule = ScheduleReading{kNow - kOneDayInFileTime, 1, kNow}; },
     CycleOutcome::NotDue, "log 1608, test-due, log 1612"},
    {"one interval past the deadline: due",
     [](CycleInputs& in) { in.schedule = ScheduleReading{kNow - kOneDayInFileTime - 1, 1, kNow}; },
     CycleOutcome::Launched,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "increment-attempts, install-edition ActiveX, log 1609, log 1612"},
    // The clock went back after the check was recorded: due, and the check
    // is recorded anew at the current time.
    {"a check recorded in the future: due and recorded anew",
     [](CycleInputs& in) {
       // Adding the 3 days to this check would put the deadline 33 days ahead, so the deadline
       // alone would say not due. The expected record-check 2 takes its frequency from the
       // document, not the 3 stored here.
       in.schedule = ScheduleReading{kNow + 30 * kOneDayInFileTime, 3, kNow};
       // With both editions current nothing is launched, so the plan gets as far as recording the
       // check.
       in.activeX = Installed(kAnnouncedActiveX);
       in.plugin = Installed(kAnnouncedPlugin);
     },
     CycleOutcome::NothingToUpdate,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, record-check 2, log 1612"},
    {"a check recorded one tick in the future: due",
     [](CycleInputs& in) { in.schedule = ScheduleReading{kNow + 1, 3, kNow}; },
     CycleOutcome::Launched,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "increment-attempts, install-edition ActiveX, log 1609, log 1612"},
    {"document not fetched records nothing",
     [](CycleInputs& in) { in.document = DocumentReading{}; }, CycleOutcome::NoDocument,
     "log 1608, test-due, fetch-document, log 1612"},
    {"seven attempts give up even with both current",
     [](CycleInputs& in) {
       // The limit is tested before any installed version is read: the expected steps hold no
       // read-installed-version, although both editions are current and there would be nothing to
       // update.
       in.attempts = AttemptsReading{true, 7};
       in.activeX = Installed(kAnnouncedActiveX);
       in.plugin = Installed(kAnnouncedPlugin);
     },
     CycleOutcome::GaveUp,
     "log 1608, test-due, fetch-document, read-attempts, log 1301, switch-to-notify, "
     "record-check 2, log 1612"},
    {"six attempts still launch", [](CycleInputs& in) { in.attempts = AttemptsReading{true, 6}; },
     CycleOutcome::Launched,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "increment-attempts, install-edition ActiveX, log 1609, log 1612"},
    {"Windows 8: ActiveX not read, Plugin launched",
     [](CycleInputs& in) { in.osGeneration = OsGeneration::EightOrLater; },
     CycleOutcome::Launched,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version Plugin, "
     "increment-attempts, install-edition Plugin, log 1610, log 1612"},
    {"ActiveX current, Plugin old",
     [](CycleInputs& in) { in.activeX = Installed(kAnnouncedActiveX); }, CycleOutcome::Launched,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, increment-attempts, install-edition Plugin, log 1610, "
     "log 1612"},
    {"ActiveX a debugger build, Plugin newer than announced: frequency 0 recorded as 1",
     [](CycleInputs& in) {
       in.activeX = Missing(InstalledVersionReason::DebuggerBuild);
       in.plugin = Installed({12, 0, 0, 0});
       // The document is an optional that Machine() has filled, so it can be dereferenced.
       // Together with the row below this shows the limits of the recorded frequency: 0 is raised
       // to 1, 5 is lowered to 3, and the usual 2 passes unchanged.
       in.document->checkFrequency = 0;
     },
     CycleOutcome::NothingToUpdate,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, record-check 1, log 1612"},
    {"neither installed: frequency 5 recorded as 3",
     [](CycleInputs& in) {
       in.activeX = Missing();
       in.plugin = Missing(InstalledVersionReason::NotAVersion);
       in.document->checkFrequency = 5;
     },
     CycleOutcome::NothingToUpdate,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, record-check 3, log 1612"},
    {"a reading that says installed but holds 0.0.0.0 counts as not installed",
     [](CycleInputs& in) {
       in.activeX = Installed({});
       in.plugin = Installed(kAnnouncedPlugin);
     },
     CycleOutcome::NothingToUpdate,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, record-check 2, log 1612"},
    {"a failed ActiveX launch logs the error and records",
     [](CycleInputs& in) { in.launched = false; }, CycleOutcome::LaunchFailed,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "increment-attempts, install-edition ActiveX, log 1234+error, record-check 2, log 1612"},
    {"a failed Plugin launch logs 1300",
     [](CycleInputs& in) {
       // ActiveX has to drop out first, or it would be the one launched and the Plugin's own
       // event, 1300 instead of 1234, would not be reached.
       in.activeX = Missing();
       // A launch known to have failed, which differs from an unset result: the plan goes on to
       // log the error and record the check.
       in.launched = false;
     },
     CycleOutcome::LaunchFailed,
     "log 1608, test-due, fetch-document, read-attempts, read-installed-version ActiveX, "
     "read-installed-version Plugin, increment-attempts, install-edition Plugin, "
     "log 1300+error, record-check 2, log 1612"},
};

TEST(CyclePlanTest, EachMachineGivesItsSteps) {
  for (const Case& c : kCases) {
    CycleInputs in = Machine();
    c.change(in);
    const CyclePlan plan = PlanCycle(in);
    // Comparing names makes a failure readable, and the std::string on one side makes the
    // comparison go by content.
    EXPECT_EQ(CycleOutcomeName(plan.outcome), std::string(CycleOutcomeName(c.outcome))) << c.name;
    EXPECT_EQ(Steps(plan), c.steps) << c.name;
  }
}

TEST(CyclePlanTest, EditionVerdictsAndTheLaunchedEdition) {
  CycleInputs in = Machine();
  in.osGeneration = OsGeneration::EightOrLater;
  // Windows 8 rules out ActiveX and this reading rules out the Plugin, so no edition is left to
  // launch.
  in.plugin = Missing(InstalledVersionReason::VersionNotText);
  CyclePlan plan = PlanCycle(in);
  EXPECT_EQ(plan.activeX, EditionVerdict::ExcludedByWindows);
  EXPECT_EQ(plan.plugin, EditionVerdict::NotInstalled);
  EXPECT_FALSE(plan.launches.has_value());

  in = Machine();
  plan = PlanCycle(in);
  EXPECT_EQ(plan.activeX, EditionVerdict::Older);
  // The Plugin is old too, but its turn does not come once ActiveX is found older.
  EXPECT_EQ(plan.plugin, EditionVerdict::NotAsked) << "one edition per cycle";
  // Stops the test here when empty, since the next line dereferences the optional.
  ASSERT_TRUE(plan.launches.has_value());
  EXPECT_EQ(*plan.launches, PlayerEdition::ActiveX);
}

// With inputs left out, the plan stops at the step that reads the first
// missing one, and each fuller plan starts with the steps of the one before:
// the service carries each plan's new steps out and reads what the last asks.
TEST(CyclePlanTest, APlanWithoutAnInputStopsAtTheStepThatReadsIt) {
  CycleInputs full = Machine();
  full.activeX = Installed(kAnnouncedActiveX);  // so that the Plugin is read too
  CycleInputs in;
  in.silentAutoUpdateEnabled = true;
  in.osGeneration = full.osGeneration;
  // The action each round must end with. ReadInstalledVersion stands twice, for ActiveX and then
  // for the Plugin; only the action is compared, not the edition.
  const std::vector<CycleAction> expectedLast = {
      CycleAction::TestDue, CycleAction::FetchDocument, CycleAction::ReadAttempts,
      CycleAction::ReadInstalledVersion, CycleAction::ReadInstalledVersion,
      CycleAction::InstallEdition};
  std::vector<CycleStep> before;
  for (CycleAction last : expectedLast) {
    const CyclePlan plan = PlanCycle(in);
    ASSERT_EQ(plan.outcome, CycleOutcome::Pending);
    ASSERT_FALSE(plan.steps.empty());
    EXPECT_EQ(plan.steps.back().action, last);
    // Keeps the index below within plan.steps.
    ASSERT_GE(plan.steps.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(plan.steps[i].action, before[i].action) << "step " << i;
    }
    before = plan.steps;
    // Supplies exactly one input per round, in the order in which expectedLast asks for them. Six
    // rounds fill six inputs, the launch result last, so the plan after the loop is complete.
    if (!in.schedule) in.schedule = full.schedule;
    else if (!in.document) in.document = full.document;
    else if (!in.attempts) in.attempts = full.attempts;
    else if (!in.activeX) in.activeX = full.activeX;
    else if (!in.plugin) in.plugin = full.plugin;
    else in.launched = full.launched;
  }
  const CyclePlan done = PlanCycle(in);
  EXPECT_EQ(done.outcome, CycleOutcome::Launched);
  // An empty optional is unequal to any value, so this also fails when nothing is launched.
  EXPECT_EQ(done.launches, PlayerEdition::Plugin);
}

TEST(CyclePlanTest, NeedsUpdateComparesUnsignedAndHonoursTheExclusions) {
  // The last parts are the two largest 32-bit unsigned values, one apart, so neighbours at the
  // very top of the range must still be told apart.
  const PlayerVersion top{11, 2, 202, 4294967295u};
  const PlayerVersion below{11, 2, 202, 4294967294u};
  EXPECT_TRUE(EditionNeedsUpdate(PlayerEdition::Plugin, top, Installed(below),
                                 OsGeneration::VistaOrSeven));
  // The second part decides, 1 against 2; the 999s behind it must not count.
  EXPECT_FALSE(EditionNeedsUpdate(PlayerEdition::Plugin, {11, 1, 999, 999},
                                  Installed({11, 2, 0, 0}), OsGeneration::VistaOrSeven));
  EXPECT_FALSE(EditionNeedsUpdate(PlayerEdition::Plugin, top, Installed(top),
                                  OsGeneration::VistaOrSeven));
  // The same versions as in the next check, which expects true: only the edition makes the
  // difference on Windows 8.
  EXPECT_FALSE(EditionNeedsUpdate(PlayerEdition::ActiveX, top, Installed(below),
                                  OsGeneration::EightOrLater));
  EXPECT_TRUE(EditionNeedsUpdate(PlayerEdition::Plugin, top, Installed(below),
                                 OsGeneration::EightOrLater));
  // The reading's zero version is below the announced one, yet an edition that counts as not
  // installed never needs an update.
  EXPECT_FALSE(EditionNeedsUpdate(PlayerEdition::Plugin, top,
                                  Missing(InstalledVersionReason::DebuggerBuild),
                                  OsGeneration::BeforeVista));
}

}  // namespace
}  // namespace velto
