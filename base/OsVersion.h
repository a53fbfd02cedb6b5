#pragma once

#include <windows.h>

namespace velto {

// The system version as GetVersionExA reports it with the classic 148-byte
// record. Without a compatibility manifest every release from Windows 8 on
// reports 6.2, which is all the callers need. A failed call leaves the
// record zeroed.
OSVERSIONINFOA ReadOsVersion();

}  // namespace velto
