#pragma once

// The product's executable run as the hourly task runs it, and the folders
// in which the service it starts leaves its files.

#include <string>
#include <vector>

namespace velto {
class ServiceController;
}

namespace velto::test {

// A service process starts in the system folder on Windows; under Wine it
// has been seen in C:\windows as well as in the system folder, depending on
// how the prefix's service manager was started. The service's log and the
// installer it writes land in that folder, so tests look in both.
std::vector<std::wstring> ServiceFolders();

// The first of the service folders that holds `relative`, or the first
// folder when none does.
std::wstring InServiceFolder(const std::wstring& relative);

void DeleteInServiceFolders(const std::wstring& relative);

// Whether a process of the product's executable runs.
bool ProductProcessRuns();

// Runs the executable as the hourly task does (no arguments, `folder` as
// its current directory) and waits for the service it starts to finish its
// cycle and its process to end: the process writes its last record (1620)
// after the service has reported stopped. Fails the test (non-fatally)
// when the service does not stop or its process does not end in time;
// `taskExit` gets the task process's exit code.
void RunAsTheTask(const std::wstring& folder, unsigned long* taskExit = nullptr);

// The same with the program and the arguments that a task holds, for a task
// that is not the one -install registers.
void RunTaskCommand(const std::wstring& program, const std::wstring& arguments,
                    const std::wstring& folder, unsigned long* taskExit = nullptr);

// Leaves the machine as it was before any -install: the service stopped and
// removed, no task of either scheduler generation, no schedule values, no
// installed-version keys, no qms.cfg.
void RemoveUpdaterFromMachine(const ServiceController& controller);

}  // namespace velto::test
