#pragma once

#include <cstdint>
#include <string>

namespace velto {

// A Task Scheduler 2.0 boundary (a trigger's start or end), an ISO 8601 date
// and time such as "2030-01-01T00:00:00" with "Z" or an offset "+01:00"
// after it, as a file time (100 ns units since 1601-01-01 UTC). Without a
// zone it is taken as UTC. False for any other text.
bool ParseTaskBoundary(const std::string& text, std::uint64_t& fileTime);

}  // namespace velto
