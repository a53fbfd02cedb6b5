#include "filemanager/WindowsFileManager.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "common/TestSupport.h"

namespace VIRE {
namespace {

using velto::test::CreateDirectories;
using velto::test::PathExists;
using velto::test::ScratchDirectory;
using velto::test::WriteFileBytes;

constexpr std::int64_t kDay = 24 * 60 * 60;

std::string Utf8(const std::wstring& text) {
  std::string out;
  EXPECT_TRUE(velto::WideToUtf8(text, out));
  return out;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void SetLastWriteTime(const std::wstring& path, std::int64_t secondsFromNow) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart += static_cast<std::uint64_t>(secondsFromNow * 10'000'000);
  FILETIME when;
  when.dwLowDateTime = ticks.LowPart;
  when.dwHighDateTime = ticks.HighPart;
  velto::UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid()) << ::GetLastError();
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &when)) << ::GetLastError();
}

std::vector<std::string> Contents(const StringVector& strings) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < strings.count(); ++i) out.push_back(strings[i]);
  return out;
}

// Every test works in a fresh scratch folder, through the abstract interface
// the rest of the product would use.
class WindowsFileManagerTest : public ::testing::Test {
 protected:
  // The UTF-8 path of `relative` in the scratch folder.
  std::string At(const std::wstring& relative) const { return Utf8(scratch_ / relative); }
  std::wstring Wide(const std::wstring& relative) const { return scratch_ / relative; }
  void MakeFile(const std::wstring& relative, size_t bytes = 1, std::int64_t age = 0) {
    WriteFileBytes(Wide(relative), std::string(bytes, 'x'));
    if (age != 0) SetLastWriteTime(Wide(relative), -age);
  }

  // The walk reads the clock in whole milliseconds: a file written within
  // the current millisecond looks as if written in the future and stays.
  static void LetTheClockMove() { ::Sleep(20); }

  ScratchDirectory scratch_;
  std::unique_ptr<FileManager> files_ = std::make_unique<WindowsFileManager>();
};

TEST_F(WindowsFileManagerTest, DeletePathTreatsWhatIsNotThereAsDeleted) {
  // A missing file (2) and a missing parent folder (124) alike.
  for (const wchar_t* missing : {L"missing.txt", L"missing\\deeper\\file.txt"}) {
    SCOPED_TRACE(Utf8(missing));
    EXPECT_TRUE(files_->DeletePath(At(missing)));
  }
}

TEST_F(WindowsFileManagerTest, DeletePathRemovesAWholeTree) {
  CreateDirectories(Wide(L"tr\u00E9e\\\u0416\\deeper"));
  MakeFile(L"tr\u00E9e\\top.txt");
  MakeFile(L"tr\u00E9e\\\u0416\\deeper\\leaf.txt");
  MakeFile(L"tr\u00E9e-sibling.txt");

  EXPECT_TRUE(files_->DeletePath(At(L"tr\u00E9e")));
  EXPECT_FALSE(PathExists(Wide(L"tr\u00E9e")));
  EXPECT_TRUE(PathExists(Wide(L"tr\u00E9e-sibling.txt")));
}

TEST_F(WindowsFileManagerTest, PathsThatAreNotUtf8AreRefusedNotRepaired) {
  // Repairing the stray byte would give U+FFFD and so name this file.
  MakeFile(L"bad\uFFFD.txt", 3);
  const std::string broken = At(L"bad") + "\xC3.txt";

  EXPECT_FALSE(files_->DeletePath(broken));
  EXPECT_EQ(files_->GetSize(broken), 0u);
  EXPECT_FALSE(files_->DeleteOldFiles(At(L"bad") + "\xC3", 0, 1000 * kDay));
  EXPECT_FALSE(files_->CreateFolder(Utf8(scratch_.path()), "bad\xC3"));
  EXPECT_EQ(files_->ListFolder(At(L"bad") + "\xC3"), nullptr);
  EXPECT_TRUE(PathExists(Wide(L"bad\uFFFD.txt")));
}

TEST_F(WindowsFileManagerTest, EmptyPathNamesNothingToDelete) {
  // An empty folder would make the search pattern "\*", the root of the
  // current drive; an empty shell source list names nothing at all.
  velto::test::CurrentDirectoryScope cwd(scratch_.path());
  EXPECT_FALSE(files_->DeleteOldFiles("", 0, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(files_->DeletePath(""));
}

TEST_F(WindowsFileManagerTest, DeleteOldFilesDeletesOnlyWithinTheAgeWindow) {
  CreateDirectories(Wide(L"cache\\recentOnly"));
  CreateDirectories(Wide(L"cache\\mixed"));
  MakeFile(L"cache\\recent.txt");
  MakeFile(L"cache\\old.txt", 1, 2 * kDay);
  MakeFile(L"cache\\future.txt", 1, -3600);  // a clock set back: a huge age
  MakeFile(L"cache\\recentOnly\\a.txt");
  MakeFile(L"cache\\mixed\\recent.txt");
  MakeFile(L"cache\\mixed\\old.txt", 1, 2 * kDay);
  LetTheClockMove();

  EXPECT_TRUE(files_->DeleteOldFiles(At(L"cache"), 0, kDay));

  EXPECT_FALSE(PathExists(Wide(L"cache\\recent.txt")));
  EXPECT_FALSE(PathExists(Wide(L"cache\\recentOnly"))) << "an emptied subfolder goes too";
  EXPECT_FALSE(PathExists(Wide(L"cache\\mixed\\recent.txt")));
  EXPECT_TRUE(PathExists(Wide(L"cache\\mixed\\old.txt")));
  EXPECT_TRUE(PathExists(Wide(L"cache\\old.txt")));
  EXPECT_TRUE(PathExists(Wide(L"cache\\future.txt")));
  EXPECT_TRUE(IsFolder(Wide(L"cache")));
}

TEST_F(WindowsFileManagerTest, DeleteOldFilesRemovesTheFolderItEmpties) {
  CreateDirectories(Wide(L"c\u00E4che\\sub\\deeper"));
  CreateDirectories(Wide(L"c\u00E4che\\empty"));
  MakeFile(L"c\u00E4che\\a.txt");
  MakeFile(L"c\u00E4che\\b.txt", 1, 3600);
  MakeFile(L"c\u00E4che\\sub\\c.txt");
  MakeFile(L"c\u00E4che\\sub\\deeper\\d.txt");
  LetTheClockMove();

  EXPECT_TRUE(files_->DeleteOldFiles(At(L"c\u00E4che"), 0, kDay));
  EXPECT_FALSE(PathExists(Wide(L"c\u00E4che")));
  EXPECT_TRUE(IsFolder(scratch_.path()));
}

TEST_F(WindowsFileManagerTest, DeleteOldFilesAppliesBothBoundsWithoutWrapping) {
  // The largest bound in seconds whose ticks fit in 64 bits; one more would
  // wrap to a bound of a few milliseconds.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 10'000'000;
  const struct {
    const char* what;
    std::uint64_t minimum;
    std::uint64_t maximum;
    bool recentStays;
    bool oldStays;
    bool futureStays;
  } cases[] = {
      {"minimum above a recent file", 3600, 3 * kDay, true, false, true},
      {"maximum below an old file", 0, kDay, false, true, true},
      {"maximum beyond every age", 0, kLargest + 1, false, false, false},
      {"minimum beyond every age", kLargest + 1, std::numeric_limits<std::uint64_t>::max(),
       true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    const std::wstring folder = scratch / L"cache";
    CreateDirectories(folder);
    WriteFileBytes(folder + L"\\recent.txt", "r");
    WriteFileBytes(folder + L"\\old.txt", "o");
    WriteFileBytes(folder + L"\\future.txt", "f");
    SetLastWriteTime(folder + L"\\old.txt", -2 * kDay - 60);
    SetLastWriteTime(folder + L"\\future.txt", 3600);
    // Older than a wrapped bound of a few milliseconds would be.
    ::Sleep(100);

    EXPECT_TRUE(files_->DeleteOldFiles(Utf8(folder), c.minimum, c.maximum));
    EXPECT_EQ(PathExists(folder + L"\\recent.txt"), c.recentStays);
    EXPECT_EQ(PathExists(folder + L"\\old.txt"), c.oldStays);
    EXPECT_EQ(PathExists(folder + L"\\future.txt"), c.futureStays);
    EXPECT_EQ(PathExists(folder), c.recentStays || c.oldStays || c.futureStays);
  }
}

TEST_F(WindowsFileManagerTest, DeleteOldFilesFailsOnlyWhenTheFolderCannotBeWalked) {
  EXPECT_FALSE(files_->DeleteOldFiles(At(L"missing"), 0, kDay));

  // A file that cannot be deleted keeps its folder; the walk still succeeds.
  CreateDirectories(Wide(L"cache"));
  MakeFile(L"cache\\locked.txt");
  MakeFile(L"cache\\free.txt");
  ASSERT_TRUE(::SetFileAttributesW(Wide(L"cache\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  LetTheClockMove();
  EXPECT_TRUE(files_->DeleteOldFiles(At(L"cache"), 0, kDay));
  EXPECT_TRUE(PathExists(Wide(L"cache\\locked.txt")));
  EXPECT_FALSE(PathExists(Wide(L"cache\\free.txt")));
  ::SetFileAttributesW(Wide(L"cache\\locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileManagerTest, GetSizeAddsUpFilesBelowAFolder) {
  CreateDirectories(Wide(L"empty"));
  CreateDirectories(Wide(L"t\u00E9st\\\u0416"));
  MakeFile(L"t\u00E9st\\ten.bin", 10);
  MakeFile(L"t\u00E9st\\twenty.bin", 20);
  MakeFile(L"t\u00E9st\\\u0416\\five.bin", 5);

  EXPECT_EQ(files_->GetSize(At(L"missing")), 0u);
  EXPECT_EQ(files_->GetSize(At(L"empty")), 0u);
  EXPECT_EQ(files_->GetSize(At(L"t\u00E9st")), 35u);
  EXPECT_EQ(files_->GetSize(At(L"t\u00E9st\\twenty.bin")), 20u);
}

TEST_F(WindowsFileManagerTest, GetSizeCountsAFileItCannotOpenAsZero) {
  MakeFile(L"busy.bin", 7);
  // Open for writing without read sharing: a reader is refused.
  velto::UniqueFileHandle writer(::CreateFileW(Wide(L"busy.bin").c_str(), GENERIC_WRITE, 0,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(files_->GetSize(At(L"busy.bin")), 0u);
  writer.reset();
  EXPECT_EQ(files_->GetSize(At(L"busy.bin")), 7u);
}

TEST_F(WindowsFileManagerTest, CreateFolderCreatesMissingLevelsOfTheParent) {
  const std::string parent = At(L"l\u00E9vel1\\level2");
  EXPECT_TRUE(files_->CreateFolder(parent, "\xD0\x96"));  // Cyrillic Zhe
  EXPECT_TRUE(IsFolder(Wide(L"l\u00E9vel1")));
  EXPECT_TRUE(IsFolder(Wide(L"l\u00E9vel1\\level2")));
  EXPECT_TRUE(IsFolder(Wide(L"l\u00E9vel1\\level2\\\u0416")));
  EXPECT_TRUE(files_->CreateFolder(parent, "\xD0\x96")) << "an existing folder is fine";
}

TEST_F(WindowsFileManagerTest, CreateFolderFailsWhereAFileStands) {
  MakeFile(L"taken");
  EXPECT_FALSE(files_->CreateFolder(Utf8(scratch_.path()), "taken"));
  EXPECT_FALSE(files_->CreateFolder(At(L"taken"), "below"));
  EXPECT_FALSE(PathExists(Wide(L"taken\\below")));
}

TEST_F(WindowsFileManagerTest, ListFolderSortsNamesWithNumericOnesLast) {
  // "b" and "B" cannot both exist in one folder on a case-insensitive file
  // system; "C" shows the same bytewise order (upper case first).
  for (const wchar_t* name : {L"b", L"a", L"9", L"C", L"\u00E9"}) MakeFile(name);
  CreateDirectories(Wide(L"10"));

  const std::unique_ptr<StringVector> names = files_->ListFolder(Utf8(scratch_.path()));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(Contents(*names),
            (std::vector<std::string>{"C", "a", "b", "\xC3\xA9", "9", "10"}));
}

TEST_F(WindowsFileManagerTest, ListFolderKeepsEveryEntryOfALongListing) {
  std::vector<std::string> expected;
  for (int i = 24; i >= 0; --i) MakeFile(std::to_wstring(i));
  for (int i = 0; i <= 24; ++i) expected.push_back(std::to_string(i));

  const std::unique_ptr<StringVector> names = files_->ListFolder(Utf8(scratch_.path()));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(Contents(*names), expected);
}

TEST_F(WindowsFileManagerTest, ListFolderOfAFolderThatCannotBeListedIsEmpty) {
  CreateDirectories(Wide(L"empty"));
  for (const wchar_t* folder : {L"missing", L"empty"}) {
    SCOPED_TRACE(Utf8(folder));
    const std::unique_ptr<StringVector> names = files_->ListFolder(At(folder));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->count(), 0u);
  }
}

std::string SystemFolderUtf8(int csidl) {
  wchar_t folder[MAX_PATH];
  EXPECT_EQ(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  return Utf8(folder);
}

TEST(WellKnownFoldersTest, LieBelowTheUsersApplicationData) {
  const std::string appData = SystemFolderUtf8(CSIDL_APPDATA);
  ASSERT_FALSE(appData.empty());
  WindowsFileManager files;
  const struct {
    std::string (WindowsFileManager::*getter)();
    const char* suffix;
  } cases[] = {
      {&WindowsFileManager::GetAssetCacheFolder, "\\Orvel\\Velto Player\\AssetCache"},
      {&WindowsFileManager::GetOVCacheFolder, "\\Orvel\\Velto Player\\OVCache"},
      {&WindowsFileManager::GetQuorvaniteFolder, "\\Quorvanite\\Velto Player"},
      {&WindowsFileManager::GetOPSPrivateDataFolder, "\\Orvel\\Velto Player\\OPSPrivateData2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ((files.*c.getter)(), appData + c.suffix);
  }
  EXPECT_EQ(files.GetPathSeparator(), "\\");

  // The user's application-data folder moves (its value in User Shell
  // Folders, which the folder lookup reads at each call): the getters keep
  // the path they found first, for the life of the process.
  constexpr wchar_t kShellFolders[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  velto::UniqueHkey key;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            key.put()),
            ERROR_SUCCESS);
  wchar_t saved[1024];
  DWORD savedBytes = sizeof(saved);
  DWORD savedType = 0;
  const bool hadValue = ::RegQueryValueExW(key.get(), L"AppData", nullptr, &savedType,
                                           reinterpret_cast<BYTE*>(saved),
                                           &savedBytes) == ERROR_SUCCESS;
  ScratchDirectory moved;
  const std::wstring& elsewhere = moved.path();
  ASSERT_EQ(::RegSetValueExW(key.get(), L"AppData", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(elsewhere.c_str()),
                             static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::string movedAppData = SystemFolderUtf8(CSIDL_APPDATA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ((files.*c.getter)(), appData + c.suffix) << "the kept path";
    EXPECT_EQ((WindowsFileManager().*c.getter)(), appData + c.suffix) << "kept for the process";
  }
  if (hadValue) {
    ::RegSetValueExW(key.get(), L"AppData", 0, savedType, reinterpret_cast<const BYTE*>(saved),
                     savedBytes);
  } else {
    ::RegDeleteValueW(key.get(), L"AppData");
  }
  ASSERT_EQ(movedAppData, Utf8(elsewhere)) << "the folder lookup must see the move";
  EXPECT_EQ(SystemFolderUtf8(CSIDL_APPDATA), appData) << "moved back";
}

TEST(WellKnownFoldersTest, ConfigFileLiesInTheProductFolderUnderTheSystemFolder) {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
  const std::string expected = Utf8(std::wstring(system, length)) + "\\Quorvani\\Velto\\qms.cfg";

  // The system folder cannot be moved, so that the path is kept cannot be
  // seen here; the application-data getters above show the same store.
  EXPECT_EQ(WindowsFileManager::GetConfigFilePath(), expected);
}

}  // namespace
}  // namespace VIRE
