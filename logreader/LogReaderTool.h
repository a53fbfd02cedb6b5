#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "logreader/RecordFilter.h"

namespace velto::logreader {

extern const char kUsage[];

struct ToolOptions {
  std::string path;  // UTF-8
  RecordFilter filter;
  bool json = false;
  bool follow = false;
  std::optional<int> followSeconds;
  bool catalogue = false;
  bool help = false;
};

// The arguments after the program name, in UTF-8. On failure `error` says
// what is wrong and `options` is not to be used.
[[nodiscard]] bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions& options,
                                    std::string& error);

// velto-log: reads the log (or follows it) and writes its records to `out`;
// notes and errors go to `err`. Returns the exit code: 0 when the log was
// read to its end (damaged lines included), 1 when it could not be read,
// 2 for wrong usage.
int RunLogReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velto::logreader
