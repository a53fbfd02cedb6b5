#pragma once

#include <ostream>
#include <string>

namespace velto::fleet {

enum class ChartOutcome { Written, NoGnuplot, Failed };

// Draws requests per second at both hosts, the share of machines current
// and the share of the fleet's `machines` in notify mode, over the run's
// days, from a CSV written by WriteCsv, into a PNG with gnuplot. Says on
// `err` why when it does not.
ChartOutcome WriteChart(const std::string& csvPath, const std::string& pngPath,
                        const std::string& title, double machines, std::ostream& err);

// Whether a program of that name lies on PATH.
bool OnPath(const std::string& program);

}  // namespace velto::fleet
