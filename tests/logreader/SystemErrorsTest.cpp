#include "logreader/SystemErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

namespace velto::logreader {
namespace {

struct KnownCase {
  const char* name;
  std::uint32_t value;     // as this test states it
  std::uint32_t sdkValue;  // as the Windows headers define it (the same natively)
};

// In the Windows build the value of each name is also taken from the SDK
// headers, so a wrong number in the table cannot pass.
#ifdef _WIN32
#define KNOWN(name, value) {#name, value, static_cast<std::uint32_t>(name)}
#else
#define KNOWN(name, value) {#name, value, value}
#endif

TEST(SystemErrors, NamesTheCodesThisServiceLogs) {
  const KnownCase cases[] = {
      KNOWN(ERROR_SUCCESS, 0),
      KNOWN(ERROR_FILE_NOT_FOUND, 2),
      KNOWN(ERROR_PATH_NOT_FOUND, 3),
      KNOWN(ERROR_ACCESS_DENIED, 5),
      KNOWN(ERROR_NOT_ENOUGH_MEMORY, 8),
      KNOWN(ERROR_INVALID_PARAMETER, 87),
      KNOWN(ERROR_INSUFFICIENT_BUFFER, 122),
      KNOWN(ERROR_SERVICE_ALREADY_RUNNING, 1056),
      KNOWN(ERROR_SERVICE_DOES_NOT_EXIST, 1060),
      KNOWN(ERROR_SERVICE_NOT_ACTIVE, 1062),
      KNOWN(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 1063),
      KNOWN(ERROR_SERVICE_MARKED_FOR_DELETE, 1072),
      KNOWN(ERROR_SERVICE_EXISTS, 1073),
      KNOWN(WSAETIMEDOUT, 10060),
      KNOWN(ERROR_WINHTTP_TIMEOUT, 12002),
      KNOWN(ERROR_WINHTTP_NAME_NOT_RESOLVED, 12007),
      KNOWN(ERROR_WINHTTP_CANNOT_CONNECT, 12029),
      KNOWN(ERROR_WINHTTP_CONNECTION_ERROR, 12030),
      KNOWN(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 12152),
      KNOWN(ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 12157),
      KNOWN(ERROR_WINHTTP_SECURE_FAILURE, 12175),
      KNOWN(E_NOTIMPL, 0x80004001),
      KNOWN(E_ACCESSDENIED, 0x80070005),
      KNOWN(RPC_E_CHANGED_MODE, 0x80010106),
      KNOWN(NTE_BAD_SIGNATURE, 0x80090006),
      KNOWN(CRYPT_E_ASN1_EOD, 0x80093102),
      KNOWN(CRYPT_E_ASN1_LARGE, 0x80093104),
      KNOWN(CRYPT_E_ASN1_BADTAG, 0x8009310B),
      KNOWN(CRYPT_E_ATTRIBUTES_MISSING, 0x8009100F),
      KNOWN(TRUST_E_NOSIGNATURE, 0x800B0100),
      KNOWN(CERT_E_EXPIRED, 0x800B0101),
      KNOWN(CERT_E_UNTRUSTEDROOT, 0x800B0109),
      KNOWN(CERT_E_CHAINING, 0x800B010A),
  };
  for (const KnownCase& c : cases) {
    EXPECT_EQ(c.value, c.sdkValue) << c.name;
    const SystemError* e = FindSystemError(c.value);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_STREQ(e->name, c.name);
    EXPECT_NE(std::string(e->message), "");
  }
}

TEST(SystemErrors, SignedDetailToHexAndName) {
  const struct {
    std::int32_t detail;  // as the log writes it
    const char* hex;
    const char* name;     // "" when unknown
  } cases[] = {
      {0, "0x00000000", "ERROR_SUCCESS"},
      {12029, "0x00002EFD", "ERROR_WINHTTP_CANNOT_CONNECT"},
      {-2147024894, "0x80070002", "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {-2147024893, "0x80070003", "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
      {-2147024891, "0x80070005", "E_ACCESSDENIED"},  // its own name first
      {-2147467263, "0x80004001", "E_NOTIMPL"},
      {-2146893818, "0x80090006", "NTE_BAD_SIGNATURE"},
      {-2146881276, "0x80093104", "CRYPT_E_ASN1_LARGE"},
      {-2146762495, "0x800B0101", "CERT_E_EXPIRED"},
      {-2146762486, "0x800B010A", "CERT_E_CHAINING"},
      {-1, "0xFFFFFFFF", ""},
      {std::numeric_limits<std::int32_t>::min(), "0x80000000", ""},
      {std::numeric_limits<std::int32_t>::max(), "0x7FFFFFFF", ""},
      {4242, "0x00001092", ""},
      {-2147020654, "0x80071092", ""},  // facility 7 around an unknown code
      {-2147012867, "0x80072EFD", "HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexText(c.detail), c.hex) << c.detail;
    std::string name = "untouched";
    std::string message;
    const bool known = DescribeSystemError(c.detail, name, message);
    EXPECT_EQ(known, *c.name != '\0') << c.detail;
    if (known) {
      EXPECT_EQ(name, c.name) << c.detail;
      EXPECT_FALSE(message.empty()) << c.detail;
    } else {
      EXPECT_EQ(name, "untouched") << c.detail;
    }
  }
}

}  // namespace
}  // namespace velto::logreader
