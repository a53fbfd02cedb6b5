#include "net/PackageVerifier.h"

#include "net/CertificateRoles.h"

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

bool PackageVerifier::VerifyPackage(const unsigned char* package, unsigned long size,
                                    std::vector<unsigned char>& content) {
  content.clear();
  try {
    if (!Load()) return false;
    const CryptoApiTable& api = *table_;

    // One decoding of the whole message serves every check and hands out
    // the content. For a large installer the decoding is most of the time
    // the update takes, and the decoded message holds the package more than
    // once, so it is done once and closed as soon as the content is out.
    // Whether the message goes on reading the caller's bytes is not
    // documented, so the package must outlive it: the caller releases it
    // once this returns.
    MessageOwner message(api, api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    if (message.get() == nullptr) return false;
    if (!api.CryptMsgUpdate(message.get(), package, size, TRUE)) return false;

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

    // The content lies inside the message, so a buffer of the package's
    // size holds it: one call instead of a first one that only asks for
    // the size, each of which would decode the content once more.
    std::vector<unsigned char> signedContent(size > 0 ? size : 1);
    DWORD contentSize = static_cast<DWORD>(signedContent.size());
    if (!api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, signedContent.data(),
                              &contentSize)) {
      return false;
    }
    signedContent.resize(contentSize);
    // The store holds copies of the certificates; the decoded message, a
    // few times the package's size, is not needed for the walk.
    message.reset();

    if (!CheckChain(store.get(), signer.get())) return false;
    content.swap(signedContent);
    return true;
  } catch (const std::bad_alloc&) {
    content.clear();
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
