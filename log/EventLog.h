#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "log/EventCodes.h"
#include "log/LogLevel.h"
#include "log/LogLine.h"

namespace velto {

// Relative to the current directory. A service process runs in the system
// folder, so there the log sits beside qms.cfg.
inline constexpr wchar_t kLogFilePath[] = L"Quorvani\\Velto\\VeltoInstall.log";

// Off when the process starts; the updater switches it on from qms.cfg and
// nothing switches it off again. Only LogEvent reads it.
extern std::atomic<bool> VerboseLogging;

// Appends one record to the log. Error records are always written, the
// others only with VerboseLogging on; a suppressed record costs the level
// test and nothing else. The log never creates its folder and never reports
// a failure: a record that cannot be written is dropped. The thread's last
// error is the same after the call as before it, so a caller may log a
// failure and then read GetLastError again for its own event.
// It never throws; a record for which memory runs out is dropped. (The copy
// of `text` is made by the caller, before the call.)
void LogEvent(int level, std::wstring text) noexcept;

// The usual record forms, at the level of the code's range: the code alone,
// the code and a number (as a rule the last error, read by the caller before
// anything else ran), or the code and a text.
// None of them throws.
void LogCode(EventCode code) noexcept;
void LogCode(EventCode code, DWORD detail) noexcept;
void LogCode(EventCode code, const std::wstring& detail) noexcept;

}  // namespace velto
