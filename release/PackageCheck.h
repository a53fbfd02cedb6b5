#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/PlayerVersion.h"
#include "release/Report.h"
#include "release/SiteFiles.h"

namespace velto::release {

// Whether clients would install from the package.
enum class PackageVerdict { Accepted, Refused };

// Checks the package of `edition` (as the check got it: from a site folder
// or from the server) as clients check it: the
// service's own verifier against `root` (the built-in root, or the one the
// maker names), then what the verified content is. Reports the verdict with
// the event a client logs, every certificate of the signer's chain, whether
// the content is a Windows executable and whether its file version is the
// one announced for the edition (`announced` is empty when the document was
// refused). Clients refuse an installer of another version, or one without
// a version, as they refuse a bad signature.
PackageVerdict CheckPackage(const ServedFile& file, PlayerEdition edition,
                            const std::optional<PlayerVersion>& announced,
                            const std::vector<unsigned char>& root, unsigned days,
                            Report& report);

// What no check of a site can see, said once per run: every installer must
// write the version it installs where clients read it and reset the
// service's attempt count, or silent updating stops after a fixed number of
// updates on every machine.
void NoteInstallerContract(Report& report);

// The largest package read. crypt32 refuses signed content of 64 MiB or
// more (measured under Wine), so a bigger package cannot be accepted by
// any client; this limit only keeps the check's own memory bounded.
inline constexpr std::size_t kPackageReadLimit = 128u << 20;

}  // namespace velto::release
