#include "log/LogLine.h"

#include "log/LogLevel.h"

namespace velto {

std::wstring IntToText(std::int32_t value) {
  // Widen first: negating INT32_MIN in 32 bits overflows.
  std::int64_t wide = value;
  const bool negative = wide < 0;
  if (negative) wide = -wide;

  wchar_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + wide % 10);
    wide /= 10;
  } while (wide != 0);

  std::wstring text;
  text.reserve(n + 1);
  if (negative) text.push_back(L'-');
  while (n > 0) text.push_back(digits[--n]);
  return text;
}

namespace {

const wchar_t* LevelWord(int level) {
  switch (level) {
    case Info: return L"info";
    case Warning: return L"warning";
    case Error: return L"error";
    default: return L"";
  }
}

}  // namespace

std::wstring FormatLogLine(const UtcTime& time, int level, const std::wstring& text) {
  std::wstring line;
  line.reserve(32 + text.size());
  line += IntToText(time.year);
  line += L'-';
  line += IntToText(time.month);
  line += L'-';
  line += IntToText(time.day);
  line += L'+';
  line += IntToText(time.hour);
  line += L'-';
  line += IntToText(time.minute);
  line += L'-';
  line += IntToText(time.second);
  line += L'.';
  line += IntToText(time.milliseconds);
  line += L" [";
  line += LevelWord(level);
  line += L"] ";
  line += text;
  line += L"\r\n";
  return line;
}

}  // namespace velto
