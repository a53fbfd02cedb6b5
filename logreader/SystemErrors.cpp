#include "logreader/SystemErrors.h"

#include <algorithm>
#include <iterator>

namespace velto::logreader {
namespace {

// Sorted by value. The messages are short on purpose: the log reader shows
// them on the same line as the record.
constexpr SystemError kSystemErrors[] = {
    {0, "ERROR_SUCCESS", "no error code was set"},
    {2, "ERROR_FILE_NOT_FOUND", "the file was not found"},
    {3, "ERROR_PATH_NOT_FOUND", "the path was not found"},
    {5, "ERROR_ACCESS_DENIED", "access is denied"},
    {6, "ERROR_INVALID_HANDLE", "the handle is invalid"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {14, "ERROR_OUTOFMEMORY", "not enough storage"},
    {32, "ERROR_SHARING_VIOLATION", "the file is in use by another process"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is incorrect"},
    {112, "ERROR_DISK_FULL", "the disk is full"},
    {122, "ERROR_INSUFFICIENT_BUFFER", "the buffer passed was too small"},
    {183, "ERROR_ALREADY_EXISTS", "the file or folder already exists"},
    {234, "ERROR_MORE_DATA", "more data is available"},
    {1053, "ERROR_SERVICE_REQUEST_TIMEOUT", "the service did not respond in time"},
    {1056, "ERROR_SERVICE_ALREADY_RUNNING", "the service is already running"},
    {1058, "ERROR_SERVICE_DISABLED", "the service is disabled"},
    {1060, "ERROR_SERVICE_DOES_NOT_EXIST", "the service is not installed"},
    {1061, "ERROR_SERVICE_CANNOT_ACCEPT_CTRL", "the service cannot accept controls now"},
    {1062, "ERROR_SERVICE_NOT_ACTIVE", "the service is not running"},
    {1063, "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT",
     "the process was not started by the service control manager"},
    {1072, "ERROR_SERVICE_MARKED_FOR_DELETE", "the service is marked for deletion"},
    {1073, "ERROR_SERVICE_EXISTS", "the service already exists"},
    {10060, "WSAETIMEDOUT", "the connection timed out"},
    {10061, "WSAECONNREFUSED", "the connection was refused"},
    {12002, "ERROR_WINHTTP_TIMEOUT", "the request timed out"},
    {12005, "ERROR_WINHTTP_INVALID_URL", "the URL is invalid"},
    {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED", "the server name could not be resolved"},
    {12029, "ERROR_WINHTTP_CANNOT_CONNECT", "no connection to the server could be made"},
    {12030, "ERROR_WINHTTP_CONNECTION_ERROR", "the connection to the server was reset or ended"},
    {12037, "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID",
     "the server certificate has expired or is not yet valid"},
    {12038, "ERROR_WINHTTP_SECURE_CERT_CN_INVALID", "the server certificate names another host"},
    {12045, "ERROR_WINHTTP_SECURE_INVALID_CA", "the server certificate comes from an untrusted authority"},
    {12152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE", "the server response could not be parsed"},
    {12157, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR", "no secure channel could be established"},
    {12175, "ERROR_WINHTTP_SECURE_FAILURE", "the server certificate failed validation"},
    {0x80004001, "E_NOTIMPL", "not implemented"},
    {0x80004005, "E_FAIL", "unspecified failure"},
    {0x80010106, "RPC_E_CHANGED_MODE", "COM was initialised in another mode on this thread"},
    {0x80010119, "RPC_E_TOO_LATE", "COM security was already set for this process"},
    {0x80040154, "REGDB_E_CLASSNOTREG", "the COM class is not registered"},
    {0x800401F0, "CO_E_NOTINITIALIZED", "COM is not initialised"},
    {0x80041315, "SCHED_E_SERVICE_NOT_RUNNING", "the Task Scheduler service is not running"},
    {0x80070005, "E_ACCESSDENIED", "access is denied"},
    {0x8007000E, "E_OUTOFMEMORY", "not enough memory"},
    {0x80070057, "E_INVALIDARG", "a parameter is incorrect"},
    {0x80090006, "NTE_BAD_SIGNATURE", "the signature does not verify"},
    {0x8009100F, "CRYPT_E_ATTRIBUTES_MISSING", "the signed data lacks a required attribute"},
    {0x80092004, "CRYPT_E_NOT_FOUND", "the object or property was not found"},
    {0x80093102, "CRYPT_E_ASN1_EOD", "ASN.1 data ends too early"},
    {0x80093103, "CRYPT_E_ASN1_CORRUPT", "ASN.1 data is corrupt"},
    {0x80093104, "CRYPT_E_ASN1_LARGE", "ASN.1 data is too large"},
    {0x8009310B, "CRYPT_E_ASN1_BADTAG", "ASN.1 data has an unexpected tag"},
    {0x80096010, "TRUST_E_BAD_DIGEST", "the digest does not match the data"},
    {0x800B0100, "TRUST_E_NOSIGNATURE", "there is no signature"},
    {0x800B0101, "CERT_E_EXPIRED", "a certificate has expired or is not yet valid"},
    {0x800B0109, "CERT_E_UNTRUSTEDROOT", "the chain ends in an untrusted root"},
    {0x800B010A, "CERT_E_CHAINING", "no chain to a trusted root could be built"},
};

constexpr bool SortedByValue() {
  for (std::size_t i = 1; i < std::size(kSystemErrors); ++i) {
    if (kSystemErrors[i - 1].value >= kSystemErrors[i].value) return false;
  }
  return true;
}
static_assert(SortedByValue(), "the look-up needs kSystemErrors sorted by value, without repeats");

// HRESULT_FROM_WIN32: severity bit, facility 7, the Win32 code below.
constexpr std::uint32_t kWin32FacilityMask = 0xFFFF0000u;
constexpr std::uint32_t kWin32Facility = 0x80070000u;

}  // namespace

const SystemError* FindSystemError(std::uint32_t value) {
  const auto it = std::lower_bound(std::begin(kSystemErrors), std::end(kSystemErrors), value,
                                   [](const SystemError& e, std::uint32_t v) { return e.value < v; });
  return it != std::end(kSystemErrors) && it->value == value ? it : nullptr;
}

bool DescribeSystemError(std::int32_t detail, std::string& name, std::string& message) {
  const auto value = static_cast<std::uint32_t>(detail);
  if (const SystemError* e = FindSystemError(value)) {
    name = e->name;
    message = e->message;
    return true;
  }
  if ((value & kWin32FacilityMask) == kWin32Facility) {
    if (const SystemError* e = FindSystemError(value & 0xFFFFu)) {
      name = std::string("HRESULT_FROM_WIN32(") + e->name + ")";
      message = e->message;
      return true;
    }
  }
  return false;
}

std::string HexText(std::int32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto v = static_cast<std::uint32_t>(value);
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHex[(v >> shift) & 0xF]);
  return text;
}

}  // namespace velto::logreader
