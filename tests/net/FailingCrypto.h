/*
 * Lets a test make one crypt32 entry point fail on demand while the others keep working. Load
 * fills the caller's table from the real library, saves the genuine pointers and then swaps a
 * single entry for a replacement. A replacement counts its call, fails when the count reaches the
 * chosen number, and otherwise forwards through the saved pointer. The chosen failure and the
 * count sit in statics that the constructor sets and the destructor clears, so two objects alive
 * at once would overwrite each other's state.
 */
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <new>

#include "net/PackageVerifier.h"

namespace velto::test {

// The real crypt32, with one entry point failing at its nth call with a
// chosen error, as crypt32 fails when memory runs out: the real library
// cannot be made to do that on demand. Or, with Throws, that call sets the
// error and throws std::bad_alloc, as a failed operator new does: the heap
// leaves 8, and unwinding clears it again. The replacements are plain
// functions, so the state they read lives here, one failure at a time.
class FailingCrypto : public CryptoLibrary {
 public:
  enum class Call {
    None, Load, MsgOpenToDecode, MsgUpdate, MsgGetParam, MsgControl, DecodeObject, OpenStore,
    GetSubjectCertificate, CreateCertificateContext, VerifySubjectCertificate
  };

  enum class How { Returns, Throws };

  // nth counts from 1: with 2, the first call is forwarded, the second fails and the third is
  // forwarded again. With 0 no call fails, because the count is raised before it is compared.
  FailingCrypto(Call call, int nth, DWORD error, How how = How::Returns) {
    State() = {call, nth, error, how, 0};
  }
  // A table filled earlier may still hold a replacement. With the state cleared nth is 0, so that
  // replacement goes on forwarding to the saved pointers.
  ~FailingCrypto() override { State() = {}; }

  bool Load(CryptoApiTable& table) override {
    // A failing Load ignores nth and how: it returns false at each call, leaves the table as it
    // was and counts nothing, so Calls() stays 0.
    if (State().call == Call::Load) {
      ::SetLastError(State().error);
      return false;
    }
    if (!CryptoLibrary::Load(table)) return false;
    // The genuine pointers have to be saved before the switch below. Saved afterwards, the swapped
    // entry would point to its own replacement, and a forwarded call would recurse without end.
    Real() = {};
    Real().CryptMsgOpenToDecode = table.CryptMsgOpenToDecode;
    Real().CryptMsgUpdate = table.CryptMsgUpdate;
    Real().CryptMsgGetParam = table.CryptMsgGetParam;
    Real().CryptMsgControl = table.CryptMsgControl;
    Real().CryptDecodeObject = table.CryptDecodeObject;
    Real().CertOpenStore = table.CertOpenStore;
    Real().CertGetSubjectCertificateFromStore = table.CertGetSubjectCertificateFromStore;
    Real().CertCreateCertificateContext = table.CertCreateCertificateContext;
    Real().CertVerifySubjectCertificateContext = table.CertVerifySubjectCertificateContext;
    switch (State().call) {
      case Call::MsgOpenToDecode: table.CryptMsgOpenToDecode = MsgOpenToDecode; break;
      case Call::MsgUpdate: table.CryptMsgUpdate = MsgUpdate; break;
      case Call::MsgGetParam: table.CryptMsgGetParam = MsgGetParam; break;
      case Call::MsgControl: table.CryptMsgControl = MsgControl; break;
      case Call::DecodeObject: table.CryptDecodeObject = DecodeObject; break;
      case Call::OpenStore: table.CertOpenStore = OpenStore; break;
      case Call::GetSubjectCertificate:
        table.CertGetSubjectCertificateFromStore = GetSubjectCertificate;
        break;
      case Call::CreateCertificateContext:
        table.CertCreateCertificateContext = CreateCertificateContext;
        break;
      case Call::VerifySubjectCertificate:
        table.CertVerifySubjectCertificateContext = VerifySubjectCertificate;
        break;
      // With None the table keeps its genuine entries, so nothing is counted.
      default: break;
    }
    return true;
  }

  // How often the failing entry point was called.
  static int Calls() { return State().calls; }

 private:
  struct Failure {
    Call call = Call::None;
    int nth = 0;
    DWORD error = 0;
    How how = How::Returns;
    int calls = 0;
  };
  static Failure& State() {
    static Failure state;
    return state;
  }
  static CryptoApiTable& Real() {
    static CryptoApiTable real;
    return real;
  }
  // True when this call is the one to fail; the last error is then set.
  static bool Fails() {
    // Testing for equality makes the failure happen once; counts past nth are forwarded again.
    if (++State().calls != State().nth) return false;
    ::SetLastError(State().error);
    if (State().how == How::Throws) throw std::bad_alloc();
    return true;
  }

  static HCRYPTMSG WINAPI MsgOpenToDecode(DWORD encoding, DWORD flags, DWORD type,
                                          HCRYPTPROV_LEGACY provider, PCERT_INFO recipient,
                                          PCMSG_STREAM_INFO stream) {
    if (Fails()) return nullptr;
    return Real().CryptMsgOpenToDecode(encoding, flags, type, provider, recipient, stream);
  }
  static BOOL WINAPI MsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD size, BOOL final) {
    if (Fails()) return FALSE;
    return Real().CryptMsgUpdate(message, data, size, final);
  }
  // Asking for a size and then for the data makes two calls, so nth selects which of them fails.
  // The failed one leaves data and size untouched.
  static BOOL WINAPI MsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data,
                                 DWORD* size) {
    if (Fails()) return FALSE;
    return Real().CryptMsgGetParam(message, param, index, data, size);
  }
  static BOOL WINAPI MsgControl(HCRYPTMSG message, DWORD flags, DWORD control,
                                const void* parameter) {
    if (Fails()) return FALSE;
    return Real().CryptMsgControl(message, flags, control, parameter);
  }
  static BOOL WINAPI DecodeObject(DWORD encoding, LPCSTR type, const BYTE* encoded,
                                  DWORD encodedSize, DWORD flags, void* decoded,
                                  DWORD* decodedSize) {
    if (Fails()) return FALSE;
    return Real().CryptDecodeObject(encoding, type, encoded, encodedSize, flags, decoded,
                                    decodedSize);
  }
  static HCERTSTORE WINAPI OpenStore(LPCSTR provider, DWORD encoding,
                                     HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                     const void* parameter) {
    if (Fails()) return nullptr;
    return Real().CertOpenStore(provider, encoding, cryptProvider, flags, parameter);
  }
  // The real function also returns null when no certificate matches, with CRYPT_E_NOT_FOUND as the
  // last error. Only the chosen error tells this failure from a plain miss.
  static PCCERT_CONTEXT WINAPI GetSubjectCertificate(HCERTSTORE store, DWORD encoding,
                                                     PCERT_INFO id) {
    if (Fails()) return nullptr;
    return Real().CertGetSubjectCertificateFromStore(store, encoding, id);
  }
  static PCCERT_CONTEXT WINAPI CreateCertificateContext(DWORD encoding, const BYTE* encoded,
                                                        DWORD size) {
    if (Fails()) return nullptr;
    return Real().CertCreateCertificateContext(encoding, encoded, size);
  }
  // The real function reports a failed check by returning TRUE with bits left set in flags. FALSE
  // means that the call itself failed, and flags then keeps what the caller put in.
  static BOOL WINAPI VerifySubjectCertificate(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer,
                                              DWORD* flags) {
    if (Fails()) return FALSE;
    return Real().CertVerifySubjectCertificateContext(subject, issuer, flags);
  }
};

}  // namespace velto::test
