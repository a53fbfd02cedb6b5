#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "base/UniqueResource.h"

namespace velto {

namespace traits {

struct Bstr {
  using Value = BSTR;
  static Value Empty() { return nullptr; }
  static void Close(Value v) { ::SysFreeString(v); }
};

}  // namespace traits

// An automation string owned by the caller, as the Task Scheduler 2.0
// interfaces take their text arguments.
using UniqueBstr = UniqueResource<traits::Bstr>;

// A copy of `text` as an automation string. Throws std::bad_alloc when the
// system has no memory for it; the task operations turn that into a plain
// failure without an event.
inline UniqueBstr MakeBstr(const std::wstring& text) {
  UniqueBstr bstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!bstr) throw std::bad_alloc();
  return bstr;
}

// An empty variant (VT_EMPTY): "not given" for the optional arguments.
inline VARIANT EmptyVariant() {
  VARIANT variant;
  ::VariantInit(&variant);
  return variant;
}

// A VT_BSTR variant that borrows `text`: it must not outlive it, and it is
// never cleared, since the owner frees the string.
inline VARIANT BorrowedStringVariant(const UniqueBstr& text) {
  VARIANT variant;
  ::VariantInit(&variant);
  variant.vt = VT_BSTR;
  variant.bstrVal = text.get();
  return variant;
}

}  // namespace velto
