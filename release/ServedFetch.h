#pragma once

#include <windows.h>

#include <string>

#include "release/SiteFiles.h"
#include "base/PlayerVersion.h"

namespace velto::release {

// One file as a client got it from the server, with what only the server
// decides: the status code and where a redirect led.
struct ServedDownload {
  ServedFile file;              // the body as received; NotReadable: no response
  DWORD status = 0;             // the HTTP status code; 0 without a response
  std::wstring requestedUrl;    // what clients ask for
  std::wstring finalUrl;        // where the answer came from (differs after a redirect)
};

// The version document as clients fetch it: the service's own
// FetchVersionDocument (HTTPS, port 443) against `host`.
ServedDownload FetchDocumentAsClients(const std::wstring& host, std::size_t limit);

// The package of `edition` as clients download it: the service's own
// DownloadInstallerPackage (HTTP, port 80) against `host`. It runs in an
// empty temporary folder of its own, so that the installer it writes when
// the package passes the built-in root is removed with that folder; its
// own verdict is not used, the check judges the bytes received.
ServedDownload DownloadPackageAsClients(const std::wstring& host, PlayerEdition edition,
                                        std::size_t limit);

}  // namespace velto::release
