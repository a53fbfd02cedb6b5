#include "doctor/SettingsDiagnosis.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "settings/ConfigTable.h"
#include "update/UpdateSettings.h"

namespace velto::doctor {

namespace {

// The key names; the settings/ConfigFile.h constants are the same texts but
// that header is not part of the platform-independent code.
constexpr const char* kSilent = "SilentAutoUpdateEnable";
constexpr const char* kDisabled = "AutoUpdateDisable";
constexpr const char* kVerbose = "SilentAutoUpdateVerboseLogging";
constexpr const char* kDomain = "SilentAutoUpdateServerDomain";
constexpr const char* kKeys[] = {kSilent, kDisabled, kVerbose, kDomain};
constexpr const char* kSwitches[] = {kSilent, kDisabled, kVerbose};

bool IsBlank(unsigned char byte) { return byte <= 32; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A shown line: control bytes as '?', cut when long.
std::string Shown(const std::string& line) {
  std::string out;
  for (unsigned char byte : line.substr(0, 80)) out.push_back(byte < 32 ? '?' : static_cast<char>(byte));
  if (line.size() > 80) out += "...";
  return "\"" + out + "\"";
}

std::string Narrow(const wchar_t* ascii) {
  std::string out;
  for (; *ascii != 0; ++ascii) out.push_back(static_cast<char>(*ascii));
  return out;
}

// The lines as the reader cuts them: LF, CR LF or a lone CR end a line.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string line;
  while (at < bytes.size()) {
    const char byte = bytes[at++];
    if (byte == '\n' || byte == '\r') {
      if (byte == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(byte);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool ClearlyFalse(const std::string& value) {
  const std::string lower = Lower(value);
  return lower == "0" || lower == "false" || lower == "no" || lower == "n" || lower == "f";
}

void FindLineMistakes(const std::string& bytes, const ConfigTable& table,
                      std::vector<std::string>& mistakes) {
  const std::vector<std::string> lines = Lines(bytes);
  for (const char* key : kKeys) {
    const bool set = !table.GetValue(key).empty();
    const std::string lowerKey = Lower(key);
    std::vector<std::size_t> settingLines;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string where = "line " + std::to_string(n + 1) + " " + Shown(lines[n]) + ": ";
      const std::size_t equals = lines[n].find('=');
      if (equals == std::string::npos) {
        if (!set && Lower(lines[n]).find(lowerKey) != std::string::npos) {
          mistakes.push_back(where + "no \"=\" on the line, so it is ignored and " + key +
                             " stays unset");
        }
        continue;
      }
      const std::string name = Trim(lines[n].substr(0, equals));
      const std::string value = Trim(lines[n].substr(equals + 1));
      if (name == key) {
        if (value.empty()) {
          mistakes.push_back(where + key + " has no value, so the line is ignored");
        } else {
          settingLines.push_back(n + 1);
        }
        continue;
      }
      if (set || name.empty()) continue;
      const std::size_t start = name.find_first_not_of("#;/ \t");
      const std::string bare = start == std::string::npos ? std::string() : name.substr(start);
      if (start != 0 && Lower(bare) == lowerKey) {
        mistakes.push_back(where + "qms.cfg has no comment syntax: this line sets a key named \"" +
                           name + "\", and " + key + " stays unset");
      } else if (Lower(name) == lowerKey) {
        mistakes.push_back(where + "the letter case differs from " + key +
                           "; keys are compared exactly, so " + key + " stays unset");
      } else if (Distance(Lower(name), lowerKey) <= 2) {
        mistakes.push_back(where + "\"" + name + "\" looks like a misspelling of " + key +
                           ", which stays unset");
      }
    }
    if (settingLines.size() > 1) {
      std::string list;
      for (std::size_t n : settingLines) list += (list.empty() ? "" : ", ") + std::to_string(n);
      mistakes.push_back(std::string(key) + " is set on lines " + list +
                         "; the last one counts: \"" + table.GetValue(key) + "\"");
    }
  }
}

}  // namespace

SettingsFindings DiagnoseSettings(const std::string& path, bool exists, bool folderExists,
                                  const std::string& bytes) {
  SettingsFindings f;
  f.path = path;
  f.exists = exists;
  f.folderExists = folderExists;

  ConfigTable table;
  table.Read(bytes);

  if (exists) {
    if (bytes.size() < 4) {
      f.readsEmptyBecause = "the file is shorter than 4 bytes, which reads as empty";
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
      f.readsEmptyBecause =
          "the file is UTF-16 (it starts with a UTF-16 byte-order mark); the service reads only "
          "8-bit text (ANSI or UTF-8) and ignores the whole file";
    } else if (bytes.find('\0') != std::string::npos) {
      f.mistakes.push_back(
          "the file holds zero bytes, as UTF-16 text without a byte-order mark does; keys with "
          "zero bytes in them match none of the service's keys. Save it as ANSI or UTF-8");
    }
  }

  SwitchFindings* switches[] = {&f.silent, &f.disabled, &f.verbose};
  for (int i = 0; i < 3; ++i) {
    SwitchFindings& s = *switches[i];
    s.value = table.GetValue(kSwitches[i]);
    s.present = !s.value.empty();
    s.on = ParseBool(s.value);
    if (s.present && !s.on && !ClearlyFalse(s.value)) {
      f.mistakes.push_back(std::string(kSwitches[i]) + "=" + s.value +
                           " does not read as true: only 1 (or another number that is not 0), "
                           "true, yes, y and t do, in any letter case; so it is off");
    }
  }

  f.serverDomain = table.GetValue(kDomain);
  // The domain replaces both host names as written; without it both keep
  // their built-in names.
  f.primaryHost = f.serverDomain.empty() ? Narrow(kBuiltInPrimaryHost) : f.serverDomain;
  f.secondaryHost = f.serverDomain.empty() ? Narrow(kBuiltInSecondaryHost) : f.serverDomain;
  if (!f.serverDomain.empty() &&
      (f.serverDomain.find("://") != std::string::npos ||
       f.serverDomain.find('/') != std::string::npos ||
       f.serverDomain.find(' ') != std::string::npos)) {
    f.mistakes.push_back(std::string(kDomain) + "=" + f.serverDomain +
                         " is not a bare host name; it is used as written, so requests go to "
                         "a host of that name");
  }

  if (f.readsEmptyBecause.empty()) FindLineMistakes(bytes, table, f.mistakes);
  return f;
}

}  // namespace velto::doctor
