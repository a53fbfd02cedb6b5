#pragma once

#include <ostream>
#include <string>

namespace velto::release {

// How a finding weighs. An error means some client would refuse the release
// or loop on it; a warning is something to look at that no client refuses.
enum class Severity { Ok, Note, Warning, Error };

// The findings of one check, printed one a line as they come, so that a
// check that stops half-way still shows what it found:
//
//   ERROR    install_all_win_ax_sgn.z: ...
//
// The subject names the file or item a finding is about.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  void Add(Severity severity, const std::string& subject, const std::string& text);

  int errors() const { return errors_; }
  int warnings() const { return warnings_; }

 private:
  std::ostream& out_;
  int errors_ = 0;
  int warnings_ = 0;
};

}  // namespace velto::release
