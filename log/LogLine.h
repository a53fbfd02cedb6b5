#pragma once

#include <cstdint>
#include <string>

namespace velto {

// The decimal text of a signed 32-bit number: a "-" for negative values, no
// leading zeros, no padding, no group separators. A system error code with
// bit 31 set (an HRESULT, say) therefore comes out negative.
std::wstring IntToText(std::int32_t value);

// The fields of a UTC time as the system clock reports them.
struct UtcTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// One record of the event log, CR LF included:
//   2026-3-5+7-4-9.31 [error] 1203 12029\r\n
// Numbers carry no padding (so 31 milliseconds read ".31"); a level other
// than info, warning or error leaves the brackets empty.
std::wstring FormatLogLine(const UtcTime& time, int level, const std::wstring& text);

}  // namespace velto
