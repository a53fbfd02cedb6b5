#include "system/StartedProgram.h"

#include <windows.h>

#include <vector>

namespace velto {

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Expanded(const std::wstring& text) {
  const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<wchar_t> buffer(needed);
  const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
  if (written == 0 || written > needed) return text;
  return std::wstring(buffer.data());
}

}  // namespace

ProgramCommand ResolveCommandLine(const std::wstring& commandLine) {
  return SplitCommandLine(Expanded(commandLine), IsFile);
}

}  // namespace velto
