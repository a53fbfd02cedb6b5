/*
 * Prints each finding at once and keeps the error and warning totals that the final verdict is
 * built from.
 */
#include "release/Report.h"

namespace velto::release {

namespace {

// Tags are padded to eight characters so that subjects line up.
const char* Tag(Severity severity) {
  switch (severity) {
    case Severity::Ok:
      return "OK      ";
    case Severity::Note:
      return "NOTE    ";
    case Severity::Warning:
      return "WARNING ";
    case Severity::Error:
      return "ERROR   ";
  }
  return "ERROR   ";
}

}  // namespace

void Report::Add(Severity severity, const std::string& subject, const std::string& text) {
  if (severity == Severity::Error) ++errors_;
  if (severity == Severity::Warning) ++warnings_;
  out_ << Tag(severity) << subject << ": " << text << '\n';
  out_.flush();
}

}  // namespace velto::release
