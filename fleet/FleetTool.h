#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velto::fleet {

// velto-fleet's command line (without the program name). Exit codes: 0 done
// (also when the chart is skipped for want of gnuplot), 1 an output could
// not be written, 2 bad arguments or input files.
int RunFleetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velto::fleet
