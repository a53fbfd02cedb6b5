// Runs one task operation the way a verb process does, so that the tests can
// run it under the Windows version Wine reports for this executable alone:
//   task_registrar_probe select           exit code: the chosen generation
//   task_registrar_probe registrar        exit code: the generation a registrar
//                                         built without one chose
//   task_registrar_probe register <path>  exit code: 1 when RegisterUpdateTask succeeded
//   task_registrar_probe delete           exit code: 1 when the deletion of the
//                                         chosen generation succeeded
// Every event, Info and Warning included, goes to the log under the working
// directory. Carries the product's string tables for the task description.
#include <windows.h>

#include <string>

#include "log/EventLog.h"
#include "system/TaskRegistrar.h"
#include "system/TaskSchedulerV1.h"
#include "system/TaskSchedulerV2.h"
#include "system/TaskSchedulerVersion.h"

int wmain(int argc, wchar_t** argv) {
  using namespace velto;
  VerboseLogging = true;
  const std::wstring verb = argc >= 2 ? argv[1] : L"";
  if (verb == L"select" && argc == 2) return static_cast<int>(SelectTaskSchedulerVersion());
  if (verb == L"registrar" && argc == 2) {
    return static_cast<int>(TaskRegistrar(L"C:\\probe.exe").schedulerVersion());
  }
  if (verb == L"register" && argc == 3) return RegisterUpdateTask(argv[2]) ? 1 : 0;
  if (verb == L"delete" && argc == 2) {
    const bool deleted = SelectTaskSchedulerVersion() == TaskSchedulerVersion::V2 ? DeleteTaskV2()
                                                                                   : DeleteTaskV1();
    return deleted ? 1 : 0;
  }
  return 100;
}
