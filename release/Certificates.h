#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "release/Report.h"

namespace velto::release {

// The SHA-256 of `bytes` in lower-case hex (CryptoAPI's hash of any bytes).
std::string Sha256Text(const std::vector<unsigned char>& bytes);

// "Velto Package Root, SHA-256 3f2a...": the certificate's simple name and
// the SHA-256 of its DER encoding, which tells two roots of the same name
// apart. Empty when `der` is not a certificate.
std::string DescribeCertificate(const std::vector<unsigned char>& der);

// Reports every certificate that a client's chain walk meets in `package`
// (a signed message): the first signer's certificate, then issuer after
// issuer among the certificates the message carries, as the service's
// verifier walks them, up to 32 lookups. Each is checked against the
// current time as clients check it: expired or not yet valid is an error,
// expiring within `days` a warning. False when the message cannot be
// decoded or names no signer certificate it carries; nothing is reported
// then. A walk that ends at a self-signed certificate other than `root` is
// pointed out (a note: the verdict already counts): such a package was
// signed under another root.
bool ReportSignerChain(const std::vector<unsigned char>& package,
                       const std::vector<unsigned char>& root, unsigned days,
                       const std::string& subject, Report& report);

}  // namespace velto::release
