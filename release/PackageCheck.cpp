/*
 * Predicts whether clients would accept and launch the package of one edition, and says what a
 * refusal costs them. CheckPackage takes the file through stages, each needing the one before: the
 * file was read, signature and chain verify, the signed content is an executable, its file version
 * is the announced one. The verifier supplies the content that the last two stages inspect. Chain
 * findings go into the report and leave the returned verdict alone, so an accepted package can
 * come with warnings. NoteInstallerContract stands apart and adds the same note whatever the
 * packages hold.
 */
#include "release/PackageCheck.h"

#include "base/DisplayText.h"
#include "base/OutwardNames.h"
#include "base/Utf.h"
#include "log/EventCodes.h"
#include "net/DownloadInstallerPackage.h"
#include "net/InstallerVersion.h"
#include "net/PackageVerifier.h"
#include "release/Certificates.h"
#include "release/DocumentCheck.h"
#include "release/Executable.h"
#include "release/SiteFiles.h"
#include "release/SystemErrorText.h"
#include "settings/ScheduleState.h"
#include "update/CyclePlan.h"
#include "update/InstalledReading.h"

namespace velto::release {

namespace {

const char* EditionName(PlayerEdition edition) {
  return edition == PlayerEdition::ActiveX ? "ActiveX" : "Plugin";
}

// What a refused package does to clients whose edition is out of date.
std::string RefusalConsequence(PlayerEdition edition) {
  // Only the launch-failure event differs by edition; the attempt limit and the event for giving
  // up are the same.
  const std::string launchFailed = EventNumberText(edition == PlayerEdition::ActiveX
                                                 ? EventCode::ActiveXLaunchFailed
                                                 : EventCode::PluginLaunchFailed);
  // Starts with a semicolon because callers append it to a finished clause; alone it would read as
  // a fragment.
  return std::string("; every client with an older ") + EditionName(edition) +
         " then logs " + launchFailed +
         ", counts a launch attempt and tries again at its next check; after " +
         std::to_string(kUpdateAttemptLimit) + " attempts it switches silent updating off (" +
         EventNumberText(EventCode::AttemptsExhausted) + ")";
}

// The installer's file version against the announced one, read by the
// service's own reader and held to the service's own rule: clients launch
// only an installer whose file version is the announced version, and refuse
// any other (1204) before they write it.
PackageVerdict CheckFileVersion(const std::vector<unsigned char>& content, PlayerEdition edition,
                                const std::optional<PlayerVersion>& announced,
                                const std::string& subject, Report& report) {
  const std::string refused =
      ": clients refuse it (they log " + EventNumberText(EventCode::InstallerNotAnnounced) + ")";
  PlayerVersion fileVersion;
  MemoryByteSource source(content.data(), content.size());
  // Stays null only when a version was found, so after the switch it doubles as the failure test.
  const char* reason = nullptr;
  switch (ReadInstallerVersion(source, fileVersion)) {
    case InstallerVersionOutcome::Found:
      break;
    case InstallerVersionOutcome::NoVersionResource:
      reason = "the installer carries no version resource, so nothing ties it to the announced "
               "version";
      break;
    case InstallerVersionOutcome::NotAnExecutable:
      reason = "the installer's headers point outside the file, so no version can be read";
      break;
    case InstallerVersionOutcome::Malformed:
    case InstallerVersionOutcome::NotRead:
      reason = "the installer's version resource is broken";
      break;
  }
  if (reason != nullptr) {
    report.Add(Severity::Error, subject, reason + refused + RefusalConsequence(edition));
    return PackageVerdict::Refused;
  }
  // Without an announced version there is nothing to compare with, so the file version is only
  // told and the verdict rests on the earlier stages.
  if (!announced) {
    report.Add(Severity::Note, subject, "installer file version " + VersionText(fileVersion));
    return PackageVerdict::Accepted;
  }
  if (fileVersion == *announced) {
    report.Add(Severity::Ok, subject,
               "installer file version " + VersionText(fileVersion) +
                   " is the version announced for " + EditionName(edition));
    return PackageVerdict::Accepted;
  }
  std::string text = "installer file version " + VersionText(fileVersion) +
                     ", but version.xml announces " + VersionText(*announced) + " for " +
                     EditionName(edition) + refused + " " + VersionText(fileVersion);
  // An announcement can hold larger numbers than a version resource can. An announced 11.3.0.70000
  // is over 65535 in its last part, so another installer cannot help; the announcement itself has
  // to change.
  if (announced->major > 0xFFFF || announced->minor > 0xFFFF ||
      announced->buildMajor > 0xFFFF || announced->buildMinor > 0xFFFF) {
    text += " (a version resource holds 16-bit numbers, so no file version can match the "
            "announced one)";
  }
  report.Add(Severity::Error, subject, text + RefusalConsequence(edition));
  return PackageVerdict::Refused;
}

}  // namespace

void NoteInstallerContract(Report& report) {
  // Clients count every launch and lower the count never; only the
  // service's install and default-task verbs reset it.
  const std::string exe = NarrowText(kServiceExecutableName);
  // The command lines are put together from the service's own names, so the advice stays right if
  // those change.
  const std::string install = exe + " " + NarrowText(VerbText(Verb::Install));
  const std::string createTask = exe + " " + NarrowText(VerbText(Verb::CreateDefaultTask));
  report.Add(Severity::Note, "installers",
             "every installer must write the announced version into its edition's \"" +
                 NarrowText(kInstalledVersionValue) + "\" value (HKLM\\" +
                 NarrowText(kActiveXVersionKey) + " or HKLM\\" + NarrowText(kPluginVersionKey) +
                 ", 32-bit view) and reset the attempt count (" + NarrowText(kUpdateAttemptsValue) +
                 ") by running " + install + " or " + createTask +
                 "; otherwise the count only grows, and every machine gives "
                 "up silent updating after " + std::to_string(kUpdateAttemptLimit) +
                 " updates, successful ones included (" +
                 EventNumberText(EventCode::AttemptsExhausted) + ", mode set to notify)");
}

PackageVerdict CheckPackage(const ServedFile& file, PlayerEdition edition,
                            const std::optional<PlayerVersion>& announced,
                            const std::vector<unsigned char>& root, unsigned days,
                            Report& report) {
  // Chosen by edition once, here; every finding of this check carries it.
  const std::string subject =
      ServedName(edition == PlayerEdition::ActiveX ? kActiveXPackagePath : kPluginPackagePath);
  switch (file.outcome) {
    case ReadOutcome::Read:
      break;
    case ReadOutcome::Missing:
      report.Add(Severity::Error, subject,
                 std::string("missing from the site") +
                     (file.otherCase.empty()
                          ? ""
                          : " under its exact name: the site has " + file.otherCase +
                                ", and a web server on a case-sensitive host answers 404 for " +
                                subject) +
                     "; clients would download whatever the host answers "
                     "(an error page) and reject it (" +
                     EventNumberText(EventCode::PackageRejected) + ")" + RefusalConsequence(edition));
      return PackageVerdict::Refused;
    // A download that fails here would fail for clients too, so the consequence is added. A file
    // that cannot be read from a folder says nothing about clients, so there it is left out.
    case ReadOutcome::NotReadable:
      report.Add(Severity::Error, subject,
                 std::string(file.fromServer ? "not downloaded: " : "cannot be read: ") +
                     SystemErrorText(file.error) +
                     (file.fromServer ? RefusalConsequence(edition) : std::string()));
      return PackageVerdict::Refused;
    case ReadOutcome::Empty:
      report.Add(Severity::Error, subject,
                 "empty; clients reject it (" + EventNumberText(EventCode::PackageRejected) + ")" + RefusalConsequence(edition));
      return PackageVerdict::Refused;
    case ReadOutcome::TooLarge:
      report.Add(Severity::Error, subject,
                 SizeText(file.size) + ": more than this check reads (" +
                     SizeText(kPackageReadLimit) +
                     "); crypt32 refuses signed content of 64 MiB or more, so clients reject it");
      return PackageVerdict::Refused;
  }
  // Only Read gets this far, and an empty file has its own outcome, so package[0] below has a byte
  // to look at.
  const std::vector<unsigned char>& package = file.data;

  std::vector<unsigned char> content;
  PackageVerifier verifier(root.data(), static_cast<unsigned long>(root.size()));
  const bool accepted =
      verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()), content);
  // Has to follow VerifyPackage directly: report.Add and the string building below may make calls
  // that overwrite the thread's last error. The value is used only on refusal.
  const DWORD verifyError = ::GetLastError();

  if (accepted) {
    report.Add(Severity::Ok, subject,
               SizeText(package.size()) + ", signature and chain accepted by clients");
  } else {
    std::string text = SizeText(package.size()) +
                       ", rejected by clients: they log " + EventNumberText(EventCode::PackageRejected) + " " + SystemErrorText(verifyError);
    // Only a hint for a web page saved or served in place of the package; the verdict is already
    // settled.
    if (package[0] == '<') {
      text += "; the file is text beginning with '<' (an HTML or XML page?), not a signed message";
    }
    report.Add(Severity::Error, subject, text + RefusalConsequence(edition));
  }

  // The chain is listed whatever the verdict: for a refused package it shows
  // which certificate is at fault.
  const bool chainListed = ReportSignerChain(package, root, days, subject, report);
  // For a refused package an unlisted chain gets no message: the refusal is already reported, and
  // bytes that are not a signed message have no chain to show.
  if (!chainListed && accepted) {
    report.Add(Severity::Warning, subject, "the signer's chain could not be listed");
  }
  // The refusal takes effect only here, after the listing; the stages below rely on content from
  // an accepted package.
  if (!accepted) return PackageVerdict::Refused;

  // Tested before the version is read, so a signed file of some other kind gets this message and
  // not one about a version resource.
  if (!IsWindowsExecutable(content)) {
    report.Add(Severity::Error, subject,
               "the signed content (" + SizeText(content.size()) +
                   ") is not a Windows executable: clients write it as "
                   "VeltoPlayerInstaller.exe and cannot start it (" +
                       EventNumberText(EventCode::InstallerNotStarted) + ")" +
                   RefusalConsequence(edition));
    return PackageVerdict::Refused;
  }
  report.Add(Severity::Ok, subject,
             "the signed content is a Windows executable of " + SizeText(content.size()));
  // The last stage, so its verdict is the verdict on the package.
  return CheckFileVersion(content, edition, announced, subject, report);
}

}  // namespace velto::release
