#pragma once

#include <optional>
#include <string>

#include "base/PlayerVersion.h"
#include "release/DocumentCheck.h"
#include "release/PackageCheck.h"
#include "release/Report.h"

namespace velto::release {

// The installed versions of one client, as given on the command line:
// "ActiveX=11.2.202.228,Plugin=11.3.0.0"; an edition left out is not
// installed. The texts are read as the service reads the registry value
// "Version".
struct InstalledVersions {
  PlayerVersion activeX;  // 0.0.0.0: not installed
  PlayerVersion plugin;
};

// False when the text is not a comma-separated list of ActiveX=... and
// Plugin=... items, each edition at most once.
[[nodiscard]] bool ParseInstalledVersions(const std::string& text, InstalledVersions& installed);

// What the update cycle of such a client does with the announcement: which
// package it downloads, or nothing.
void ReportClientOutlook(const InstalledVersions& installed, const Announcement& announcement,
                         PackageVerdict activeXVerdict, PackageVerdict pluginVerdict,
                         Report& report);

}  // namespace velto::release
