#pragma once

// What a fleet simulation is run on: the machines as they stand at the
// start, the releases published to them and what the download hosts do.
// Everything here is data; the rules the machines follow are the service's
// own (update/CyclePlan.h, settings/CheckPace.h), applied in MachineCycle.

#include <cstdint>
#include <string>
#include <vector>

#include "update/InstalledReading.h"
#include "update/OsGeneration.h"
#include "base/PlayerVersion.h"

namespace velto::fleet {

// One entry of a mix: a value and the share of the fleet that has it.
template <typename T>
struct Share {
  T value;
  double share = 0;
};

struct FleetMix {
  double machines = 0;
  std::vector<Share<OsGeneration>> windows;
  // The installed versions of each edition as the service reads them: a
  // version, not installed, or a debugger build.
  std::vector<Share<InstalledReading>> activeX;
  std::vector<Share<InstalledReading>> plugin;
  // The schedule state at the start: the frequency the machines hold from
  // the previous document (by default the first release's); the last check spread evenly over that many days
  // before the start, except for the share that has never checked (or was
  // just installed); the attempts counted so far.
  std::uint32_t checkFrequency = 1;
  double neverChecked = 0;
  std::vector<Share<std::uint32_t>> attempts;
  // The share of machines that are off (or offline) at any given hourly run.
  double switchedOffShare = 0;
  // From the task's start to the recorded check: the due test reads the
  // clock at the start, the check is recorded at the end of the cycle.
  std::uint32_t cycleSeconds = 5;
};

enum class Host { Document, Packages };

// A window during which a host answers nothing.
struct Outage {
  Host host = Host::Document;
  std::int64_t fromMinute = 0;
  std::int64_t minutes = 0;
};

struct ServerBehaviour {
  std::uint64_t documentBytes = 0;
  std::uint64_t packageBytes[2] = {0, 0};  // ActiveX, Plugin
  std::vector<Outage> outages;
};

// What one release's packages and installers do on the machines.
struct InstallerBehaviour {
  // The package host serves a package the signature check refuses.
  bool refused[2] = {false, false};
  // What an installer run ends in, per edition: the share that installs the
  // announced version, the share that runs to its end but writes another
  // (older) version, and the rest, which fail and change nothing.
  double currentShare[2] = {1, 1};
  double otherVersionShare[2] = {0, 0};
  // Whether an installer that runs to its end (either of the first two)
  // runs the service's install verb, as the installer contract asks, which
  // resets the attempt count and the schedule.
  bool resetsAttempts = true;
};

struct Release {
  std::string source;  // the file the document came from
  PlayerVersion activeX;
  PlayerVersion plugin;
  std::uint32_t checkFrequency = 0;  // as announced
  std::int64_t fromMinute = 0;       // published at this minute of the run
  InstallerBehaviour installer;
};

struct Scenario {
  FleetMix fleet;
  ServerBehaviour server;
  std::vector<Release> releases;  // in order of publication; the first at minute 0
  std::int64_t days = 14;
  std::uint64_t seed = 1;  // for the per-machine run
};

inline constexpr std::int64_t kMinutesPerHour = 60;
inline constexpr std::int64_t kMinutesPerDay = 1440;

// Index of an edition in the two-element arrays above.
inline int EditionIndex(PlayerEdition edition) { return edition == PlayerEdition::ActiveX ? 0 : 1; }

}  // namespace velto::fleet
