#pragma once

// The figures a release manager reads off a run, and the ways they are
// written: a per-minute CSV, a text summary and one JSON object.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/DisplayText.h"
#include "fleet/Scenario.h"
#include "fleet/Simulation.h"

namespace velto::fleet {

struct HostFigures {
  double peakRequestsPerSecond = 0;  // the busiest minute's requests / 60
  double meanRequestsPerSecond = 0;
  double peakBitsPerSecond = 0;      // the busiest minute's bytes * 8 / 60
  double meanBitsPerSecond = 0;
  std::int64_t peakMinute = 0;
};

inline constexpr double kCurrentMarks[3] = {0.5, 0.9, 0.99};

struct EditionFigures {
  double managed = 0;            // machines on which the service keeps it current
  double currentShareEnd = 0;    // of those, current at the end
  // Hours from the last release's publication until the share current
  // reached 50, 90 and 99 %; none when it never did.
  std::optional<double> hoursTo[3];
  // Machines switched to notify mode on which the service kept it current.
  double switchedToNotify = 0;
};

struct ReleaseFigures {
  std::int64_t fromMinute = 0;
  std::optional<double> hoursTo[2][3];  // per edition, per mark, within the release's time
};

struct Summary {
  double machines = 0;
  std::int64_t days = 0;
  HostFigures document;
  HostFigures packages;
  EditionFigures editions[2];
  std::vector<ReleaseFigures> releases;
  double launches = 0;
  double switchedToNotify = 0;
  std::vector<double> notifyByDay;  // machines in notify mode at the end of each day
};

Summary Summarize(const RunResult& run);

void WriteCsv(const RunResult& run, std::ostream& out);
void WriteText(const Summary& summary, const Scenario& scenario, std::ostream& out);
void WriteJson(const Summary& summary, const Scenario& scenario, const std::string& mode,
               std::ostream& out);

// A whole number with thousands separators ("100,000,000").
std::string Grouped(double value);

// The unit a rate is written in: the largest of bit/s, kbit/s, Mbit/s,
// Gbit/s and Tbit/s that keeps it at 1 or more.
struct RateUnit {
  double bitsPerSecond;
  const char* name;
};
RateUnit UnitOf(double bitsPerSecond);

}  // namespace velto::fleet
