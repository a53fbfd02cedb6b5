#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "release/ReleaseCheck.h"

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  return velto::release::RunReleaseCheck(std::vector<std::wstring>(argv + 1, argv + argc),
                                         std::cout, std::cerr);
}
