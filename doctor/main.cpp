#include <cstdio>
#include <string>
#include <vector>

#include "doctor/Doctor.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  return velto::doctor::RunDoctor(args, stdout, stderr);
}
