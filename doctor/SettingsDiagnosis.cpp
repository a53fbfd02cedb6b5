/*
 * Reads the bytes of qms.cfg through the service's own table code and turns them into findings:
 * the switches, the two host names and a list of mistakes in words. The table decides what a key
 * is worth; the raw lines are walked separately, only to explain why a key came out unset or which
 * of several lines won. A file that reads as empty as a whole gets that one reason and no
 * line-by-line search.
 */
#include "doctor/SettingsDiagnosis.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/DisplayText.h"
#include "doctor/Verdict.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigTable.h"
#include "update/UpdateSettings.h"

namespace velto::doctor {

namespace {

constexpr const char* kDomain = kServerDomainKey;
constexpr const char* kKeys[] = {kSilentAutoUpdateEnableKey, kAutoUpdateDisableKey,
                                 kVerboseLoggingKey, kServerDomainKey};
// In the order of the pointers in DiagnoseSettings, which pairs the two arrays by index. The
// server domain is left out because it is not a boolean.
constexpr const char* kSwitches[] = {kSilentAutoUpdateEnableKey, kAutoUpdateDisableKey,
                                     kVerboseLoggingKey};

// Folds A to Z only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Edit distance: the fewest inserted, removed or replaced characters that turn a into b. One row
// of the usual table is kept; diagonal saves the value of the previous row that row[j - 1] has
// already overwritten. Two swapped letters cost 2: for "ab" and "ba" the row goes 0 1 2, then 1 1
// 1, then 2 1 2.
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
  // Unsigned, so bytes from 128 up, as in UTF-8 letters, are not taken for control bytes.
  for (unsigned char byte : line.substr(0, 80)) out.push_back(byte < 32 ? '?' : static_cast<char>(byte));
  if (line.size() > 80) out += "...";
  return "\"" + out + "\"";
}

// Why a server domain is not a bare host name, or "". The service puts the
// value into its requests as the host name, as written: a scheme, a path, a
// port or a blank makes every fetch fail.
std::string HostNameProblem(const std::string& domain) {
  if (domain.find("://") != std::string::npos) return "it has a scheme (\"://\")";
  if (domain.find('/') != std::string::npos) return "it has a path (\"/\")";
  if (domain.find(':') != std::string::npos) return "it has a port (\":\")";
  for (unsigned char byte : domain) {
    if (byte <= 32) return "it holds a blank";
  }
  return {};
}

// Values that plainly mean off. DiagnoseSettings reports a switch whose value is neither true nor
// one of these, so "off", which does not read as true, is listed as a mistake while "no" is not.
bool ClearlyFalse(const std::string& value) {
  const std::string lower = Lower(value);
  return lower == "0" || lower == "false" || lower == "no" || lower == "n" || lower == "f";
}

void FindLineMistakes(const std::string& bytes, const ConfigTable& table,
                      std::vector<std::string>& mistakes) {
  const std::vector<ConfigLine> lines = ReadConfigLines(bytes);
  for (const char* key : kKeys) {
    // An empty value counts as unset. While a key has a value, stray lines that merely resemble it
    // are not reported.
    const bool set = !table.GetValue(key).empty();
    const std::string lowerKey = Lower(key);
    std::vector<std::size_t> settingLines;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const ConfigLine& line = lines[n];
      const std::string where = "line " + std::to_string(n + 1) + " " + Shown(line.text) + ": ";
      if (!line.hasEquals) {
        if (!set && Lower(line.text).find(lowerKey) != std::string::npos) {
          mistakes.push_back(where + "no \"=\" on the line, so it is ignored and " + key +
                             " stays unset");
        }
        continue;
      }
      const std::string& name = line.key;
      const std::string& value = line.value;
      // Handled before the test of set, so that duplicates are found although the key has a value.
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
      // For "#Key" start is 1 and bare is "Key". A start of 0 means nothing was put in front,
      // which leaves only a difference in letter case or spelling.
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
    const ConfigFileShape shape = ShapeOfConfigFile(bytes);
    if (shape == ConfigFileShape::TooShort) {
      f.readsEmptyBecause = "the file is shorter than 4 bytes, which reads as empty";
    } else if (shape == ConfigFileShape::Utf16) {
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
  f.primaryHost = f.serverDomain.empty() ? NarrowText(kBuiltInPrimaryHost) : f.serverDomain;
  f.secondaryHost = f.serverDomain.empty() ? NarrowText(kBuiltInSecondaryHost) : f.serverDomain;
  f.serverDomainProblem = f.serverDomain.empty() ? std::string() : HostNameProblem(f.serverDomain);

  if (f.readsEmptyBecause.empty()) FindLineMistakes(bytes, table, f.mistakes);
  return f;
}

}  // namespace velto::doctor
