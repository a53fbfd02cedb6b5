/*
 * Turns file times into what the doctor's report needs: the next start of an hourly trigger, a UTC
 * date and a span in words. The functions share only the unit constants and keep no state. They
 * divide integers, so parts of a unit are dropped, not rounded.
 */
#include "doctor/TimeText.h"

#include "settings/CheckPace.h"

namespace velto::doctor {

namespace {

constexpr std::uint64_t kSecond = 10'000'000ull;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kDay = kOneDayInFileTime;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysTo1970 = 134'774;

// For 0 to 99 only; a larger value would give a first character that is not a digit.
std::string Two(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10)) +
         static_cast<char>('0' + value % 10);
}

}  // namespace

std::uint64_t NextHourlyStart(std::uint64_t now, int minuteOfHour) {
  const std::uint64_t hourStart = now - now % kHour;
  std::uint64_t start = hourStart + static_cast<std::uint64_t>(minuteOfHour) * kMinute;
  // A start equal to now counts as past: at 10:41:00 exactly, minute 41 gives 11:41.
  if (start <= now) start += kHour;
  return start;
}

std::string FileTimeText(std::uint64_t fileTime) {
  // Civil date from a day count (proleptic Gregorian calendar), days
  // counted from 1970-01-01.
  const std::int64_t days = static_cast<std::int64_t>(fileTime / kDay) - kDaysTo1970;
  const std::uint64_t secondOfDay = (fileTime % kDay) / kSecond;
  // Counts from a 1 March, so the leap day ends a year and the month lengths follow one formula.
  // For file time 0, days is -134774, z 584694, era 4, dayOfEra and dayOfYear 306 and mp 10, which
  // gives day 1, month 1 and year 0 + 1600 + 1 = 1601.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t dayOfEra = z - era * 146'097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  return std::to_string(year) + "-" + Two(month) + "-" + Two(day) + " " +
         Two(static_cast<unsigned>(secondOfDay / 3600)) + ":" +
         Two(static_cast<unsigned>(secondOfDay / 60 % 60)) + ":" +
         Two(static_cast<unsigned>(secondOfDay % 60)) + "Z";
}

std::string SpanText(std::uint64_t units) {
  const std::uint64_t minutes = units / kMinute;
  const std::uint64_t days = units / kDay;
  const std::uint64_t hours = minutes / 60 % 24;
  auto part = [](std::uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  // At most two units are named: 1 day and 59 minutes reads "1 day", 90 minutes "1 hour 30
  // minutes".
  if (days > 0) return part(days, "day") + (hours > 0 ? " " + part(hours, "hour") : "");
  if (hours > 0) return part(hours, "hour") + (minutes % 60 > 0 ? " " + part(minutes % 60, "minute") : "");
  if (minutes > 0) return part(minutes, "minute");
  return "less than a minute";
}

}  // namespace velto::doctor
