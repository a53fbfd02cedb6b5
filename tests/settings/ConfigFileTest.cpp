#include "settings/ConfigFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "common/TestSupport.h"

namespace velto {
namespace {

using test::ReadFileBytes;
using test::ScratchDirectory;
using test::Utf8;
using test::WriteFileBytes;

class ConfigFileTest : public ::testing::Test {
 protected:
  std::wstring Path() const { return scratch_ / L"qms.cfg"; }
  ScratchDirectory scratch_;
};

TEST_F(ConfigFileTest, ReadsChangesAndRewritesTheFile) {
  WriteFileBytes(Path(),
                 "\xEF\xBB\xBF# the player's settings\r\n"
                 "\r\n"
                 "  PlayerCacheSize = 200 \r\n"
                 "SilentAutoUpdateEnable=1\r\n"
                 "silentautoupdateenable=0\r\n");
  ConfigFile config(Utf8(Path()));
  EXPECT_EQ(config.GetValue("PlayerCacheSize"), "200");
  EXPECT_EQ(config.GetValue("SilentAutoUpdateEnable"), "1");

  config.SetValue("SilentAutoUpdateEnable", "0");
  config.SetValue("AutoUpdateDisable", "1");
  ASSERT_TRUE(config.Save());
  // No mark, no comment, no blank line; CR LF; bucket order.
  EXPECT_EQ(ReadFileBytes(Path()),
            "AutoUpdateDisable=1\r\n"
            "silentautoupdateenable=0\r\n"
            "SilentAutoUpdateEnable=0\r\n"
            "PlayerCacheSize=200\r\n");
  EXPECT_EQ(test::FolderEntries(scratch_.path()), std::vector<std::wstring>{L"qms.cfg"})
      << "no temporary file may stay behind";
}

TEST_F(ConfigFileTest, MissingFileIsCreatedWithTheKeysSet) {
  ConfigFile config(Utf8(Path()));
  EXPECT_EQ(config.GetValue("SilentAutoUpdateEnable"), "");
  config.SetValue("SilentAutoUpdateEnable", "1");
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(Path()), "SilentAutoUpdateEnable=1\r\n");
}

// A file that is there but cannot be read in full must never be rewritten
// from the empty (or cut) table that reading it gave: the player's keys,
// the verbose switch and the server domain would be lost.
TEST_F(ConfigFileTest, FileThatCannotBeReadIsNeverRewritten) {
  const std::string content = "SilentAutoUpdateServerDomain=updates.example\r\nPlayerCacheSize=200\r\n";
  const struct {
    const char* what;
    DWORD share;
  } holders[] = {
      // Lets the file be renamed (and so replaced) but not read.
      {"held open, shared for deletion only", FILE_SHARE_DELETE},
      {"held open without sharing", 0},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.what);
    WriteFileBytes(Path(), content);
    UniqueFileHandle holder(::CreateFileW(Path().c_str(), GENERIC_READ, h.share, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    ConfigFile config(Utf8(Path()));
    EXPECT_EQ(config.GetValue("PlayerCacheSize"), "") << "an unreadable file reads as empty";
    config.SetValue("SilentAutoUpdateEnable", "0");
    ::SetLastError(0);
    EXPECT_FALSE(config.Save());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
        << "the reading's error is the save's";
    holder.reset();
    EXPECT_EQ(ReadFileBytes(Path()), content);
    EXPECT_EQ(test::FolderEntries(scratch_.path()), std::vector<std::wstring>{L"qms.cfg"});
  }
}

// Found missing, but written by someone else before the save: the changes go
// onto that file instead of replacing it.
TEST_F(ConfigFileTest, FileThatAppearedSinceReadingGetsTheChanges) {
  ConfigFile config(Utf8(Path()));
  config.SetValue("SilentAutoUpdateEnable", "1");
  config.SetValue("AutoUpdateDisable", "0");
  WriteFileBytes(Path(), "SilentAutoUpdateEnable=0\r\nPlayerCacheSize=200\r\n");
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(Path()),
            "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\nPlayerCacheSize=200\r\n");
  EXPECT_EQ(test::FolderEntries(scratch_.path()), std::vector<std::wstring>{L"qms.cfg"});
}

TEST_F(ConfigFileTest, Utf16FileReadsEmptyAndIsReplacedBy8BitText) {
  WriteFileBytes(Path(), std::string("\xFF\xFEK\0=\0001\0\r\0\n\0", 12));
  ConfigFile config(Utf8(Path()));
  EXPECT_EQ(config.GetValue("K"), "");
  config.SetValue("AutoUpdateDisable", "0");
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(Path()), "AutoUpdateDisable=0\r\n");
}

TEST_F(ConfigFileTest, NonAsciiFolderNamesWork) {
  const std::wstring folder = scratch_ / L"Syst\u00e8me \u0436";
  test::CreateDirectories(folder);
  WriteFileBytes(folder + L"\\qms.cfg", "a=1\r\n");
  ConfigFile config(Utf8(folder + L"\\qms.cfg"));
  EXPECT_EQ(config.GetValue("a"), "1");
  config.SetValue("b", "2");
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(folder + L"\\qms.cfg"), "a=1\r\nb=2\r\n");
}

TEST_F(ConfigFileTest, FailedSaveLeavesTheOldFileAsItWas) {
  const std::string old = "# keep me\r\nPlayerCacheSize=200\r\n";
  WriteFileBytes(Path(), old);
  ConfigFile config(Utf8(Path()));
  config.SetValue("SilentAutoUpdateEnable", "1");

  {
    // Another program holds qms.cfg open and shares nothing.
    UniqueFileHandle holder(::CreateFileW(Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    EXPECT_FALSE(config.Save());
  }
  EXPECT_EQ(ReadFileBytes(Path()), old);
  // Our new file is cleaned up. (Wine's ReplaceFileW leaves a file of its
  // own, "rf*.tmp", when it fails; that one is not ours to remove.)
  for (const std::wstring& name : test::FolderEntries(scratch_.path())) {
    EXPECT_TRUE(name == L"qms.cfg" || name.rfind(L"rf", 0) == 0) << testing::PrintToString(name);
  }
}

// ReplaceFileW without a backup name can fail after the old file has left
// its place: 1176 deletes it and leaves the new file under its temporary
// name, 1177 moves it to a name the caller is not told. A real disk gives
// these only when it breaks down at that moment, so they are staged here.
class ReplaceFailingHalfWay : public FileReplaceApi {
 public:
  DWORD error = 0;
  bool nameTaken = false;  // a folder takes the name, so nothing can be moved there
  std::wstring elsewhere;  // where 1177 left the old file

  bool Replace(const wchar_t* replaced, const wchar_t* /*replacement*/) override {
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      EXPECT_TRUE(::DeleteFileW(replaced));
    } else {
      elsewhere = std::wstring(replaced) + L".~moved";
      EXPECT_TRUE(::MoveFileW(replaced, elsewhere.c_str()));
    }
    if (nameTaken) EXPECT_TRUE(::CreateDirectoryW(replaced, nullptr));
    ::SetLastError(error);
    return false;
  }
};

TEST_F(ConfigFileTest, SwapFailingAfterTheOldFileLeftNeverLosesTheSettings) {
  const std::string old = "PlayerCacheSize=200\r\n";
  const std::string updated = "SilentAutoUpdateEnable=1\r\nPlayerCacheSize=200\r\n";
  const struct {
    DWORD error;
    bool nameTaken;
  } cases[] = {
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, false},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, true},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "error " << c.error << (c.nameTaken ? ", name taken" : ""));
    test::ScratchDirectory scratch;
    const std::wstring path = scratch / L"qms.cfg";
    WriteFileBytes(path, old);
    ConfigFile config(Utf8(path));
    config.SetValue("SilentAutoUpdateEnable", "1");
    ReplaceFailingHalfWay replace;
    replace.error = c.error;
    replace.nameTaken = c.nameTaken;

    // Whatever happens, the new settings are in some file of the folder and
    // the old ones, where 1177 moved them, stay there.
    std::vector<std::wstring> files;
    if (c.nameTaken) {
      EXPECT_FALSE(config.Save(replace));
    } else {
      EXPECT_TRUE(config.Save(replace));
      EXPECT_EQ(ReadFileBytes(path), updated);
    }
    std::vector<std::string> contents;
    for (const std::wstring& name : test::FolderEntries(scratch.path())) {
      if (name != L"qms.cfg" || !c.nameTaken) contents.push_back(ReadFileBytes(scratch / name));
    }
    std::vector<std::string> expected = {updated};
    if (c.error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) expected.push_back(old);
    std::sort(contents.begin(), contents.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents, expected);
    if (c.nameTaken) ::RemoveDirectoryW(path.c_str());
  }
}

TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplaced) {
  const std::string old = "PlayerCacheSize=200\r\n";
  WriteFileBytes(Path(), old);
  ASSERT_TRUE(::SetFileAttributesW(Path().c_str(), FILE_ATTRIBUTE_READONLY));
  ConfigFile config(Utf8(Path()));
  config.SetValue("SilentAutoUpdateEnable", "1");
  EXPECT_FALSE(config.Save());
  EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the mode verbs log why";
  EXPECT_EQ(ReadFileBytes(Path()), old);
  ::SetFileAttributesW(Path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A failed save leaves the system error of the step that failed, not of the
// clean-up after it: the mode verbs log it.
TEST_F(ConfigFileTest, FailedSwapLeavesItsOwnError) {
  class ReplaceRefused : public FileReplaceApi {
   public:
    bool Replace(const wchar_t*, const wchar_t*) override {
      ::SetLastError(ERROR_USER_MAPPED_FILE);
      return false;
    }
  } refused;
  WriteFileBytes(Path(), "PlayerCacheSize=200\r\n");
  ConfigFile config(Utf8(Path()));
  config.SetValue("SilentAutoUpdateEnable", "1");
  EXPECT_FALSE(config.Save(refused));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_USER_MAPPED_FILE));
  EXPECT_EQ(test::FolderEntries(scratch_.path()), std::vector<std::wstring>{L"qms.cfg"});
}

TEST_F(ConfigFileTest, SaveFailsWithoutItsFolderOrPath) {
  ConfigFile inMissingFolder(Utf8(scratch_ / L"missing\\qms.cfg"));
  inMissingFolder.SetValue("a", "1");
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(inMissingFolder.Save());
  EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(test::PathExists(scratch_ / L"missing"));

  ConfigFile noPath("");
  noPath.SetValue("a", "1");
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(noPath.Save());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

}  // namespace
}  // namespace velto
