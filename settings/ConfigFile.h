#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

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
// process makes in between is overwritten by the later Save. But a Save
// never writes a table that lacks what the file held: only a file that is
// not there at all lets it start from an empty table.
class ConfigFile {
 public:
  // `path` is UTF-8. A file that is missing or cannot be read gives an empty
  // table; construction reports nothing. Memory exhaustion throws
  // std::bad_alloc.
  explicit ConfigFile(std::string path);

  const std::string& GetValue(const std::string& key) const { return table_.GetValue(key); }
  // Changes the table; Save writes the changes made here since construction.
  void SetValue(const std::string& key, const std::string& value);

  // Replaces the file with the table's content. The new content is written
  // to a file of its own beside qms.cfg and then swapped in whole, so a full
  // disk or a crash half-way never leaves a cut or empty qms.cfg behind;
  // the swap keeps the existing file's security settings. False, with the
  // old file as it was, when anything fails (empty path, missing folder,
  // a file that cannot be replaced, memory exhausted): nothing is thrown,
  // and the last error is the system error of the step that failed.
  //
  // A file that was there but could not be read in full (held open without
  // sharing, access refused, a read failing part-way) is never rewritten:
  // Save fails and leaves the reading's system error as the last error.
  // A file that was not there is placed without replacing anything: if one
  // has appeared meanwhile (another process may have been swapping its own
  // in), that one is read and the changes are made to it instead.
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
  // ERROR_SUCCESS, or why the file could not be read.
  DWORD readError_ = ERROR_SUCCESS;
  // Every SetValue in order, to be made again to a file that appears
  // between reading and saving.
  std::vector<std::pair<std::string, std::string>> changes_;
};

}  // namespace velto
