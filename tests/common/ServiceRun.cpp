#include "common/ServiceRun.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "common/WineMachine.h"
#include "settings/ScheduleState.h"
#include "system/ServiceController.h"
#include "system/TaskSchedulerV1.h"
#include "update/InstalledReading.h"

namespace velto::test {

std::vector<std::wstring> ServiceFolders() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
  return {std::wstring(buffer, length), SystemFolder()};
}

std::wstring InServiceFolder(const std::wstring& relative) {
  for (const std::wstring& folder : ServiceFolders()) {
    if (PathExists(folder + L"\\" + relative)) return folder + L"\\" + relative;
  }
  return ServiceFolders().front() + L"\\" + relative;
}

void DeleteInServiceFolders(const std::wstring& relative) {
  for (const std::wstring& folder : ServiceFolders()) {
    ::DeleteFileW((folder + L"\\" + relative).c_str());
  }
}

bool ProductProcessRuns() {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, kServiceExecutableName) == 0) return true;
  }
  return false;
}

void RunAsTheTask(const std::wstring& folder, unsigned long* taskExit) {
  RunTaskCommand(ProductExecutablePath(), L"", folder, taskExit);
}

void RunTaskCommand(const std::wstring& program, const std::wstring& arguments,
                    const std::wstring& folder, unsigned long* taskExit) {
  const DWORD exitCode = RunProcess(program, arguments, folder);
  if (taskExit != nullptr) *taskExit = exitCode;
  // The bound is generous: under emulation the 32-bit build takes a while to
  // download and check a package of a real installer's size.
  for (int i = 0; i < 2400 && UpdateServiceState() != SERVICE_STOPPED; ++i) ::Sleep(50);
  EXPECT_EQ(UpdateServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  for (int i = 0; i < 600 && ProductProcessRuns(); ++i) ::Sleep(50);
  EXPECT_FALSE(ProductProcessRuns()) << "the service process has not ended";
}

namespace {

// DeleteMachineKey for a key named by its whole path.
void DeleteMachineKeyPath(const std::wstring& path) {
  const std::size_t last = path.rfind(L'\\');
  DeleteMachineKey(path.substr(0, last).c_str(), path.substr(last + 1).c_str());
}

}  // namespace

void RemoveUpdaterFromMachine(const ServiceController& controller) {
  if (controller.IsRegistered()) {
    (void)controller.Stop();
    (void)controller.Remove();
    for (int i = 0; i < 600 && UpdateServiceState() != 0; ++i) ::Sleep(50);
  }
  (void)DeleteTaskV1();  // false when there is none
  DeleteUpdateTaskV2Directly();
  DeleteMachineKeyPath(kScheduleKey);
  DeleteMachineKeyPath(kActiveXVersionKey);
  DeleteMachineKeyPath(kPluginVersionKey);
  ::DeleteFileW(SystemConfigFilePath().c_str());
}

}  // namespace velto::test
