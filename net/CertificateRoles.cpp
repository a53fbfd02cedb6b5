#include "net/CertificateRoles.h"

#include <cstring>
#include <new>
#include <vector>

namespace velto {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool Refuse(HRESULT reason) {
  ::SetLastError(static_cast<DWORD>(reason));
  return false;
}

// The certificate's first extension of `oid`, as CertFindExtension finds it.
const CERT_EXTENSION* Extension(PCCERT_CONTEXT certificate, const char* oid) {
  const CERT_INFO* info = certificate->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    if (std::strcmp(info->rgExtension[i].pszObjId, oid) == 0) return &info->rgExtension[i];
  }
  return nullptr;
}

// The extension's value decoded by crypt32 as `structType`, into `decoded`.
bool Decode(const CryptoApiTable& api, const CERT_EXTENSION& extension, LPCSTR structType,
            std::vector<unsigned char>& decoded) {
  DWORD size = 0;
  if (!api.CryptDecodeObject(kEncoding, structType, extension.Value.pbData,
                             extension.Value.cbData, 0, nullptr, &size)) {
    return false;
  }
  decoded.assign(size, 0);
  return api.CryptDecodeObject(kEncoding, structType, extension.Value.pbData,
                               extension.Value.cbData, 0, decoded.data(), &size) != FALSE;
}

}  // namespace

bool ChainRoles::Signer(PCCERT_CONTEXT signer) {
  casBelow_ = 0;
  const CERT_EXTENSION* usage = Extension(signer, szOID_ENHANCED_KEY_USAGE);
  if (usage == nullptr) return true;
  std::vector<unsigned char> decoded;
  if (!Decode(api_, *usage, X509_ENHANCED_KEY_USAGE, decoded)) return false;
  const auto* usages = reinterpret_cast<const CERT_ENHKEY_USAGE*>(decoded.data());
  for (DWORD i = 0; i < usages->cUsageIdentifier; ++i) {
    if (std::strcmp(usages->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) {
      return true;
    }
  }
  return Refuse(CERT_E_WRONG_USAGE);
}

bool ChainRoles::Issuer(PCCERT_CONTEXT issuer) {
  // Without the extension a certificate is no CA: a version 3 certificate
  // must say so, and an older one cannot.
  const CERT_EXTENSION* constraints = Extension(issuer, szOID_BASIC_CONSTRAINTS2);
  if (constraints == nullptr) return Refuse(CERT_E_ROLE);
  std::vector<unsigned char> decoded;
  if (!Decode(api_, *constraints, X509_BASIC_CONSTRAINTS2, decoded)) return false;
  const auto* info = reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(decoded.data());
  if (!info->fCA) return Refuse(CERT_E_ROLE);
  if (info->fPathLenConstraint && casBelow_ > info->dwPathLenConstraint) {
    return Refuse(CERT_E_PATHLENCONST);
  }
  ++casBelow_;
  return true;
}

}  // namespace velto
