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
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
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

// Moves the new file over `target`. Another verb or the player may have
// the name open for a moment (a read, or its own swap under way), which
// refuses the move with a sharing violation or access denied; a few short
// waits let that pass, so that a race leaves no copy of ours behind.
bool MoveIntoPlace(const wchar_t* temp, const std::wstring& target) {
  constexpr int kAttempts = 10;
  constexpr DWORD kPauseMs = 20;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (attempt == kAttempts || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(kPauseMs);
  }
}

// Where a save stands after one try to put its file in place.
enum class Placement { Done, Failed, NameTaken };

bool IsAbsent(DWORD readError) {
  return readError == ERROR_FILE_NOT_FOUND || readError == ERROR_PATH_NOT_FOUND;
}

// Deletes our new file after a failure, keeping the failure's last error.
void DeleteNewFile(const wchar_t* temp) {
  const DWORD error = ::GetLastError();
  ::DeleteFileW(temp);
  ::SetLastError(error);
}

// Writes `text` beside `target` and puts it in place: in place of the file
// that was read, or, when there was none, only where there still is none.
// A failure leaves the system error of the step that failed.
Placement Place(const std::wstring& target, const std::wstring& folder, const std::string& text,
                bool wasAbsent, FileReplaceApi& replace) {
  wchar_t temp[MAX_PATH];
  if (!WriteNewFile(folder, text, temp)) {
    if (temp[0] != L'\0') DeleteNewFile(temp);
    return Placement::Failed;
  }

  if (!wasAbsent) {
    // ReplaceFileW keeps the replaced file's security settings and
    // attributes.
    if (replace.Replace(target.c_str(), temp)) return Placement::Done;
    switch (::GetLastError()) {
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // The old file is gone and the new one is still under its temporary
        // name: it is the only copy of the settings left.
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file lies under a name we are not told; qms.cfg is free.
        // Either way the new file goes into place, and if it cannot, it stays
        // where it is rather than be deleted.
        return MoveIntoPlace(temp, target) ? Placement::Done : Placement::Failed;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        // The file left its place after it was read: another process is
        // swapping its own in. Placed like a first file below.
        break;
      default:
        // The old file is still in its place: the new file is no one's last
        // copy.
        DeleteNewFile(temp);
        return Placement::Failed;
    }
  }

  // No replacing here: a file that has taken the name since it was found
  // missing holds settings this table never saw.
  if (::MoveFileExW(temp, target.c_str(), MOVEFILE_WRITE_THROUGH)) return Placement::Done;
  const DWORD moveError = ::GetLastError();
  DeleteNewFile(temp);
  return moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS
             ? Placement::NameTaken
             : Placement::Failed;
}

// How often a save that finds the name taken reads the file again. Each
// round means another process has just put a file in place; a few are
// plenty, and a bound keeps a save from chasing a writer for ever.
constexpr int kPlacementRounds = 8;

}  // namespace

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
  std::wstring wide;
  if (!WidePath(path_, wide)) return;
  std::string bytes;
  readError_ = ReadFileBytes(wide, bytes);
  if (readError_ == ERROR_SUCCESS) table_.Read(bytes);
}

void ConfigFile::SetValue(const std::string& key, const std::string& value) {
  changes_.emplace_back(key, value);
  table_.SetValue(key, value);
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
  // A table from a file that could not be read in full lacks what the file
  // holds (the player's keys, the verbose switch, the server domain) or
  // holds a cut value: it must never take the file's place.
  if (readError_ != ERROR_SUCCESS && !IsAbsent(readError_)) {
    ::SetLastError(readError_);
    return false;
  }
  std::wstring target;
  std::wstring folder;
  std::string text;
  try {
    if (!WidePath(path_, target)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    const size_t slash = target.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
    text = table_.ToText();
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;  // nothing has been written yet
  }

  bool wasAbsent = readError_ != ERROR_SUCCESS;
  for (int round = 1;; ++round) {
    const Placement placed = Place(target, folder, text, wasAbsent, replace);
    if (placed != Placement::NameTaken) return placed == Placement::Done;
    if (round == kPlacementRounds) return false;
    // Another process has put a file in place since this one was read (a
    // missing qms.cfg may only have been between two names of a swap): the
    // changes made here go onto that file.
    try {
      std::string bytes;
      const DWORD readError = ReadFileBytes(target, bytes);
      if (readError != ERROR_SUCCESS && !IsAbsent(readError)) {
        ::SetLastError(readError);
        return false;
      }
      wasAbsent = readError != ERROR_SUCCESS;
      ConfigTable current;
      current.Read(bytes);
      for (const auto& [key, value] : changes_) current.SetValue(key, value);
      text = current.ToText();
    } catch (const std::bad_alloc&) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
}

}  // namespace velto
