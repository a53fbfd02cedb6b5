#include "release/Executable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/UniqueResource.h"

namespace velto::release {

namespace {

// Deletes the temporary copy on every path.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (!path_.empty()) {
      const DWORD saved = ::GetLastError();
      ::DeleteFileW(path_.c_str());
      ::SetLastError(saved);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  [[nodiscard]] bool Create(const std::vector<unsigned char>& bytes) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return false;
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(folder, L"vrc", 0, name) == 0) return false;
    path_ = name;
    UniqueFileHandle file(::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return false;
      done += written;
    }
    return true;
  }

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace

bool IsWindowsExecutable(const std::vector<unsigned char>& bytes) {
  constexpr std::size_t kPeOffsetField = 0x3C;
  if (bytes.size() < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  std::uint32_t offset = 0;
  std::memcpy(&offset, bytes.data() + kPeOffsetField, sizeof(offset));
  return offset <= bytes.size() - 4 && std::memcmp(bytes.data() + offset, "PE\0\0", 4) == 0;
}

FileVersionOutcome ReadFileVersion(const std::vector<unsigned char>& executable,
                                   PlayerVersion& version, DWORD& error) {
  error = 0;
  TemporaryFile copy;
  if (!copy.Create(executable)) {
    error = ::GetLastError();
    return FileVersionOutcome::NotChecked;
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(copy.path().c_str(), &ignored);
  if (size == 0) {
    error = ::GetLastError();
    // No resource section, or none of type version: the file simply has none.
    return (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
            error == ERROR_RESOURCE_NAME_NOT_FOUND)
               ? FileVersionOutcome::NoVersionResource
               : FileVersionOutcome::NotChecked;
  }
  std::vector<unsigned char> info(size);
  if (!::GetFileVersionInfoW(copy.path().c_str(), 0, size, info.data())) {
    error = ::GetLastError();
    return FileVersionOutcome::NotChecked;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return FileVersionOutcome::NoVersionResource;
  }
  version.major = HIWORD(fixed->dwFileVersionMS);
  version.minor = LOWORD(fixed->dwFileVersionMS);
  version.buildMajor = HIWORD(fixed->dwFileVersionLS);
  version.buildMinor = LOWORD(fixed->dwFileVersionLS);
  return FileVersionOutcome::Found;
}

}  // namespace velto::release
