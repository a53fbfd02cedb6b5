#include "release/ClientOutlook.h"

#include <sstream>

#include "net/PackagePaths.h"
#include "release/SiteFiles.h"
#include "settings/CheckPace.h"
#include "update/CyclePlan.h"
#include "update/VersionCompare.h"

namespace velto::release {

namespace {

std::string InstalledText(const PlayerVersion& version) {
  return version == PlayerVersion{} ? "not installed" : VersionText(version);
}

InstalledReading Reading(const PlayerVersion& version) {
  return version == PlayerVersion{} ? InstalledReading{{}, InstalledVersionReason::NoKey}
                                    : InstalledReading{version, InstalledVersionReason::Installed};
}

// The cycle of such a client at its next check: silent updating on, a check
// due, no attempts counted, the document fetched.
CyclePlan ClientCycle(const PlayerVersion& activeX, const PlayerVersion& plugin,
                      const Announcement& announcement, OsGeneration generation,
                      std::optional<bool> launched) {
  CycleInputs in;
  in.silentAutoUpdateEnabled = true;
  in.osGeneration = generation;
  // The last value lies one past the deadline worked out from the first two, so the check is
  // overdue whatever the real time is.
  in.schedule = ScheduleReading{0, kLowestCheckFrequency,
                                CheckDeadline(0, kLowestCheckFrequency) + 1};
  in.document = DocumentReading{true, announcement.activeX, announcement.plugin,
                                announcement.checkFrequency};
  in.attempts = AttemptsReading{};
  in.activeX = Reading(activeX);
  in.plugin = Reading(plugin);
  in.launched = launched;
  return PlanCycle(in);
}

}  // namespace

bool ParseInstalledVersions(const std::string& text, InstalledVersions& installed) {
  // Cleared first, so an edition not named stays 0.0.0.0. After a false result the items read
  // before the bad one may still be set.
  installed = InstalledVersions{};
  bool seenActiveX = false;
  bool seenPlugin = false;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = item.substr(0, equals);
    const std::u16string value(item.begin() + equals + 1, item.end());
    const PlayerVersion version = ParseInstalledVersionText(value.c_str(), value.size());
    if (name == "ActiveX" && !seenActiveX) {
      installed.activeX = version;
      seenActiveX = true;
    } else if (name == "Plugin" && !seenPlugin) {
      installed.plugin = version;
      seenPlugin = true;
    } else {
      return false;
    }
  }
  // Empty text yields no items, skips the loop and is refused here.
  return seenActiveX || seenPlugin;
}

void ReportClientOutlook(const InstalledVersions& installed, const Announcement& announcement,
                         PackageVerdict activeXVerdict, PackageVerdict pluginVerdict,
                         Report& report) {
  const std::string subject = "client with ActiveX " + InstalledText(installed.activeX) +
                              ", Plugin " + InstalledText(installed.plugin);
  // Before Windows 8, where both editions are candidates.
  const CyclePlan cycle = ClientCycle(installed.activeX, installed.plugin, announcement,
                                      OsGeneration::VistaOrSeven, std::nullopt);
  if (!cycle.launches) {
    report.Add(Severity::Note, subject,
               "downloads nothing: no installed edition is older than announced; the check is "
               "recorded");
    return;
  }
  const bool first = *cycle.launches == PlayerEdition::ActiveX;
  const PackageVerdict verdict = first ? activeXVerdict : pluginVerdict;
  // The words "see above" rely on the package findings having been added to the same report
  // earlier.
  std::string text = "downloads " + PackageFileName(*cycle.launches) + " and " +
                     (verdict == PackageVerdict::Accepted ? "launches the installer"
                                                          : "rejects it (see above)") +
                     " (" + (first ? "ActiveX " : "Plugin ") +
                     VersionText(first ? announcement.activeX : announcement.plugin) +
                     " announced)";
  if (first) {
    // Once the ActiveX edition is current, a later run takes the Plugin.
    const CyclePlan later = ClientCycle(announcement.activeX, installed.plugin, announcement,
                                        OsGeneration::VistaOrSeven, std::nullopt);
    // The plan just made took the client as already holding the announced ActiveX version, which
    // leaves the Plugin as the only edition that may be out of date.
    const bool pluginFollows = later.launches == PlayerEdition::Plugin;
    if (pluginFollows) {
      text += "; the Plugin follows at the first hourly run after the ActiveX edition is current";
    }
    // Goes back to the versions the client has now, not the updated ActiveX of the plan above.
    const CyclePlan eight = ClientCycle(installed.activeX, installed.plugin, announcement,
                                        OsGeneration::EightOrLater, std::nullopt);
    text += ". On Windows 8 and later the ActiveX edition is never updated";
    text += eight.launches == PlayerEdition::Plugin ? ", and the Plugin package is downloaded at once"
                                                    : ": nothing is downloaded";
  }
  report.Add(Severity::Note, subject, text);
}

}  // namespace velto::release
