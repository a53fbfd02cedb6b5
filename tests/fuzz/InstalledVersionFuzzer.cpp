// Feeds arbitrary registry data to the installed-version text reader. The
// data is copied into a buffer of exactly its size, so the sanitizers catch
// any read beyond it; a parsed text must also read the same when it ends in
// a zero unit, as the player's installer writes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "update/VersionCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = size / sizeof(char16_t);
  std::vector<char16_t> units(count);
  if (count > 0) std::memcpy(units.data(), data, count * sizeof(char16_t));
  const velto::PlayerVersion version = velto::ParseInstalledVersionText(units.data(), count);

  units.push_back(u'\0');
  const velto::PlayerVersion terminated = velto::ParseInstalledVersionText(units.data(), units.size());
  if (velto::CompareVersions(version, terminated) != 0) std::abort();
  return 0;
}
