#pragma once

#include <cstdint>

namespace velto {

// A version of the player; 0.0.0.0 stands for "no usable installed version".
// Fields compare in declaration order, each as an unsigned number.
struct PlayerVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t buildMajor = 0;
  std::uint32_t buildMinor = 0;
};

inline bool operator==(const PlayerVersion& a, const PlayerVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.buildMajor == b.buildMajor &&
         a.buildMinor == b.buildMinor;
}
inline bool operator!=(const PlayerVersion& a, const PlayerVersion& b) { return !(a == b); }

enum class PlayerEdition : int {
  ActiveX = 1,
  Plugin = 2,
};

// A version the version document announces for one edition.
struct AnnouncedVersion {
  PlayerVersion version;
  PlayerEdition edition = PlayerEdition::ActiveX;
};

}  // namespace velto
