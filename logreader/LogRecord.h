#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/EventCodes.h"
#include "log/LogLine.h"

namespace velto::logreader {

// One line of the log as the decoder cut it out of the file, line end
// removed.
struct RawLine {
  std::u16string units;
  std::uint64_t number = 0;     // 1-based
  bool terminated = true;       // false: the file ended inside the line
  bool hasOddByte = false;      // one byte left over after the last unit
  unsigned char oddByte = 0;
  bool overLong = false;        // cut at the length limit, not at a line end
};

enum class RecordKind {
  Event,    // a code, optionally with a detail
  Text,     // free text (the executable's path, a verb)
  Damaged,  // anything the writer cannot have written whole
};

// A level written as "[]": the writer leaves the brackets empty for a value
// other than info, warning and error.
inline constexpr int kNoLevel = -1;

struct LogRecord {
  RecordKind kind = RecordKind::Damaged;
  std::uint64_t line = 0;

  // Filled as far as the line could be read, for damaged records too.
  bool hasTime = false;
  UtcTime time;
  bool hasLevel = false;
  int level = kNoLevel;

  // Event records.
  std::int32_t code = 0;
  const EventCodeInfo* info = nullptr;  // null: not in the catalogue
  bool levelMismatch = false;           // written at another level than its range's
  bool hasDetail = false;
  std::u16string detail;                // as written
  bool detailIsNumber = false;
  std::int32_t detailNumber = 0;

  // Text records.
  std::u16string text;

  // Damaged records: why, and the text of the line (or of the damaged part
  // of it), with the byte left over when the byte count was odd.
  std::string damage;
  std::u16string raw;
  bool rawOddByte = false;
  unsigned char oddByte = 0;
};

// The catalogue entry of a code; null when the catalogue has none.
const EventCodeInfo* FindEventCode(std::int32_t number);

// Whether a code's detail is a system error code. A meaning that names its
// detail, like "(detail: host)", marks a code that carries something else;
// the details of all other codes, and of codes the catalogue lacks, are the
// system error code of the call that failed.
bool DetailIsSystemError(const EventCodeInfo* info);

// The records of one line. Usually one; more when records were glued
// together because a half-written one lost its line end (a writer that
// died in the middle, a full disk): every part before the last is then a
// damaged record of its own, and the records after it are read as usual.
std::vector<LogRecord> ParseLine(const RawLine& line);

}  // namespace velto::logreader
