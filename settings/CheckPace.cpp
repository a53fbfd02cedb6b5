#include "settings/CheckPace.h"

namespace velto {

std::uint32_t ClampCheckFrequency(std::uint32_t days) {
  if (days < kLowestCheckFrequency) return kLowestCheckFrequency;
  if (days > kHighestCheckFrequency) return kHighestCheckFrequency;
  return days;
}

std::uint64_t CheckDeadline(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency) {
  return lastUpdateCheck + checkFrequency * kOneDayInFileTime;
}

bool IsCheckDueAt(std::uint64_t lastUpdateCheck, std::uint32_t checkFrequency,
                  std::uint64_t now) {
  if (lastUpdateCheck > now) return true;  // the clock went back
  return CheckDeadline(lastUpdateCheck, checkFrequency) < now;
}

}  // namespace velto
