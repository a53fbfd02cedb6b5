#pragma once

#include <string>

namespace velto {

// The object of service mode. Building it is where the process learns its
// settings: the system generation and qms.cfg go into TheUpdateSettings(),
// and verbose logging is switched on if the file asks for it. It never
// fails; a settings step that cannot complete is logged (1233) and the
// settings keep their start values, so no update cycle runs.
class Updater {
 public:
  explicit Updater(std::wstring executablePath);

  const std::wstring& executablePath() const { return executablePath_; }

 private:
  std::wstring executablePath_;
};

}  // namespace velto
