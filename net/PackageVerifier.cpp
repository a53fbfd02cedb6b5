#include "net/PackageVerifier.h"

#include "net/CertificateRoles.h"
#include "net/SignedMessageSplit.h"

#include <shlobj.h>

#include <cstring>
#include <new>
#include <utility>

namespace velto {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Signature of the subject by the issuer's key, and the subject's validity
// period at the current time.
constexpr DWORD kSubjectChecks = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;

// Owns one certificate context, released through the loaded library. Like
// every owner here, releasing keeps the thread's last error, which the
// caller reports.
class CertContext {
 public:
  CertContext(const CryptoApiTable& api, PCCERT_CONTEXT context) : api_(&api), context_(context) {}
  ~CertContext() { reset(); }
  CertContext(CertContext&& other) noexcept
      : api_(other.api_), context_(std::exchange(other.context_, nullptr)) {}
  CertContext& operator=(CertContext&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
  }
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;

  PCCERT_CONTEXT get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

  void reset() {
    if (context_ == nullptr) return;
    const DWORD saved = ::GetLastError();
    api_->CertFreeCertificateContext(context_);
    ::SetLastError(saved);
    context_ = nullptr;
  }

 private:
  const CryptoApiTable* api_;
  PCCERT_CONTEXT context_;
};

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// One CryptMsgGetParam value, fetched with the usual size-then-data calls.
bool GetMessageParam(const CryptoApiTable& api, HCRYPTMSG message, DWORD param,
                     std::vector<unsigned char>& value) {
  DWORD size = 0;
  if (!api.CryptMsgGetParam(message, param, 0, nullptr, &size)) return false;
  value.assign(size, 0);
  return api.CryptMsgGetParam(message, param, 0, value.data(), &size) != FALSE;
}

// Owns what a failed check must not leak, closing it through the loaded
// library and keeping the thread's last error, which the caller reports.
class MessageOwner {
 public:
  MessageOwner(const CryptoApiTable& api, HCRYPTMSG message) : api_(api), message_(message) {}
  ~MessageOwner() { reset(); }
  MessageOwner(const MessageOwner&) = delete;
  MessageOwner& operator=(const MessageOwner&) = delete;
  HCRYPTMSG get() const { return message_; }
  void reset() {
    if (message_ == nullptr) return;
    const DWORD saved = ::GetLastError();
    api_.CryptMsgClose(message_);
    ::SetLastError(saved);
    message_ = nullptr;
  }

 private:
  const CryptoApiTable& api_;
  HCRYPTMSG message_;
};

class StoreOwner {
 public:
  StoreOwner(const CryptoApiTable& api, HCERTSTORE store) : api_(api), store_(store) {}
  ~StoreOwner() {
    if (store_ == nullptr) return;
    const DWORD saved = ::GetLastError();
    api_.CertCloseStore(store_, 0);
    ::SetLastError(saved);
  }
  StoreOwner(const StoreOwner&) = delete;
  StoreOwner& operator=(const StoreOwner&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  const CryptoApiTable& api_;
  HCERTSTORE store_;
};

// A check of our own that fails sets the reason it gives, so that the
// refusal never reports "no error".
bool Refuse(HRESULT reason) {
  ::SetLastError(static_cast<DWORD>(reason));
  return false;
}

// The subject checks' flags left set, as the error they stand for.
HRESULT SubjectCheckFailure(DWORD flags) {
  return (flags & CERT_STORE_SIGNATURE_FLAG) ? NTE_BAD_SIGNATURE : CERT_E_EXPIRED;
}

template <typename Resolved>
bool Resolve(HMODULE module, const char* name, Resolved& slot) {
  slot = reinterpret_cast<Resolved>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return slot != nullptr;
}

}  // namespace

bool LoadSystemLibrary(CryptoApiTable& table, const std::wstring& name) {
  table.module.reset();
  std::wstring path = name;
  if (name.find(L'\\') == std::wstring::npos) {
    wchar_t folder[MAX_PATH];
    const HRESULT found =
        ::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(found)) {
      // The shell returns its reason rather than leaving it as the last error.
      ::SetLastError(HRESULT_FACILITY(found) == FACILITY_WIN32 ? HRESULT_CODE(found)
                                                                : static_cast<DWORD>(found));
      return false;
    }
    path = std::wstring(folder) + L"\\" + name;
  }
  table.module.reset(::LoadLibraryW(path.c_str()));
  return table.module.valid();
}

bool CryptoLibrary::Load(CryptoApiTable& table) {
  if (!LoadSystemLibrary(table, L"crypt32.dll")) return false;
  const HMODULE m = table.module.get();
  return Resolve(m, "CryptMsgOpenToDecode", table.CryptMsgOpenToDecode) &&
         Resolve(m, "CryptMsgUpdate", table.CryptMsgUpdate) &&
         Resolve(m, "CryptMsgGetParam", table.CryptMsgGetParam) &&
         Resolve(m, "CryptMsgControl", table.CryptMsgControl) &&
         Resolve(m, "CryptMsgClose", table.CryptMsgClose) &&
         Resolve(m, "CryptDecodeObject", table.CryptDecodeObject) &&
         Resolve(m, "CertOpenStore", table.CertOpenStore) &&
         Resolve(m, "CertCloseStore", table.CertCloseStore) &&
         Resolve(m, "CertGetSubjectCertificateFromStore",
                 table.CertGetSubjectCertificateFromStore) &&
         Resolve(m, "CertCreateCertificateContext", table.CertCreateCertificateContext) &&
         Resolve(m, "CertFindCertificateInStore", table.CertFindCertificateInStore) &&
         Resolve(m, "CertVerifySubjectCertificateContext",
                 table.CertVerifySubjectCertificateContext) &&
         Resolve(m, "CertFreeCertificateContext", table.CertFreeCertificateContext);
}

CryptoLibrary& RealCryptoLibrary() {
  static CryptoLibrary library;
  return library;
}

PackageVerifier::PackageVerifier(const unsigned char* rootCertificate,
                                 unsigned long rootCertificateLength, CryptoLibrary& library)
    : library_(library),
      rootCertificate_(rootCertificate),
      rootCertificateLength_(rootCertificateLength) {}

PackageVerifier::~PackageVerifier() = default;

bool PackageVerifier::Load() {
  if (table_) return true;
  auto table = std::make_unique<CryptoApiTable>();
  // On failure the table and its library go with `table`.
  if (!library_.Load(*table)) return false;
  table_ = std::move(table);
  return true;
}

namespace {

// Pieces of a package in memory: pointers into it, nothing copied.
class MemoryPieces : public ContentPieces {
 public:
  MemoryPieces(const unsigned char* content, unsigned long long size)
      : content_(content), size_(size) {}
  bool Next(DWORD size, const unsigned char** piece) override {
    if (size > size_ - offset_) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    *piece = content_ + offset_;
    offset_ += size;
    return true;
  }

 private:
  const unsigned char* content_;
  unsigned long long size_;
  unsigned long long offset_ = 0;
};

// crypt32 hands the decoded content to this in a streamed decode; it is
// called, if at all, only for content inside the message, and a detached
// message has none.
BOOL WINAPI IgnoreStreamOutput(const void*, BYTE*, DWORD, BOOL) { return TRUE; }

}  // namespace

HRESULT SplitRefusalError(SplitResult result) {
  switch (result) {
    case SplitResult::BadTag: return CRYPT_E_ASN1_BADTAG;
    case SplitResult::EndOfData: return CRYPT_E_ASN1_EOD;
    default: return CRYPT_E_ASN1_CORRUPT;
  }
}

bool PackageVerifier::VerifyPackage(const unsigned char* package, unsigned long size,
                                    std::vector<unsigned char>& content) {
  content.clear();
  try {
    if (!Load()) return false;
    SignedMessageLayout layout;
    const SplitResult located = LocateSignedContent(package, size, size, layout);
    if (located != SplitResult::Located) return Refuse(SplitRefusalError(located));
    const size_t head = static_cast<size_t>(layout.contentOffset);
    const std::vector<unsigned char> detached =
        DetachedSignedMessage(package, head, layout, package + layout.restOffset,
                              static_cast<size_t>(size - layout.restOffset));
    if (detached.empty()) return Refuse(CRYPT_E_ASN1_CORRUPT);
    MemoryPieces pieces(package + layout.contentOffset, layout.contentSize);
    if (!VerifyDetachedPackage(detached, layout.contentSize, pieces)) return false;
    content.assign(package + layout.contentOffset,
                   package + layout.contentOffset + layout.contentSize);
    return true;
  } catch (const std::bad_alloc&) {
    content.clear();
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool PackageVerifier::VerifyDetachedPackage(const std::vector<unsigned char>& detached,
                                            unsigned long long contentSize,
                                            ContentPieces& pieces) {
  try {
    if (!Load()) return false;
    const CryptoApiTable& api = *table_;
    if (contentSize == 0) return Refuse(CRYPT_E_ASN1_CORRUPT);

    // A streamed decode of a detached message: the message without its
    // content in one update marked final, then the content in pieces, the
    // last one marked final. Only the streamed form takes the content in
    // more than one piece (Wine refuses a second piece otherwise).
    CMSG_STREAM_INFO stream{};
    stream.cbContent = CMSG_INDEFINITE_LENGTH;
    stream.pfnStreamOutput = IgnoreStreamOutput;
    MessageOwner message(api, api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0,
                                                       nullptr, &stream));
    if (message.get() == nullptr) return false;
    if (!api.CryptMsgUpdate(message.get(), detached.data(), static_cast<DWORD>(detached.size()),
                            TRUE)) {
      return false;
    }
    for (unsigned long long fed = 0; fed < contentSize;) {
      const DWORD size = static_cast<DWORD>(
          contentSize - fed < kPieceSize ? contentSize - fed : kPieceSize);
      const unsigned char* piece = nullptr;
      if (!pieces.Next(size, &piece)) return false;
      fed += size;
      if (!api.CryptMsgUpdate(message.get(), piece, size, fed == contentSize)) return false;
    }

    // The first signer, its certificate taken from those the message
    // carries, and its signature.
    std::vector<unsigned char> signerInfo;
    if (!GetMessageParam(api, message.get(), CMSG_SIGNER_CERT_INFO_PARAM, signerInfo)) {
      return false;
    }
    StoreOwner store(api, api.CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0,
                                            message.get()));
    if (store.get() == nullptr) return false;
    CertContext signer(api, api.CertGetSubjectCertificateFromStore(
                                store.get(), kEncoding,
                                reinterpret_cast<CERT_INFO*>(signerInfo.data())));
    if (!signer) return false;
    if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
                             signer.get()->pCertInfo)) {
      return false;
    }
    if (!CheckSignedDigest(message.get())) return false;
    // The store holds copies of the certificates; the decoded message, with
    // whatever copy of the content crypt32 keeps, is not needed for the walk.
    message.reset();

    return CheckChain(store.get(), signer.get());
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// With signed attributes the signature covers those attributes, and the
// content is bound to them only through the messageDigest attribute. Some
// crypt32 implementations verify the signature without comparing that
// digest with the content, which would let a changed installer through; so
// the digest is compared here with the one the decoding computed over the
// content. Where the system already compares it, this repeats a check that
// passes.
bool PackageVerifier::CheckSignedDigest(HCRYPTMSG message) const {
  const CryptoApiTable& api = *table_;
  // No signed attributes (reported as an error, or by some implementations
  // as an empty value): the signature covers the content itself.
  std::vector<unsigned char> attributesBuffer;
  if (!GetMessageParam(api, message, CMSG_SIGNER_AUTH_ATTR_PARAM, attributesBuffer)) {
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING);
  }
  if (attributesBuffer.size() < sizeof(CRYPT_ATTRIBUTES)) return true;
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributesBuffer.data());
  if (attributes->cAttr == 0) return true;
  const CRYPT_ATTR_BLOB* digestValue = nullptr;
  for (DWORD i = 0; i < attributes->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[i];
    if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) == 0 &&
        attribute.cValue == 1) {
      digestValue = &attribute.rgValue[0];
      break;
    }
  }
  if (digestValue == nullptr) return Refuse(NTE_BAD_SIGNATURE);

  DWORD digestSize = 0;
  if (!api.CryptDecodeObject(kEncoding, X509_OCTET_STRING, digestValue->pbData,
                             digestValue->cbData, 0, nullptr, &digestSize)) {
    return false;
  }
  std::vector<unsigned char> digestBuffer(digestSize);
  if (!api.CryptDecodeObject(kEncoding, X509_OCTET_STRING, digestValue->pbData,
                             digestValue->cbData, 0, digestBuffer.data(), &digestSize)) {
    return false;
  }
  const auto* signedDigest = reinterpret_cast<const CRYPT_DATA_BLOB*>(digestBuffer.data());

  std::vector<unsigned char> computed;
  if (!GetMessageParam(api, message, CMSG_COMPUTED_HASH_PARAM, computed)) return false;
  if (computed.size() != signedDigest->cbData ||
      std::memcmp(computed.data(), signedDigest->pbData, computed.size()) != 0) {
    return Refuse(NTE_BAD_SIGNATURE);
  }
  return true;
}

bool PackageVerifier::CheckChain(HCERTSTORE store, PCCERT_CONTEXT signer) const {
  const CryptoApiTable& api = *table_;
  CertContext root(api, api.CertCreateCertificateContext(kEncoding, rootCertificate_,
                                                         rootCertificateLength_));
  if (!root) return false;

  // The signer context belongs to the caller; the walk holds its own
  // references from the store.
  PCCERT_CONTEXT current = signer;
  CertContext held(api, nullptr);
  // Each certificate is also checked for the role it plays; the built-in
  // root, the anchor of trust, and a copy of it in the message are not.
  ChainRoles roles(api);
  if (!roles.Signer(signer)) return false;
  bool ended = false;
  for (int lookup = 0; lookup < kWalkLimit; ++lookup) {
    CertContext issuer(api, api.CertFindCertificateInStore(store, kEncoding, 0,
                                                           CERT_FIND_ISSUER_OF, current, nullptr));
    if (!issuer || SameCertificate(issuer.get(), current)) {
      ended = true;
      break;
    }
    DWORD flags = kSubjectChecks;
    if (!api.CertVerifySubjectCertificateContext(current, issuer.get(), &flags)) return false;
    if (flags != 0) return Refuse(SubjectCheckFailure(flags));
    if (!SameCertificate(issuer.get(), root.get()) && !roles.Issuer(issuer.get())) return false;
    held = std::move(issuer);
    current = held.get();
  }
  if (!ended) return Refuse(CERT_E_CHAINING);

  DWORD flags = kSubjectChecks;
  if (!api.CertVerifySubjectCertificateContext(current, root.get(), &flags)) return false;
  if (flags != 0) return Refuse(SubjectCheckFailure(flags));
  return true;
}

}  // namespace velto
