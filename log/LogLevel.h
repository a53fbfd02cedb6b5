#pragma once

namespace velto {

// Held as a plain integer: callers may pass any value, and an unknown one is
// still written (with no level word).
enum LogLevel : int {
  Info = 0,
  Warning = 1,
  Error = 2,
};

}  // namespace velto
