#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "net/SignedMessageSplit.h"

namespace velto {

// crypt32.dll, loaded from the system folder by full path so that no copy
// planted in the current directory or beside the executable is used, and
// the entry points package verification needs. The message is decoded once:
// its content, its signer's certificate and attributes and the certificates
// it carries all come from that one decoded message.
struct CryptoApiTable {
  UniqueHmodule module;
  decltype(&::CryptMsgOpenToDecode) CryptMsgOpenToDecode = nullptr;
  decltype(&::CryptMsgUpdate) CryptMsgUpdate = nullptr;
  decltype(&::CryptMsgGetParam) CryptMsgGetParam = nullptr;
  decltype(&::CryptMsgControl) CryptMsgControl = nullptr;
  decltype(&::CryptMsgClose) CryptMsgClose = nullptr;
  decltype(&::CryptDecodeObject) CryptDecodeObject = nullptr;
  decltype(&::CertOpenStore) CertOpenStore = nullptr;
  decltype(&::CertCloseStore) CertCloseStore = nullptr;
  decltype(&::CertGetSubjectCertificateFromStore) CertGetSubjectCertificateFromStore = nullptr;
  decltype(&::CertCreateCertificateContext) CertCreateCertificateContext = nullptr;
  decltype(&::CertFindCertificateInStore) CertFindCertificateInStore = nullptr;
  decltype(&::CertVerifySubjectCertificateContext) CertVerifySubjectCertificateContext = nullptr;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
};

// Loads `name` into the table's module slot, unloading what it held. A bare
// name is taken from the system folder by full path; a name with a
// backslash is loaded as given. False when the system folder cannot be
// found or the library does not load; GetLastError then tells why.
[[nodiscard]] bool LoadSystemLibrary(CryptoApiTable& table, const std::wstring& name);

// Fills a table with crypt32 and its entry points. Tests derive from it to
// let one call fail as crypt32 does on a machine short of memory, which the
// real library cannot be made to do on demand; the product uses
// RealCryptoLibrary().
class CryptoLibrary {
 public:
  virtual ~CryptoLibrary() = default;
  // False, with the failing call's error in GetLastError, when crypt32
  // cannot be loaded from the system folder or lacks an entry point.
  [[nodiscard]] virtual bool Load(CryptoApiTable& table);
};
CryptoLibrary& RealCryptoLibrary();

// A message the split refuses, refused with the decoding error crypt32
// gives such a message: CRYPT_E_ASN1_BADTAG for an element out of place (a
// text page, say), CRYPT_E_ASN1_EOD for one cut short, CRYPT_E_ASN1_CORRUPT
// for the rest.
HRESULT SplitRefusalError(SplitResult result);

// The content of a signed message, handed to crypt32 in pieces, in order.
// The download reads them from the installer file it has written; a
// package in memory hands out pointers into itself.
class ContentPieces {
 public:
  virtual ~ContentPieces() = default;
  // Makes the next `size` bytes of the content available at `*piece`, valid
  // until the next call. False, with the reason in GetLastError, when they
  // cannot be had.
  [[nodiscard]] virtual bool Next(DWORD size, const unsigned char** piece) = 0;
};

// Decides whether a downloaded installer package comes from the maker.
//
// A package is a PKCS #7 signed message whose content is the installer. It
// is accepted when the first signer's signature over the content is valid,
// each certificate from the signer up through the certificates the message
// carries is within its validity period and signed by the next, and the last
// one reached is signed by the root certificate given here (an intermediate
// issued by that root, or a copy of the root itself). Every certificate
// above the signer is a CA whose path length constraint holds, and a signer
// that names extended key usages names code signing (ChainRoles). Revocation is not
// consulted. One verifier serves one package; crypt32 is loaded at the first
// verification and unloaded when the verifier goes.
//
// crypt32 decodes the message without its content (SignedMessageSplit.h
// finds the content and takes it out) and is fed the content in pieces, so
// that what it hashes are the very bytes the caller hands it: for the
// download, the installer file it will start. The digest, the signature,
// the certificates and their times are crypt32's decisions.
class PackageVerifier {
 public:
  PackageVerifier(const unsigned char* rootCertificate, unsigned long rootCertificateLength,
                  CryptoLibrary& library = RealCryptoLibrary());
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  // A whole package in memory. True when it passes; `content` then holds
  // the signed content (the installer), byte for byte: the bytes crypt32
  // was fed. On false `content` is empty and GetLastError holds the error
  // of the call that failed (8 when memory ran out), or for a check of our
  // own the reason it gives (a message of another shape than a package's
  // is refused with crypt32's decoding errors: CRYPT_E_ASN1_BADTAG,
  // CRYPT_E_ASN1_EOD, CRYPT_E_ASN1_CORRUPT).
  [[nodiscard]] bool VerifyPackage(const unsigned char* package, unsigned long size,
                                   std::vector<unsigned char>& content);

  // A package split apart: `detached`, the message without its content
  // (DetachedSignedMessage), and the `contentSize` bytes of content that
  // `pieces` hands out. True when it passes; errors as above. First the
  // message is decoded and the signer's signature and digest checked over
  // the content, then (once the decoded message is closed) the chain.
  [[nodiscard]] bool VerifyDetachedPackage(const std::vector<unsigned char>& detached,
                                           unsigned long long contentSize,
                                           ContentPieces& pieces);

  // The content goes to crypt32 in pieces of at most this size. Wine's
  // crypt32 gathers them into one buffer that it grows at every piece, so
  // fewer, larger pieces copy less; the buffer for a piece is all the
  // caller needs besides.
  static constexpr DWORD kPieceSize = 4u << 20;

  // The walk from the signer towards the root follows at most this many
  // issuers. A chain that has not ended by then is refused: no real signing
  // chain is that long, and a loop of certificates issuing each other must
  // never pass.
  static constexpr int kWalkLimit = 32;

 private:
  bool Load();
  bool CheckSignedDigest(HCRYPTMSG message) const;
  bool CheckChain(HCERTSTORE store, PCCERT_CONTEXT signer) const;

  CryptoLibrary& library_;
  std::unique_ptr<CryptoApiTable> table_;
  const unsigned char* rootCertificate_;
  unsigned long rootCertificateLength_;
};

}  // namespace velto
