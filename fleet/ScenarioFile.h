#pragma once

// Reading a scenario: the fleet file (JSON) and the version documents of
// the releases, read with the service's own parser.

#include <cstdint>
#include <string>
#include <vector>

#include "fleet/Scenario.h"

namespace velto::fleet {

// A release as given on the command line: a version document and the day
// of the run on which it is published.
struct ReleaseArgument {
  std::string path;
  double day = 0;
};

// "FILE" or "FILE@DAY" (a day is what starts like a number after the last
// @); throws std::invalid_argument on a bad day.
ReleaseArgument ParseReleaseArgument(const std::string& text);

// What the fleet file holds: the scenario without its releases, and what
// the installers of each release do (an entry of "releases" per --release,
// else the default "installer").
struct FleetFile {
  Scenario scenario;
  // Without "check_frequency" the machines hold the first release's.
  bool checkFrequencyGiven = false;
  InstallerBehaviour installer;
  std::vector<InstallerBehaviour> releaseInstallers;
};

// Throws std::invalid_argument with a message that names the offending
// entry.
FleetFile ReadFleetFile(const std::string& json, const std::string& name);

// The whole of a file of at most `most` bytes; throws std::invalid_argument
// naming the file and what is wrong.
std::string ReadBoundedFile(const std::string& path, std::size_t most);
// A fleet file is a few kilobytes and a version document a few hundred
// bytes; anything much larger is not one.
inline constexpr std::size_t kMostFleetFileBytes = 16u << 20;
inline constexpr std::size_t kMostDocumentBytes = 1u << 20;

// A release from the text of a version document, read as the service reads
// it; throws std::invalid_argument naming the failed check's event code.
Release ReadRelease(std::string documentText, const std::string& name);

// The scenario with the releases, in order of publication, each with its
// installer behaviour; the first must be published on day 0.
Scenario WithReleases(const FleetFile& file, const std::vector<Release>& releases,
                      const std::vector<double>& days);

}  // namespace velto::fleet
