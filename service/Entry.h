#pragma once

namespace velto {

// The whole life of the process: start-up records, the service controller,
// then one verb or service mode. Returns the exit code: 0, 1001 for an
// enabled "-isSAUEnabled", -1 when memory ran out.
int RunEntry(int argc, wchar_t** argv);

}  // namespace velto
