#include "service/Entry.h"

int wmain(int argc, wchar_t** argv) {
  return velto::RunEntry(argc, argv);
}
