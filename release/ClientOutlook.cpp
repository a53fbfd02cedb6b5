#include "release/ClientOutlook.h"

#include <sstream>

#include "net/DownloadInstallerPackage.h"
#include "release/SiteFiles.h"
#include "update/VersionCompare.h"

namespace velto::release {

namespace {

bool NeedsUpdate(const PlayerVersion& installed, const PlayerVersion& announced) {
  return installed != PlayerVersion{} && CompareVersions(announced, installed) > 0;
}

std::string InstalledText(const PlayerVersion& version) {
  return version == PlayerVersion{} ? "not installed" : VersionText(version);
}

}  // namespace

bool ParseInstalledVersions(const std::string& text, InstalledVersions& installed) {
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
  return seenActiveX || seenPlugin;
}

void ReportClientOutlook(const InstalledVersions& installed, const Announcement& announcement,
                         PackageVerdict activeXVerdict, PackageVerdict pluginVerdict,
                         Report& report) {
  const std::string subject = "client with ActiveX " + InstalledText(installed.activeX) +
                              ", Plugin " + InstalledText(installed.plugin);
  const bool activeX = NeedsUpdate(installed.activeX, announcement.activeX);
  const bool plugin = NeedsUpdate(installed.plugin, announcement.plugin);
  if (!activeX && !plugin) {
    report.Add(Severity::Note, subject,
               "downloads nothing: no installed edition is older than announced; the check is "
               "recorded");
    return;
  }
  // The ActiveX edition goes first; the Plugin waits for a later run.
  const bool first = activeX;
  const char* package =
      first ? "install_all_win_ax_sgn.z" : "install_all_win_pl_sgn.z";
  const PackageVerdict verdict = first ? activeXVerdict : pluginVerdict;
  std::string text = std::string("downloads ") + package + " and " +
                     (verdict == PackageVerdict::Accepted
                          ? "launches the installer"
                          : "rejects it (see above)") +
                     " (" + (first ? "ActiveX " : "Plugin ") +
                     VersionText(first ? announcement.activeX : announcement.plugin) +
                     " announced)";
  if (first && plugin) {
    text += "; the Plugin follows at the first hourly run after the ActiveX edition is current";
  }
  if (first) {
    text += ". On Windows 8 and later the ActiveX edition is never updated";
    text += plugin ? ", and the Plugin package is downloaded at once" : ": nothing is downloaded";
  }
  report.Add(Severity::Note, subject, text);
}

}  // namespace velto::release
