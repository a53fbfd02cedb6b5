#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/DisplayText.h"
#include "base/PlayerVersion.h"
#include "release/Report.h"
#include "release/SiteFiles.h"

namespace velto::release {

// What clients take from an accepted version document.
struct Announcement {
  PlayerVersion activeX;
  PlayerVersion plugin;
  std::uint32_t checkFrequency = 0;  // as written; clients keep it within 1-3
};

// Reads the version document as the check got it (from a site folder or
// from the server) with the clients' own parser and reports what every
// client would make of it: the code a client logs for a refused document, or
// the announced versions and the check frequency. Empty when clients refuse
// it.
std::optional<Announcement> CheckVersionDocument(const ServedFile& document, Report& report);

// An edition announced as 0.0.0.0 is withdrawn: no installed version is
// older than that, so no client asks for its package.
bool IsWithdrawn(const PlayerVersion& announced);

// The largest document read. Clients set no limit of their own, but a
// version document is a few hundred bytes; anything near this is a
// publishing mistake.
inline constexpr std::size_t kDocumentReadLimit = 16u << 20;

}  // namespace velto::release
