#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filemanager/FileManager.h"

namespace VIRE {

// The file manager over the Win32 file and shell calls. It holds no state:
// the well-known paths it hands out are process-wide, filled on first use and
// kept until the process ends. They are filled without a lock, so the first
// call of each getter must not race with another thread's.
class WindowsFileManager final : public FileManager {
 public:
  WindowsFileManager() = default;

  [[nodiscard]] bool DeletePath(const std::string& path) override;
  [[nodiscard]] bool DeleteOldFiles(const std::string& folder, std::uint64_t minimumAgeSeconds,
                                    std::uint64_t maximumAgeSeconds) override;
  std::uint64_t GetSize(const std::string& path) override;
  [[nodiscard]] bool CreateFolder(const std::string& parent, const std::string& name) override;
  std::string GetPathSeparator() override;
  std::string GetAssetCacheFolder() override;
  std::string GetOVCacheFolder() override;
  std::string GetQuorvaniteFolder() override;
  std::string GetOPSPrivateDataFolder() override;
  std::unique_ptr<StringVector> ListFolder(const std::string& folder) override;

  // The UTF-8 path of qms.cfg in the product's folder under the system
  // folder, or empty when the system folder cannot be determined.
  static std::string GetConfigFilePath();
};

}  // namespace VIRE
