#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "filemanager/PointerVector.h"

namespace VIRE {

// A vector of 8-bit strings (UTF-8 names and paths), each a copy the vector
// owns. It starts with room for 10 and doubles whenever it is full.
class StringVector : public SMImplementation::PointerVector {
 public:
  StringVector();
  ~StringVector() override;

  // Appends a copy of `text`. False only when a full vector cannot grow;
  // memory exhaustion while copying the text throws std::bad_alloc.
  [[nodiscard]] bool Add(const std::string& text) { return PointerVector::Add(&text); }

  const std::string& operator[](std::uint32_t index) const {
    return *static_cast<const std::string*>(ItemAt(index));
  }

  // Orders the strings by `less`, a strict weak ordering on std::string.
  // Strings that compare equal keep their order.
  template <typename Less>
  void Sort(Less less) {
    std::stable_sort(ItemsBegin(), ItemsEnd(), [&less](const void* a, const void* b) {
      return less(*static_cast<const std::string*>(a), *static_cast<const std::string*>(b));
    });
  }

 protected:
  void ReleaseItem(void* item) noexcept override;
  void* CopyItem(const void* item) override;
};

}  // namespace VIRE
