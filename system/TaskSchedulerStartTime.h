#pragma once

#include <functional>
#include <string>

namespace velto {

// A draw from a random source with the shape of rand_s: fills `value` and
// returns 0, or returns an error number.
using RandomDraw = std::function<int(unsigned int* value)>;

// rand_s, the platform's cryptographically secure source. Each installation
// draws its own start minute, so that the machines of a site do not all ask
// the download host at the same minute of every hour.
int SecureRandomDraw(unsigned int* value);

// The start minute of a new Task Scheduler 1.0 trigger: one draw modulo 60,
// 0 when the draw fails.
unsigned short DrawStartMinute(const RandomDraw& draw = SecureRandomDraw);

// The start boundary of a new Task Scheduler 2.0 trigger:
// "2000-01-01T00:MM:00Z" with MM drawn digit by digit, the tens from one draw
// modulo 6, the units from a second draw modulo 10; a digit whose draw fails
// is 0.
std::wstring MakeStartBoundary(const RandomDraw& draw = SecureRandomDraw);

}  // namespace velto
