#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "base/UniqueResource.h"

namespace velto {

// crypt32.dll, loaded from the system folder by full path so that no copy
// planted in the current directory or beside the executable is used, and
// the entry points package verification needs.
struct CryptoApiTable {
  UniqueHmodule module;
  decltype(&::CryptVerifyMessageSignature) CryptVerifyMessageSignature = nullptr;
  decltype(&::CertCreateCertificateContext) CertCreateCertificateContext = nullptr;
  decltype(&::CertFindCertificateInStore) CertFindCertificateInStore = nullptr;
  decltype(&::CertVerifySubjectCertificateContext) CertVerifySubjectCertificateContext = nullptr;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
  // The message is decoded once more, and only once, for what the
  // signature call does not hand back: the signer's signed attributes (see
  // CheckSignedDigest) and the certificates it carries (a store over the
  // decoded message, closed after the walk).
  decltype(&::CertOpenStore) CertOpenStore = nullptr;
  decltype(&::CertCloseStore) CertCloseStore = nullptr;
  decltype(&::CryptMsgOpenToDecode) CryptMsgOpenToDecode = nullptr;
  decltype(&::CryptMsgUpdate) CryptMsgUpdate = nullptr;
  decltype(&::CryptMsgGetParam) CryptMsgGetParam = nullptr;
  decltype(&::CryptMsgClose) CryptMsgClose = nullptr;
  decltype(&::CryptDecodeObject) CryptDecodeObject = nullptr;
  decltype(&::CertOIDToAlgId) CertOIDToAlgId = nullptr;
  decltype(&::CryptHashCertificate) CryptHashCertificate = nullptr;
};

// Loads `name` into the table's module slot, unloading what it held. A bare
// name is taken from the system folder by full path; a name with a
// backslash is loaded as given. False when the system folder cannot be
// found or the library does not load.
[[nodiscard]] bool LoadSystemLibrary(CryptoApiTable& table, const std::wstring& name);

// Decides whether a downloaded installer package comes from the maker.
//
// A package is a PKCS #7 signed message whose content is the installer. It
// is accepted when the first signer's signature over the content is valid,
// each certificate from the signer up through the certificates the message
// carries is within its validity period and signed by the next, and the last
// one reached is signed by the root certificate given here (an intermediate
// issued by that root, or a copy of the root itself). Revocation is not
// consulted. One verifier serves one package; crypt32 is loaded at the first
// verification and unloaded when the verifier goes.
class PackageVerifier {
 public:
  PackageVerifier(const unsigned char* rootCertificate, unsigned long rootCertificateLength);
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  // True when the package passes; `content` then holds the signed content
  // (the installer), byte for byte. On false `content` is empty and the
  // reason is in GetLastError as the failing call left it.
  [[nodiscard]] bool VerifyPackage(const unsigned char* package, unsigned long size,
                                   std::vector<unsigned char>& content);

  // The walk from the signer towards the root follows at most this many
  // issuers. A chain that has not ended by then is refused: no real signing
  // chain is that long, and a loop of certificates issuing each other must
  // never pass.
  static constexpr int kWalkLimit = 32;

 private:
  bool Load();
  bool CheckSignedDigest(HCRYPTMSG message, const std::vector<unsigned char>& content) const;
  bool CheckChain(HCRYPTMSG message, PCCERT_CONTEXT signer) const;

  std::unique_ptr<CryptoApiTable> table_;
  const unsigned char* rootCertificate_;
  unsigned long rootCertificateLength_;
};

}  // namespace velto
