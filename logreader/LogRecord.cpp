#include "logreader/LogRecord.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "logreader/Utf16Text.h"

namespace velto::logreader {
namespace {

constexpr std::size_t kNpos = std::u16string_view::npos;

// Level words are short; a "]" further away than this is not the end of one
// (it is, say, inside the text of a record glued to a torn level word).
constexpr std::size_t kLevelWordLimit = 16;

// Digits beyond this keep the value here, so that any number of digits can be
// read and an over-long one still fails the range check.
constexpr std::int64_t kSaturated = std::int64_t{1} << 40;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool ReadNumber(std::u16string_view s, std::size_t& pos, std::int64_t& value) {
  if (pos >= s.size() || !IsDigit(s[pos])) return false;
  value = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    value = std::min(value * 10 + (s[pos] - u'0'), kSaturated);
    ++pos;
  }
  return true;
}

bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(std::int64_t year, std::int64_t month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct Head {
  UtcTime time;
  int level = kNoLevel;
  std::size_t textStart = 0;
};

// Reads "2026-3-5+7-4-9.31 [error] " from pos. Returns an empty string on
// success, otherwise the reason; timeRead tells whether the time stamp was
// complete and valid even if what follows it is not.
std::string ParseHead(std::u16string_view s, std::size_t pos, Head& head, bool& timeRead) {
  static const char16_t kSeparators[] = {u'-', u'-', u'+', u'-', u'-', u'.'};
  timeRead = false;
  std::int64_t f[7] = {};
  for (int i = 0; i < 7; ++i) {
    if (!ReadNumber(s, pos, f[i])) {
      if (pos >= s.size()) return "time stamp cut short";
      return i == 0 ? "no time stamp" : "malformed time stamp";
    }
    if (i < 6) {
      if (pos >= s.size()) return "time stamp cut short";
      if (s[pos] != kSeparators[i]) return "malformed time stamp";
      ++pos;
    }
  }
  // The range of the system clock's calendar.
  if (f[0] < 1601 || f[0] > 30827 || f[1] < 1 || f[1] > 12 || f[2] < 1 ||
      f[2] > DaysInMonth(f[0], f[1]) || f[3] > 23 || f[4] > 59 || f[5] > 59 || f[6] > 999) {
    return "time stamp out of range";
  }
  // Digits that run to the end of the line may have been cut: ".3" can be
  // the start of ".385". Such a time is not shown.
  if (pos >= s.size()) return "cut short after the time stamp";
  head.time = UtcTime{static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]),
                      static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]),
                      static_cast<int>(f[6])};
  timeRead = true;

  if (s[pos] != u' ' || pos + 1 >= s.size() || s[pos + 1] != u'[') return "no level in brackets";
  pos += 2;
  const std::size_t close = s.substr(pos, kLevelWordLimit).find(u']');
  if (close == kNpos) {
    return pos + kLevelWordLimit >= s.size() ? "cut short in the level" : "level not closed by ']'";
  }
  const std::u16string_view word = s.substr(pos, close);
  if (word == u"info") head.level = Info;
  else if (word == u"warning") head.level = Warning;
  else if (word == u"error") head.level = Error;
  else if (word.empty()) head.level = kNoLevel;
  else return "unknown level word \"" + ShowUtf16(word, true) + "\"";
  pos += close + 1;
  if (pos >= s.size()) return "cut short after the level";
  if (s[pos] != u' ') return "no blank after the level";
  head.textStart = pos + 1;
  return {};
}

// Where a record glued into the segment that begins at `from` starts: a
// complete head at a position after `from`. The year is taken as at most the
// last four digits before the first "-", because a torn record usually ends
// in digits ("...9.31" + "2026-3-5...") and every year this log will hold
// in practice has four. The digits the segment begins with are its own year, however many
// there are.
std::size_t FindGluedRecord(std::u16string_view s, std::size_t from) {
  for (std::size_t i = from + 1; i < s.size(); ++i) {
    if (s[i] != u'-' || !IsDigit(s[i - 1])) continue;
    std::size_t run = i;
    while (run > from && IsDigit(s[run - 1])) --run;
    if (run == from) continue;
    const std::size_t start = i - std::min<std::size_t>(i - run, 4);
    Head head;
    bool timeRead = false;
    if (ParseHead(s, start, head, timeRead).empty()) return start;
  }
  return kNpos;
}

// A signed 32-bit decimal, as IntToText writes it.
bool ParseInt32(std::u16string_view s, std::int32_t& value) {
  std::size_t pos = 0;
  const bool negative = !s.empty() && s[0] == u'-';
  if (negative) pos = 1;
  if (pos >= s.size()) return false;
  std::int64_t magnitude = 0;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    magnitude = std::min(magnitude * 10 + (s[pos] - u'0'), kSaturated);
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(v);
  return true;
}

void ReadText(std::u16string_view text, int level, LogRecord& r) {
  const std::size_t blank = text.find(u' ');
  const std::u16string_view first = text.substr(0, blank);
  const bool numeric = !first.empty() && std::all_of(first.begin(), first.end(), IsDigit);
  if (!numeric) {
    // The entry writes free text at info only; at a higher level the text
    // must be a code.
    if (level == Warning || level == Error) {
      r.damage = "the text of a warning or error record is not an event code";
      return;
    }
    r.kind = RecordKind::Text;
    r.text = std::u16string(text);
    return;
  }
  std::int32_t code = 0;
  if (!ParseInt32(first, code)) {
    r.damage = "event code out of range";
    return;
  }
  r.kind = RecordKind::Event;
  r.code = code;
  r.info = FindEventCode(code);
  r.levelMismatch = level != LevelOf(code);
  if (blank == kNpos) return;
  r.hasDetail = true;
  r.detail = std::u16string(text.substr(blank + 1));
  r.detailIsNumber = ParseInt32(r.detail, r.detailNumber);
  if (r.detail.empty()) {
    r.kind = RecordKind::Damaged;
    r.damage = "a blank but no detail after the code";
  }
}

LogRecord ParseSegment(std::u16string_view s) {
  LogRecord r;
  r.raw = std::u16string(s);
  if (s.empty()) {
    r.damage = "empty line";
    return r;
  }
  Head head;
  bool timeRead = false;
  r.damage = ParseHead(s, 0, head, timeRead);
  if (timeRead) {
    r.hasTime = true;
    r.time = head.time;
  }
  if (!r.damage.empty()) return r;
  r.hasLevel = true;
  r.level = head.level;
  ReadText(s.substr(head.textStart), head.level, r);
  return r;
}

void AddDamage(LogRecord& r, const char* why) {
  if (r.damage.empty()) {
    r.damage = why;
  } else {
    r.damage += "; ";
    r.damage += why;
  }
  r.kind = RecordKind::Damaged;
}

}  // namespace

const EventCodeInfo* FindEventCode(std::int32_t number) {
  // The catalogue is grouped by area; a sorted index makes the look-up cheap
  // for logs of many thousands of lines.
  static const std::vector<const EventCodeInfo*> index = [] {
    std::vector<const EventCodeInfo*> v;
    for (const EventCodeInfo& e : kEventCatalogue) v.push_back(&e);
    std::sort(v.begin(), v.end(), [](const EventCodeInfo* a, const EventCodeInfo* b) {
      return a->code < b->code;
    });
    return v;
  }();
  const auto it = std::lower_bound(index.begin(), index.end(), number,
                                   [](const EventCodeInfo* e, std::int32_t n) {
                                     return static_cast<std::int32_t>(e->code) < n;
                                   });
  return it != index.end() && static_cast<std::int32_t>((*it)->code) == number ? *it : nullptr;
}

bool DetailIsSystemError(const EventCodeInfo* info) {
  return info == nullptr || std::strstr(info->meaning, "(detail:") == nullptr;
}

std::vector<LogRecord> ParseLine(const RawLine& line) {
  std::u16string_view s = line.units;
  // A byte-order mark at the start of a line is not damage: an editor adds
  // one to a file it saves, and logs concatenated from such files carry one
  // at the start of each part.
  while (!s.empty() && s.front() == 0xFEFF) s.remove_prefix(1);

  std::vector<LogRecord> records;
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = FindGluedRecord(s, start);
    const std::size_t end = next == kNpos ? s.size() : next;
    const std::u16string_view segment = s.substr(start, end - start);
    LogRecord r = ParseSegment(segment);
    r.line = line.number;
    if (segment.find(u'\0') != kNpos) AddDamage(r, "NUL characters in the line");
    if (next != kNpos) {
      AddDamage(r, "cut short: the next record follows without a line end");
    } else {
      if (line.overLong) AddDamage(r, "over-long line, cut at the length limit");
      if (line.hasOddByte) {
        AddDamage(r, "odd number of bytes");
        r.rawOddByte = true;
        r.oddByte = line.oddByte;
      }
      if (!line.terminated) AddDamage(r, "no line end (half-written record)");
    }
    records.push_back(std::move(r));
    if (next == kNpos) break;
    start = next;
  }
  return records;
}

}  // namespace velto::logreader
