#pragma once

namespace velto {

// The package-signing root that release builds carry (certs/release-root.der
// once recorded, until then the placeholder certs/package-root.der; its file
// name is VELTO_RELEASE_ROOT_NAME), built into the check at build time by cmake/PackageRoot.cmake. The check
// uses it unless it is given another root, which it then calls a TEST root:
// what a release site is judged against must be what released clients trust,
// whatever root this build of the check itself trusts.
extern const unsigned char kReleaseRootCertificate[];
extern const unsigned long kReleaseRootCertificateSize;

}  // namespace velto
