#pragma once

#include <ostream>
#include <string>

#include "fleet/Scenario.h"
#include "fleet/Simulation.h"

namespace velto::fleet {

enum class ChartOutcome { Written, NoGnuplot, Failed };

// Draws a run into a PNG with gnuplot: requests per second at both hosts,
// the package host's bandwidth, the share current of each edition (of the
// machines on which the service updates it) and the share of all machines
// in notify mode, over the run's days, with each later release marked.
// Gnuplot gets the figures and the picture's texts only: its script holds
// no file name, its output comes back on its standard output and is written
// to `pngPath` here. Says on `err` why when no chart is written.
ChartOutcome WriteChart(const RunResult& run, const Scenario& scenario, const std::string& pngPath,
                        std::ostream& err);

// Whether a program of that name lies on PATH.
bool OnPath(const std::string& program);

}  // namespace velto::fleet
