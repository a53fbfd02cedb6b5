// test_installer and its versioned kin: the installers that the test
// packages carry (tests/packages).
//
// When started, it writes "installer-ran.txt" into its current directory and
// exits with 0. The file holds two lines, each ending in "\n", in UTF-8:
//
//   the command line it was started with (GetCommandLineW, unchanged)
//   the full path of its own executable
//
// so that a test can tell that the installer ran, from which file, in which
// folder and with which arguments. The file is written under another name
// and then renamed, so a test that polls for it never reads half of it.
// On failure the exit code is the Win32 error.
#include <windows.h>

#include <string>

#include "base/UniqueResource.h"
#include "base/Utf.h"

namespace {

constexpr wchar_t kMarker[] = L"installer-ran.txt";
constexpr wchar_t kPartialMarker[] = L"installer-ran.txt.partial";

// The module path may exceed MAX_PATH; grow the buffer until it fits.
bool ModulePath(std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      path.swap(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int LastErrorOr1() {
  const DWORD error = ::GetLastError();
  return error != 0 ? static_cast<int>(error) : 1;
}

}  // namespace

int main() {
  std::wstring module;
  if (!ModulePath(module)) return LastErrorOr1();
  std::string commandLine;
  std::string modulePath;
  if (!velto::WideToUtf8(::GetCommandLineW(), commandLine) ||
      !velto::WideToUtf8(module, modulePath)) {
    return LastErrorOr1();
  }
  const std::string text = commandLine + "\n" + modulePath + "\n";

  {
    velto::UniqueFileHandle file(::CreateFileW(kPartialMarker, GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastErrorOr1();
    DWORD written = 0;
    if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return LastErrorOr1();
    }
    if (written != text.size()) return ERROR_WRITE_FAULT;
  }
  if (!::MoveFileExW(kPartialMarker, kMarker, MOVEFILE_REPLACE_EXISTING)) return LastErrorOr1();
  return 0;
}
