/*
 * Checks how the text of a fleet file, a version document and a --release argument become the
 * scenario the simulator runs. A sample fleet file goes through ReadFleetFile, and the tests
 * compare either the resulting fields or, after a small edit of the text, the message of the
 * refusal. A sample document goes through ReadRelease in the same way. WithReleases then joins the
 * fleet file, the releases and their days of publication, and the last test follows that step. The
 * texts are held in memory, and the file names passed along serve to label messages.
 */
#include "fleet/ScenarioFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace velto::fleet {
namespace {

// The tests edit this text by literal search, so its blanks and the order of its entries matter to
// them. The two "releases" entries differ on purpose: the first is empty and takes everything from
// "installer", the second overrides part of it.
constexpr char kFleet[] = R"({
  "machines": 1000,
  "windows": {"vista_to_7": 0.5, "eight_or_later": 0.5},
  "activex": {" 11.2.202.228": 0.5, "not_installed": 0.3, "debugger": 0.2},
  "plugin": {"11.2": 1},
  "schedule": {"check_frequency": 0, "never_checked": 0.1, "attempts": {"0": 0.75, "6": 0.25}},
  "switched_off_share": 0.4,
  "server": {"document_bytes": 300, "package_bytes": {"plugin": 5000},
             "outages": [{"host": "packages", "from_day": 1.5, "hours": 2}]},
  "installer": {"refused": ["plugin"], "resets_attempts": false},
  "releases": [{}, {"refused": [], "current_share": {"activex": 0.5},
                "other_version_share": {"activex": 0.25}}]
})";

FleetFile Read(const std::string& text) {
  return ReadFleetFile(text, "fleet.json");
}

// The message of the exception `read` throws, or "" when it throws none.
template <typename Read>
std::string Failure(Read read) {
  // Only std::invalid_argument counts as a refusal. Any other exception passes through and fails
  // the calling test, so a wrong exception type is not mistaken for a message.
  try {
    read();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(FleetFile, ReadsTheFleetServerAndInstallers) {
  const FleetFile file = Read(kFleet);
  const FleetMix& fleet = file.scenario.fleet;
  EXPECT_EQ(fleet.machines, 1000);
  ASSERT_EQ(fleet.windows.size(), 2u);
  EXPECT_EQ(fleet.windows[1].value, OsGeneration::EightOrLater);
  ASSERT_EQ(fleet.activeX.size(), 3u);
  // Versions read as the service reads "Version": leading blank skipped,
  // missing pieces 0.
  bool sawVersion = false, sawDebugger = false;
  // The entries are told apart by their reason instead of their index, so this check does not
  // depend on the order of the mix.
  for (const auto& entry : fleet.activeX) {
    if (entry.value.reason == InstalledVersionReason::Installed) {
      sawVersion = entry.value.version == PlayerVersion{11, 2, 202, 228};
    }
    // Comparing doubles exactly works here because both sides come from the same decimal, 0.2,
    // with no arithmetic in between.
    if (entry.value.reason == InstalledVersionReason::DebuggerBuild) sawDebugger = entry.share == 0.2;
  }
  EXPECT_TRUE(sawVersion);
  EXPECT_TRUE(sawDebugger);
  EXPECT_EQ(fleet.plugin[0].value.version, (PlayerVersion{11, 2, 0, 0}));
  EXPECT_EQ(fleet.checkFrequency, 1u);  // a stored 0 reads as 1
  EXPECT_EQ(fleet.neverChecked, 0.1);
  ASSERT_EQ(fleet.attempts.size(), 2u);
  // In the arrays kept per edition, index 0 is activex and index 1 is plugin.
  EXPECT_EQ(file.scenario.server.packageBytes[1], 5000u);
  ASSERT_EQ(file.scenario.server.outages.size(), 1u);
  // Day 1.5 is 1.5 * 1,440 = 2,160 minutes, the same as 36 hours.
  EXPECT_EQ(file.scenario.server.outages[0].fromMinute, 36 * 60);
  EXPECT_EQ(file.scenario.server.outages[0].minutes, 120);

  // Release entries change only what they name.
  ASSERT_EQ(file.releaseInstallers.size(), 2u);
  EXPECT_TRUE(file.releaseInstallers[0].refused[1]);
  EXPECT_FALSE(file.releaseInstallers[0].resetsAttempts);
  // An empty list replaces the inherited one; the two are not merged, so plugin is no longer
  // refused.
  EXPECT_FALSE(file.releaseInstallers[1].refused[1]);
  EXPECT_EQ(file.releaseInstallers[1].currentShare[0], 0.5);
  // The entry names a share for activex alone, so plugin keeps the default of 1.
  EXPECT_EQ(file.releaseInstallers[1].currentShare[1], 1);
  EXPECT_EQ(file.releaseInstallers[1].otherVersionShare[0], 0.25);
  EXPECT_EQ(file.releaseInstallers[0].otherVersionShare[0], 0);
  EXPECT_FALSE(file.releaseInstallers[1].resetsAttempts);
}

TEST(FleetFile, ClampsTheStoredFrequencyAsTheServiceReadsIt) {
  std::string text = kFleet;
  // 20 is the length of the text from the name's opening quote to the 0. Below, 22 also takes the
  // comma and blank, so the entry disappears and the JSON stays valid.
  text.replace(text.find("\"check_frequency\": 0"), 20, "\"check_frequency\": 9");
  EXPECT_EQ(Read(text).scenario.fleet.checkFrequency, 3u);

  // Not given: the machines have been following the first release's.
  text.replace(text.find("\"check_frequency\": 9, "), 22, "");
  const FleetFile file = Read(text);
  Release release;
  release.checkFrequency = 2;
  EXPECT_EQ(WithReleases(file, {release, release}, {0, 1}).fleet.checkFrequency, 2u);
  // A frequency taken over from a release is clamped like a stored one: 0 becomes 1.
  release.checkFrequency = 0;
  EXPECT_EQ(WithReleases(file, {release, release}, {0, 1}).fleet.checkFrequency, 1u);
}

TEST(FleetFile, NamesWhatIsWrong) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* message;
  };
  // Each row spoils one thing in the sample and gives a part of the message it must cause. In
  // "installer shares", activex keeps its default current share of 1, so adding 0.1 makes 1.1. In
  // "overflow in a list", 2e308 lies just above the largest double, about 1.8e308.
  const Case cases[] = {
      {"shares", "\"plugin\": {\"11.2\": 1}", "\"plugin\": {\"11.2\": 0.9}", "plugin: the shares add up to 0.9"},
      {"typo", "\"switched_off_share\"", "\"switched_of_share\"", "unknown entry \"switched_of_share\""},
      {"version", "\"11.2\": 1", "\"eleven\": 1", "\"eleven\" is no version"},
      {"edition", "[\"plugin\"]", "[\"flash\"]", "\"flash\" is no edition"},
      {"machines", "\"machines\": 1000", "\"machines\": 0", "machines: must lie within"},
      {"attempts", "\"6\": 0.25", "\"six\": 0.25", "\"six\" is not an attempt count"},
      {"host", "\"packages\", \"from", "\"cdn\", \"from", "server.outages[0].host: must be"},
      {"json", "\"machines\": 1000,", "\"machines\": 1000", "not JSON"},
      {"installer shares", "\"resets_attempts\": false", "\"resets_attempts\": false, \"other_version_share\": {\"activex\": 0.1}",
       "installer: current_share and other_version_share of activex add up to more than 1"},
      {"fraction", "\"machines\": 1000", "\"machines\": 1000.5", "machines: must be a whole number"},
      {"overflow", "\"document_bytes\": 300", "\"document_bytes\": -1e400",
       "server.document_bytes: the number -1e400 is too large"},
      {"overflow in a list", "\"hours\": 2", "\"hours\": 2e308", "server.outages[0].hours: the number 2e308"},
      {"type", "\"resets_attempts\": false", "\"resets_attempts\": 0", "installer.resets_attempts: must be true"},
  };
  for (const Case& c : cases) {
    std::string text = kFleet;
    const std::size_t at = text.find(c.from);
    // Without this check, a row whose text no longer occurs in the sample would make replace throw
    // std::out_of_range instead of naming the row.
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, std::string(c.from).size(), c.to);
    const std::string message = Failure([&] { Read(text); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(message.rfind("fleet.json: ", 0), 0u) << c.what << ": " << message;
  }
}

// Plugin stands before ActiveX here, so the test below also shows that versions are assigned by
// element name and not by position.
constexpr char kDocument[] =
    "<version><Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>"
    "<SAUConfig checkFrequency=\"7\"/>"
    "<ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/></version>";

TEST(ReleaseDocument, IsReadAsTheServiceReadsIt) {
  const Release release = ReadRelease(kDocument, "version.xml");
  EXPECT_EQ(release.activeX, (PlayerVersion{11, 2, 202, 235}));
  EXPECT_EQ(release.plugin, (PlayerVersion{11, 3, 300, 1}));
  EXPECT_EQ(release.checkFrequency, 7u);  // as announced; clamped when recorded
  EXPECT_NE(Failure([] { (void)ReadRelease("<html><body>Not found</html>", "x.xml"); }).find("event 1431"),
            std::string::npos);
  std::string noFrequency = kDocument;
  // Renames the attribute (14 characters) and leaves its element in place, so a missing frequency
  // is reported under its own event, apart from a document that is no version document at all.
  noFrequency.replace(noFrequency.find("checkFrequency"), 14, "frequency");
  EXPECT_NE(Failure([&] { (void)ReadRelease(noFrequency, "x.xml"); }).find("event 1436"),
            std::string::npos);
}

TEST(ReleaseArguments, TakeADayAfterTheLastAtWhenItIsANumber) {
  struct Case {
    const char* text;
    const char* path;
    double day;
  };
  const Case cases[] = {
      {"a.xml", "a.xml", 0},
      {"dir@x/a.xml@2.5", "dir@x/a.xml", 2.5},
      {"builds@2026/a.xml", "builds@2026/a.xml", 0},  // the @ is part of the name
      {"a@b.xml@.5", "a@b.xml", 0.5},
  };
  for (const Case& c : cases) {
    const ReleaseArgument argument = ParseReleaseArgument(c.text);
    EXPECT_EQ(argument.path, c.path) << c.text;
    EXPECT_EQ(argument.day, c.day) << c.text;
  }
  // Each of these is refused, not taken for a file name: a negative day, text after the number, no
  // number, a number beyond a double, and a day without a path. "2026/a.xml" above also starts
  // with digits but counts as part of the path.
  for (const char* bad : {"a.xml@-1", "a.xml@2days", "a.xml@", "a.xml@1e999", "@1"}) {
    EXPECT_NE(Failure([&] { ParseReleaseArgument(bad); }), "") << bad;
  }
}

TEST(ReleaseArguments, ComeInOrderFromDayZeroWithTheirInstallers) {
  const FleetFile file = Read(kFleet);
  const Release release = ReadRelease(kDocument, "v.xml");
  // The days run parallel to the releases: the third is published on day 2.5, which is 2.5 * 1,440
  // = 3,600 minutes.
  const Scenario scenario = WithReleases(file, {release, release, release}, {0, 1, 2.5});
  ASSERT_EQ(scenario.releases.size(), 3u);
  EXPECT_EQ(scenario.releases[2].fromMinute, 3600);
  EXPECT_TRUE(scenario.releases[0].installer.refused[1]);   // "releases"[0]
  EXPECT_FALSE(scenario.releases[1].installer.refused[1]);  // "releases"[1]
  EXPECT_TRUE(scenario.releases[2].installer.refused[1]);   // the default "installer"
  EXPECT_NE(Failure([&] { WithReleases(file, {release, release}, {1, 2}); }).find("day 0"),
            std::string::npos);
  // Two releases on the same day are refused too, so the days must strictly increase.
  EXPECT_NE(Failure([&] { WithReleases(file, {release, release}, {0, 0}); }).find("order"),
            std::string::npos);
  // Fewer releases than the file describes are an error, while the three given above, one more
  // than it describes, are accepted.
  EXPECT_NE(Failure([&] { WithReleases(file, {release}, {0}); }).find("describes 2 releases"),
            std::string::npos);
}

}  // namespace
}  // namespace velto::fleet
