#include "update/VersionCompare.h"

#include <cstdint>

namespace velto {

int CompareVersions(const PlayerVersion& a, const PlayerVersion& b) {
  const std::uint32_t left[] = {a.major, a.minor, a.buildMajor, a.buildMinor};
  const std::uint32_t right[] = {b.major, b.minor, b.buildMajor, b.buildMinor};
  for (int i = 0; i < 4; ++i) {
    if (left[i] > right[i]) return 1;
    if (left[i] < right[i]) return -1;
  }
  return 0;
}

namespace {

bool IsSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

// One piece, [begin, end), read as wcstoul reads it in base 10.
std::uint32_t ReadPiece(const char16_t* begin, const char16_t* end) {
  const char16_t* at = begin;
  while (at < end && IsSpace(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == u'+' || *at == u'-')) {
    negative = *at == u'-';
    ++at;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; at < end && *at >= u'0' && *at <= u'9'; ++at) {
    value = value * 10 + static_cast<std::uint64_t>(*at - u'0');
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

PlayerVersion ParseInstalledVersionText(const char16_t* units, std::size_t count) {
  std::size_t length = 0;
  while (length < count && units[length] != u'\0') ++length;

  std::uint32_t fields[4] = {0, 0, 0, 0};
  std::size_t piece = 0;
  const char16_t* start = units;
  const char16_t* const end = units + length;
  for (const char16_t* at = units;; ++at) {
    if (at == end || *at == u'.') {
      if (piece == 4) return PlayerVersion{};  // a fifth piece
      fields[piece++] = ReadPiece(start, at);
      if (at == end) break;
      start = at + 1;
    }
  }
  return PlayerVersion{fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace velto
