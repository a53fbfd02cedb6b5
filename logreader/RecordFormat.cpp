#include "logreader/RecordFormat.h"

#include <algorithm>
#include <vector>

#include "logreader/SystemErrors.h"
#include "logreader/Utf16Text.h"

namespace velto::logreader {
namespace {

void AppendPadded(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string JsonString(const std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// What a detail reads as, for both formats.
struct DetailView {
  std::string hex;      // for numbers
  std::string name;     // of a system error
  std::string message;
};

DetailView ViewDetail(const LogRecord& r) {
  DetailView v;
  if (!r.detailIsNumber) return v;
  v.hex = HexText(r.detailNumber);
  if (DetailIsSystemError(r.info)) (void)DescribeSystemError(r.detailNumber, v.name, v.message);
  return v;
}

std::string LevelNote(const LogRecord& r) {
  std::string note = r.level == kNoLevel ? std::string("logged without a level")
                                          : std::string("logged as ") + LevelName(r.level);
  return note + "; the code's level is " + LevelName(LevelOf(r.code));
}

}  // namespace

std::string FormatTime(const UtcTime& t, char separator) {
  std::string out;
  AppendPadded(out, t.year, 4);
  out += '-';
  AppendPadded(out, t.month, 2);
  out += '-';
  AppendPadded(out, t.day, 2);
  out += separator;
  AppendPadded(out, t.hour, 2);
  out += ':';
  AppendPadded(out, t.minute, 2);
  out += ':';
  AppendPadded(out, t.second, 2);
  out += '.';
  AppendPadded(out, t.milliseconds, 3);
  out += 'Z';
  return out;
}

const char* LevelName(int level) {
  switch (level) {
    case Info: return "info";
    case Warning: return "warning";
    case Error: return "error";
    default: return "";
  }
}

std::string ShowRaw(const LogRecord& r, std::size_t limit) {
  const std::u16string_view raw = r.raw;
  std::string out = ShowUtf16(raw.substr(0, limit), true);
  if (r.rawOddByte && raw.size() <= limit) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[r.oddByte >> 4]);
    out.push_back(kHex[r.oddByte & 0xF]);
  }
  if (raw.size() > limit) {
    out += "... (" + std::to_string(raw.size() - limit) + " more characters)";
  }
  return out;
}

std::string FormatReadable(const LogRecord& r) {
  std::string out = r.hasTime ? FormatTime(r.time) : std::string(24, ' ');
  out += ' ';
  if (r.kind == RecordKind::Damaged) {
    out += "damaged line " + std::to_string(r.line) + ": " + r.damage + ": \"" + ShowRaw(r) + "\"";
    return out;
  }
  std::string level = r.level == kNoLevel ? "-" : LevelName(r.level);
  level.resize(std::max<std::size_t>(level.size(), 7), ' ');
  out += level + ' ';
  if (r.kind == RecordKind::Text) {
    out += "text: " + ShowUtf16(r.text, false);
    return out;
  }
  out += std::to_string(r.code) + ' ';
  if (r.info) {
    out += std::string(r.info->name) + " | " + r.info->meaning;
  } else {
    out += std::string("? | not in the catalogue of event codes");
  }
  if (r.hasDetail) {
    out += " | detail " + ShowUtf16(r.detail, false);
    const DetailView d = ViewDetail(r);
    if (r.detailIsNumber && r.detailNumber < 0) out += " = " + d.hex;
    if (!d.name.empty()) out += ' ' + d.name + ": " + d.message;
  }
  if (r.levelMismatch) out += " | " + LevelNote(r);
  return out;
}

std::string FormatJson(const LogRecord& r) {
  std::string out = "{\"line\":" + std::to_string(r.line);
  out += ",\"kind\":";
  out += r.kind == RecordKind::Event ? "\"event\"" : r.kind == RecordKind::Text ? "\"text\"" : "\"damaged\"";
  if (r.hasTime) out += ",\"time\":" + JsonString(FormatTime(r.time, 'T'));
  if (r.hasLevel) out += ",\"level\":" + JsonString(LevelName(r.level));
  if (r.kind == RecordKind::Damaged) {
    out += ",\"damage\":" + JsonString(r.damage);
    out += ",\"raw\":" + JsonString(ShowRaw(r));
  } else if (r.kind == RecordKind::Text) {
    out += ",\"text\":" + JsonString(Utf16ToUtf8(r.text));
  } else {
    out += ",\"code\":" + std::to_string(r.code);
    if (r.info) {
      out += ",\"name\":" + JsonString(r.info->name);
      out += ",\"meaning\":" + JsonString(r.info->meaning);
    } else {
      out += ",\"name\":null";
    }
    out += ",\"codeLevel\":" + JsonString(LevelName(LevelOf(r.code)));
    if (r.levelMismatch) out += ",\"levelMismatch\":true";
    if (r.hasDetail) {
      out += ",\"detail\":" + JsonString(Utf16ToUtf8(r.detail));
      if (r.detailIsNumber) {
        const DetailView d = ViewDetail(r);
        out += ",\"detailValue\":" + std::to_string(r.detailNumber);
        out += ",\"detailHex\":" + JsonString(d.hex);
        if (!d.name.empty()) {
          out += ",\"detailName\":" + JsonString(d.name);
          out += ",\"detailMessage\":" + JsonString(d.message);
        }
      }
    }
  }
  out += '}';
  return out;
}

std::string FormatCatalogue() {
  std::vector<const EventCodeInfo*> entries;
  for (const EventCodeInfo& e : kEventCatalogue) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const EventCodeInfo* a, const EventCodeInfo* b) { return a->code < b->code; });
  std::string out = "| Code | Level | Name | Meaning |\n|---:|---|---|---|\n";
  for (const EventCodeInfo* e : entries) {
    std::string meaning;
    for (const char* p = e->meaning; *p; ++p) {
      if (*p == '|') meaning += '\\';  // a bar would end the cell
      meaning += *p;
    }
    out += "| " + std::to_string(static_cast<std::int32_t>(e->code)) + " | " +
           LevelName(LevelOf(e->code)) + " | " + e->name + " | " + meaning + " |\n";
  }
  return out;
}

}  // namespace velto::logreader
