#include "filemanager/PointerVector.h"

#include <algorithm>
#include <limits>
#include <new>

namespace SMImplementation {

PointerVector::PointerVector(std::uint32_t initialCapacity)
    : items_(new void*[initialCapacity]), capacity_(initialCapacity) {}

PointerVector::~PointerVector() = default;

bool PointerVector::Add(const void* item) {
  if (count_ == capacity_) {
    // A capacity that cannot double within 32 bits (or a zero one, which
    // doubling never enlarges) fails the same way as a refused allocation.
    if (capacity_ == 0 || capacity_ > std::numeric_limits<std::uint32_t>::max() / 2) {
      return false;
    }
    const std::uint32_t grown = capacity_ * 2;
    std::unique_ptr<void*[]> larger(new (std::nothrow) void*[grown]);
    if (!larger) return false;
    std::copy(items_.get(), items_.get() + count_, larger.get());
    items_ = std::move(larger);
    capacity_ = grown;
  }
  items_[count_] = CopyItem(item);
  ++count_;
  return true;
}

}  // namespace SMImplementation
