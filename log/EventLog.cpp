#include "log/EventLog.h"

#include <share.h>

#include <cstdio>

#include "base/UniqueResource.h"

namespace velto {

std::atomic<bool> VerboseLogging{false};

namespace {

bool IsRecorded(int level) {
  return level == Error || VerboseLogging.load(std::memory_order_relaxed);
}

}  // namespace

void LogEvent(int level, std::wstring text) {
  if (!IsRecorded(level)) return;

  SYSTEMTIME now;
  ::GetSystemTime(&now);
  const UtcTime time{now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  const std::wstring line = FormatLogLine(time, level, text);

  // A fresh stream per record, shared for reading and writing, so that the
  // service and a verb run at the same moment can both append. Binary mode:
  // the line is UTF-16 as held in memory, with its own CR LF.
  UniqueStdioFile file(::_wfsopen(kLogFilePath, L"ab", _SH_DENYNO));
  if (!file) return;
  // A failed write or close is not looked at: the next record tries afresh.
  (void)std::fwrite(line.data(), sizeof(wchar_t), line.size(), file.get());
}

// The LogCode forms test the level before they build any text, so that a
// suppressed record stays as cheap as LogEvent promises.
void LogCode(EventCode code) {
  if (!IsRecorded(LevelOf(code))) return;
  LogEvent(LevelOf(code), IntToText(static_cast<std::int32_t>(code)));
}

void LogCode(EventCode code, DWORD detail) {
  if (!IsRecorded(LevelOf(code))) return;
  LogCode(code, IntToText(static_cast<std::int32_t>(detail)));
}

void LogCode(EventCode code, const std::wstring& detail) {
  if (!IsRecorded(LevelOf(code))) return;
  LogEvent(LevelOf(code), IntToText(static_cast<std::int32_t>(code)) + L" " + detail);
}

}  // namespace velto
