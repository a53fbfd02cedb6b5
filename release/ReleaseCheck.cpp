/*
 * Turns a command line into one release verdict. The options pick a root certificate and a source,
 * a folder or a server, and both sources end in the same ServedFile values, so the judging that
 * follows is shared. The version document is judged before the packages, because its announcement
 * supplies the version each package is compared with and can excuse a withdrawn edition. Findings
 * go through one Report, whose error count alone chooses between accepted and refused. The entry
 * point wraps the run and turns memory exhaustion into a refusal.
 */
#include "release/ReleaseCheck.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <ostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/DisplayText.h"
#include "base/Utf.h"
#include "net/DownloadInstallerPackage.h"
#include "net/FetchVersionDocument.h"
#include "release/Certificates.h"
#include "release/ClientOutlook.h"
#include "release/DocumentCheck.h"
#include "release/PackageCheck.h"
#include "release/ReleaseRoot.h"
#include "release/Report.h"
#include "release/ServedFetch.h"
#include "release/SiteFiles.h"

namespace {

using namespace velto;
using namespace velto::release;

// Process exit codes that callers of the tool branch on. An unreadable root certificate counts as
// wrong usage (2), not as a refused release (1), because nothing has been judged yet.
constexpr int kAccepted = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: velto-release-check SITE [--root DER] [--days N] "
    "[--installed ActiveX=VERSION,Plugin=VERSION] [--unreadable NAME]... [--symlink PATH]...\n"
    "       velto-release-check --url https://HOST [--package-url http://HOST] [--site SITE] "
    "[--root DER] [--days N] [--installed ActiveX=VERSION,Plugin=VERSION]\n";

int UsageError(std::ostream& err, const std::string& message) {
  err << "velto-release-check: " << message << "\n" << kUsageText;
  return kUsage;
}

// An empty string means the option was not given. An empty documentHost selects folder mode, where
// site is required; otherwise site is optional and names the staged copy that the server's files
// are compared with.
struct Options {
  std::wstring site;
  std::wstring rootPath;  // empty: the release root
  std::wstring documentHost;  // --url: fetch from the server
  std::wstring packageHost;
  std::vector<std::string> unreadable;  // served names the web server's user cannot read
  unsigned days = 30;
  // Stays empty without --installed, and then no client outlook is reported.
  std::optional<InstalledVersions> installed;
  std::vector<std::wstring> symlinks;  // inside the site, relative to it
};

// Empty on success, else the message for the usage error.
std::string ParseOptions(const std::vector<std::wstring>& args, Options& options) {
  const std::size_t count = args.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring arg = args[i];
    // A value is taken as it stands, even if it looks like an option: in "--root --days" the root
    // path becomes "--days".
    const bool hasValue = i + 1 < count;
    if (arg == L"--root") {
      if (!hasValue) return "--root needs a DER file";
      options.rootPath = args[++i];
    } else if (arg == L"--days") {
      if (!hasValue) return "--days needs a number";
      const std::wstring value = args[++i];
      wchar_t* end = nullptr;
      const unsigned long days = std::wcstoul(value.c_str(), &end, 10);
      // wcstoul accepts a minus sign and wraps the result, so a leading '-' is refused by hand.
      // "30d" stops at 'd' and fails the end test; an empty value would pass that test, hence its
      // own check. An overflowing number comes back as the largest unsigned long and fails the
      // 3650 limit.
      if (value.empty() || *end != L'\0' || value[0] == L'-' || days > 3650) {
        return "--days needs a number of days from 0 to 3650";
      }
      options.days = static_cast<unsigned>(days);
    } else if (arg == L"--url" || arg == L"--package-url") {
      const bool document = arg == L"--url";
      const std::wstring scheme = document ? L"https://" : L"http://";
      if (!hasValue) return NarrowText(arg) + " needs " + NarrowText(scheme) + "HOST";
      std::wstring host = args[++i];
      // Clients ask for fixed paths on fixed ports: only the host is theirs
      // to be told.
      if (host.compare(0, scheme.size(), scheme) != 0) {
        return NarrowText(arg) + " needs " + NarrowText(scheme) + "HOST (clients fetch " +
               (document ? "the document over HTTPS" : "packages over HTTP") + ")";
      }
      host.erase(0, scheme.size());
      while (!host.empty() && host.back() == L'/') host.pop_back();
      // Trailing slashes are gone by now, so HOST/ passes, while HOST:8080 and HOST/path do not.
      // The colon also rules out IPv6 literals.
      if (host.empty() || host.find_first_of(L"/:?#@") != std::wstring::npos) {
        return NarrowText(arg) + " needs " + NarrowText(scheme) +
               "HOST without a port or a path: clients use their own";
      }
      (document ? options.documentHost : options.packageHost) = host;
    } else if (arg == L"--site") {
      if (!hasValue) return "--site needs a folder";
      options.site = args[++i];
    } else if (arg == L"--unreadable") {
      if (!hasValue) return "--unreadable needs a served file name";
      options.unreadable.push_back(NarrowText(args[++i]));
    } else if (arg == L"--installed") {
      if (!hasValue) return "--installed needs ActiveX=VERSION,Plugin=VERSION";
      // Parsed into a local first, so that options.installed is set only from a list that parsed
      // completely.
      InstalledVersions installed;
      if (!ParseInstalledVersions(NarrowText(args[++i]), installed)) {
        return "--installed needs ActiveX=VERSION,Plugin=VERSION (either may be left out)";
      }
      options.installed = installed;
    } else if (arg == L"--symlink") {
      if (!hasValue) return "--symlink needs a path inside SITE";
      options.symlinks.push_back(args[++i]);
    } else if (!arg.empty() && arg[0] == L'-') {
      return "unknown option " + NarrowText(arg);
    } else if (options.site.empty()) {
      // Shares its field with --site. "A B" and "--site A B" are refused as two sites, but in "A
      // --site B" the later option replaces A.
      options.site = arg;
    } else {
      return "more than one SITE";
    }
  }
  // Rules between options wait until all arguments are read, so the order on the command line does
  // not matter.
  if (options.documentHost.empty()) {
    if (!options.packageHost.empty()) return "--package-url goes with --url";
    if (options.site.empty()) return "no SITE given";
  } else if (options.packageHost.empty()) {
    // As a client whose qms.cfg names one server for both.
    options.packageHost = options.documentHost;
  }
  return std::string();
}


// What the server answered besides the body: a status other than 200 and
// a redirect are reported; the body itself is judged as a site's file is.
void ReportServerAnswer(const ServedDownload& download, const std::string& subject,
                        Report& report) {
  // Status 0 alone does not mean silence: the recorder also leaves 0 when a response came but its
  // status code could not be queried. Only together with NotReadable is there no answer to report.
  if (download.file.fromServer && download.status == 0 &&
      download.file.outcome == ReadOutcome::NotReadable) {
    return;  // no response: the judgement of the file says so
  }
  std::string text = NarrowText(download.requestedUrl) + " answered " +
                     std::to_string(download.status);
  // Only a Read outcome carries the body; for an empty or too large one, data holds nothing and
  // its size would mislead.
  if (download.file.outcome == ReadOutcome::Read) text += ", " + SizeText(download.file.data.size());
  if (download.finalUrl != download.requestedUrl) {
    report.Add(Severity::Warning, subject,
               "redirected to " + NarrowText(download.finalUrl) +
                   "; clients follow redirects as WinHTTP does (never from HTTPS to HTTP), so "
                   "what they get is what is judged here; serve the file at its own path");
  }
  if (download.status == 200) {
    report.Add(Severity::Note, subject, text);
  } else {
    // Only a warning, since the status does not decide what clients do. An error page sent with
    // 404 is left to fail on its content.
    report.Add(Severity::Warning, subject,
               text + "; clients do not look at the status and use the body as it is "
                      "(judged below)");
  }
}

// The served file against the file staged for the release.
void CompareWithStaged(const ServedFile& served, const ServedFile& staged,
                       const std::string& subject, Report& report) {
  // Missing, empty and too large staged files all end here. It is a warning because a gap in the
  // staged folder says nothing about what clients receive.
  if (staged.outcome != ReadOutcome::Read) {
    report.Add(Severity::Warning, subject,
               "not compared: the staged site holds no readable copy of it");
    return;
  }
  if (served.outcome != ReadOutcome::Read) return;  // judged already
  const std::vector<unsigned char>& got = served.data;
  const std::vector<unsigned char>& want = staged.data;
  if (got == want) {
    report.Add(Severity::Ok, subject,
               "the server's copy is the staged file (" + SizeText(want.size()) + ", SHA-256 " +
                   Sha256Text(want) + ")");
    return;
  }
  const std::string sizes = SizeText(got.size()) + " served, SHA-256 " + Sha256Text(got) +
                            "; staged " + SizeText(want.size()) + ", SHA-256 " +
                            Sha256Text(want);
  // The size test must come first: std::equal walks the whole of got and would read past the end
  // of want if the staged file were shorter. With 1000 bytes staged, 700 served bytes equal to the
  // first 700 count as truncated; if one of them differs, the copy counts as another file.
  if (got.size() < want.size() && std::equal(got.begin(), got.end(), want.begin())) {
    report.Add(Severity::Error, subject,
               "the server's copy is truncated: " + sizes +
                   " (an interrupted upload, or a connection the server drops)");
  } else {
    report.Add(Severity::Error, subject,
               "the server's copy is not the staged file: " + sizes +
                   " (a stale or different upload, or a cache in between)");
  }
}

// All usage errors are settled before the Report is created, so exit code 2 comes without findings
// or a verdict on `out`.
int RunCheck(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
  Options options;
  if (const std::string problem = ParseOptions(args, options); !problem.empty()) {
    return UsageError(err, problem);
  }
  if (!options.site.empty()) {
    const DWORD attributes = ::GetFileAttributesW(options.site.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a failed call has
    // to be tested for separately.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return UsageError(err, "no such folder: " + NarrowText(options.site));
    }
  }

  // Kept apart from `root`, which --root may overwrite, because the two are compared below and a
  // test root's note describes both.
  const std::vector<unsigned char> releaseRoot(
      kReleaseRootCertificate, kReleaseRootCertificate + kReleaseRootCertificateSize);
  std::vector<unsigned char> root = releaseRoot;
  std::string rootOrigin =
      std::string("the release root (") + VELTO_RELEASE_ROOT_NAME + ", built into released clients)";
  if (!options.rootPath.empty()) {
    DWORD error = 0;
    unsigned long long size = 0;
    // Any outcome but Read is a usage error, so an empty file and one above 64 KiB (65536 bytes)
    // are refused like a missing one.
    if (ReadSiteFile(options.rootPath, 64u << 10, root, error, size) != ReadOutcome::Read) {
      return UsageError(err, "cannot read the root certificate " + NarrowText(options.rootPath));
    }
    rootOrigin = NarrowText(options.rootPath);
  }
  // An empty description is taken to mean that the bytes are not a certificate. The built-in root
  // passes through the same test.
  const std::string rootText = DescribeCertificate(root);
  if (rootText.empty()) {
    return UsageError(err, rootOrigin + " is not a DER-encoded certificate");
  }
  // Any root but the one release builds carry is a test root: a site that
  // passes against it is refused by every released client.
  const bool testRoot = root != releaseRoot;

  Report report(out);
  // The bytes decide, not the option: --root with a file identical to the built-in certificate is
  // no test root, and it is reported under its path.
  if (testRoot) {
    report.Add(Severity::Note, "root",
               "TEST root: packages are checked against " + rootOrigin + ": " + rootText +
                   "; released clients trust only the release root: " +
                   DescribeCertificate(releaseRoot));
  } else {
    report.Add(Severity::Note, "root",
               "packages are checked against " + rootOrigin + ": " + rootText);
  }

  const std::string documentName = ServedName(kVersionDocumentPath);
  // Index 0 is ActiveX and 1 is Plugin. The packages, the verdicts and the loops below all rely on
  // this order.
  const wchar_t* const packagePaths[] = {kActiveXPackagePath, kPluginPackagePath};
  ServedFile document;
  ServedFile packages[2];
  if (options.documentHost.empty()) {
    report.Add(Severity::Note, "site", NarrowText(options.site));
    // Each link is an error, so a single one is enough to refuse the release. Links are reported
    // in folder mode only.
    for (const std::wstring& link : options.symlinks) {
      report.Add(Severity::Error, "site",
                 "a symbolic link, " + NarrowText(link) + ": hosts that refuse to follow links answer "
                 "404 for it, an upload copies what it points to or skips it, and this check "
                 "judges its target, not the site; put the file itself in the site");
    }
    document = ReadServedFile(options.site, kVersionDocumentPath, kDocumentReadLimit);
    for (int i = 0; i < 2; ++i) {
      packages[i] = ReadServedFile(options.site, packagePaths[i], kPackageReadLimit);
    }
  } else {
    report.Add(Severity::Note, "server",
               "https://" + NarrowText(options.documentHost) + " (version document) and http://" +
                   NarrowText(options.packageHost) + " (packages), fetched as clients fetch them" +
                   (options.site.empty() ? std::string()
                                         : "; compared with the staged site " +
                                               NarrowText(options.site)));
    const ServedDownload fetched = FetchDocumentAsClients(options.documentHost,
                                                          kDocumentReadLimit);
    ReportServerAnswer(fetched, documentName, report);
    document = fetched.file;
    for (int i = 0; i < 2; ++i) {
      const PlayerEdition edition = i == 0 ? PlayerEdition::ActiveX : PlayerEdition::Plugin;
      // Downloads must stay one after another: the recorder is found through one static pointer,
      // and the call changes the process's current directory. It restores the directory on return,
      // so a relative SITE still resolves in the comparison below.
      const ServedDownload downloaded =
          DownloadPackageAsClients(options.packageHost, edition, kPackageReadLimit);
      ReportServerAnswer(downloaded, ServedName(packagePaths[i]), report);
      packages[i] = downloaded.file;
    }
    if (!options.site.empty()) {
      // Each staged copy is a temporary that is freed at the end of its statement, so no more than
      // one is held beside the fetched files.
      CompareWithStaged(document,
                        ReadServedFile(options.site, kVersionDocumentPath, kDocumentReadLimit),
                        documentName, report);
      for (int i = 0; i < 2; ++i) {
        CompareWithStaged(packages[i],
                          ReadServedFile(options.site, packagePaths[i], kPackageReadLimit),
                          ServedName(packagePaths[i]), report);
      }
    }
  }

  // A file the web server's own user may not read is answered with 403 by
  // a server that runs as another user than its owner.
  for (const std::string& name : options.unreadable) {
    report.Add(Severity::Warning, name,
               "not readable for others (no read permission for others, or a folder on the "
               "way without search permission): a web server running as its own user answers "
               "403, and clients then get an error page instead");
  }

  // Empty when the document is refused. The packages are still checked then, without an announced
  // version, so one run shows the problems of both.
  const std::optional<Announcement> announcement = CheckVersionDocument(document, report);
  // A withdrawn edition is skipped below and keeps this Refused when the verdicts reach
  // ReportClientOutlook.
  PackageVerdict verdicts[2] = {PackageVerdict::Refused, PackageVerdict::Refused};
  for (int i = 0; i < 2; ++i) {
    const PlayerEdition edition = i == 0 ? PlayerEdition::ActiveX : PlayerEdition::Plugin;
    std::optional<PlayerVersion> announced;
    if (announcement) announced = i == 0 ? announcement->activeX : announcement->plugin;
    if (announced && IsWithdrawn(*announced)) {
      // No client asks for it, so whatever the site holds under its name
      // cannot hurt one.
      report.Add(Severity::Note, ServedName(packagePaths[i]),
                 std::string("not checked: the ") + (i == 0 ? "ActiveX" : "Plugin") +
                     " edition is withdrawn (0.0.0.0 announced), so no client downloads it and "
                     "the site needs no package for it");
      // Skipping adds a note and no error, so a missing package of a withdrawn edition does not
      // refuse the release here.
      continue;
    }
    verdicts[i] = CheckPackage(packages[i], edition, announced, root, options.days, report);
  }
  NoteInstallerContract(report);
  // The outlook needs both ends of an update, the installed versions and the announced ones.
  if (announcement && options.installed) {
    ReportClientOutlook(*options.installed, *announcement, verdicts[0], verdicts[1], report);
  }

  const std::string against =
      testRoot ? " (checked against a TEST root: only clients built with that root accept these packages)" : "";
  // Errors from every step count, including links and differences from the staged site. Three
  // warnings and no error still give ACCEPTED and exit code 0; one error gives REFUSED and 1.
  if (report.errors() > 0) {
    out << "verdict: REFUSED: " << report.errors()
              << " error(s): clients would refuse this release or loop on it; "
              << report.warnings() << " warning(s)" << against << "\n";
    return kRefused;
  }
  out << "verdict: ACCEPTED: every client would accept this release; " << report.warnings()
            << " warning(s)" << against << "\n";
  return kAccepted;
}

}  // namespace

namespace velto::release {

int RunReleaseCheck(const std::vector<std::wstring>& args, std::ostream& out,
                    std::ostream& err) {
  // A 32-bit process holding a package of up to the read limit, its
  // content and crypt32's decoding of it can run out of address space; that
  // is a finding, not a crash.
  try {
    return RunCheck(args, out, err);
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the Report and released the buffers, so this writes fixed
    // text straight to the stream in the Report's layout. Findings printed before the failure stay
    // visible, as each was flushed.
    out << "ERROR   check: out of memory while checking; the site holds a file too "
           "large to check\nverdict: REFUSED\n";
    return kRefused;
  }
}

}  // namespace velto::release
