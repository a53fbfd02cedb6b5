#include "log/EventLog.h"

#include "base/UniqueResource.h"

namespace velto {

std::atomic<bool> VerboseLogging{false};

namespace {

bool IsRecorded(int level) {
  return level == Error || VerboseLogging.load(std::memory_order_relaxed);
}

// Writers also take turns through a lock on one byte far beyond any real
// end of the file: Wine carries out an append-only write as a size query
// followed by a write at that offset, two steps that writers in two
// processes can interleave. The byte holds no data, so readers are never
// blocked. Anyone who can open the log can take the lock too; a writer
// therefore waits half a second at most for it and then appends without it.
constexpr DWORD kWriterLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kWriterLockOffsetLow = 0xFFFFFFF0;
constexpr DWORD kWriterLockWaitMs = 500;

bool LockWriters(HANDLE file) {
  const DWORD start = ::GetTickCount();
  for (int tries = 0;; ++tries) {
    OVERLAPPED at{};
    at.Offset = kWriterLockOffsetLow;
    at.OffsetHigh = kWriterLockOffsetHigh;
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (::GetTickCount() - start >= kWriterLockWaitMs) return false;
    ::Sleep(tries < 50 ? 0 : 1);
  }
}

void UnlockWriters(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = kWriterLockOffsetLow;
  at.OffsetHigh = kWriterLockOffsetHigh;
  (void)::UnlockFileEx(file, 0, 1, 0, &at);
}

void WriteRecord(int level, const std::wstring& text) {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  const UtcTime time{now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  const std::wstring line = FormatLogLine(time, level, text);

  // A fresh handle per record, shared for reading and writing, so that the
  // service and a verb run at the same moment can both append. Opened for
  // appending only: every write then goes to the end of the file as one
  // step, where a seek to the end followed by a write could land two
  // processes' records on the same bytes. Read access only for the writers'
  // lock, which needs it. OPEN_ALWAYS creates the file but never its folder.
  // The line is UTF-16 as held in memory, with its own CR LF.
  UniqueFileHandle file(::CreateFileW(kLogFilePath, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  bool lockable = true;
  if (!file) {
    // Read access is the lock's, not the record's: a log whose access list
    // grants appending alone, or that another opener shares for writing but
    // not for reading, still takes the record, appended without the lock
    // (on Windows an append-only write is one step of its own).
    const DWORD openError = ::GetLastError();
    if (openError != ERROR_ACCESS_DENIED && openError != ERROR_SHARING_VIOLATION) return;
    file.reset(::CreateFileW(kLogFilePath, FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    lockable = false;
  }
  const bool locked = lockable && LockWriters(file.get());
  // A failed or short write is not looked at: the next record tries afresh.
  DWORD written = 0;
  (void)::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)),
                    &written, nullptr);
  if (locked) UnlockWriters(file.get());
}

}  // namespace

void LogEvent(int level, std::wstring text) noexcept {
  if (!IsRecorded(level)) return;
  // Callers read GetLastError after a record has been written (the event of
  // a failed step, then the caller's own event with the same detail), so
  // opening the file, which sets it to 0 or 183, must not show through.
  const DWORD callersError = ::GetLastError();
  try {
    WriteRecord(level, text);
  } catch (...) {
    // No memory for the line (the only thing that can be thrown here): the
    // record is dropped like one that cannot be written.
  }
  ::SetLastError(callersError);
}

// The LogCode forms test the level before they build any text, so that a
// suppressed record stays as cheap as LogEvent promises. A text that cannot
// be built for lack of memory drops the record, as LogEvent drops one; the
// last error is left alone here too.
void LogCode(EventCode code) noexcept {
  if (!IsRecorded(LevelOf(code))) return;
  const DWORD callersError = ::GetLastError();
  try {
    LogEvent(LevelOf(code), IntToText(static_cast<std::int32_t>(code)));
  } catch (...) {
  }
  ::SetLastError(callersError);
}

void LogCode(EventCode code, DWORD detail) noexcept {
  if (!IsRecorded(LevelOf(code))) return;
  const DWORD callersError = ::GetLastError();
  try {
    LogCode(code, IntToText(static_cast<std::int32_t>(detail)));
  } catch (...) {
  }
  ::SetLastError(callersError);
}

void LogCode(EventCode code, const std::wstring& detail) noexcept {
  if (!IsRecorded(LevelOf(code))) return;
  const DWORD callersError = ::GetLastError();
  try {
    LogEvent(LevelOf(code), IntToText(static_cast<std::int32_t>(code)) + L" " + detail);
  } catch (...) {
  }
  ::SetLastError(callersError);
}

}  // namespace velto
