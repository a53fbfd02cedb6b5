#pragma once

#include <string>

#include "system/CommandLine.h"

namespace velto {

// What a service's binary path or a task's command starts on this machine:
// environment variables expanded as the scheduler expands them, then split
// with the files that exist here.
ProgramCommand ResolveCommandLine(const std::wstring& commandLine);

}  // namespace velto
