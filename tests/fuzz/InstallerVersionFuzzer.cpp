// Feeds arbitrary bytes to the installer version reader, as a package signed
// by the maker but built by anyone could carry them.
//
// Besides not crashing or hanging:
// - the reader never asks its source for a range outside it (it checks
//   every offset and size the image gives before it reads);
// - a memory source is never reported as unreadable;
// - a version found is made of 16-bit numbers, and reading again gives the
//   same outcome and version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/InstallerVersion.h"

namespace {

class CheckedSource : public velto::ByteSource {
 public:
  CheckedSource(const std::uint8_t* data, std::size_t size) : inner_(data, size) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t count) override {
    if (offset > inner_.Size() || count > inner_.Size() - offset) std::abort();
    return inner_.Read(offset, out, count);
  }

 private:
  velto::MemoryByteSource inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velto::InstallerVersionOutcome;
  CheckedSource source(data, size);
  velto::PlayerVersion version;
  const InstallerVersionOutcome outcome = velto::ReadInstallerVersion(source, version);
  if (outcome == InstallerVersionOutcome::NotRead) std::abort();
  velto::PlayerVersion again;
  if (velto::ReadInstallerVersion(source, again) != outcome) std::abort();
  if (outcome == InstallerVersionOutcome::Found) {
    if (version.major > 0xFFFF || version.minor > 0xFFFF || version.buildMajor > 0xFFFF ||
        version.buildMinor > 0xFFFF || !(again == version)) {
      std::abort();
    }
  }
  return 0;
}
