#pragma once

#include <cstdint>

namespace velto {

// How far apart the update checks are, in the units the schedule values are
// stored in: a check time is a Windows file time (100 ns units since
// 1601-01-01 UTC) and the frequency is a number of days, always 1..3 once
// read or written (a stored 0 reads as 1, anything above 3 as 3).
inline constexpr std::uint64_t kOneDayInFileTime = 864'000'000'000ull;
inline constexpr std::uint32_t kLowestCheckFrequency = 1;
inline constexpr std::uint32_t kHighestCheckFrequency = 3;

// The schedule that -install and -createDefaultTask leave: no launch
// counted, no check recorded (so the next run checks at once), daily checks.
// The installer of a release runs one of them, so a successful update does
// not count towards the give-up.
inline constexpr std::uint32_t kResetUpdateAttempts = 0;
inline constexpr std::uint64_t kResetLastUpdateCheck = 0;
inline constexpr std::uint32_t kResetCheckFrequency = kLowestCheckFrequency;

std::uint32_t ClampCheckFrequency(std::uint32_t days);

// The moment after which the next check is due: last + days, computed as
// unsigned 64-bit numbers (a huge last time wraps, as it does in the
// service).
std::uint64_t CheckDeadline(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency);

// Due once the deadline lies before `now`; at the deadline itself it is not
// yet due. A last check later than `now` means the clock has gone back since
// it was recorded (a clock once set ahead, a dead battery, another system
// on the same machine): that check is due at once, or the machine would not
// check again until the clock caught up, for years if it once said 2099.
// `checkFrequency` is taken as read (already within 1..3). This is the one
// due test: the service, the doctor and velto-fleet all ask it.
bool IsCheckDueAt(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency,
                  std::uint64_t now);

}  // namespace velto
