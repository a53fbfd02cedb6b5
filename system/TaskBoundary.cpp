#include "system/TaskBoundary.h"

namespace velto {

namespace {

constexpr std::uint64_t kSecond = 10'000'000ull;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysTo1970 = 134'774;

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

bool Digits(const std::string& text, std::size_t at, std::size_t count, unsigned& value) {
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

bool ParseTaskBoundary(const std::string& text, std::uint64_t& fileTime) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second) ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || year < 1601) {
    return false;
  }
  std::int64_t offsetMinutes = 0;
  const std::string zone = text.substr(19);
  if (zone == "Z" || zone.empty()) {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    unsigned h = 0, m = 0;
    if (!Digits(zone, 1, 2, h) || !Digits(zone, 4, 2, m)) return false;
    offsetMinutes = (zone[0] == '+' ? 1 : -1) * static_cast<std::int64_t>(h * 60 + m);
  } else {
    return false;
  }
  const std::int64_t days = DaysFromCivil(year, month, day) + kDaysTo1970;
  const std::int64_t seconds =
      days * 86'400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  if (seconds < 0) return false;
  fileTime = static_cast<std::uint64_t>(seconds) * kSecond;
  return true;
}

}  // namespace velto
