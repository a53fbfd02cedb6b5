#include "logreader/RecordFilter.h"

#include <algorithm>

namespace velto::logreader {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Exactly `digits` decimal digits at pos.
bool Fixed(std::string_view s, std::size_t& pos, std::size_t digits, int& value) {
  if (pos + digits > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

bool Take(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::int64_t TimeKey(const UtcTime& t) {
  const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.milliseconds;
}

bool ParseIsoTime(std::string_view s, bool endOfPeriod, std::int64_t& key) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  UtcTime t;
  std::size_t pos = 0;
  if (!Fixed(s, pos, 4, t.year) || !Take(s, pos, '-') || !Fixed(s, pos, 2, t.month) ||
      !Take(s, pos, '-') || !Fixed(s, pos, 2, t.day)) {
    return false;
  }
  if (t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > (t.month == 2 && IsLeapYear(t.year) ? 29 : kDays[t.month - 1])) {
    return false;
  }
  // The length of the period the text names, in milliseconds.
  std::int64_t period = 86400000;
  if (Take(s, pos, 'T') || Take(s, pos, ' ')) {
    if (!Fixed(s, pos, 2, t.hour) || t.hour > 23) return false;
    period = 3600000;
    if (Take(s, pos, ':')) {
      if (!Fixed(s, pos, 2, t.minute) || t.minute > 59) return false;
      period = 60000;
      if (Take(s, pos, ':')) {
        if (!Fixed(s, pos, 2, t.second) || t.second > 59) return false;
        period = 1000;
        if (Take(s, pos, '.')) {
          std::size_t digits = 0;
          int value = 0;
          while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 3) {
            value = value * 10 + (s[pos++] - '0');
            ++digits;
          }
          if (digits == 0) return false;
          for (std::size_t d = digits; d < 3; ++d) value *= 10;
          t.milliseconds = value;
          period = 1;
        }
      }
    }
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    if (period == 86400000) return false;  // an offset needs a time of day
    const int sign = s[pos++] == '-' ? -1 : 1;
    int hours = 0;
    int minutes = 0;
    if (!Fixed(s, pos, 2, hours) || hours > 23) return false;
    if (Take(s, pos, ':')) {
      if (!Fixed(s, pos, 2, minutes)) return false;
    } else if (pos < s.size()) {
      if (!Fixed(s, pos, 2, minutes)) return false;
    }
    if (minutes > 59) return false;
    offset = sign * (hours * 60 + minutes) * 60000LL;
  } else {
    (void)Take(s, pos, 'Z');  // UTC either way
  }
  if (pos != s.size()) return false;
  key = TimeKey(t) - offset + (endOfPeriod ? period - 1 : 0);
  return true;
}

int FilterLevel(const LogRecord& r) {
  int level = r.hasLevel && r.level != kNoLevel ? r.level : Error;
  if (r.kind == RecordKind::Event) level = std::max<int>(level, LevelOf(r.code));
  return level;
}

bool RecordFilter::Accepts(const LogRecord& r) const {
  if (r.hasTime) {
    const std::int64_t key = TimeKey(r.time);
    if ((since && key < *since) || (until && key > *until)) return false;
  }
  if (r.kind == RecordKind::Damaged) return true;
  if (FilterLevel(r) < minimumLevel) return false;
  if (codes.empty()) return true;
  return r.kind == RecordKind::Event &&
         std::any_of(codes.begin(), codes.end(),
                     [&](const CodeRange& c) { return r.code >= c.first && r.code <= c.last; });
}

}  // namespace velto::logreader
