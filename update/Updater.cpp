#include "update/Updater.h"

#include <windows.h>

#include <new>
#include <utility>

#include "filemanager/WindowsFileManager.h"
#include "log/EventLog.h"
#include "settings/ConfigFile.h"
#include "update/UpdateSettings.h"

namespace velto {

Updater::Updater(std::wstring executablePath) : executablePath_(std::move(executablePath)) {
  UpdateSettings& settings = TheUpdateSettings();
  settings.osGeneration = DetectOsGeneration();
  try {
    const ConfigFile config(VIRE::WindowsFileManager::GetConfigFilePath());
    ApplyConfig(config, settings);
  } catch (const std::bad_alloc&) {
    const DWORD lastError = ::GetLastError();
    LogCode(EventCode::SettingsNotRead, lastError);
  }
}

}  // namespace velto
