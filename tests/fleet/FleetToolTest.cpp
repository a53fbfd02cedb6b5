// velto-fleet's command line as a release manager meets it: every refused
// input ends with exit 2 and one line that names what is wrong; the usage
// text follows only when the command line itself is wrong.
#include "fleet/FleetTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velto::fleet {
namespace {

namespace fs = std::filesystem;

// Every share map here has a single entry of 1, so a test can spoil one value and leave the rest
// valid. FleetWith searches this text literally, blanks and quotes included, so a change of layout
// has to be carried over to the strings the tests search for.
constexpr char kFleet[] = R"({
  "machines": 1000,
  "windows": {"vista_to_7": 1},
  "activex": {"11.2.202.228": 1},
  "plugin": {"not_installed": 1},
  "cycle_seconds": 5,
  "server": {"document_bytes": 300, "package_bytes": {"activex": 1000}}
})";

// The frequency of 7 lies above the 3 that machines follow, which lets the last test tell the
// announced figure from the one in effect.
constexpr char kDocument[] =
    "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>"
    "<Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>"
    "<SAUConfig checkFrequency=\"7\"/></version>";

// What one run left behind: its exit code and the complete text of both streams.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Gives each test its own scratch folder holding a valid fleet file and version document.
// GoogleTest builds a new fixture for every test, so files written by one test are not seen by
// another.
class FleetTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fleet-tool-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // dir_ can be set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Write("fleet.json", kFleet);
    Write("v.xml", kDocument);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const std::string& text) const {
    // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is complete before the tool reads it.
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  // The fleet file with `from` replaced by `to`.
  std::string FleetWith(const std::string& from, const std::string& to) const {
    std::string text = kFleet;
    const std::size_t at = text.find(from);
    // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
    // returns a string. When the text is not found the test is marked failed and the unedited file
    // is returned.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  // Runs the tool with "{dir}" in each argument replaced by the scratch folder.
  Outcome Run(std::vector<std::string> args) const {
    // The arguments are taken by value, so the caller's list keeps its "{dir}" and can still serve
    // as a label. Only the first "{dir}" of an argument is replaced; 5 is its length.
    for (std::string& arg : args) {
      const std::size_t at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, dir_.string());
    }
    std::ostringstream out, err;
    const int code = RunFleetTool(args, out, err);
    return {code, out.str(), err.str()};
  }

  fs::path dir_;
};

TEST_F(FleetTool, RefusedInputsEndWithExitTwoAndOneLineNamingTheProblem) {
  // Builds 4,097 distinct versions, the first with share 1 and the others with 0. The shares still
  // add up to 1, so the file is refused for its kinds of machine alone: 1 windows entry times
  // 4,097 versions times 1 plug-in entry. Entries with share 0 count too.
  std::string manyVersions = "{";
  for (int i = 0; i < 4097; ++i) {
    manyVersions += (i ? ", " : "") + std::string("\"11.0.0.") + std::to_string(i) + "\": " +
                    (i ? "0" : "1");
  }
  manyVersions += "}";
  // Brackets nested 100,000 deep and never closed: the reader must refuse them with a message
  // rather than exhaust the stack.
  std::string deep(100000, '[');
  // A double ends near 1.8e308, so 1e999 and 1e400 cannot be held. The messages must quote the
  // number as the file spells it.
  Write("big.json", FleetWith("\"cycle_seconds\": 5", "\"cycle_seconds\": 1e999"));
  Write("huge-share.json", FleetWith("\"vista_to_7\": 1", "\"vista_to_7\": 1e400"));
  Write("fraction.json", FleetWith("\"machines\": 1000", "\"machines\": 1000.5"));
  Write("versions.json", FleetWith("{\"11.2.202.228\": 1}", manyVersions));
  // The text is 18 bytes long and stops after the comma, which is why the message expected below
  // points at byte 19, one past the end.
  Write("bad.json", "{\"machines\": 1000,");
  Write("deep.json", deep);
  Write("empty.json", "");
  // The replacement ends with the text it replaces, so the outage list is inserted in front of
  // "package_bytes" and stays inside "server".
  Write("outage.json", FleetWith("\"package_bytes\"",
                                 "\"outages\": [{\"host\": \"cdn\", \"from_day\": 1, \"hours\": 2}], "
                                 "\"package_bytes\""));
  Write("seed.json", FleetWith("\"machines\": 1000", "\"seed\": -1, \"machines\": 1000"));
  Write("two-releases.json", FleetWith("\"machines\": 1000", "\"releases\": [{}, {}], \"machines\": 1000"));
  Write("notfound.xml", "<html><body>Not found</html>");
  // 2 << 20 is 2,097,152 blanks, twice the limit of 1,048,576 bytes.
  Write("large.xml", std::string(2 << 20, ' '));
  fs::create_directory(Path("folder.json"));

  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "velto-fleet: "
  };
  // An empty line stands for a message whose wording is left open; the loop then checks just its
  // prefix and that it is a single line.
  const Case cases[] = {
      {{"{dir}/big.json", "--release", "{dir}/v.xml"},
       "{dir}/big.json: cycle_seconds: the number 1e999 is too large"},
      {{"{dir}/huge-share.json", "--release", "{dir}/v.xml", "--json"},
       "{dir}/huge-share.json: windows.vista_to_7: the number 1e400 is too large"},
      {{"{dir}/fraction.json", "--release", "{dir}/v.xml"},
       "{dir}/fraction.json: machines: must be a whole number (1 to 1,000,000,000)"},
      {{"{dir}/versions.json", "--release", "{dir}/v.xml"},
       "{dir}/versions.json: the fleet: windows, activex, plugin and schedule.attempts make 4,097 "
       "kinds of machine; at most 1,000"},
      {{"{dir}/bad.json", "--release", "{dir}/v.xml"},
       "{dir}/bad.json: not JSON (byte 19): parse error at line 1, column 19: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {{"{dir}/deep.json", "--release", "{dir}/v.xml"}, ""},  // any one line will do
      {{"{dir}/empty.json", "--release", "{dir}/v.xml"}, ""},
      {{"{dir}/outage.json", "--release", "{dir}/v.xml"},
       "{dir}/outage.json: server.outages[0].host: must be \"document\" or \"packages\""},
      {{"{dir}/seed.json", "--release", "{dir}/v.xml"},
       "{dir}/seed.json: seed: must lie within 0 and 1,000,000,000,000,000"},
      {{"{dir}/two-releases.json", "--release", "{dir}/v.xml"},
       "the fleet file describes 2 releases, but 1 are given with --release"},
      {{"{dir}/folder.json", "--release", "{dir}/v.xml"}, "{dir}/folder.json: is a folder, not a file"},
      {{"{dir}/missing.json", "--release", "{dir}/v.xml"},
       "{dir}/missing.json: cannot be read (No such file or directory)"},
      {{"{dir}/fleet.json", "--release", "{dir}/notfound.xml"},
       "{dir}/notfound.xml: the service refuses this version document (event 1431)"},
      {{"{dir}/fleet.json", "--release", "{dir}/large.xml"},
       "{dir}/large.xml: larger than 1,048,576 bytes, too large to be one"},
      {{"{dir}/fleet.json", "--release", "{dir}/v.xml@1"}, "the first release is published on day 0"},
      {{"{dir}/fleet.json", "--release", "{dir}/v.xml", "--release", "{dir}/v.xml@20"},
       "{dir}/v.xml: published after the last simulated day"},
      {{"{dir}/fleet.json", "--release", "{dir}/v.xml", "--per-machine", "--machines", "20000000"},
       "a per-machine run takes at most 10 million machines"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.args);
    const std::string label = c.args[0] + " " + c.args.back();
    EXPECT_EQ(outcome.code, 2) << label;
    // Holds for the case with --json as well: a refused run prints nothing to standard output.
    EXPECT_EQ(outcome.out, "") << label;
    std::string expected = c.line;
    const std::size_t at = expected.find("{dir}");
    if (at != std::string::npos) expected.replace(at, 5, dir_.string());
    if (expected.empty()) {
      EXPECT_EQ(outcome.err.rfind("velto-fleet: ", 0), 0u) << label << ": " << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << label << ": " << outcome.err;
    } else {
      // The whole text is compared, final newline included, so a usage text after the message
      // would fail here.
      EXPECT_EQ(outcome.err, "velto-fleet: " + expected + "\n") << label;
    }
  }
}

TEST_F(FleetTool, AWrongCommandLineIsFollowedByTheUsage) {
  const std::vector<std::string> cases[] = {
      {"{dir}/fleet.json", "--release", "{dir}/v.xml", "--machines", "1000.5"},
      {"{dir}/fleet.json", "--release", "{dir}/v.xml@-1"},
      {"{dir}/fleet.json", "--release", "{dir}/v.xml", "--days", "366"},
      {"{dir}/fleet.json", "--release"},
      {"{dir}/fleet.json", "--chart"},
      {"{dir}/fleet.json"},
      {"{dir}/fleet.json", "--release", "{dir}/v.xml", "--verbose"},
  };
  for (const auto& args : cases) {
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.code, 2) << args.back();
    // The first newline ends the error line, and "usage: " (7 characters) must start right behind
    // it. The ASSERT stops the test when there is no newline, since npos + 1 wraps to 0 and the
    // comparison would look at the wrong place.
    const std::size_t lineEnd = outcome.err.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << args.back();
    EXPECT_EQ(outcome.err.rfind("velto-fleet: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.compare(lineEnd + 1, 7, "usage: "), 0) << outcome.err;
  }
}

// Names the tool once refused or choked on.
TEST_F(FleetTool, TakesAnyReleaseFileName) {
  // What follows the @ is "2026/v.xml", which is no day, so the whole argument must be taken as
  // the path.
  fs::create_directory(Path("builds@2026"));
  Write("builds@2026/v.xml", kDocument);
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this name cannot be copied into JSON
  // unchanged.
  const std::string notUtf8 = "v\xff\xfe.xml";
  Write(notUtf8, kDocument);
  const Outcome outcome = Run({"{dir}/fleet.json", "--release", "{dir}/builds@2026/v.xml", "--release",
                               "{dir}/" + notUtf8 + "@1", "--days", "2", "--json"});
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  const nlohmann::json summary = nlohmann::json::parse(outcome.out);
  ASSERT_EQ(summary["releases"].size(), 2u);
  EXPECT_EQ(summary["releases"][0]["source"], dir_.string() + "/builds@2026/v.xml");
  // Each of the two bytes comes out as U+FFFD, which is EF BF BD in UTF-8. The file was still
  // opened under its real name; only the reported one differs.
  EXPECT_EQ(summary["releases"][1]["source"], dir_.string() + "/v\xEF\xBF\xBD\xEF\xBF\xBD.xml");
  // The frequency the machines follow, and what the document said.
  EXPECT_EQ(summary["releases"][0]["check_frequency"], 3);
  EXPECT_EQ(summary["releases"][0]["announced_check_frequency"], 7);
}

}  // namespace
}  // namespace velto::fleet
