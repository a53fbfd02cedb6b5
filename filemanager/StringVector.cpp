#include "filemanager/StringVector.h"

namespace VIRE {

namespace {
constexpr std::uint32_t kInitialCapacity = 10;
}

StringVector::StringVector() : PointerVector(kInitialCapacity) {}

StringVector::~StringVector() {
  for (void** item = ItemsBegin(); item != ItemsEnd(); ++item) ReleaseItem(*item);
}

void StringVector::ReleaseItem(void* item) noexcept { delete static_cast<std::string*>(item); }

void* StringVector::CopyItem(const void* item) {
  return new std::string(*static_cast<const std::string*>(item));
}

}  // namespace VIRE
