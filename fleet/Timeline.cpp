/*
 * Answers what the machines meet at a given minute, and books what their cycles did. A Timeline
 * prepares one World per release, and At picks the one in force and adds whether each host is up.
 * Account then adds a cycle's outcome to the minute's row. Reading indexes here and in MixIndexes
 * come from a ReadingTable and mean something only with that same table.
 */
#include "fleet/Timeline.h"

#include <stdexcept>

namespace velto::fleet {

namespace {

// An outage includes its first minute and excludes its end: from minute 60 for 30 minutes, the
// host is down in 60 to 89 and up at 90.
bool HostUp(const ServerBehaviour& server, Host host, std::int64_t minute) {
  for (const Outage& outage : server.outages) {
    if (outage.host == host && minute >= outage.fromMinute &&
        minute < outage.fromMinute + outage.minutes) {
      return false;
    }
  }
  return true;
}

}  // namespace

Timeline::Timeline(const Scenario& scenario, ReadingTable& table) : scenario_(scenario) {
  // Guarantees that At finds a release for every minute from 0 on.
  if (scenario.releases.empty() || scenario.releases.front().fromMinute != 0) {
    throw std::invalid_argument("the first release must be published at the start");
  }
  for (const Release& release : scenario.releases) {
    World world;
    // Points into the caller's scenario, which must outlive the worlds and keep its release list
    // unchanged.
    world.release = &release;
    world.announced[0] = table.Index({release.activeX, InstalledVersionReason::Installed});
    world.announced[1] = table.Index({release.plugin, InstalledVersionReason::Installed});
    worlds_.push_back(world);
  }
}

World Timeline::At(std::int64_t minute) const {
  std::size_t current = 0;
  for (std::size_t i = 0; i < worlds_.size(); ++i) {
    // The last match wins, so releases must be listed in order of publication; of two in the same
    // minute, the later entry counts.
    if (scenario_.releases[i].fromMinute <= minute) current = i;
  }
  World world = worlds_[current];
  world.documentHostUp = HostUp(scenario_.server, Host::Document, minute);
  world.packageHostUp = HostUp(scenario_.server, Host::Packages, minute);
  return world;
}

bool Timeline::PublishesAt(std::int64_t minute) const {
  for (const Release& release : scenario_.releases) {
    if (release.fromMinute == minute) return true;
  }
  return false;
}

std::vector<std::int64_t> Timeline::ReleaseMinutes() const {
  std::vector<std::int64_t> minutes;
  for (const Release& release : scenario_.releases) minutes.push_back(release.fromMinute);
  return minutes;
}

// Adds to the row, weighted by the number of machines, which may be a fraction. A request to a
// host that is down still counts, but moves no bytes.
void Account(const CycleResult& run, double machines, const ServerBehaviour& server, const World& world,
             const ReadingTable& table, MinuteRow& row) {
  if (run.documentRequested) {
    row.documentRequests += machines;
    if (world.documentHostUp) row.documentBytes += machines * static_cast<double>(server.documentBytes);
  }
  if (run.packageRequested) {
    const int e = EditionIndex(*run.packageRequested);
    row.packageRequests[e] += machines;
    if (world.packageHostUp) row.packageBytes += machines * static_cast<double>(server.packageBytes[e]);
  }
  if (run.installerStarted) row.launches += machines;
  if (run.switchedToNotify) {
    row.switchedToNotify += machines;
    for (const PlayerEdition edition : {PlayerEdition::ActiveX, PlayerEdition::Plugin}) {
      // A machine managed for both editions counts under each, so these two can add up to more
      // than switchedToNotify.
      if (IsManaged(run.after, edition, table)) {
        row.switchedToNotifyManaged[EditionIndex(edition)] += machines;
      }
    }
  }
}

std::vector<Share<std::uint16_t>> MixIndexes(const std::vector<Share<InstalledReading>>& mix,
                                             ReadingTable& table) {
  std::vector<Share<std::uint16_t>> indexes;
  for (const auto& entry : mix) indexes.push_back({table.Index(entry.value), entry.share});
  return indexes;
}

}  // namespace velto::fleet
