#pragma once

#include <string>

#include "settings/ConfigKeys.h"
#include "settings/ConfigTable.h"

namespace velto {

// How Save swaps its finished new file in for qms.cfg. The product uses
// RealFileReplace(), which is ReplaceFileW without a backup name; tests
// derive from it to produce the failures the real call gives only on a
// broken disk or a busy share. Replace keeps the ReplaceFileW contract,
// last error included.
class FileReplaceApi {
 public:
  virtual ~FileReplaceApi() = default;
  virtual bool Replace(const wchar_t* replaced, const wchar_t* replacement);
};
FileReplaceApi& RealFileReplace();

// The administrator file qms.cfg: read once at construction, changed in
// memory, written back whole by Save. Keys this service does not know (the
// player's own settings) are kept and written back.
//
// The file is not locked between reading and saving: a change another
// process makes in between is overwritten by the later Save.
class ConfigFile {
 public:
  // `path` is UTF-8. A file that cannot be read gives an empty table;
  // construction reports nothing. Memory exhaustion throws std::bad_alloc.
  explicit ConfigFile(std::string path);

  const std::string& GetValue(const std::string& key) const { return table_.GetValue(key); }
  void SetValue(const std::string& key, const std::string& value) { table_.SetValue(key, value); }

  // Replaces the file with the table's content. The new content is written
  // to a file of its own beside qms.cfg and then swapped in whole, so a full
  // disk or a crash half-way never leaves a cut or empty qms.cfg behind;
  // the swap keeps the existing file's security settings. False, with the
  // old file as it was, when anything fails (empty path, missing folder,
  // a file that cannot be replaced, memory exhausted): nothing is thrown.
  //
  // A swap can also fail after the old file has left its place. Then the
  // new file is moved into place instead, and when even that fails it is
  // left under its temporary name beside qms.cfg: it may be the only copy
  // of the settings left, so it is never deleted.
  [[nodiscard]] bool Save(FileReplaceApi& replace = RealFileReplace()) const noexcept;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ConfigTable table_;
};

}  // namespace velto
