// The product's service mode with every status report appended to a file
// (argument 1), one line each: state, check point, wait hint, controls
// accepted. Registered as the service by the service runtime tests.
#include <windows.h>

#include <cstdio>
#include <string>

#include "service/ServiceRuntime.h"
#include "update/Updater.h"

namespace {

const wchar_t* g_statusFile = nullptr;

void AppendStatus(const SERVICE_STATUS& status) {
  FILE* file = ::_wfopen(g_statusFile, L"ab");
  if (file == nullptr) return;
  std::fprintf(file, "%lu %lu %lu %lu\n", status.dwCurrentState, status.dwCheckPoint,
               status.dwWaitHint, status.dwControlsAccepted);
  std::fclose(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  g_statusFile = argv[1];
  velto::Updater updater(argv[0]);
  velto::CurrentUpdater = &updater;
  const bool ranAsService = velto::RunDispatcher(AppendStatus);
  velto::CurrentUpdater = nullptr;
  return ranAsService ? 0 : 3;
}
