#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logreader/LogRecord.h"

namespace velto::logreader {

// Cuts the bytes of a log into lines and reads their records, as the bytes
// arrive: the whole file at once, or piece by piece while following a log
// that grows. The result does not depend on how the bytes are split up.
//
// A line ends at CR LF (a lone LF is taken as well). A CR LF found one byte
// off the alignment of its line also ends it: a byte lost or added in the
// middle of a line then damages that line only, and the next one is read in
// step again. (Off by one byte, CR LF reads as the units U+0Dxx U+0A00, and
// U+0A00 is no character, so real text never looks like this.)
class LogDecoder {
 public:
  // A longer line is cut here, so that a file without line ends (a disk
  // image, a wrong file) is read in bounded memory. No record comes close.
  static constexpr std::size_t kMaxLineBytes = 1 << 20;

  // The records of every line the new bytes complete.
  std::vector<LogRecord> Feed(const char* data, std::size_t size);

  // The end of the input: a line still open is a record without its line
  // end. The decoder then starts over, as for a new file.
  std::vector<LogRecord> Finish();

  // Whether a line has begun that has not ended yet.
  bool HasPartialLine() const { return !pending_.empty(); }

 private:
  void EmitLine(std::size_t& begin, std::size_t length, std::size_t consumed, bool overLong,
                std::vector<LogRecord>& out);

  std::string pending_;        // bytes of the current line, from its start
  std::size_t scanned_ = 0;    // where in pending_ the search for a line end goes on
  std::uint64_t nextLine_ = 1;
};

}  // namespace velto::logreader
