#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "log/LogLevel.h"
#include "log/LogLine.h"
#include "logreader/LogRecord.h"

namespace velto::logreader {

// Milliseconds since 1970-01-01 00:00 UTC: times compare as numbers.
std::int64_t TimeKey(const UtcTime& time);

// Reads an ISO 8601 time given on the command line: a date, optionally
// followed by "T" or a blank and hh, hh:mm, hh:mm:ss or hh:mm:ss.fff, then
// optionally "Z" or an offset (+hh:mm, -hhmm, +hh). Without an offset the
// time is UTC, as in the log. With endOfPeriod the key is the last
// millisecond the text covers, so that "--until 2026-03-05" takes in that
// whole day.
[[nodiscard]] bool ParseIsoTime(std::string_view text, bool endOfPeriod, std::int64_t& key);

// The level a record is filtered by: the higher of the level it was written
// at and the level of its code's range, so that a record written at the
// wrong level is not filtered away. A level outside the three counts as an
// error, as LevelOf does for a number outside the ranges.
int FilterLevel(const LogRecord& record);

struct CodeRange {
  std::int32_t first;
  std::int32_t last;
};

struct RecordFilter {
  int minimumLevel = Info;
  std::vector<CodeRange> codes;  // empty: any code; otherwise text records are left out
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;  // inclusive

  // A damaged record cannot be judged by level or code and is always
  // accepted, unless its time could be read and lies outside the period.
  bool Accepts(const LogRecord& record) const;
};

}  // namespace velto::logreader
