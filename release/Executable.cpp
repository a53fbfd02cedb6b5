/*
 * Tells from the DOS and PE signatures whether a byte buffer looks like a Windows executable.
 */
#include "release/Executable.h"

#include <cstdint>
#include <cstring>

namespace velto::release {

bool IsWindowsExecutable(const std::vector<unsigned char>& bytes) {
  constexpr std::size_t kPeOffsetField = 0x3C;
  if (bytes.size() < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  std::uint32_t offset = 0;
  std::memcpy(&offset, bytes.data() + kPeOffsetField, sizeof(offset));
  // The size test above makes bytes.size() - 4 at least 60, so it cannot wrap.
  return offset <= bytes.size() - 4 && std::memcmp(bytes.data() + offset, "PE\0\0", 4) == 0;
}

}  // namespace velto::release
