// velto-release-check: what every client would make of a release, checked
// with the service's own code before the release is published.
//
//   velto-release-check SITE [--root DER] [--days N] [--installed LIST]
//                       [--symlink PATH]...
//
// SITE is a folder laid out as the download hosts serve it. Wine follows
// symbolic links without a trace, so tools/check-release.sh finds those
// inside SITE and names each with --symlink (relative to SITE): every one
// is an error, since what a host or an upload makes of a link is not the
// file this check reads through it. The findings go
// to standard output, one a line. Exit code: 0 when every client would
// accept the release (warnings allowed), 1 when any would refuse it or loop
// on it, 2 on wrong usage or a missing folder. tools/check-release.sh runs
// it under Wine.
#include <windows.h>

#include <cwchar>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "net/BuiltInRoot.h"
#include "net/DownloadInstallerPackage.h"
#include "net/FetchVersionDocument.h"
#include "release/Certificates.h"
#include "release/ClientOutlook.h"
#include "release/DocumentCheck.h"
#include "release/PackageCheck.h"
#include "release/Report.h"
#include "release/SiteFiles.h"

namespace {

using namespace velto;
using namespace velto::release;

constexpr int kAccepted = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: velto-release-check SITE [--root DER] [--days N] "
    "[--installed ActiveX=VERSION,Plugin=VERSION] [--symlink PATH]...\n";

int UsageError(const std::string& message) {
  std::cerr << "velto-release-check: " << message << "\n" << kUsageText;
  return kUsage;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  if (!WideToUtf8(text, narrow)) narrow = "?";
  return narrow;
}

struct Options {
  std::wstring site;
  std::wstring rootPath;  // empty: the built-in root
  unsigned days = 30;
  std::optional<InstalledVersions> installed;
  std::vector<std::wstring> symlinks;  // inside the site, relative to it
};

// Empty on success, else the message for the usage error.
std::string ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--root") {
      if (!hasValue) return "--root needs a DER file";
      options.rootPath = argv[++i];
    } else if (arg == L"--days") {
      if (!hasValue) return "--days needs a number";
      const std::wstring value = argv[++i];
      wchar_t* end = nullptr;
      const unsigned long days = std::wcstoul(value.c_str(), &end, 10);
      if (value.empty() || *end != L'\0' || value[0] == L'-' || days > 3650) {
        return "--days needs a number of days from 0 to 3650";
      }
      options.days = static_cast<unsigned>(days);
    } else if (arg == L"--installed") {
      if (!hasValue) return "--installed needs ActiveX=VERSION,Plugin=VERSION";
      InstalledVersions installed;
      if (!ParseInstalledVersions(Narrow(argv[++i]), installed)) {
        return "--installed needs ActiveX=VERSION,Plugin=VERSION (either may be left out)";
      }
      options.installed = installed;
    } else if (arg == L"--symlink") {
      if (!hasValue) return "--symlink needs a path inside SITE";
      options.symlinks.push_back(argv[++i]);
    } else if (!arg.empty() && arg[0] == L'-') {
      return "unknown option " + Narrow(arg);
    } else if (options.site.empty()) {
      options.site = arg;
    } else {
      return "more than one SITE";
    }
  }
  if (options.site.empty()) return "no SITE given";
  return std::string();
}

}  // namespace

int RunCheck(int argc, wchar_t** argv) {
  Options options;
  if (const std::string problem = ParseOptions(argc, argv, options); !problem.empty()) {
    return UsageError(problem);
  }
  const DWORD attributes = ::GetFileAttributesW(options.site.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return UsageError("no such folder: " + Narrow(options.site));
  }

  std::vector<unsigned char> root;
  std::string rootOrigin;
  if (options.rootPath.empty()) {
    root.assign(kBuiltInRootCertificate, kBuiltInRootCertificate + kBuiltInRootCertificateSize);
    rootOrigin = "the root built into this check";
  } else {
    DWORD error = 0;
    unsigned long long size = 0;
    if (ReadSiteFile(options.rootPath, 64u << 10, root, error, size) != ReadOutcome::Read) {
      return UsageError("cannot read the root certificate " + Narrow(options.rootPath));
    }
    rootOrigin = Narrow(options.rootPath);
  }
  const std::string rootText = DescribeCertificate(root);
  if (rootText.empty()) {
    return UsageError(rootOrigin + " is not a DER-encoded certificate");
  }

  Report report(std::cout);
  report.Add(Severity::Note, "root",
             "packages are checked against " + rootOrigin + ": " + rootText);
  report.Add(Severity::Note, "site", Narrow(options.site));
  for (const std::wstring& link : options.symlinks) {
    report.Add(Severity::Error, "site",
               "a symbolic link, " + Narrow(link) + ": hosts that refuse to follow links answer "
               "404 for it, an upload copies what it points to or skips it, and this check "
               "judges its target, not the site; put the file itself in the site");
  }

  const std::optional<Announcement> announcement =
      CheckVersionDocument(SitePath(options.site, kVersionDocumentPath), report);
  std::optional<PlayerVersion> activeX;
  std::optional<PlayerVersion> plugin;
  if (announcement) {
    activeX = announcement->activeX;
    plugin = announcement->plugin;
  }
  const PackageVerdict activeXVerdict =
      CheckPackage(SitePath(options.site, kActiveXPackagePath), PlayerEdition::ActiveX, activeX,
                   root, options.days, report);
  const PackageVerdict pluginVerdict =
      CheckPackage(SitePath(options.site, kPluginPackagePath), PlayerEdition::Plugin, plugin, root,
                   options.days, report);
  if (announcement && options.installed) {
    ReportClientOutlook(*options.installed, *announcement, activeXVerdict, pluginVerdict, report);
  }

  if (report.errors() > 0) {
    std::cout << "verdict: REFUSED: " << report.errors()
              << " error(s): clients would refuse this release or loop on it; "
              << report.warnings() << " warning(s)\n";
    return kRefused;
  }
  std::cout << "verdict: ACCEPTED: every client would accept this release; " << report.warnings()
            << " warning(s)\n";
  return kAccepted;
}

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  // A 32-bit process holding a package of up to the read limit, its
  // content and crypt32's decoding of it can run out of address space; that
  // is a finding, not a crash.
  try {
    return RunCheck(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cout << "ERROR   check: out of memory while checking; the site holds a file too "
                 "large to check\nverdict: REFUSED\n";
    return kRefused;
  }
}
