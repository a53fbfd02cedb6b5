#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

#include "net/PackageVerifier.h"

namespace velto {

// The role each certificate of a package's chain plays, checked as X.509
// has it, one certificate at a time from the signer upwards. A valid
// signature alone says only that the issuer's key signed; it does not say
// that the issuer was allowed to issue certificates, nor that the signer was
// certified to sign code. Without these checks any certificate under the
// root, one issued for a web server say, could sign packages or certify a
// signer of its own.
//
// The extensions are decoded by crypt32; the decisions are taken on its
// decoded structures. On false the last error tells why: CERT_E_WRONG_USAGE,
// CERT_E_ROLE, CERT_E_PATHLENCONST, or the decoder's own error.
class ChainRoles {
 public:
  explicit ChainRoles(const CryptoApiTable& api) : api_(api) {}

  // The signer: where it names extended key usages, code signing is one.
  [[nodiscard]] bool Signer(PCCERT_CONTEXT signer);
  // The certificate that issued the one checked before: a CA
  // (basicConstraints with cA true) whose path length constraint, where it
  // has one, allows the CAs already passed below it.
  [[nodiscard]] bool Issuer(PCCERT_CONTEXT issuer);

 private:
  const CryptoApiTable& api_;
  std::uint32_t casBelow_ = 0;
};

}  // namespace velto
