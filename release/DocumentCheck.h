#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/PlayerVersion.h"
#include "release/Report.h"

namespace velto::release {

// What clients take from an accepted version document.
struct Announcement {
  PlayerVersion activeX;
  PlayerVersion plugin;
  std::uint32_t checkFrequency = 0;  // as written; clients keep it within 1-3
};

// "11.2.202.235".
std::string VersionText(const PlayerVersion& version);

// Reads the version document at `path` with the clients' own parser and
// reports what every client would make of it: the code a client logs for a
// refused document, or the announced versions and the check frequency.
// Empty when clients refuse it.
std::optional<Announcement> CheckVersionDocument(const std::wstring& path, Report& report);

// The largest document read. Clients set no limit of their own, but a
// version document is a few hundred bytes; anything near this is a
// publishing mistake.
inline constexpr std::size_t kDocumentReadLimit = 16u << 20;

}  // namespace velto::release
