#include "settings/ConfigTable.h"

#include <cstdlib>
#include <utility>

namespace velto {

namespace {

const std::string kEmpty;

// Blanks, tabs and every other control byte. Bytes 128 and above are
// letters of UTF-8 or of a code page and stay.
bool IsBlank(unsigned char byte) { return byte <= 32; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

ConfigLine CutLine(std::string text) {
  ConfigLine line;
  line.text = std::move(text);
  // Lines are zero-terminated texts to the tools that write this file; a
  // zero byte ends the line's text.
  const std::string entry = line.text.substr(0, line.text.find('\0'));
  const size_t equals = entry.find('=');
  if (equals == std::string::npos) return line;
  line.hasEquals = true;
  line.key = Trim(entry.substr(0, equals));
  line.value = Trim(entry.substr(equals + 1));
  return line;
}

}  // namespace

ConfigFileShape ShapeOfConfigFile(const std::string& bytes) {
  if (bytes.size() < 4) return ConfigFileShape::TooShort;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 &&
      (bytes.compare(0, 2, "\xFE\xFF") == 0 || bytes.compare(0, 2, "\xFF\xFE") == 0)) {
    // A UTF-16 file: not ours to guess at.
    return ConfigFileShape::Utf16;
  }
  return ConfigFileShape::Readable;
}

std::vector<ConfigLine> ReadConfigLines(const std::string& bytes) {
  std::vector<ConfigLine> lines;
  if (ShapeOfConfigFile(bytes) != ConfigFileShape::Readable) return lines;
  size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string line;
  while (at < bytes.size()) {
    const char byte = bytes[at++];
    if (byte == '\n') {
      lines.push_back(CutLine(std::move(line)));
      line.clear();
    } else if (byte == '\r') {
      // CR LF ends a line; so does a CR on its own, and the byte after it
      // starts the next line rather than being swallowed.
      if (at < bytes.size() && bytes[at] == '\n') ++at;
      lines.push_back(CutLine(std::move(line)));
      line.clear();
    } else {
      line.push_back(byte);
    }
  }
  if (!line.empty()) lines.push_back(CutLine(std::move(line)));
  return lines;
}

int ConfigTable::BucketOf(const std::string& key) {
  unsigned sum = 0;
  for (unsigned char byte : key) sum += byte;
  return static_cast<int>(sum % 16);
}

void ConfigTable::Read(const std::string& bytes) {
  for (const ConfigLine& line : ReadConfigLines(bytes)) {
    if (line.SetsEntry()) SetValue(line.key, line.value);
  }
}

ConfigTable::ConstIterator ConfigTable::Find(const std::string& key) const {
  const int bucket = BucketOf(key);
  for (ConstIterator it = buckets_[bucket]; it != entries_.end() && it->bucket == bucket; ++it) {
    if (it->key == key) return it;
  }
  return entries_.end();
}

const std::string& ConfigTable::GetValue(const std::string& key) const {
  const ConstIterator it = Find(key);
  return it == entries_.end() ? kEmpty : it->value;
}

void ConfigTable::SetValue(const std::string& key, const std::string& value) {
  const int bucket = BucketOf(key);
  for (Iterator it = buckets_[bucket]; it != entries_.end() && it->bucket == bucket; ++it) {
    if (it->key == key) {
      it->value = value;
      return;
    }
  }

  // Where the new entry goes: before the first entry of its own bucket; else
  // after the run of the nearest lower bucket; else before the run of the
  // nearest higher bucket; else it is the only entry.
  Iterator position = entries_.end();
  if (buckets_[bucket] != entries_.end()) {
    position = buckets_[bucket];
  } else {
    bool placed = false;
    for (int lower = bucket - 1; lower >= 0 && !placed; --lower) {
      if (buckets_[lower] == entries_.end()) continue;
      Iterator after = buckets_[lower];
      while (after != entries_.end() && after->bucket == lower) ++after;
      position = after;
      placed = true;
    }
    for (int higher = bucket + 1; higher < 16 && !placed; ++higher) {
      if (buckets_[higher] == entries_.end()) continue;
      position = buckets_[higher];
      placed = true;
    }
  }
  buckets_[bucket] = entries_.insert(position, Entry{key, value, bucket});
}

std::string ConfigTable::ToText() const {
  std::string text;
  for (const Entry& entry : entries_) {
    text += entry.key;
    text += '=';
    text += entry.value;
    text += "\r\n";
  }
  return text;
}

bool ParseBool(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true" || lower == "t" || lower == "yes" || lower == "y") return true;
  // strtol saturates out-of-range numbers, so they stay non-zero.
  return std::strtol(lower.c_str(), nullptr, 10) != 0;
}

}  // namespace velto
