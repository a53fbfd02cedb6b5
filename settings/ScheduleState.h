#pragma once

#include <cstdint>
#include <optional>

#include "settings/CheckPace.h"

namespace velto {

// Where the schedule values live: under HKEY_LOCAL_MACHINE, 32-bit view.
inline constexpr wchar_t kScheduleKey[] = L"SOFTWARE\\Quorvanite\\VeltoPlayer";
inline constexpr wchar_t kLastUpdateCheckValue[] = L"LastUpdateCheck";
inline constexpr wchar_t kCheckFrequencyValue[] = L"CheckFrequency";
inline constexpr wchar_t kUpdateAttemptsValue[] = L"UpdateAttempts";

// The current UTC time as a file time: 100 ns units since 1601-01-01.
std::uint64_t SystemFileTime();

// Paces the update checks and counts installer launches, in three values of
// HKLM\SOFTWARE\Quorvanite\VeltoPlayer (32-bit view):
//   LastUpdateCheck  REG_QWORD  file time of the last recorded check, 0 = never
//   CheckFrequency   REG_DWORD  days between checks, kept within 1..3
//   UpdateAttempts   REG_DWORD  installer launches since the last reset
//
// Nothing is cached: every call opens the key, does one read, write or
// deletion and closes it again, so a value another process changed is seen
// at the next call. Failures show only as false results or defaults.
class ScheduleState {
 public:
  using Clock = std::uint64_t (*)();

  // `clock` stands in for the system clock in tests.
  explicit ScheduleState(Clock clock = SystemFileTime) : clock_(clock) {}

  static constexpr std::uint64_t kOneDay = kOneDayInFileTime;

  std::uint64_t CurrentFileTime() const { return clock_(); }

  // `frequency` is 1..3 in every case; true when the value could be read.
  bool ReadCheckFrequency(std::uint32_t& frequency) const;
  // Writes the given frequency brought into 1..3, or 1 when none is given.
  [[nodiscard]] bool WriteCheckFrequency(std::optional<std::uint32_t> frequency = std::nullopt) const;
  [[nodiscard]] bool DeleteCheckFrequency() const;

  // The stored time of the last check as the due test reads it; `fileTime`
  // is changed only when the value was read.
  bool ReadLastUpdateCheck(std::uint64_t& fileTime) const;
  // Writes 0 when `zero`, else the current time.
  [[nodiscard]] bool WriteLastUpdateCheck(bool zero) const;
  [[nodiscard]] bool DeleteLastUpdateCheck() const;

  // `count` is changed only when the value was read.
  [[nodiscard]] bool ReadUpdateAttempts(std::uint32_t& count) const;
  [[nodiscard]] bool WriteUpdateAttempts(std::uint32_t count) const;
  // Reads and writes in two steps: two processes incrementing at the same
  // moment may count once.
  [[nodiscard]] bool IncrementUpdateAttempts() const;
  [[nodiscard]] bool DeleteUpdateAttempts() const;

 private:
  Clock clock_;
};

}  // namespace velto
