/*
 * Writes values into the real registry under HKEY_LOCAL_MACHINE and checks what
 * ReadInstalledEdition makes of them, first by itself and then as input to EditionNeedsUpdate. The
 * fixture's helpers build on SetRaw, which stores bytes exactly as given, so malformed values can
 * be written too. The keys are shared by the whole prefix: the tests need the right to write there
 * and must not run at the same time as each other.
 */
#include "update/InstalledVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueResource.h"
#include "update/UpdateCycle.h"

namespace velto {
namespace {

constexpr wchar_t kActiveXKey[] = L"Software\\Quorvanite\\VeltoPlayerActiveX";
constexpr wchar_t kPluginKey[] = L"Software\\Quorvanite\\VeltoPlayerPlugin";

// Everything but ActiveX gets the Plugin's key, so the helpers are to be called with the two real
// editions only.
const wchar_t* KeyOf(PlayerEdition edition) {
  return edition == PlayerEdition::ActiveX ? kActiveXKey : kPluginKey;
}

std::string Show(const PlayerVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.buildMajor) + "." + std::to_string(v.buildMinor);
}

// The version as read: 0.0.0.0 whenever the edition counts as not installed.
std::string Read(PlayerEdition edition) { return Show(ReadInstalledEdition(edition).version); }

// The installed-version keys in the prefix's registry (32-bit view), as the
// player's installers leave them. Each test starts with neither edition.
class InstalledVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Uninstall(PlayerEdition::ActiveX);
    Uninstall(PlayerEdition::Plugin);
  }
  // Clearing afterwards too leaves no made-up edition behind for other programs in the prefix.
  void TearDown() override {
    Uninstall(PlayerEdition::ActiveX);
    Uninstall(PlayerEdition::Plugin);
  }

  // Deleting the key takes Version and isScriptDebugger with it. The result is ignored because the
  // key is often absent. The view flag must match the one in SetRaw, or a 64-bit process would
  // delete from the other view.
  static void Uninstall(PlayerEdition edition) {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, KeyOf(edition), KEY_WOW64_32KEY, 0);
  }
  static void SetRaw(PlayerEdition edition, const wchar_t* name, DWORD type, const void* data,
                     DWORD size) {
    UniqueHkey key;
    // Creates the key or opens the existing one, so values add up over several calls. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(edition), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  static void Install(PlayerEdition edition, const std::wstring& version) {
    // The size is in bytes and includes the terminating zero: "11.2" takes (4 + 1) * 2 = 10.
    SetRaw(edition, L"Version", REG_SZ, version.c_str(),
           static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  }
  static void SetDebugger(PlayerEdition edition, DWORD value) {
    SetRaw(edition, L"isScriptDebugger", REG_DWORD, &value, sizeof(value));
  }
};

TEST_F(InstalledVersionTest, ReadsTheVersionText) {
  EXPECT_EQ(Read(PlayerEdition::Plugin), "0.0.0.0") << "not installed";
  Install(PlayerEdition::Plugin, L"11.2.202.228");
  EXPECT_EQ(Read(PlayerEdition::Plugin), "11.2.202.228");
  EXPECT_EQ(Read(PlayerEdition::ActiveX), "0.0.0.0") << "other edition";
  // A leading blank is skipped and the parts not given become zero.
  Install(PlayerEdition::ActiveX, L" 11.2");
  EXPECT_EQ(Read(PlayerEdition::ActiveX), "11.2.0.0");
  Install(PlayerEdition::ActiveX, L"");
  EXPECT_EQ(Read(PlayerEdition::ActiveX), "0.0.0.0");
  // The Plugin is still installed here, so a reader that took an unknown edition for the Plugin
  // would return 11.2.202.228.
  EXPECT_EQ(Read(static_cast<PlayerEdition>(3)), "0.0.0.0");
}

TEST_F(InstalledVersionTest, DebuggerBuildsCountAsNotInstalled) {
  Install(PlayerEdition::Plugin, L"11.2.202.228");
  SetDebugger(PlayerEdition::Plugin, 1);
  EXPECT_EQ(Read(PlayerEdition::Plugin), "0.0.0.0");
  // What counts is the number, not the presence of the value: with 0 the version shows again.
  SetDebugger(PlayerEdition::Plugin, 0);
  EXPECT_EQ(Read(PlayerEdition::Plugin), "11.2.202.228");
  // Longer than a number: unreadable, so not a debugger build.
  const unsigned char eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // Replaces the 0 stored above. The first four bytes alone would read as 1, so a reader that cut
  // the value down to a number would wrongly find a debugger build.
  SetRaw(PlayerEdition::Plugin, L"isScriptDebugger", REG_BINARY, eight, sizeof(eight));
  EXPECT_EQ(Read(PlayerEdition::Plugin), "11.2.202.228");
}

TEST_F(InstalledVersionTest, OddValuesNeverReadBeyondTheirData) {
  // No terminating zero: the text ends with the data.
  const wchar_t unterminated[] = {L'1', L'1', L'.', L'3'};
  // Four units, 8 bytes, are stored without a zero, so the reader has to end the text by the size
  // it gets back.
  SetRaw(PlayerEdition::Plugin, L"Version", REG_SZ, unterminated, sizeof(unterminated));
  EXPECT_EQ(Read(PlayerEdition::Plugin), "11.3.0.0");
  // An odd number of bytes: the last byte is no unit.
  const char odd[] = {'7', 0, '.', 0, '5'};
  // Five bytes make the two units "7." and half of a third; taking the 5 would give 7.5.0.0.
  SetRaw(PlayerEdition::Plugin, L"Version", REG_SZ, odd, sizeof(odd));
  EXPECT_EQ(Read(PlayerEdition::Plugin), "7.0.0.0");
  // Not text at all.
  const DWORD number = 0x0031;
  SetRaw(PlayerEdition::Plugin, L"Version", REG_DWORD, &number, sizeof(number));
  EXPECT_EQ(Read(PlayerEdition::Plugin), "0.0.0.0");
  // Longer than the 2048-byte buffer.
  Install(PlayerEdition::Plugin, L"11.2.202." + std::wstring(1100, L'1'));
  // The text has 9 + 1100 characters and a zero, 2220 bytes in all. It is refused as a whole, not
  // cut off and read in part.
  EXPECT_EQ(Read(PlayerEdition::Plugin), "0.0.0.0");
}

// The update-needed test as the cycle makes it: on what the registry holds.
TEST_F(InstalledVersionTest, NeedsUpdateOnlyForAnInstalledOlderEdition) {
  Install(PlayerEdition::ActiveX, L"11.2.202.228");
  Install(PlayerEdition::Plugin, L"11.2.0.0");
  // Reads the registry anew on each call, so the changes made further down take effect.
  const auto needs = [](const AnnouncedVersion& announced, OsGeneration os) {
    return EditionNeedsUpdate(announced.edition, announced.version,
                              ReadInstalledEdition(announced.edition), os);
  };
  const struct {
    AnnouncedVersion announced;
    OsGeneration os;
    bool needed;
  } cases[] = {
      {{{11, 2, 202, 235}, PlayerEdition::ActiveX}, OsGeneration::VistaOrSeven, true},
      {{{11, 2, 202, 228}, PlayerEdition::ActiveX}, OsGeneration::VistaOrSeven, false},
      {{{11, 2, 202, 227}, PlayerEdition::ActiveX}, OsGeneration::BeforeVista, false},
      {{{11, 2, 202, 235}, PlayerEdition::ActiveX}, OsGeneration::EightOrLater, false},
      {{{11, 1, 999, 999}, PlayerEdition::Plugin}, OsGeneration::VistaOrSeven, false},
      {{{11, 2, 0, 1}, PlayerEdition::Plugin}, OsGeneration::EightOrLater, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs(c.announced, c.os), c.needed)
        << Show(c.announced.version) << " edition " << static_cast<int>(c.announced.edition)
        << " os " << static_cast<int>(c.os);
  }

  Uninstall(PlayerEdition::Plugin);
  // Version 99 is above anything installed in this test, so a false can't come from the
  // comparison.
  EXPECT_FALSE(needs({{99, 0, 0, 0}, PlayerEdition::Plugin}, OsGeneration::VistaOrSeven))
      << "not installed";
  // The key is created afresh here, after the Uninstall above, with a version that would need the
  // update if the debugger mark were not set.
  Install(PlayerEdition::Plugin, L"1.0");
  SetDebugger(PlayerEdition::Plugin, 1);
  EXPECT_FALSE(needs({{99, 0, 0, 0}, PlayerEdition::Plugin}, OsGeneration::VistaOrSeven))
      << "debugger build";
}

}  // namespace
}  // namespace velto
