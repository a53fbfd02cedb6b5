#include "settings/ConfigFile.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/UniqueResource.h"
#include "base/Utf.h"

namespace velto {

namespace {

// The path is held in UTF-8 but opened by its UTF-16 form, so a system
// folder whose name is not plain ASCII still works.
bool WidePath(const std::string& path, std::wstring& wide) {
  return !path.empty() && Utf8ToWide(path, wide, MB_ERR_INVALID_CHARS);
}

std::string ReadWholeFile(const std::wstring& path) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string bytes;
  char chunk[4096];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) || read == 0) break;
    bytes.append(chunk, read);
  }
  return bytes;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

// Writes `bytes` to a new, uniquely named file in `folder`; its name comes
// back in `tempPath`. The content is on disk before the file counts as
// written, so that the swap that follows can never expose a partial file.
bool WriteNewFile(const std::wstring& folder, const std::string& bytes, std::wstring& tempPath) {
  wchar_t name[MAX_PATH];
  if (::GetTempFileNameW(folder.c_str(), L"qms", 0, name) == 0) return false;
  tempPath = name;
  UniqueFileHandle file(::CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  if (!WriteAll(file.get(), bytes)) return false;
  if (!::FlushFileBuffers(file.get())) return false;
  return ::CloseHandle(file.release()) != FALSE;
}

}  // namespace

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
  std::wstring wide;
  if (!WidePath(path_, wide)) return;
  table_.Read(ReadWholeFile(wide));
}

bool ConfigFile::Save() const {
  std::wstring target;
  if (!WidePath(path_, target)) return false;
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);

  std::wstring temp;
  if (!WriteNewFile(folder, table_.ToText(), temp)) {
    if (!temp.empty()) ::DeleteFileW(temp.c_str());
    return false;
  }

  // ReplaceFileW keeps the replaced file's security settings and attributes;
  // MoveFileExW places the first file when there is none yet.
  if (::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
    return true;
  }
  const DWORD replaceError = ::GetLastError();
  if ((replaceError == ERROR_FILE_NOT_FOUND || replaceError == ERROR_PATH_NOT_FOUND) &&
      ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ::DeleteFileW(temp.c_str());
  return false;
}

}  // namespace velto
