#pragma once

#include <string>

#include "doctor/Findings.h"
#include "doctor/Verdict.h"

namespace velto::doctor {

// The report in plain text, for an administrator at the console.
std::string FormatText(const Findings& findings, const Verdict& verdict);

// The same as one JSON object, for scripts: "verdict" (next, line,
// exitCode), "reasons" (id, severity, what, remedy) and one object per
// section.
std::string FormatJson(const Findings& findings, const Verdict& verdict);

}  // namespace velto::doctor
