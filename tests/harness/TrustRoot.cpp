// trust_root CERTIFICATE.der
//
// Adds a DER-encoded certificate to the local machine's "Root" store of the
// Wine prefix it runs in, so that WinHTTP accepts servers whose chains end at
// it. Adding the same certificate again replaces it, so the ctest fixture can
// run this at every start. Exit code 0 on success, else the Win32 error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "base/UniqueResource.h"

namespace {

struct CertStoreTraits {
  using Value = HCERTSTORE;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CertCloseStore(v, 0); }
};
using UniqueCertStore = velto::UniqueResource<CertStoreTraits>;

struct CertContextTraits {
  using Value = PCCERT_CONTEXT;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CertFreeCertificateContext(v); }
};
using UniqueCertContext = velto::UniqueResource<CertContextTraits>;

int Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "trust_root: %s failed with %lu (0x%08lx)\n", what, error, error);
  return error != 0 ? static_cast<int>(error) : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_root CERTIFICATE.der\n");
    return 2;
  }

  velto::UniqueFileHandle file(::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail("opening the certificate file", ::GetLastError());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Fail("GetFileSizeEx", ::GetLastError());
  // A certificate is a few kilobytes; anything near this is not one.
  if (size.QuadPart <= 0 || size.QuadPart > 1 << 20) {
    return Fail("checking the certificate's size", ERROR_INVALID_DATA);
  }
  std::string der(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!::ReadFile(file.get(), der.data(), static_cast<DWORD>(der.size()), &read, nullptr)) {
    return Fail("ReadFile", ::GetLastError());
  }
  if (read != der.size()) return Fail("reading the whole certificate", ERROR_HANDLE_EOF);

  UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                        CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store) return Fail("CertOpenStore", ::GetLastError());

  UniqueCertContext added;
  if (!::CertAddEncodedCertificateToStore(
          store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, added.put())) {
    return Fail("CertAddEncodedCertificateToStore", ::GetLastError());
  }

  wchar_t subject[256] = L"";
  ::CertGetNameStringW(added.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, 256);
  std::printf("trust_root: \"%ls\" is a trusted root now\n", subject);
  return 0;
}
