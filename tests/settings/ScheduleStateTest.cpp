#include "settings/ScheduleState.h"

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueResource.h"
#include "settings/CheckPace.h"

namespace velto {
namespace {

constexpr wchar_t kParent[] = L"SOFTWARE\\Quorvanite";
constexpr wchar_t kKey[] = L"SOFTWARE\\Quorvanite\\VeltoPlayer";
constexpr std::uint64_t kDay = ScheduleState::kOneDay;

std::uint64_t g_now = 0;
std::uint64_t FakeClock() { return g_now; }

// The real registry of the test prefix, 32-bit view, as the shipped
// executable sees it. Each test starts without the key.
class ScheduleStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteKey();
    g_now = 133'000'000'000'000'000ull;  // some day in 2022
  }
  void TearDown() override { DeleteKey(); }

  static void DeleteKey() {
    UniqueHkey parent;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParent, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                        parent.put()) == ERROR_SUCCESS) {
      ::RegDeleteTreeW(parent.get(), L"VeltoPlayer");
    }
  }

  static void SetRaw(const wchar_t* name, DWORD type, const std::string& bytes) {
    UniqueHkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type,
                               reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static void SetDword(const wchar_t* name, DWORD value) {
    SetRaw(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
  }
  static void SetQword(const wchar_t* name, std::uint64_t value) {
    SetRaw(name, REG_QWORD, std::string(reinterpret_cast<const char*>(&value), 8));
  }

  // The stored bytes and type; type REG_NONE with no bytes when absent.
  static std::string GetRaw(const wchar_t* name, DWORD& type) {
    type = REG_NONE;
    UniqueHkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
        ERROR_SUCCESS) {
      return {};
    }
    unsigned char buffer[64];
    DWORD size = sizeof(buffer);
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size) != ERROR_SUCCESS) {
      type = REG_NONE;
      return {};
    }
    return std::string(reinterpret_cast<char*>(buffer), size);
  }
  static std::string Dword(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }

  // The due test on the values as this state reads them, as the cycle makes it.
  bool Due() const {
    std::uint64_t last = 0;  // absent: never checked
    (void)state_.ReadLastUpdateCheck(last);
    std::uint32_t frequency = 0;
    (void)state_.ReadCheckFrequency(frequency);
    return IsCheckDueAt(last, frequency, state_.CurrentFileTime());
  }

  ScheduleState state_{FakeClock};
};

TEST_F(ScheduleStateTest, NothingStoredMeansDueWithDefaults) {
  EXPECT_TRUE(Due());
  std::uint32_t frequency = 99;
  EXPECT_FALSE(state_.ReadCheckFrequency(frequency));
  EXPECT_EQ(frequency, 1u);
  std::uint32_t attempts = 42;
  EXPECT_FALSE(state_.ReadUpdateAttempts(attempts));
  EXPECT_EQ(attempts, 42u) << "the count is changed only when it was read";
  EXPECT_FALSE(state_.DeleteLastUpdateCheck());
  EXPECT_FALSE(state_.DeleteCheckFrequency());

  ASSERT_TRUE(state_.IncrementUpdateAttempts());
  DWORD type;
  EXPECT_EQ(GetRaw(L"UpdateAttempts", type), Dword(1));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
}

// A check recorded later than now means the clock has gone back since (a
// dead battery, a clock set ahead for a while): waiting for that moment
// would freeze the machine for as long as the clock was wrong.
TEST_F(ScheduleStateTest, DueOnlyAfterTheDeadlineOrWhenTheClockWentBack) {
  const struct {
    std::uint64_t last;
    DWORD frequency;
    bool due;
  } cases[] = {
      {0, 3, true},                         // never checked
      {g_now - kDay, 1, false},             // deadline == now: not yet
      {g_now - kDay - 1, 1, true},          // one tick later
      {g_now - 2 * kDay, 2, false},
      {g_now - 2 * kDay - 1, 2, true},
      {g_now - 2 * kDay - 1, 7, false},     // 7 counts as 3 days
      {g_now - 3 * kDay - 1, 7, true},
      {g_now - kDay - 1, 0, true},          // 0 counts as 1 day
      {g_now, 1, false},                    // just recorded
      {g_now + 1, 3, true},                 // recorded one tick ahead of now
      {g_now + kDay, 1, true},              // a day ahead
      {g_now + 30 * kDay, 3, true},         // a month ahead
      {4'102'444'800ull * 10'000'000ull + 116'444'736'000'000'000ull, 1, true},  // 2100
      {0xFFFFFFFFFFFFFFFFull, 1, true},     // the largest file time
  };
  for (const auto& c : cases) {
    SetQword(L"LastUpdateCheck", c.last);
    SetDword(L"CheckFrequency", c.frequency);
    EXPECT_EQ(Due(), c.due) << "last " << c.last << " frequency " << c.frequency;
  }
}

TEST_F(ScheduleStateTest, FrequencyIsKeptWithinOneToThreeDays) {
  const struct {
    DWORD stored;
    std::uint32_t read;
  } reads[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 3}, {0xFFFFFFFF, 3}};
  for (const auto& c : reads) {
    SetDword(L"CheckFrequency", c.stored);
    std::uint32_t frequency = 0;
    EXPECT_TRUE(state_.ReadCheckFrequency(frequency));
    EXPECT_EQ(frequency, c.read) << c.stored;
  }

  const struct {
    std::optional<std::uint32_t> given;
    DWORD stored;
  } writes[] = {{0u, 1}, {2u, 2}, {5u, 3}, {std::nullopt, 1}};
  for (const auto& c : writes) {
    ASSERT_TRUE(state_.WriteCheckFrequency(c.given));
    DWORD type;
    EXPECT_EQ(GetRaw(L"CheckFrequency", type), Dword(c.stored));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  }
  EXPECT_TRUE(state_.DeleteCheckFrequency());
  EXPECT_FALSE(state_.DeleteCheckFrequency());
}

TEST_F(ScheduleStateTest, LastUpdateCheckIsAnEightByteFileTime) {
  DWORD type;
  ASSERT_TRUE(state_.WriteLastUpdateCheck(true));
  EXPECT_EQ(GetRaw(L"LastUpdateCheck", type), std::string(8, '\0'));
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));

  ASSERT_TRUE(state_.WriteLastUpdateCheck(false));
  EXPECT_EQ(GetRaw(L"LastUpdateCheck", type),
            std::string(reinterpret_cast<const char*>(&g_now), 8));
  EXPECT_FALSE(Due()) << "just recorded";
  std::uint64_t last = 0;
  ASSERT_TRUE(state_.ReadLastUpdateCheck(last));
  EXPECT_EQ(last, g_now);

  EXPECT_TRUE(state_.DeleteLastUpdateCheck());
  last = 42;
  EXPECT_FALSE(state_.ReadLastUpdateCheck(last));
  EXPECT_EQ(last, 42u) << "untouched when not read";
  EXPECT_FALSE(state_.DeleteLastUpdateCheck()) << "already gone";
  EXPECT_TRUE(Due());
}

TEST_F(ScheduleStateTest, AttemptsCountUpAndWrap) {
  SetDword(L"UpdateAttempts", 6);
  ASSERT_TRUE(state_.IncrementUpdateAttempts());
  std::uint32_t count = 0;
  ASSERT_TRUE(state_.ReadUpdateAttempts(count));
  EXPECT_EQ(count, 7u);

  ASSERT_TRUE(state_.WriteUpdateAttempts(0xFFFFFFFF));
  ASSERT_TRUE(state_.IncrementUpdateAttempts());
  ASSERT_TRUE(state_.ReadUpdateAttempts(count));
  EXPECT_EQ(count, 0u);
}

TEST_F(ScheduleStateTest, ValuesOfAnotherTypeAreReadByTheirFirstBytesOnlyWhenTheyFit) {
  // A DWORD where a QWORD belongs: its four bytes are the low half.
  SetDword(L"LastUpdateCheck", 5);
  EXPECT_TRUE(Due());
  std::uint64_t last = 0;
  ASSERT_TRUE(state_.ReadLastUpdateCheck(last));
  EXPECT_EQ(last, 5u);
  SetRaw(L"LastUpdateCheck", REG_SZ, std::string(12, '1'));
  EXPECT_FALSE(state_.ReadLastUpdateCheck(last)) << "longer than a file time";
  EXPECT_TRUE(Due());
  SetRaw(L"LastUpdateCheck", REG_BINARY, std::string(reinterpret_cast<const char*>(&g_now), 8));
  EXPECT_FALSE(Due()) << "eight bytes of any type are a file time";

  // Longer than four bytes: not a frequency, so the default of one day.
  SetQword(L"CheckFrequency", 2);
  std::uint32_t frequency = 0;
  EXPECT_FALSE(state_.ReadCheckFrequency(frequency));
  EXPECT_EQ(frequency, 1u);

  SetRaw(L"UpdateAttempts", REG_SZ, std::string("\x36\0\0\0\0\0", 6));
  std::uint32_t count = 99;
  EXPECT_FALSE(state_.ReadUpdateAttempts(count));
  EXPECT_EQ(count, 99u);
  ASSERT_TRUE(state_.IncrementUpdateAttempts()) << "an unreadable count starts again at 1";
  ASSERT_TRUE(state_.ReadUpdateAttempts(count));
  EXPECT_EQ(count, 1u);
}

TEST_F(ScheduleStateTest, UsesTheThirtyTwoBitView) {
  ASSERT_TRUE(state_.WriteUpdateAttempts(3));
  UniqueHkey native;
  // A 64-bit process sees the 32-bit view under Wow6432Node.
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quorvanite\\VeltoPlayer",
                            0, KEY_READ | KEY_WOW64_64KEY, native.put()),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace velto
