#pragma once

#include <string>

#include "base/OutwardNames.h"

namespace velto {

// The update task (kUpdateTaskName) as both Task Scheduler generations hold
// it. For Task Scheduler 2.0 it lies in the root folder.
inline constexpr wchar_t kTaskRootFolder[] = L"\\";
inline constexpr wchar_t kTaskCreator[] = L"Orvel Systems Incorporated";
inline constexpr wchar_t kTaskUser[] = L"SYSTEM";
inline constexpr wchar_t kUpdateTriggerId[] = L"UpdateTrigger";
// Every hour, for the whole day the daily trigger starts.
inline constexpr wchar_t kRepetitionInterval[] = L"PT1H";
inline constexpr wchar_t kRepetitionDuration[] = L"P1D";
inline constexpr unsigned long kRepetitionMinutes = 60;
inline constexpr unsigned long kDayMinutes = 1440;

// What a new task runs: the executable, its path in quotes, so that the
// scheduler cannot read a path with a blank (C:\Program Files\...) as a
// shorter program and its arguments and start, say, C:\Program.exe as the
// local system account.
inline std::wstring TaskCommand(const std::wstring& executablePath) {
  return L"\"" + executablePath + L"\"";
}

}  // namespace velto
