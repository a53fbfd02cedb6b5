#pragma once

// velto-release-check: what every client would make of a release, checked
// with the service's own code before the release is published, or on the
// server once it is.
//
//   velto-release-check SITE [--root DER] [--days N] [--installed LIST]
//                       [--unreadable NAME]... [--symlink PATH]...
//   velto-release-check --url https://HOST [--package-url http://HOST]
//                       [--site SITE] [--root DER] [--days N] [--installed LIST]
//
// SITE is a folder laid out as the download hosts serve it. With --url the
// document and both packages are fetched from the server with the clients'
// own code and judged as a site's files are, plus the status, redirects and,
// with --site, whether each is the staged file. Without --root the packages
// are checked against the release root (certs/release-root.der once the
// maker's root is recorded there, until then the placeholder
// certs/package-root.der). Wine
// follows symbolic links without a trace, so tools/check-release.sh finds
// those inside SITE and names each with --symlink (relative to SITE): every
// one is an error, since what a host or an upload makes of a link is not the
// file this check reads through it. The findings go to standard output, one
// a line. Exit code: 0 when every client would accept the release (warnings
// allowed), 1 when any would refuse it or loop on it, 2 on wrong usage or a
// missing folder. tools/check-release.sh runs it under Wine.

#include <ostream>
#include <string>
#include <vector>

namespace velto::release {

// The whole check with the program's arguments (without the program's own
// name): findings and the verdict to `out`, usage errors to `err`. Returns
// the exit code.
int RunReleaseCheck(const std::vector<std::wstring>& args, std::ostream& out,
                    std::ostream& err);

}  // namespace velto::release
