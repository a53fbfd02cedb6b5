#include "settings/AutoUpdateMode.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "filemanager/WindowsFileManager.h"
#include "log/EventLog.h"
#include "settings/ConfigFile.h"

namespace velto {

namespace {

// Reads qms.cfg through a fresh file manager, as every user of the file
// does; nothing is kept from one use to the next. An allocation failure is
// reported with the caller's codes and gives no file.
std::optional<ConfigFile> LoadConfig(EventCode noFileManager, EventCode noConfigFile) {
  std::unique_ptr<VIRE::WindowsFileManager> fileManager;
  try {
    fileManager = std::make_unique<VIRE::WindowsFileManager>();
  } catch (const std::bad_alloc&) {
    LogCode(noFileManager);
    return std::nullopt;
  }
  try {
    return std::optional<ConfigFile>(std::in_place, VIRE::WindowsFileManager::GetConfigFilePath());
  } catch (const std::bad_alloc&) {
    LogCode(noConfigFile);
    return std::nullopt;
  }
}

}  // namespace

bool SetAutoUpdateMode(int mode) {
  const char* silent = nullptr;
  const char* disable = nullptr;
  switch (mode) {
    case Silent: silent = "1"; disable = "0"; break;
    case Notify: silent = "0"; disable = "0"; break;
    case Disable: silent = "0"; disable = "1"; break;
    default: return false;
  }

  std::optional<ConfigFile> config =
      LoadConfig(EventCode::ModeFileManagerNoMemory, EventCode::ModeConfigNoMemory);
  if (!config) return false;
  try {
    config->SetValue(kSilentAutoUpdateEnableKey, silent);
    config->SetValue(kAutoUpdateDisableKey, disable);
  } catch (const std::bad_alloc&) {
    LogCode(EventCode::ModeConfigNoMemory);
    return false;
  }
  // The verbs exit with 0 whatever happens, so the log is the only place an
  // administrator can learn that a mode was not set.
  if (!config->Save()) {
    const DWORD error = ::GetLastError();
    LogCode(EventCode::ModeNotSaved, error);
    return false;
  }
  return true;
}

bool IsSilentAutoUpdateEnabled() {
  std::optional<ConfigFile> config =
      LoadConfig(EventCode::QueryFileManagerNoMemory, EventCode::QueryConfigNoMemory);
  if (!config) return false;
  bool enabled = false;
  try {
    enabled = ParseBool(config->GetValue(kSilentAutoUpdateEnableKey));
  } catch (const std::bad_alloc&) {
    LogCode(EventCode::QueryConfigNoMemory);
    return false;
  }
  if (enabled) LogCode(EventCode::SilentAutoUpdateEnabled);
  return enabled;
}

}  // namespace velto
