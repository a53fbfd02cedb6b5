#include "filemanager/WindowsFileManager.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <limits>
#include <new>

#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "filemanager/FolderEntryOrder.h"

namespace VIRE {

namespace {

using velto::UniqueFindHandle;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // file times count 100 ns

// The operations report failure only through their results, so running out
// of memory part-way turns into the same result as any other failure.
template <typename Work>
auto FailOnExhaustion(Work work, decltype(work()) failure) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

// Malformed UTF-8 is refused rather than repaired: a replacement character
// would make the call act on a different path.
bool ToWide(const std::string& utf8, std::wstring& wide) {
  return velto::Utf8ToWide(utf8, wide, MB_ERR_INVALID_CHARS);
}

bool IsFolder(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A junction or directory symbolic link may lead outside the tree, or back
// into it: deleting or measuring through one would reach files that are not
// below the folder asked about, or never end.
bool IsLinkedFolder(const WIN32_FIND_DATAW& entry) {
  return IsFolder(entry) && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Calls visit(entry) for every entry of `folder` but "." and "..", until it
// returns false. False when the folder cannot be listed.
template <typename Visit>
bool ForEachEntry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return false;
  do {
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
      continue;
    }
    if (!visit(entry)) break;
  } while (::FindNextFileW(find.get(), &entry));
  return true;
}

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct AgeWindow {
  std::uint64_t now;
  std::uint64_t minimumSeconds;
  std::uint64_t maximumSeconds;

  bool Contains(const FILETIME& lastWrite) const {
    // A last write in the future wraps to a huge age, so such a file stays
    // unless the maximum is larger still.
    const std::uint64_t age = now - Ticks(lastWrite);
    // The bounds are compared by their exact value in ticks: a bound too
    // large for 64 bits of ticks lies beyond every age instead of wrapping
    // around to a small one.
    constexpr std::uint64_t kLargestBound = std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond;
    const bool olderThanMinimum =
        minimumSeconds <= kLargestBound && minimumSeconds * kTicksPerSecond < age;
    const bool youngerThanMaximum =
        maximumSeconds > kLargestBound || age < maximumSeconds * kTicksPerSecond;
    return olderThanMinimum && youngerThanMaximum;
  }
};

// False when `folder` cannot be listed. Otherwise true, with `emptied`
// telling whether everything in it was deleted; a subfolder that cannot be
// listed simply stays, like a file outside the window.
bool DeleteOldFilesIn(const std::wstring& folder, const AgeWindow& window, bool& emptied) {
  bool everythingDeleted = true;
  const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    const std::wstring path = folder + L"\\" + entry.cFileName;
    if (IsLinkedFolder(entry)) {
      everythingDeleted = false;
    } else if (IsFolder(entry)) {
      bool subfolderEmptied = false;
      if (!DeleteOldFilesIn(path, window, subfolderEmptied) || !subfolderEmptied ||
          !::RemoveDirectoryW(path.c_str())) {
        everythingDeleted = false;
      }
    } else if (!window.Contains(entry.ftLastWriteTime) || !::DeleteFileW(path.c_str())) {
      everythingDeleted = false;
    }
    return true;
  });
  emptied = listed && everythingDeleted;
  return listed;
}

std::uint64_t SizeOf(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    std::uint64_t total = 0;
    (void)ForEachEntry(path, [&](const WIN32_FIND_DATAW& entry) {
      if (!IsLinkedFolder(entry)) total += SizeOf(path + L"\\" + entry.cFileName);
      return true;
    });
    return total;
  }
  velto::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Creates `path`, and when a level above it is missing, that level first.
// Whether the path exists in the end is for the caller to find out.
void CreatePath(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return;
  }
  const std::wstring::size_type slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return;
  CreatePath(path.substr(0, slash));
  (void)::CreateDirectoryW(path.c_str(), nullptr);  // the caller checks the final folder
}

// The system folder `csidl` followed by `suffix`, as UTF-8, kept in `store`
// from the first call that obtains it.
std::string WellKnownPath(std::string& store, int csidl, const wchar_t* suffix) {
  if (!store.empty()) return store;
  wchar_t folder[MAX_PATH];
  // Only S_OK fills the buffer. Without the folder there is no path at all:
  // the suffix alone would name a place below the root of the current drive.
  if (::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
    return std::string();
  }
  // Kept whole however long it gets: a path cut to a fixed length would name
  // a different file.
  std::string utf8;
  if (!velto::WideToUtf8(std::wstring(folder) + suffix, utf8)) return std::string();
  store = std::move(utf8);
  return store;
}

}  // namespace

bool WindowsFileManager::DeletePath(const std::string& path) {
  return FailOnExhaustion(
      [&] {
        // An empty source list asks the shell for nothing; refuse it rather
        // than let it count as a deleted path.
        std::wstring from;
        if (path.empty() || !ToWide(path, from)) return false;
        from.push_back(L'\0');  // the list ends with two zero characters; c_str adds the second

        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // No FOF_ALLOWUNDO: the deletion is final and never shows a window.
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
        switch (::SHFileOperationW(&operation)) {
          case 0:
            return true;
          // A missing path (2), a missing parent folder (124, DE_INVALIDFILES)
          // and a missing source (1026, 0x402) leave nothing to delete.
          case ERROR_FILE_NOT_FOUND:
          case 124:
          case 1026:
            return true;
          default:
            return false;
        }
      },
      false);
}

bool WindowsFileManager::DeleteOldFiles(const std::string& folder, std::uint64_t minimumAgeSeconds,
                                        std::uint64_t maximumAgeSeconds) {
  return FailOnExhaustion(
      [&] {
        SYSTEMTIME systemNow;
        ::GetSystemTime(&systemNow);
        FILETIME now;
        if (!::SystemTimeToFileTime(&systemNow, &now)) return false;

        // The empty folder would make the pattern "\*": the root of the
        // current drive.
        std::wstring root;
        if (folder.empty() || !ToWide(folder, root)) return false;

        const AgeWindow window{Ticks(now), minimumAgeSeconds, maximumAgeSeconds};
        bool emptied = false;
        if (!DeleteOldFilesIn(root, window, emptied)) return false;
        return !emptied || ::RemoveDirectoryW(root.c_str()) != FALSE;
      },
      false);
}

std::uint64_t WindowsFileManager::GetSize(const std::string& path) {
  return FailOnExhaustion(
      [&]() -> std::uint64_t {
        std::wstring wide;
        if (!ToWide(path, wide)) return 0;
        return SizeOf(wide);
      },
      std::uint64_t{0});
}

bool WindowsFileManager::CreateFolder(const std::string& parent, const std::string& name) {
  return FailOnExhaustion(
      [&] {
        std::wstring wideParent;
        std::wstring wideName;
        if (!ToWide(parent, wideParent) || !ToWide(name, wideName)) return false;
        CreatePath(wideParent);

        const std::wstring folder = wideParent + L"\\" + wideName;
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        // A file of that name exists too, and is no folder.
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      },
      false);
}

std::string WindowsFileManager::GetPathSeparator() { return "\\"; }

std::string WindowsFileManager::GetAssetCacheFolder() {
  static std::string store;
  return FailOnExhaustion(
      [] { return WellKnownPath(store, CSIDL_APPDATA, L"\\Orvel\\Velto Player\\AssetCache"); },
      std::string());
}

std::string WindowsFileManager::GetOVCacheFolder() {
  static std::string store;
  return FailOnExhaustion(
      [] { return WellKnownPath(store, CSIDL_APPDATA, L"\\Orvel\\Velto Player\\OVCache"); },
      std::string());
}

std::string WindowsFileManager::GetQuorvaniteFolder() {
  static std::string store;
  return FailOnExhaustion(
      [] { return WellKnownPath(store, CSIDL_APPDATA, L"\\Quorvanite\\Velto Player"); },
      std::string());
}

std::string WindowsFileManager::GetOPSPrivateDataFolder() {
  static std::string store;
  return FailOnExhaustion(
      [] { return WellKnownPath(store, CSIDL_APPDATA, L"\\Orvel\\Velto Player\\OPSPrivateData2"); },
      std::string());
}

std::unique_ptr<StringVector> WindowsFileManager::ListFolder(const std::string& folder) {
  return FailOnExhaustion(
      [&]() -> std::unique_ptr<StringVector> {
        std::wstring wide;
        if (!ToWide(folder, wide)) return nullptr;

        auto names = std::make_unique<StringVector>();
        bool complete = true;
        // A folder that cannot be listed gives the empty vector.
        (void)ForEachEntry(wide, [&](const WIN32_FIND_DATAW& entry) {
          std::string name;
          if (!velto::WideToUtf8(entry.cFileName, name)) return true;  // left out
          complete = names->Add(name);
          return complete;
        });
        if (!complete) return nullptr;
        SortFolderEntryNames(*names);
        return names;
      },
      nullptr);
}

std::string WindowsFileManager::GetConfigFilePath() {
  static std::string store;
  return FailOnExhaustion(
      [] { return WellKnownPath(store, CSIDL_SYSTEM, L"\\Quorvani\\Velto\\qms.cfg"); },
      std::string());
}

}  // namespace VIRE
