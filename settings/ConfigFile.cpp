#include "settings/ConfigFile.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/FileBytes.h"
#include "base/UniqueResource.h"
#include "base/Utf.h"

namespace velto {

namespace {

// The path is held in UTF-8 but opened by its UTF-16 form, so a system
// folder whose name is not plain ASCII still works.
bool WidePath(const std::string& path, std::wstring& wide) {
  return !path.empty() && Utf8ToWide(path, wide, MB_ERR_INVALID_CHARS);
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
// back in `tempPath` (empty when no file was made). The content is on disk
// before the file counts as written, so that the swap that follows can never
// expose a partial file. Allocates nothing, so no file is left behind by an
// exception.
bool WriteNewFile(const std::wstring& folder, const std::string& bytes,
                  wchar_t (&tempPath)[MAX_PATH]) {
  tempPath[0] = L'\0';
  if (::GetTempFileNameW(folder.c_str(), L"qms", 0, tempPath) == 0) {
    tempPath[0] = L'\0';
    return false;
  }
  UniqueFileHandle file(::CreateFileW(tempPath, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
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

bool FileReplaceApi::Replace(const wchar_t* replaced, const wchar_t* replacement) {
  return ::ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) != FALSE;
}

FileReplaceApi& RealFileReplace() {
  static FileReplaceApi api;
  return api;
}

bool ConfigFile::Save(FileReplaceApi& replace) const noexcept {
  std::wstring target;
  std::wstring folder;
  std::string text;
  try {
    if (!WidePath(path_, target)) return false;
    const size_t slash = target.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
    text = table_.ToText();
  } catch (const std::bad_alloc&) {
    return false;  // nothing has been written yet
  }

  // Nothing below allocates, so no exception can cut a swap short.
  wchar_t temp[MAX_PATH];
  if (!WriteNewFile(folder, text, temp)) {
    if (temp[0] != L'\0') ::DeleteFileW(temp);
    return false;
  }

  // ReplaceFileW keeps the replaced file's security settings and attributes;
  // MoveFileExW places the first file when there is none yet.
  if (replace.Replace(target.c_str(), temp)) return true;
  const DWORD replaceError = ::GetLastError();
  switch (replaceError) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      // The old file is gone and the new one is still under its temporary
      // name: it is the only copy of the settings left.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      // The old file lies under a name we are not told; qms.cfg is free.
      // Either way the new file goes into place, and if it cannot, it stays
      // where it is rather than be deleted.
      return ::MoveFileExW(temp, target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
          ::MoveFileExW(temp, target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
      }
      break;
    default:
      break;
  }
  // The old file is still in its place (or there never was one): the new
  // file is no one's last copy.
  ::DeleteFileW(temp);
  return false;
}

}  // namespace velto
