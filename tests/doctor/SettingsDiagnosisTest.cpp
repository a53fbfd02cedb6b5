/*
 * Runs DiagnoseSettings on file contents given as byte strings and checks both halves of its
 * answer: the values the settings take, and the text that tells the user why a line or a whole
 * file had no effect. Nothing is read from disk; the path is only passed along, and two flags tell
 * the function whether the file and its folder exist. The first test is a table about the silent
 * switch, the second covers the other switches and the choice of download hosts.
 */
#include "doctor/SettingsDiagnosis.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::doctor {
namespace {

constexpr char kPath[] = "C:\\windows\\system32\\Quorvani\\Velto\\qms.cfg";

// Joins the mistakes with newlines so that one search covers them all and a failure message can
// show them.
std::string AllMistakes(const SettingsFindings& f) {
  std::string all;
  for (const std::string& m : f.mistakes) all += m + "\n";
  return all;
}

// The mistakes of the troubleshooting page, each as a file, with how the
// service reads SilentAutoUpdateEnable and what the doctor says about it.
TEST(SettingsDiagnosisTest, ReadsAsTheServiceDoesAndNamesTheMistake) {
  const struct {
    const char* what;
    // A std::string because the UTF-16 rows hold zero bytes, which would end a C string early;
    // those rows pass their length of 12. In them the zero before the digit is written with three
    // octal digits, so that the 1 after it stays a character of its own.
    std::string bytes;
    bool silentOn;
    const char* said;  // in the mistakes or the reason the file reads empty; "" for none
  } cases[] = {
      {"plain", "SilentAutoUpdateEnable=1\r\n", true, ""},
      {"UTF-8 mark", "\xEF\xBB\xBFSilentAutoUpdateEnable=yes\n", true, ""},
      {"UTF-16 with its mark", std::string("\xFF\xFES\0=\0001\0\r\0\n\0", 12), false,
       "the file is UTF-16"},
      {"UTF-16 without a mark", std::string("S\0i\0=\0001\0\r\0\n\0", 12), false, "zero bytes"},
      {"commented out", "#SilentAutoUpdateEnable=1\r\n", false,
       "line 1 \"#SilentAutoUpdateEnable=1\": qms.cfg has no comment syntax: this line sets a key "
       "named \"#SilentAutoUpdateEnable\", and SilentAutoUpdateEnable stays unset"},
      {"commented out with a semicolon", "; SilentAutoUpdateEnable=1\n", false, "no comment syntax"},
      {"letter case", "a=b\nsilentautoupdateenable=1\n", false,
       "line 2 \"silentautoupdateenable=1\": the letter case differs from SilentAutoUpdateEnable"},
      {"misspelt", "SilentAutoUpdateEnabled=1\n", false,
       "\"SilentAutoUpdateEnabled\" looks like a misspelling of SilentAutoUpdateEnable"},
      {"no equals sign", "SilentAutoUpdateEnable 1\n", false,
       "no \"=\" on the line, so it is ignored and SilentAutoUpdateEnable stays unset"},
      {"empty value", "SilentAutoUpdateEnable=  \nx=1\n", false,
       "SilentAutoUpdateEnable has no value, so the line is ignored"},
      {"value on", "SilentAutoUpdateEnable=on\n", false,
       "SilentAutoUpdateEnable=on does not read as true"},
      {"value 0x10", "SilentAutoUpdateEnable=0x10\n", false, "=0x10 does not read as true"},
      {"value 0 is plain off", "SilentAutoUpdateEnable=0\n", false, ""},
      {"repeated, last wins", "SilentAutoUpdateEnable=0\r\nSilentAutoUpdateEnable=1\r\n", true,
       "SilentAutoUpdateEnable is set on lines 1, 2; the last one counts: \"1\""},
      {"three bytes", "a=1", false, "shorter than 4 bytes"},
  };
  for (const auto& c : cases) {
    const SettingsFindings f = DiagnoseSettings(kPath, true, true, c.bytes);
    EXPECT_EQ(f.silent.on, c.silentOn) << c.what;
    // Faults of a line land in mistakes and faults of the whole file in readsEmptyBecause, so both
    // are searched.
    const std::string said = AllMistakes(f) + f.readsEmptyBecause;
    // Searching for an empty text would succeed on any message, so rows that expect silence
    // compare for equality instead.
    if (*c.said == '\0') {
      EXPECT_EQ(said, "") << c.what;
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
    }
  }
}

TEST(SettingsDiagnosisTest, SwitchesAndHosts) {
  SettingsFindings f = DiagnoseSettings(
      kPath, true, true,
      "AutoUpdateDisable=TRUE\nSilentAutoUpdateVerboseLogging=12abc\n"
      "SilentAutoUpdateServerDomain= updates.example.test \n");
  EXPECT_TRUE(f.disabled.on);
  EXPECT_EQ(f.disabled.value, "TRUE");
  // 12abc turns a switch on while 0x10 in the table above does not, which fits a decimal reading
  // that stops at the first character that is no digit: 12 against 0.
  EXPECT_TRUE(f.verbose.on);
  EXPECT_FALSE(f.silent.present);
  EXPECT_EQ(f.serverDomain, "updates.example.test");
  EXPECT_EQ(f.primaryHost, "updates.example.test");
  // One configured domain replaces both the primary and the secondary host.
  EXPECT_EQ(f.secondaryHost, "updates.example.test");
  EXPECT_TRUE(f.mistakes.empty()) << AllMistakes(f);

  EXPECT_EQ(f.serverDomainProblem, "");
  const struct {
    const char* domain;
    const char* problem;
  } domains[] = {
      {"https://h.test", "scheme"},
      {"h.test/x", "path"},
      {"h.test:8443", "port"},
      {"h .test", "blank"},
  };
  for (const auto& d : domains) {
    f = DiagnoseSettings(kPath, true, true,
                         std::string("SilentAutoUpdateServerDomain=") + d.domain + "\n");
    // A faulty domain is reported but not repaired or replaced by the default hosts.
    EXPECT_EQ(f.primaryHost, d.domain) << "used as written";
    EXPECT_NE(f.serverDomainProblem.find(d.problem), std::string::npos) << d.domain;
  }

  f = DiagnoseSettings(kPath, false, false, "");
  EXPECT_FALSE(f.exists);
  EXPECT_FALSE(f.folderExists);
  EXPECT_FALSE(f.silent.on);
  EXPECT_EQ(f.primaryHost, "download.orvel.com");
  EXPECT_EQ(f.secondaryHost, "dl.orvel.com");
  // A missing file is told by exists alone; the short-file reason of the three-byte row does not
  // apply.
  EXPECT_TRUE(f.readsEmptyBecause.empty());
}

}  // namespace
}  // namespace velto::doctor
