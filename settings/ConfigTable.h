#pragma once

#include <array>
#include <list>
#include <string>
#include <vector>

namespace velto {

// Why a file's bytes give no lines at all, or Readable.
enum class ConfigFileShape {
  Readable,
  TooShort,  // fewer than 4 bytes
  Utf16,     // starts with a UTF-16 byte-order mark
};
ConfigFileShape ShapeOfConfigFile(const std::string& bytes);

// One line of qms.cfg as the reader cuts it: LF, CR LF or a lone CR end a
// line, a UTF-8 byte-order mark is skipped. `text` is the line as written;
// the entry is what the reader takes from it: the text up to a zero byte,
// split at the first "=", key and value without the blanks around them.
// The line sets an entry only when it has "=" and neither part is empty.
struct ConfigLine {
  std::string text;
  bool hasEquals = false;
  std::string key;
  std::string value;

  bool SetsEntry() const { return hasEquals && !key.empty() && !value.empty(); }
};

// The lines of a file's bytes; none when the shape is not Readable.
std::vector<ConfigLine> ReadConfigLines(const std::string& bytes);

// The entries of qms.cfg in memory, in the order Save writes them.
//
// Sixteen buckets, chosen by the sum of a key's bytes modulo 16. All entries
// lie on one list: the runs of the buckets follow one another in ascending
// bucket order, and within a run the most recently added key comes first.
// Administrators see this order in the rewritten file, and the player reads
// the same file, so the order is part of the format and must not change.
class ConfigTable {
 public:
  ConfigTable() { buckets_.fill(entries_.end()); }
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;

  // Adds the entries of a file's bytes: UTF-8 mark skipped, UTF-16 files and
  // files shorter than four bytes read as empty, one key=value per line.
  void Read(const std::string& bytes);

  // The value of `key`, or the empty text when it is absent. The reference
  // stays valid until that entry changes or the table goes.
  const std::string& GetValue(const std::string& key) const;

  // Replaces the value of `key` in place, or adds the key.
  void SetValue(const std::string& key, const std::string& value);

  // The file's new content: "key=value" and CR LF for every entry, in list
  // order, no byte-order mark.
  std::string ToText() const;

  static int BucketOf(const std::string& key);

 private:
  struct Entry {
    std::string key;
    std::string value;
    int bucket;
  };
  using Iterator = std::list<Entry>::iterator;
  using ConstIterator = std::list<Entry>::const_iterator;

  ConstIterator Find(const std::string& key) const;

  std::list<Entry> entries_;
  // The first entry of each bucket's run, or entries_.end() for none.
  std::array<Iterator, 16> buckets_;
};

// The boolean reading of a switch: "true", "t", "yes", "y" in any letter
// case, or a leading decimal number (as strtol reads it) that is not zero.
bool ParseBool(const std::string& text);

}  // namespace velto
