#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filemanager/StringVector.h"

namespace VIRE {

// Work on files and folders, with paths and names as UTF-8. Failures show
// only in the results (false, 0, an empty string or no listing); nothing is
// logged or thrown for a failed system call.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // True when the path is gone afterwards, including when it never existed.
  [[nodiscard]] virtual bool DeletePath(const std::string& path) = 0;

  // Deletes the files below `folder` whose age (now minus last write) lies
  // strictly between the two bounds, removes the folders this empties and,
  // when nothing is left, `folder` itself. True when the folder could be
  // walked (and, if it was emptied, removed).
  [[nodiscard]] virtual bool DeleteOldFiles(const std::string& folder,
                                            std::uint64_t minimumAgeSeconds,
                                            std::uint64_t maximumAgeSeconds) = 0;

  // Bytes of a file, or of everything below a folder; 0 for what cannot be
  // read.
  virtual std::uint64_t GetSize(const std::string& path) = 0;

  // Creates `parent` (with any missing levels) and `parent\name` in it.
  // True when that folder exists afterwards.
  [[nodiscard]] virtual bool CreateFolder(const std::string& parent, const std::string& name) = 0;

  virtual std::string GetPathSeparator() = 0;

  // The product's folders in the user's application data; empty when the
  // system cannot say where that is.
  virtual std::string GetAssetCacheFolder() = 0;
  virtual std::string GetOVCacheFolder() = 0;
  virtual std::string GetQuorvaniteFolder() = 0;
  virtual std::string GetOPSPrivateDataFolder() = 0;

  // The names (not paths) of the files and folders in `folder`, sorted as
  // SortFolderEntryNames does. A folder that cannot be listed gives an empty
  // vector; null only when the listing itself fails (memory, a path that is
  // not valid UTF-8).
  virtual std::unique_ptr<StringVector> ListFolder(const std::string& folder) = 0;

 protected:
  FileManager() = default;
  FileManager(const FileManager&) = default;
  FileManager& operator=(const FileManager&) = default;
};

}  // namespace VIRE
