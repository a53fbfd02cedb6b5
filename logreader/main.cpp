// velto-log: the administrators' reader of VeltoInstall.log. Built for
// Windows (velto-log.exe, next to the service) and natively, for a log copied
// off a machine.
#include <iostream>
#include <string>
#include <vector>

#include "logreader/LogReaderTool.h"

#ifdef _WIN32
#include <windows.h>

#include "logreader/Utf16Text.h"

// wmain: the arguments in UTF-16, so that a path outside the ANSI code page
// survives; the tool works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
  // Meanings are ASCII, but paths, host names and escapes in free text are
  // not; without this the console would show them in its OEM code page.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.push_back(velto::logreader::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  return velto::logreader::RunLogReader(args, std::cout, std::cerr);
}

#else

int main(int argc, char** argv) {
  return velto::logreader::RunLogReader(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                        std::cerr);
}

#endif
