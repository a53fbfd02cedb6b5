/*
 * Describes certificates and lists the chain behind a signed package, measuring each certificate
 * it meets against the current time. ReportSignerChain decodes the package, opens a store over the
 * certificates the message carries, finds the first signer there and climbs from subject to
 * issuer, handing each new certificate to ReportValidity, which turns its dates into one finding.
 * The failure exits all lie before the first finding, so false means the report is untouched. The
 * walk gives no verdict of its own: an expired certificate puts an error in the report and the
 * result is still true.
 */
#include "release/Certificates.h"

#include <cstdio>
#include <cstring>

#include "log/EventCodes.h"
#include "base/Utf.h"
#include "release/CryptOwners.h"
#include "settings/CheckPace.h"

namespace velto::release {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// As many issuer lookups as the service's verifier makes.
constexpr int kWalkLimit = 32;

// Joins the two halves into one count of 100-nanosecond units, so that times can be compared and
// subtracted as plain integers: high 1 and low 5 give 4294967301.
unsigned long long FileTimeValue(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string DateText(const FILETIME& time) {
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&time, &utc)) return "?";
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u UTC", utc.wYear, utc.wMonth,
                utc.wDay, utc.wHour, utc.wMinute);
  return text;
}

// A name that cannot be converted or comes out empty is replaced, so the quotes in the messages
// are not left empty.
std::string SimpleName(PCCERT_CONTEXT certificate) {
  wchar_t name[512] = L"";
  ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
  std::string text;
  if (!WideToUtf8(name, text) || text.empty()) text = "(no name)";
  return text;
}

std::string CertificateSha256(PCCERT_CONTEXT certificate) {
  return Sha256Text(std::vector<unsigned char>(
      certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded));
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

void ReportValidity(PCCERT_CONTEXT certificate, const char* role, unsigned days,
                    const std::string& subject, Report& report) {
  FILETIME nowTime{};
  ::GetSystemTimeAsFileTime(&nowTime);
  const unsigned long long now = FileTimeValue(nowTime);
  const FILETIME& notBefore = certificate->pCertInfo->NotBefore;
  const FILETIME& notAfter = certificate->pCertInfo->NotAfter;
  const std::string who = std::string(role) + " \"" + SimpleName(certificate) + "\"";
  const std::string why =
      ": clients reject the package (event " + EventNumberText(EventCode::PackageRejected) +
      ", CERT_E_EXPIRED) and count a launch attempt at every check";
  // Both bounds are strict: a certificate still counts as valid at the exact instant of either
  // date.
  if (now < FileTimeValue(notBefore)) {
    report.Add(Severity::Error, subject, who + " is not valid before " + DateText(notBefore) + why);
  } else if (now > FileTimeValue(notAfter)) {
    report.Add(Severity::Error, subject, who + " expired on " + DateText(notAfter) + why);
  } else {
    // Cannot wrap: the branch above has taken the times later than notAfter.
    const unsigned long long left = FileTimeValue(notAfter) - now;
    const std::string until = " valid until " + DateText(notAfter);
    // days is widened to 64 bits before the multiplication. With days 30 and 29 and a half days
    // left this warns and prints 29, since the division drops the part day; with days 0 it does
    // not warn at all.
    if (left < static_cast<unsigned long long>(days) * kOneDayInFileTime) {
      report.Add(Severity::Warning, subject,
                 who + until + ", less than " + std::to_string(days) +
                     " days from now (" + std::to_string(left / kOneDayInFileTime) +
                     "); from that moment every client rejects the package (event " +
                     EventNumberText(EventCode::PackageRejected) + "): "
                     "re-sign it before");
    } else {
      report.Add(Severity::Ok, subject, who + until);
    }
  }
}

}  // namespace

std::string Sha256Text(const std::vector<unsigned char>& bytes) {
  BYTE hash[32];
  DWORD size = sizeof(hash);
  if (!::CryptHashCertificate(0, CALG_SHA_256, 0, bytes.data(), static_cast<DWORD>(bytes.size()),
                              hash, &size)) {
    return "?";
  }
  std::string text;
  // Room for two hex digits and the terminating zero. The format keeps a leading zero, so byte 10
  // becomes 0a and the 32 bytes give 64 characters.
  char digits[3];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", hash[i]);
    text += digits;
  }
  return text;
}

std::string DescribeCertificate(const std::vector<unsigned char>& der) {
  UniqueCertContext certificate(::CertCreateCertificateContext(
      kEncoding, der.data(), static_cast<DWORD>(der.size())));
  if (!certificate) return std::string();
  return "\"" + SimpleName(certificate.get()) + "\", SHA-256 " + CertificateSha256(certificate.get());
}

bool ReportSignerChain(const std::vector<unsigned char>& package,
                       const std::vector<unsigned char>& root, unsigned days,
                       const std::string& subject, Report& report) {
  UniqueCryptMessage message(::CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message) return false;
  if (!::CryptMsgUpdate(message.get(), package.data(), static_cast<DWORD>(package.size()), TRUE)) {
    return false;
  }
  UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
  if (!store) return false;

  // Asked twice: the call without a buffer yields the size, the second fills the vector. Index 0
  // is the first signer.
  DWORD size = 0;
  if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
    return false;
  }
  std::vector<unsigned char> signerInfo(size);
  if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, signerInfo.data(),
                          &size)) {
    return false;
  }
  // The CERT_INFO holds pointers into signerInfo, so the vector must stay alive and unchanged
  // until this lookup is done.
  UniqueCertContext current(::CertGetSubjectCertificateFromStore(
      store.get(), kEncoding, reinterpret_cast<PCERT_INFO>(signerInfo.data())));
  if (!current) return false;

  ReportValidity(current.get(), "signer", days, subject, report);
  // The signer is reported before the loop, so 32 lookups can report up to 33 certificates.
  for (int lookup = 0; lookup < kWalkLimit; ++lookup) {
    UniqueCertContext issuer(::CertFindCertificateInStore(
        store.get(), kEncoding, 0, CERT_FIND_ISSUER_OF, current.get(), nullptr));
    // The message carries no issuer for this certificate, so the walk ends here without a word
    // about the root.
    if (!issuer) return true;
    if (SameCertificate(issuer.get(), current.get())) {
      // A self-signed top: a root. The client's final check wants it to be
      // signed by the root it trusts, which only that root itself is.
      const PCCERT_CONTEXT top = current.get();
      if (top->cbCertEncoded != root.size() ||
          std::memcmp(top->pbCertEncoded, root.data(), root.size()) != 0) {
        report.Add(Severity::Note, subject,
                   "the chain ends at the root \"" + SimpleName(top) + "\", SHA-256 " +
                       CertificateSha256(top) + ", not at the root checked against");
      }
      return true;
    }
    ReportValidity(issuer.get(), "issuer", days, subject, report);
    current = std::move(issuer);
  }
  report.Add(Severity::Error, subject,
             "the chain has not ended after " + std::to_string(kWalkLimit) +
                 " issuers: clients refuse it (a loop or an over-long chain)");
  return true;
}

}  // namespace velto::release
