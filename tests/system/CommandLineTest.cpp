/*
 * Runs SplitCommandLine over a table of command lines and compares the program, the arguments and
 * the quoted and found flags it returns. Each row brings its own set of existing files, which the
 * lookup passed to the splitter answers from instead of the disk.
 */
#include "system/CommandLine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velto {
namespace {

// A command split against a made-up set of existing files.
ProgramCommand Split(const std::wstring& command, std::set<std::wstring> files) {
  // The match is exact and case-sensitive, so a row must list a file just as the splitter will ask
  // for it, .exe included.
  return SplitCommandLine(command, [&files](const std::wstring& path) {
    return files.count(path) > 0;
  });
}

// Two blanks give an unquoted command three places where the program may end, the first after
// C:\Program. That is how C:\Program.exe can win in one row.
constexpr wchar_t kFile[] = L"C:\\Program Files (x86)\\Velto\\VeltoPlayerUpdateService.exe";

TEST(CommandLineTest, SplitsAsWindowsStartsIt) {
  const struct {
    const wchar_t* what;
    std::wstring command;
    std::set<std::wstring> files;
    std::wstring program;
    std::wstring arguments;
    bool quoted;
    bool found;
  } cases[] = {
      {L"quoted", std::wstring(L"\"") + kFile + L"\"", {kFile}, kFile, L"", true, true},
      {L"quoted with a verb", std::wstring(L"\"") + kFile + L"\" -install", {kFile}, kFile,
       L"-install", true, true},
      {L"quoted, missing", std::wstring(L"\"") + kFile + L"\"", {}, kFile, L"", true, false},
      {L"unquoted with blanks", kFile, {kFile}, kFile, L"", false, true},
      {L"unquoted with blanks and a verb", std::wstring(kFile) + L"  -install ", {kFile}, kFile,
       L"-install", false, true},
      {L"a shorter file wins", kFile, {kFile, L"C:\\Program.exe"}, L"C:\\Program.exe",
       L"Files (x86)\\Velto\\VeltoPlayerUpdateService.exe", false, true},
      {L".exe added", L"C:\\Velto\\VeltoPlayerUpdateService -x",
       {L"C:\\Velto\\VeltoPlayerUpdateService.exe"}, L"C:\\Velto\\VeltoPlayerUpdateService.exe",
       L"-x", false, true},
      {L"nothing exists: up to .exe", std::wstring(kFile) + L" -install", {}, kFile, L"-install",
       false, false},
      {L"nothing exists, no .exe", L"C:\\a b", {}, L"C:\\a b", L"", false, false},
  };
  for (const auto& c : cases) {
    const ProgramCommand p = Split(c.command, c.files);
    // Narrowing the label character by character works because the labels are plain ASCII.
    EXPECT_EQ(p.program, c.program) << std::string(c.what, c.what + wcslen(c.what));
    EXPECT_EQ(p.arguments, c.arguments) << std::string(c.what, c.what + wcslen(c.what));
    EXPECT_EQ(p.quoted, c.quoted) << std::string(c.what, c.what + wcslen(c.what));
    EXPECT_EQ(p.found, c.found) << std::string(c.what, c.what + wcslen(c.what));
  }
}

}  // namespace
}  // namespace velto
