// rand_s is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>

#include "system/TaskSchedulerStartTime.h"

namespace velto {
namespace {

// The drawn value modulo `modulus`, or 0 when the draw fails.
unsigned int DrawBelow(const RandomDraw& draw, unsigned int modulus) {
  unsigned int value = 0;
  if (draw(&value) != 0) return 0;
  return value % modulus;
}

}  // namespace

int SecureRandomDraw(unsigned int* value) { return ::rand_s(value); }

unsigned short DrawStartMinute(const RandomDraw& draw) {
  return static_cast<unsigned short>(DrawBelow(draw, 60));
}

std::wstring MakeStartBoundary(const RandomDraw& draw) {
  const unsigned int tens = DrawBelow(draw, 6);
  const unsigned int units = DrawBelow(draw, 10);

  // Positions counted from the end of the text, which stays 20 characters
  // long: the hour's second digit 8th from the end, the minute's digits 6th
  // and 5th. A date long past: the daily trigger is already in force when
  // the task is registered, and its hourly repetition falls on the drawn
  // minute.
  std::wstring boundary = L"2000-01-01T00:00:00Z";
  const size_t length = boundary.size();
  boundary[length - 8] = L'0';
  boundary[length - 6] = static_cast<wchar_t>(L'0' + tens);
  boundary[length - 5] = static_cast<wchar_t>(L'0' + units);
  return boundary;
}

}  // namespace velto
