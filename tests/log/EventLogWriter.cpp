// Appends records "<tag> <n>" for n = 0 .. count-1 to the event log of the
// current directory, as fast as it can, once the event named by argument 3
// is set (so that several writers start at the same moment). Used by the
// event log tests to run writers in processes of their own.
#include <windows.h>

#include <cwchar>
#include <string>

#include "log/EventLog.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring tag = argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  HANDLE start = ::OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  if (start == nullptr) return 3;
  if (::WaitForSingleObject(start, 30000) != WAIT_OBJECT_0) return 4;
  ::CloseHandle(start);
  for (long n = 0; n < count; ++n) {
    velto::LogEvent(velto::Error, tag + L" " + std::to_wstring(n));
  }
  return 0;
}
