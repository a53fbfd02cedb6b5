#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "base/UniqueResource.h"

namespace velto::release {

// Owners for the crypt32 objects the release check holds. The check links
// crypt32 directly: unlike the service, it is run by hand by the maker.
namespace traits {

struct CryptMessage {
  using Value = HCRYPTMSG;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CryptMsgClose(v); }
};

struct CertStore {
  using Value = HCERTSTORE;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CertCloseStore(v, 0); }
};

struct CertContext {
  using Value = PCCERT_CONTEXT;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::CertFreeCertificateContext(v); }
};

}  // namespace traits

using UniqueCryptMessage = UniqueResource<traits::CryptMessage>;
using UniqueCertStore = UniqueResource<traits::CertStore>;
using UniqueCertContext = UniqueResource<traits::CertContext>;

}  // namespace velto::release
