#include "base/FileBytes.h"

#include "base/UniqueResource.h"

namespace velto {

DWORD ReadFileBytes(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  char chunk[4096];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr)) {
      const DWORD readError = ::GetLastError();
      bytes.clear();
      // A failed read that leaves no error still must not count as the end.
      return readError != ERROR_SUCCESS ? readError : ERROR_READ_FAULT;
    }
    if (read == 0) return ERROR_SUCCESS;
    bytes.append(chunk, read);
  }
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  (void)ReadFileBytes(path, bytes);
  return bytes;
}

}  // namespace velto
