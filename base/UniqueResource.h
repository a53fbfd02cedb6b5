#pragma once

#include <windows.h>
#include <winsvc.h>

#include <cstdio>
#include <utility>

namespace velto {

// Move-only owner of one Win32 resource. Traits supply the empty value and
// the release call. Releasing keeps the thread's last error as it was, so an
// owner going out of scope on an error path never changes the error that is
// about to be reported.
//
// put() empties the owner before handing out the address of its slot, so
// passing it as an out-parameter twice cannot leak the first resource.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  [[nodiscard]] Value get() const noexcept { return value_; }
  [[nodiscard]] bool valid() const noexcept { return value_ != Traits::Empty(); }
  explicit operator bool() const noexcept { return valid(); }

  [[nodiscard]] Value release() noexcept {
    return std::exchange(value_, Traits::Empty());
  }

  void reset(Value value = Traits::Empty()) noexcept {
    const Value old = std::exchange(value_, value);
    if (old != Traits::Empty()) {
      const DWORD savedError = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(savedError);
    }
  }

  [[nodiscard]] Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::Empty();
};

namespace traits {

struct Handle {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CloseHandle(v); }
};

// CreateFile and FindFirstFile report failure as INVALID_HANDLE_VALUE.
struct FileHandle {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Value v) { ::CloseHandle(v); }
};

// A search handle is closed with FindClose, not CloseHandle.
struct FindHandle {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Value v) { ::FindClose(v); }
};

struct RegistryKey {
  using Value = HKEY;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::RegCloseKey(v); }
};

struct ServiceHandle {
  using Value = SC_HANDLE;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CloseServiceHandle(v); }
};

struct Module {
  using Value = HMODULE;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::FreeLibrary(v); }
};

struct StdioFile {
  using Value = FILE*;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { std::fclose(v); }
};

}  // namespace traits

using UniqueHandle = UniqueResource<traits::Handle>;
using UniqueFileHandle = UniqueResource<traits::FileHandle>;
using UniqueFindHandle = UniqueResource<traits::FindHandle>;
using UniqueHkey = UniqueResource<traits::RegistryKey>;
using UniqueScHandle = UniqueResource<traits::ServiceHandle>;
using UniqueHmodule = UniqueResource<traits::Module>;
using UniqueStdioFile = UniqueResource<traits::StdioFile>;

}  // namespace velto
