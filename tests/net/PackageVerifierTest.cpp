#include "net/PackageVerifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "net/BuiltInRoot.h"
#include "net/FailingCrypto.h"

namespace velto {
namespace {

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> Package(const wchar_t* name) {
  return Bytes(test::ReadFileBytes(std::wstring(VELTO_TEST_PACKAGES_DIR) + L"\\" + name));
}

// The real crypt32 of the prefix, loaded by the verifier, over packages the
// signing tool made under the test PKI whose root this build has built in.
TEST(PackageVerifier, AcceptsOnlyPackagesChainedToTheBuiltInRoot) {
  const std::vector<unsigned char> installer = Package(L"installer.exe");
  const struct {
    const wchar_t* package;
    bool accepted;
  } cases[] = {
      {L"good-intermediate.z", true},
      {L"good-direct.z", true},
      {L"good-with-root.z", true},
      {L"good-no-attributes.z", true},
      {L"wrong-root.z", false},
      {L"expired-signer.z", false},
      {L"expired-intermediate.z", false},
      {L"loop.z", false},
      {L"long-chain.z", false},
      // The walk limit of 32 issuer lookups: a chain whose end the 31st or
      // the 32nd lookup finds passes; one that would need a 33rd does not.
      {L"chain-30.z", true},
      {L"chain-31.z", true},
      {L"chain-32.z", false},
      // The intermediate not carried: the signer alone is put to the root.
      {L"missing-intermediate.z", false},
      // Carried in its place: a CA of the same name and key identifier.
      {L"impostor-intermediate.z", false},
      // Roles: a CA of path length 0 may certify a signer; a signer that
      // names no usage at all is not held to one.
      {L"path-length-kept.z", true},
      {L"no-usage-signer.z", true},
      {L"non-ca-intermediate.z", false},
      {L"path-length-exceeded.z", false},
      {L"tls-server-signer.z", false},
      // A changed content byte must fail whether or not the signature covers
      // signed attributes (the system's own check misses the first kind).
      {L"tampered-attributes.z", false},
      {L"tampered-no-attributes.z", false},
      {L"truncated.z", false},
      {L"not-signed.z", false},
      {L"empty.z", false},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> package = Package(c.package);
    PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize);
    std::vector<unsigned char> content = {1, 2, 3};
    ::SetLastError(0);
    const bool accepted = verifier.VerifyPackage(package.data(),
                                                 static_cast<unsigned long>(package.size()), content);
    const DWORD error = ::GetLastError();
    EXPECT_EQ(accepted, c.accepted) << testing::PrintToString(std::wstring(c.package));
    if (accepted) {
      EXPECT_TRUE(content == installer) << "the content must be the installer, byte for byte";
    } else {
      EXPECT_TRUE(content.empty()) << testing::PrintToString(std::wstring(c.package));
      EXPECT_NE(error, 0u) << "a refusal leaves its reason: "
                           << testing::PrintToString(std::wstring(c.package));
    }
  }
}

// Why the chains are refused: the impostor is found by the lookup and fails
// the signature check; a chain too long for the walk is not followed to its
// end; without its intermediate the signer fails the check against the root.
// Certificates in the wrong role are refused although every signature in
// the chain holds: a certificate of the root that is no CA used as one, a
// CA below a CA of path length 0, a signer certified for TLS servers only.
TEST(PackageVerifier, RefusedChainsGiveTheirReason) {
  const struct {
    const wchar_t* package;
    HRESULT error;
  } cases[] = {
      {L"impostor-intermediate.z", NTE_BAD_SIGNATURE},
      {L"chain-32.z", CERT_E_CHAINING},
      {L"missing-intermediate.z", NTE_BAD_SIGNATURE},
      {L"non-ca-intermediate.z", CERT_E_ROLE},
      {L"path-length-exceeded.z", CERT_E_PATHLENCONST},
      {L"tls-server-signer.z", CERT_E_WRONG_USAGE},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> package = Package(c.package);
    PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize);
    std::vector<unsigned char> content;
    ::SetLastError(0);
    EXPECT_FALSE(verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                        content));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(c.error))
        << testing::PrintToString(std::wstring(c.package));
  }
}

// An installer of the size real ones have (24 MiB), which the shipped
// 32-bit build once refused for want of memory.
TEST(PackageVerifier, AcceptsAnInstallerOfARealSize) {
  const std::vector<unsigned char> package = Package(L"large.z");
  ASSERT_GE(package.size(), 24u << 20);
  PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize);
  std::vector<unsigned char> content;
  ::SetLastError(0);
  EXPECT_TRUE(verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                     content))
      << "refused with " << ::GetLastError();
  EXPECT_TRUE(content == Package(L"installer-large.exe")) << "byte for byte";
}

// All address space below 2 GiB that is still free, reserved for as long as
// this lives: all a 32-bit process that is not large-address-aware could
// use, taken as a crowded process (or one under emulation) has it taken.
// Reserved through the system's own choice of place, as the heap grows, so
// that whatever the system keeps back for itself is left out; what lands
// above 2 GiB on the way is given back at once.
class LowAddressSpaceTaken {
 public:
  LowAddressSpaceTaken() {
    constexpr std::uintptr_t kLimit = 0x80000000u;
    std::vector<void*> high;
    taken_.reserve(4096);  // no allocation while the space goes
    high.reserve(4096);
    for (SIZE_T size = 256u << 20; size >= 64u << 10; size /= 2) {
      while (taken_.size() < taken_.capacity() && high.size() < high.capacity()) {
        void* reserved = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (reserved == nullptr) break;
        const bool low = reinterpret_cast<std::uintptr_t>(reserved) + size <= kLimit;
        (low ? taken_ : high).push_back(reserved);
      }
    }
    for (void* reserved : high) ::VirtualFree(reserved, 0, MEM_RELEASE);
  }
  ~LowAddressSpaceTaken() {
    for (void* reserved : taken_) ::VirtualFree(reserved, 0, MEM_RELEASE);
  }
  LowAddressSpaceTaken(const LowAddressSpaceTaken&) = delete;
  LowAddressSpaceTaken& operator=(const LowAddressSpaceTaken&) = delete;

 private:
  std::vector<void*> taken_;
};

// The same with nothing left below 2 GiB, as the shipped 32-bit build met
// it under emulation: only an executable that is large-address-aware finds
// room for the decoded message; one that is not is refused with 8.
TEST(PackageVerifier, AcceptsAnInstallerOfARealSizeWithTheLowAddressSpaceTaken) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit process has no 2 GiB line to cross";
  const std::vector<unsigned char> package = Package(L"large.z");
  const std::vector<unsigned char> installer = Package(L"installer-large.exe");
  PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize);
  std::vector<unsigned char> content;
  bool accepted = false;
  DWORD error = 0;
  {
    LowAddressSpaceTaken taken;
    ::SetLastError(0);
    accepted = verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                      content);
    error = ::GetLastError();
  }
  EXPECT_TRUE(accepted) << "refused with " << error;
  EXPECT_TRUE(content == installer) << "byte for byte";
}

// Each crypt32 call the verifier makes, failing as it does when memory runs
// out: the refusal carries that call's own error, whatever is released on
// the way out. The error is what the download logs with 1217.
TEST(PackageVerifier, AFailedCallLeavesItsOwnError) {
  using Call = test::FailingCrypto::Call;
  using How = test::FailingCrypto::How;
  const struct {
    const char* what;
    Call call;
    int nth;  // the call of that entry point that fails
    DWORD error;
    How how;
  } cases[] = {
      {"crypt32 not loaded", Call::Load, 0, ERROR_MOD_NOT_FOUND},
      {"opening the message", Call::MsgOpenToDecode, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"decoding the message", Call::MsgUpdate, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"feeding the content", Call::MsgUpdate, 2, ERROR_NOT_ENOUGH_MEMORY},
      {"the signer's identity", Call::MsgGetParam, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"the signed attributes", Call::MsgGetParam, 3, static_cast<DWORD>(E_OUTOFMEMORY)},
      {"the computed digest", Call::MsgGetParam, 6, ERROR_NOT_ENOUGH_MEMORY},
      {"the signature", Call::MsgControl, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"the signed digest", Call::DecodeObject, 2, ERROR_NOT_ENOUGH_MEMORY},
      {"the carried certificates", Call::OpenStore, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"the signer's certificate", Call::GetSubjectCertificate, 1,
       static_cast<DWORD>(E_OUTOFMEMORY)},
      {"the built-in root", Call::CreateCertificateContext, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"the intermediate's check", Call::VerifySubjectCertificate, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"the check against the root", Call::VerifySubjectCertificate, 2,
       ERROR_NOT_ENOUGH_MEMORY},
      // No memory for a copy of our own: the error the heap left is lost
      // when the exception unwinds, and 8 must still be reported.
      {"memory gone while decoding", Call::MsgUpdate, 1, ERROR_NOT_ENOUGH_MEMORY, How::Throws},
      {"memory gone while the content is fed", Call::MsgUpdate, 2, ERROR_NOT_ENOUGH_MEMORY,
       How::Throws},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> package = Package(L"good-intermediate.z");
    test::FailingCrypto crypto(c.call, c.nth, c.error, c.how);
    PackageVerifier verifier(kBuiltInRootCertificate, kBuiltInRootCertificateSize, crypto);
    std::vector<unsigned char> content = {1, 2, 3};
    ::SetLastError(0);
    EXPECT_FALSE(verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                        content));
    EXPECT_EQ(::GetLastError(), c.error);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(test::FailingCrypto::Calls(), c.nth) << "the failing call is the last one made";
  }
}

TEST(PackageVerifier, AnotherRootRefusesTheGoodPackages) {
  const std::vector<unsigned char> otherRoot =
      Bytes(test::ReadFileBytes(std::wstring(VELTO_PACKAGE_PKI_DIR) + L"\\wrong-root.der"));
  const std::vector<unsigned char> package = Package(L"good-intermediate.z");
  PackageVerifier verifier(otherRoot.data(), static_cast<unsigned long>(otherRoot.size()));
  std::vector<unsigned char> content;
  EXPECT_FALSE(verifier.VerifyPackage(package.data(), static_cast<unsigned long>(package.size()),
                                      content));
}

TEST(LoadSystemLibrary, TakesBareNamesFromTheSystemFolderOnly) {
  CryptoApiTable table;
  ASSERT_TRUE(LoadSystemLibrary(table, L"crypt32.dll"));
  wchar_t loaded[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(table.module.get(), loaded, MAX_PATH);
  EXPECT_EQ(_wcsicmp(std::wstring(loaded, length).c_str(),
                     (test::SystemFolder() + L"\\crypt32.dll").c_str()),
            0);

  EXPECT_FALSE(LoadSystemLibrary(table, L"no-such-library.dll"));
  EXPECT_FALSE(table.module.valid()) << "the library held before is unloaded";
  EXPECT_TRUE(LoadSystemLibrary(table, test::SystemFolder() + L"\\crypt32.dll"))
      << "a name with a folder is loaded as given";
}

}  // namespace
}  // namespace velto
