#pragma once

#include <windows.h>

#include <string>

namespace velto {

// The bytes of a whole file, read through a handle that lets others read,
// write and delete it meanwhile (the service and a verb may both be at work).
// ERROR_SUCCESS when every byte up to the end was read. Otherwise the system
// error of the open or the read that failed, and `bytes` is empty: a file
// that exists but cannot be read never passes for a shorter one.
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND mean there is no such file.
[[nodiscard]] DWORD ReadFileBytes(const std::wstring& path, std::string& bytes);

// The same, for readers to whom a file that cannot be read is as good as an
// empty one.
std::string ReadWholeFile(const std::wstring& path);

}  // namespace velto
