#pragma once

#include <string>

#include "doctor/Findings.h"

namespace velto::doctor {

// qms.cfg as the service reads it (the product's own table and switch
// reading), together with the mistakes administrators make in it: a UTF-16
// file, a key in the wrong letter case or misspelt, a line "commented out"
// with a number sign (which the format does not know), a line without "=",
// a value that does not read as true.
//
// `bytes` is the whole file; `exists` and `folderExists` tell whether the
// file and its folder are there at all.
SettingsFindings DiagnoseSettings(const std::string& path, bool exists, bool folderExists,
                                  const std::string& bytes);

}  // namespace velto::doctor
