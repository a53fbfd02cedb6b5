#pragma once

// Machine states that tests set up through Wine's own means: the Windows
// version Wine reports to one program, and the update task in Wine's Task
// Scheduler 2.0 as far as Wine can hold it.

#include <string>

namespace velto::test {

// The Windows version Wine reports to the program named `executableName`
// (e.g. L"win81", L"winxp64"), or Wine's default again after Clear.
void SetWineWindowsVersion(const std::wstring& executableName, const wchar_t* version);
void ClearWineWindowsVersion(const std::wstring& executableName);

// Registers the update task with Wine's Task Scheduler 2.0 directly: with a
// daily trigger and `program` as its one action, or, for an empty
// `program`, with neither. Wine keeps no trigger or action of a registered
// task (and lacks what the product's own registration needs), so only the
// task's presence and enabled state read back.
void RegisterUpdateTaskV2Directly(const std::wstring& program);
// Deletes it; absent is fine.
void DeleteUpdateTaskV2Directly();

}  // namespace velto::test
