#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/DisplayText.h"
#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "doctor/Gather.h"
#include "filemanager/WindowsFileManager.h"
#include "log/EventCodes.h"
#include "log/EventLog.h"
#include "logreader/LogDecoder.h"

namespace velto::doctor {

namespace {

// The log grows without limit; its end is all the last cycle needs.
constexpr LONGLONG kTailBytes = 4 << 20;
// Shown when the log has no cycle start at all.
constexpr size_t kRecordsWithoutCycle = 20;
constexpr auto kCycleStart = static_cast<std::int32_t>(EventCode::CycleStarted);
constexpr auto kCycleEnd = static_cast<std::int32_t>(EventCode::CycleEnded);
constexpr auto kDispatcherReturned = static_cast<std::int32_t>(EventCode::DispatcherReturned);
// What the two processes of a run write before the cycle starts is a dozen
// records; more belong to something else.
constexpr size_t kRecordsBeforeCycle = 24;

bool LastWrite(const std::wstring& path, ULONGLONG& time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  time = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// Where the service's log lies: beside qms.cfg (the service runs in the
// system folder), or under the Windows folder, where Wine sometimes starts
// services.
std::vector<std::wstring> Candidates() {
  std::vector<std::wstring> paths;
  std::wstring config;
  if (Utf8ToWide(VIRE::WindowsFileManager::GetConfigFilePath(), config) && !config.empty()) {
    // The log's own name, in the folder of qms.cfg.
    const std::wstring log = kLogFilePath;
    paths.push_back(config.substr(0, config.find_last_of(L'\\')) +
                    log.substr(log.find_last_of(L'\\')));
  }
  wchar_t windows[MAX_PATH];
  const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    paths.push_back(std::wstring(windows, length) + L"\\" + kLogFilePath);
  }
  return paths;
}

// The end of the file; `cut` tells whether its start was left out.
bool ReadTail(const std::wstring& path, std::string& bytes, bool& cut, std::string& error) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD lastError = ::GetLastError();
    error = "cannot be opened (" + std::to_string(lastError) + ")";
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) size.QuadPart = 0;
  cut = size.QuadPart > kTailBytes;
  if (cut) {
    // An even offset keeps the UTF-16 units in step with the file's start.
    LARGE_INTEGER start;
    start.QuadPart = (size.QuadPart - kTailBytes) & ~static_cast<LONGLONG>(1);
    (void)::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN);  // failing, it reads from 0
  }
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) || read == 0) break;
    bytes.append(chunk, read);
  }
  return true;
}

bool Is(const logreader::LogRecord& r, std::int32_t code) {
  return r.kind == logreader::RecordKind::Event && r.code == code;
}

// The last run begins with the task's process (its settings events, then
// "cannot attach" and the start request), goes on with the service's
// process and reaches its cycle with 1608. So the run is taken from the last
// 1608 back to the end of the run before it (1612 or 1620), a bounded number
// of records at most. Without a cycle start, the last records.
size_t FirstOfLastRun(const std::vector<logreader::LogRecord>& records, bool& cycleFound) {
  size_t cycle = records.size();
  while (cycle > 0 && !Is(records[cycle - 1], kCycleStart)) --cycle;
  cycleFound = cycle > 0;
  if (!cycleFound) return records.size() - std::min(records.size(), kRecordsWithoutCycle);
  size_t first = cycle - 1;
  while (first > 0 && cycle - first < kRecordsBeforeCycle &&
         !Is(records[first - 1], kCycleEnd) && !Is(records[first - 1], kDispatcherReturned)) {
    --first;
  }
  return first;
}

}  // namespace

LogFindings GatherLastRun(const std::wstring& explicitPath) {
  LogFindings f;
  std::wstring chosen;
  if (!explicitPath.empty()) {
    chosen = explicitPath;
  } else {
    ULONGLONG newest = 0;
    for (const std::wstring& candidate : Candidates()) {
      ULONGLONG written = 0;
      if (LastWrite(candidate, written) && (chosen.empty() || written > newest)) {
        chosen = candidate;
        newest = written;
      }
    }
    if (chosen.empty()) {
      for (const std::wstring& candidate : Candidates()) {
        f.path += (f.path.empty() ? "" : ", ") + NarrowText(candidate);
      }
      f.error = "no log at either place";
      return f;
    }
  }
  f.path = NarrowText(chosen);

  std::string bytes;
  bool cut = false;
  if (!ReadTail(chosen, bytes, cut, f.error)) return f;
  f.found = true;

  logreader::LogDecoder decoder;
  std::vector<logreader::LogRecord> records = decoder.Feed(bytes.data(), bytes.size());
  for (logreader::LogRecord& r : decoder.Finish()) records.push_back(std::move(r));
  // A tail starts inside a line: that first piece is no record.
  if (cut && !records.empty()) records.erase(records.begin());

  const size_t first = FirstOfLastRun(records, f.cycleFound);
  f.lastRun.assign(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
  return f;
}

}  // namespace velto::doctor
