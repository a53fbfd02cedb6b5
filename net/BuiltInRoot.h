#pragma once

namespace velto {

// The maker's package-signing root certificate (DER), the trust anchor of the
// package signature check. The build generates the definition from a DER file
// (cmake/PackageRoot.cmake): the maker's real root in a release build, a
// placeholder by default, and a root made at build time in the test build,
// whose test packages are signed under it. Nothing else in the code knows
// which of these it got, nor its size.
extern const unsigned char kBuiltInRootCertificate[];
extern const unsigned long kBuiltInRootCertificateSize;

}  // namespace velto
