// The preflight's runner, called as its executable calls it: where each
// kind of message goes, and the exit codes scripts depend on.
#include "release/ReleaseCheck.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace velto {
namespace {

struct CheckRun {
  int exitCode;
  std::string out;
  std::string err;
};

CheckRun Check(const std::vector<std::wstring>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = release::RunReleaseCheck(args, out, err);
  return {exitCode, out.str(), err.str()};
}

TEST(ReleaseCheckTest, WrongUsageIsExitCodeTwoWithTheReasonAndTheUsageOnErrorOnly) {
  test::ScratchDirectory site;
  const struct {
    std::vector<std::wstring> args;
    const char* reason;
  } cases[] = {
      {{}, "no SITE given"},
      {{L"--frobnicate"}, "unknown option --frobnicate"},
      {{site.path(), L"--days", L"-1"}, "--days needs a number of days from 0 to 3650"},
      {{site.path(), L"--days"}, "--days needs a number"},
      {{L"--url", L"http://127.0.0.1"}, "--url needs https://HOST (clients fetch"},
      {{L"--package-url", L"http://127.0.0.1", site.path()}, "--package-url goes with --url"},
      {{site.path(), site.path()}, "more than one SITE"},
      {{site / L"absent"}, "no such folder: "},
      {{site.path(), L"--root", site / L"absent.der"}, "cannot read the root certificate "},
  };
  for (const auto& c : cases) {
    const CheckRun run = Check(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.reason;
    EXPECT_EQ(run.err.rfind(std::string("velto-release-check: ") + c.reason, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: velto-release-check SITE"), std::string::npos) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
  }
}

TEST(ReleaseCheckTest, AnEmptySiteIsRefusedWithTheFindingsOnOutput) {
  test::ScratchDirectory site;
  const CheckRun run = Check({site.path()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("version.xml"), std::string::npos) << run.out;
  const std::size_t verdict = run.out.rfind("verdict: REFUSED: ");
  ASSERT_NE(verdict, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\n', verdict), run.out.size() - 1) << "the verdict is the last line";
}

}  // namespace
}  // namespace velto
