#include "logreader/LogDecoder.h"

#include <cstring>

namespace velto::logreader {
namespace {

RawLine MakeLine(const char* bytes, std::size_t length, std::uint64_t number) {
  RawLine line;
  line.number = number;
  line.units.reserve(length / 2);
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    line.units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  if (length % 2 != 0) {
    line.hasOddByte = true;
    line.oddByte = static_cast<unsigned char>(bytes[length - 1]);
  }
  return line;
}

}  // namespace

void LogDecoder::EmitLine(std::size_t& begin, std::size_t length, std::size_t consumed,
                          bool overLong, std::vector<LogRecord>& out) {
  RawLine line = MakeLine(pending_.data() + begin, length, nextLine_);
  line.overLong = overLong;
  // An over-long line goes on in the next piece: same line number.
  if (!overLong) ++nextLine_;
  begin += consumed;
  scanned_ = begin;
  for (LogRecord& r : ParseLine(line)) out.push_back(std::move(r));
}

std::vector<LogRecord> LogDecoder::Feed(const char* data, std::size_t size) {
  std::vector<LogRecord> out;
  pending_.append(data, size);
  // The current line starts at `begin`; what the lines before it used is
  // dropped once at the end, not line by line.
  std::size_t begin = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(pending_[begin + k]); };
  for (;;) {
    // Every line end holds the byte 0A: at an even offset as the low byte of
    // LF, at an odd offset as the high byte of an off-step CR LF.
    const char* base = pending_.data() + begin;
    const std::size_t available = pending_.size() - begin;
    const void* hit = std::memchr(pending_.data() + scanned_, 0x0A, pending_.size() - scanned_);
    const std::size_t j = hit ? static_cast<const char*>(hit) - base : available;
    if (j > kMaxLineBytes) {
      EmitLine(begin, kMaxLineBytes, kMaxLineBytes, true, out);
      continue;
    }
    if (!hit) {
      scanned_ = pending_.size();
      break;
    }
    if (j + 1 >= available) {
      scanned_ = begin + j;  // the byte after it decides; wait for it
      break;
    }
    if (j % 2 == 0 && at(j + 1) == 0x00) {
      std::size_t length = j;
      if (length >= 2 && at(length - 2) == 0x0D && at(length - 1) == 0x00) length -= 2;
      EmitLine(begin, length, j + 2, false, out);
    } else if (j % 2 == 1 && j >= 3 && at(j - 2) == 0x0D && at(j - 1) == 0x00 &&
               at(j + 1) == 0x00) {
      EmitLine(begin, j - 2, j + 2, false, out);
    } else {
      scanned_ = begin + j + 1;
    }
  }
  pending_.erase(0, begin);
  scanned_ -= begin;
  return out;
}

std::vector<LogRecord> LogDecoder::Finish() {
  std::vector<LogRecord> out;
  if (!pending_.empty()) {
    RawLine line = MakeLine(pending_.data(), pending_.size(), nextLine_);
    line.terminated = false;
    out = ParseLine(line);
  }
  pending_.clear();
  scanned_ = 0;
  nextLine_ = 1;
  return out;
}

}  // namespace velto::logreader
