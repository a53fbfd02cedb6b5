#include "net/PackageVerifier.h"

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
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder))) {
      return false;
    }
    path = std::wstring(folder) + L"\\" + name;
  }
  table.module.reset(::LoadLibraryW(path.c_str()));
  return table.module.valid();
}

PackageVerifier::PackageVerifier(const unsigned char* rootCertificate,
                                 unsigned long rootCertificateLength)
    : rootCertificate_(rootCertificate), rootCertificateLength_(rootCertificateLength) {}

PackageVerifier::~PackageVerifier() = default;

bool PackageVerifier::Load() {
  if (table_) return true;
  auto table = std::make_unique<CryptoApiTable>();
  if (!LoadSystemLibrary(*table, L"crypt32.dll")) return false;
  const HMODULE m = table->module.get();
  const bool resolved =
      Resolve(m, "CryptVerifyMessageSignature", table->CryptVerifyMessageSignature) &&
      Resolve(m, "CertCreateCertificateContext", table->CertCreateCertificateContext) &&
      Resolve(m, "CertFindCertificateInStore", table->CertFindCertificateInStore) &&
      Resolve(m, "CertVerifySubjectCertificateContext",
              table->CertVerifySubjectCertificateContext) &&
      Resolve(m, "CertFreeCertificateContext", table->CertFreeCertificateContext) &&
      Resolve(m, "CertOpenStore", table->CertOpenStore) &&
      Resolve(m, "CertCloseStore", table->CertCloseStore) &&
      Resolve(m, "CryptMsgOpenToDecode", table->CryptMsgOpenToDecode) &&
      Resolve(m, "CryptMsgUpdate", table->CryptMsgUpdate) &&
      Resolve(m, "CryptMsgGetParam", table->CryptMsgGetParam) &&
      Resolve(m, "CryptMsgClose", table->CryptMsgClose) &&
      Resolve(m, "CryptDecodeObject", table->CryptDecodeObject) &&
      Resolve(m, "CertOIDToAlgId", table->CertOIDToAlgId) &&
      Resolve(m, "CryptHashCertificate", table->CryptHashCertificate);
  if (!resolved) return false;  // the table and its library go with `table`
  table_ = std::move(table);
  return true;
}

bool PackageVerifier::VerifyPackage(const unsigned char* package, unsigned long size,
                                    std::vector<unsigned char>& content) {
  content.clear();
  if (!Load()) return false;
  const CryptoApiTable& api = *table_;

  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = kEncoding;

  // The signed content lies inside the message, so a buffer of the
  // package's size always holds it: one verification call instead of a
  // first one that only asks for the size. Each call decodes the whole
  // message, and for a large installer that decoding is most of the time
  // the update takes.
  std::vector<unsigned char> signedContent(size > 0 ? size : 1);
  DWORD contentSize = static_cast<DWORD>(signedContent.size());
  PCCERT_CONTEXT rawSigner = nullptr;
  const BOOL verified = api.CryptVerifyMessageSignature(
      &para, 0, package, size, signedContent.data(), &contentSize, &rawSigner);
  CertContext signer(api, rawSigner);
  if (!verified || !signer) return false;
  signedContent.resize(contentSize);

  HCRYPTMSG message = api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
  if (message == nullptr) return false;
  struct Closer {
    const CryptoApiTable& api;
    HCRYPTMSG message;
    ~Closer() {
      const DWORD saved = ::GetLastError();
      api.CryptMsgClose(message);
      ::SetLastError(saved);
    }
  } closer{api, message};
  if (!api.CryptMsgUpdate(message, package, size, TRUE)) return false;

  if (!CheckSignedDigest(message, signedContent)) return false;
  if (!CheckChain(message, signer.get())) return false;
  content.swap(signedContent);
  return true;
}

// With signed attributes the signature covers those attributes, and the
// content is bound to them only through the messageDigest attribute. Some
// crypt32 implementations verify the signature without comparing that
// digest with the content, which would let a changed installer through; so
// the digest is compared here. Where the system already compares it, this
// repeats a check that passes.
bool PackageVerifier::CheckSignedDigest(HCRYPTMSG message,
                                        const std::vector<unsigned char>& content) const {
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
  if (digestValue == nullptr) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_SIGNATURE));
    return false;
  }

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

  std::vector<unsigned char> signerBuffer;
  if (!GetMessageParam(api, message, CMSG_SIGNER_INFO_PARAM, signerBuffer)) return false;
  const auto* signerInfo = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerBuffer.data());
  const ALG_ID algorithm = api.CertOIDToAlgId(signerInfo->HashAlgorithm.pszObjId);

  unsigned char computed[64];
  DWORD computedSize = sizeof(computed);
  if (!api.CryptHashCertificate(0, algorithm, 0, content.data(),
                                static_cast<DWORD>(content.size()), computed, &computedSize)) {
    return false;
  }
  if (computedSize != signedDigest->cbData ||
      std::memcmp(computed, signedDigest->pbData, computedSize) != 0) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_SIGNATURE));
    return false;
  }
  return true;
}

bool PackageVerifier::CheckChain(HCRYPTMSG message, PCCERT_CONTEXT signer) const {
  const CryptoApiTable& api = *table_;
  HCERTSTORE store = api.CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message);
  if (store == nullptr) return false;
  struct StoreCloser {
    const CryptoApiTable& api;
    HCERTSTORE store;
    ~StoreCloser() {
      const DWORD saved = ::GetLastError();
      api.CertCloseStore(store, 0);
      ::SetLastError(saved);
    }
  } storeCloser{api, store};

  CertContext root(api, api.CertCreateCertificateContext(kEncoding, rootCertificate_,
                                                         rootCertificateLength_));
  if (!root) return false;

  // The signer context belongs to the caller; the walk holds its own
  // references from the store.
  PCCERT_CONTEXT current = signer;
  CertContext held(api, nullptr);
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
    if (flags != 0) {
      ::SetLastError(static_cast<DWORD>((flags & CERT_STORE_SIGNATURE_FLAG) ? NTE_BAD_SIGNATURE
                                                                             : CERT_E_EXPIRED));
      return false;
    }
    held = std::move(issuer);
    current = held.get();
  }
  if (!ended) {
    ::SetLastError(static_cast<DWORD>(CERT_E_CHAINING));
    return false;
  }

  DWORD flags = kSubjectChecks;
  if (!api.CertVerifySubjectCertificateContext(current, root.get(), &flags)) return false;
  if (flags != 0) {
    ::SetLastError(static_cast<DWORD>((flags & CERT_STORE_SIGNATURE_FLAG) ? NTE_BAD_SIGNATURE
                                                                           : CERT_E_EXPIRED));
    return false;
  }
  return true;
}

}  // namespace velto
