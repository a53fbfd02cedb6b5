#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/PlayerVersion.h"

namespace velto {

// Bytes read at an offset: the verified installer in memory, or the file it
// was written to. The version reader reads a few hundred bytes through it,
// so an installer is never copied to learn its version.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes the source holds.
  virtual std::uint64_t Size() const = 0;
  // Fills `out` with the `count` bytes at `offset`. False when they are not
  // all there, or when the source cannot be read.
  [[nodiscard]] virtual bool Read(std::uint64_t offset, void* out, std::size_t count) = 0;
};

// A source over bytes the caller keeps alive; nothing is copied.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  [[nodiscard]] bool Read(std::uint64_t offset, void* out, std::size_t count) override;

 private:
  const unsigned char* data_;
  std::size_t size_;
};

enum class InstallerVersionOutcome {
  Found,              // the file version of the fixed version information
  NoVersionResource,  // a sound executable without a version resource
  NotAnExecutable,    // no PE image, or one whose headers point outside the file
  Malformed,          // a version resource that is cut short or not one
  NotRead,            // the source could not be read
};

// The file version (VS_FIXEDFILEINFO's dwFileVersionMS/LS) of a PE image,
// 32- or 64-bit, found as the system finds it: the resource of type
// RT_VERSION with the name VS_VERSION_INFO, in its first language. Every
// offset and size the image gives is checked against the source before it
// is followed, so a hostile image can neither read outside the source nor
// make the reader loop. `version` is set only on Found.
[[nodiscard]] InstallerVersionOutcome ReadInstallerVersion(ByteSource& image,
                                                           PlayerVersion& version);

// The dotted form of a version, "11.2.202.235".
std::wstring DottedVersion(const PlayerVersion& version);

}  // namespace velto
