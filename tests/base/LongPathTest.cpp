#include "base/LongPath.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"

namespace velto {
namespace {

TEST(OrdinaryLongPath, DropsTheVerbatimPrefixWhereTheOrdinaryFormSaysTheSame) {
  const struct {
    const wchar_t* given;
    const wchar_t* expected;
  } cases[] = {
      {L"\\\\?\\C:\\missing folder\\update.exe", L"C:\\missing folder\\update.exe"},
      {L"\\\\?\\UNC\\server\\share\\update.exe", L"\\\\server\\share\\update.exe"},
      {L"C:\\missing folder\\update.exe", L"C:\\missing folder\\update.exe"},
      // Names the ordinary rules would change, and volume names, keep it.
      {L"\\\\?\\C:\\folder.\\update.exe", L"\\\\?\\C:\\folder.\\update.exe"},
      {L"\\\\?\\C:\\a\\..\\update.exe", L"\\\\?\\C:\\a\\..\\update.exe"},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\update.exe",
       L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\update.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrdinaryLongPath(c.given), c.expected) << testing::PrintToString(std::wstring(c.given));
  }
  // Beyond the classic limit only the prefixed form names the file.
  const std::wstring deep = L"\\\\?\\C:\\" + std::wstring(300, L'a') + L"\\update.exe";
  EXPECT_EQ(OrdinaryLongPath(deep), deep);
}

TEST(OrdinaryLongPath, ExpandsShortNames) {
  test::ScratchDirectory scratch;
  const std::wstring folder = scratch / L"Velto Player Update Service";
  test::CreateDirectories(folder);
  const std::wstring file = folder + L"\\VeltoPlayerUpdateService.exe";
  test::WriteFileBytes(file, "MZ");
  wchar_t shortName[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(file.c_str(), shortName, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_NE(std::wstring(shortName, length), file) << "the prefix gives short names";
  EXPECT_EQ(OrdinaryLongPath(std::wstring(shortName, length)), file);
  EXPECT_EQ(OrdinaryLongPath(L"\\\\?\\" + std::wstring(shortName, length)), file);
}

}  // namespace
}  // namespace velto
