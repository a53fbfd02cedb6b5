#pragma once

#include <cstdint>
#include <string>

namespace velto::doctor {

// A file time (100 ns units since 1601-01-01 UTC) as "2026-03-05 07:04:09Z".
std::string FileTimeText(std::uint64_t fileTime);

// A span of file-time units in words: "2 days 3 hours", "41 minutes".
std::string SpanText(std::uint64_t units);

// The first moment after `now` at which an hourly trigger at minute
// `minuteOfHour` (0..59, of the UTC hour) starts.
std::uint64_t NextHourlyStart(std::uint64_t now, int minuteOfHour);

}  // namespace velto::doctor
