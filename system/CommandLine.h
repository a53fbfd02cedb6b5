#pragma once

#include <functional>
#include <string>

namespace velto {

// A command line split as Windows starts it (the service control manager
// for a service's binary path, the task scheduler for a task's command):
// a quoted program is the text between the quotes; an unquoted one is the
// shortest prefix, ending before a blank or at the end, that names an
// existing file as written or with ".exe" added. So
// C:\Program Files (x86)\Velto\VeltoPlayerUpdateService.exe starts that
// file unless C:\Program or C:\Program.exe exists. Everything after the
// program, blanks around it removed, is arguments. Environment variables
// are the caller's to expand first.
struct ProgramCommand {
  std::wstring program;    // the file that is started, ".exe" added where the search added it
  std::wstring arguments;  // empty when the program is started alone
  bool quoted = false;
  // Unquoted: whether some prefix names an existing file. When none does,
  // `program` is the text up to the first ".exe" followed by a blank or the
  // end, or else the whole text, and nothing starts.
  bool found = false;
};

ProgramCommand SplitCommandLine(const std::wstring& commandLine,
                                const std::function<bool(const std::wstring&)>& fileExists);

}  // namespace velto
