#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velto::doctor {

extern const char kUsage[];

// velto-doctor with the arguments after the program name: reads the
// machine, writes the report to `out` (usage and errors to `err`) and
// returns the exit code: 0 when the next hourly run can update, 1 when
// something stops it, 2 when the doctor cannot judge: it cannot run (wrong
// usage, no memory), or it could not ask the service control manager or the
// Task Scheduler and found no stop.
int RunDoctor(const std::vector<std::wstring>& args, std::FILE* out, std::FILE* err);

}  // namespace velto::doctor
