#pragma once

#include <cstdint>
#include <memory>

namespace SMImplementation {

// A growable array of item pointers whose items the derived class knows how
// to copy and release. Add stores a copy made by CopyItem, never the caller's
// item, so the vector owns every item it holds.
//
// This base releases only the array: a derived class releases its items in
// its own destructor, while its ReleaseItem is still the one the virtual
// call reaches.
class PointerVector {
 public:
  virtual ~PointerVector();

  PointerVector(const PointerVector&) = delete;
  PointerVector& operator=(const PointerVector&) = delete;

  std::uint32_t count() const noexcept { return count_; }
  std::uint32_t capacity() const noexcept { return capacity_; }

 protected:
  explicit PointerVector(std::uint32_t initialCapacity);

  virtual void ReleaseItem(void* item) noexcept = 0;
  // Returns a new item owned by the vector; memory exhaustion throws.
  virtual void* CopyItem(const void* item) = 0;

  // Appends CopyItem(item). A full vector doubles its capacity first; when
  // the larger array cannot be had, nothing changes and the result is false.
  // Protected because only the derived class knows what `item` must point
  // at: a public void* overload would accept any pointer at all.
  [[nodiscard]] bool Add(const void* item);

  void* ItemAt(std::uint32_t index) const noexcept { return items_[index]; }
  void** ItemsBegin() noexcept { return items_.get(); }
  void** ItemsEnd() noexcept { return items_.get() + count_; }

 private:
  std::unique_ptr<void*[]> items_;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace SMImplementation
