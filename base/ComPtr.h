#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace velto {

// Move-only owner of one reference to a COM interface. The reference is
// released when the owner goes, so an operation that obtains a dozen
// interfaces releases each of them on every path without a cleanup list.
//
// Releasing keeps the thread's last error as it was: an error path reads the
// last error for its event, and the owners that unwind afterwards must not
// change it in between.
//
// put() releases what the owner held before handing out the address of its
// slot, so the same owner can serve as an out-parameter twice without
// leaking the first interface. Misuse to avoid: calling Release() through
// get() or operator-> (the owner would release the reference a second time).
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ~ComPtr() { reset(); }

  ComPtr(ComPtr&& other) noexcept : ptr_(other.release()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.release();
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  [[nodiscard]] T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference over to the caller, who must release it.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }

  void reset() noexcept {
    T* const old = std::exchange(ptr_, nullptr);
    if (old != nullptr) {
      const DWORD savedError = ::GetLastError();
      old->Release();
      ::SetLastError(savedError);
    }
  }

  [[nodiscard]] T** put() noexcept {
    reset();
    return &ptr_;
  }

  // For calls that return the interface named by an IID through an
  // IUnknown** or void** parameter (QueryInterface, ITaskScheduler::Activate).
  // The caller passes the IID of T.
  [[nodiscard]] IUnknown** put_unknown() noexcept { return reinterpret_cast<IUnknown**>(put()); }
  [[nodiscard]] void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // QueryInterface for `iid`, which must be the IID of U, into `out`.
  template <typename U>
  [[nodiscard]] HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept {
    return ptr_->QueryInterface(iid, out.put_void());
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace velto
