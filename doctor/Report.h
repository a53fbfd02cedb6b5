#pragma once

#include <string>

#include "doctor/Findings.h"
#include "doctor/Verdict.h"

namespace velto::doctor {

// The report in plain text, for an administrator at the console.
std::string FormatText(const Findings& findings, const Verdict& verdict);

// The same as one JSON object, for scripts: "verdict" (next, line,
// exitCode, package), "reasons" (id, severity, what, remedy), "machine",
// "proxy" and one object per section. Its names and types are an interface
// that scripts across many machines rely on (docs/admin/doctor-json.md):
// add fields, never rename or retype one.
std::string FormatJson(const Findings& findings, const Verdict& verdict);

}  // namespace velto::doctor
