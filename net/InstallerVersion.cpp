#include "net/InstallerVersion.h"

#include <cstring>

namespace velto {

bool MemoryByteSource::Read(std::uint64_t offset, void* out, std::size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count > 0) std::memcpy(out, data_ + offset, count);
  return true;
}

namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfoName = 1;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
// wLength, wValueLength, wType, L"VS_VERSION_INFO" with its terminator,
// padding to a 32-bit boundary, then the 52 bytes of VS_FIXEDFILEINFO.
constexpr std::size_t kKeyOffset = 6;
constexpr std::size_t kFixedInfoOffset = 40;
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::size_t kVersionHeaderSize = kFixedInfoOffset + kFixedInfoSize;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

std::uint32_t LittleEndian32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Little-endian reads through the source. A range outside the source is
// the image's fault; a source that cannot deliver a range it holds is
// remembered as a failed read.
class ImageReader {
 public:
  explicit ImageReader(ByteSource& source) : source_(source), size_(source.Size()) {}

  bool Bytes(std::uint64_t offset, void* out, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    if (!source_.Read(offset, out, count)) {
      readFailed_ = true;
      return false;
    }
    return true;
  }
  bool U16(std::uint64_t offset, std::uint16_t& value) {
    unsigned char b[2];
    if (!Bytes(offset, b, sizeof(b))) return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t& value) {
    unsigned char b[4];
    if (!Bytes(offset, b, sizeof(b))) return false;
    value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool readFailed() const { return readFailed_; }
  std::uint64_t size() const { return size_; }

 private:
  ByteSource& source_;
  const std::uint64_t size_;
  bool readFailed_ = false;
};

// The section table, read where it lies each time an address is mapped, so
// that nothing of the image is copied and no allocation depends on it.
class SectionTable {
 public:
  SectionTable(ImageReader& reader, std::uint64_t offset, std::uint32_t count)
      : reader_(reader), offset_(offset), count_(count) {}

  // The file offset of `size` bytes at `rva`, when the file-backed part of
  // one section holds them all.
  bool FileOffsetOf(std::uint32_t rva, std::uint32_t size, std::uint64_t& offset) {
    for (std::uint32_t i = 0; i < count_; ++i) {
      unsigned char header[40];
      if (!reader_.Bytes(offset_ + 40ull * i, header, sizeof(header))) return false;
      const std::uint32_t virtualSize = LittleEndian32(header + 8);
      const std::uint32_t virtualAddress = LittleEndian32(header + 12);
      std::uint32_t backed = LittleEndian32(header + 16);
      // What lies beyond the virtual size is not part of the loaded image.
      if (virtualSize != 0 && virtualSize < backed) backed = virtualSize;
      if (rva < virtualAddress) continue;
      const std::uint64_t into = rva - virtualAddress;
      if (into > backed || size > backed - into) continue;
      offset = static_cast<std::uint64_t>(LittleEndian32(header + 20)) + into;
      return true;
    }
    return false;
  }

 private:
  ImageReader& reader_;
  const std::uint64_t offset_;
  const std::uint32_t count_;
};

enum class Lookup { Found, Absent, Broken };

// One level of the resource tree: the directory at `directoryRva` and, in
// it, the entry with the numeric `id` (or the first entry of all when `id`
// is empty). `target` receives the entry's offset field.
Lookup FindEntry(ImageReader& reader, SectionTable& sections, std::uint32_t directoryRva,
                 const std::uint32_t* id, std::uint32_t& target) {
  std::uint64_t at = 0;
  if (!sections.FileOffsetOf(directoryRva, 16, at)) return Lookup::Broken;
  std::uint16_t named = 0;
  std::uint16_t numbered = 0;
  if (!reader.U16(at + 12, named) || !reader.U16(at + 14, numbered)) return Lookup::Broken;
  const std::uint32_t total = static_cast<std::uint32_t>(named) + numbered;
  if (total == 0) return Lookup::Absent;
  // Named entries come first; a numeric id is looked for among the rest.
  const std::uint32_t first = id != nullptr ? named : 0;
  const std::uint32_t end = id != nullptr ? total : 1;
  if (first == end) return Lookup::Absent;
  std::uint64_t entries = 0;
  if (!sections.FileOffsetOf(directoryRva, 16 + 8 * total, entries)) return Lookup::Broken;
  for (std::uint32_t i = first; i < end; ++i) {
    unsigned char entry[8];
    if (!reader.Bytes(entries + 16 + 8ull * i, entry, sizeof(entry))) return Lookup::Broken;
    if (id != nullptr && LittleEndian32(entry) != *id) continue;
    target = LittleEndian32(entry + 4);
    return Lookup::Found;
  }
  return Lookup::Absent;
}

InstallerVersionOutcome Read(ImageReader& reader, PlayerVersion& version) {
  using Outcome = InstallerVersionOutcome;
  // The DOS header, the PE signature and the file header.
  std::uint16_t mz = 0;
  std::uint32_t pe = 0;
  if (!reader.U16(0, mz) || mz != 0x5A4D || !reader.U32(0x3C, pe)) return Outcome::NotAnExecutable;
  std::uint32_t signature = 0;
  std::uint16_t sectionCount = 0;
  std::uint16_t optionalSize = 0;
  std::uint16_t magic = 0;
  if (!reader.U32(pe, signature) || signature != 0x00004550 ||
      !reader.U16(pe + 6ull, sectionCount) || !reader.U16(pe + 20ull, optionalSize) ||
      optionalSize < 2 || !reader.U16(pe + 24ull, magic)) {
    return Outcome::NotAnExecutable;
  }
  const std::uint64_t optional = pe + 24ull;
  std::uint32_t countOffset = 0;
  if (magic == kPe32Magic) {
    countOffset = 92;
  } else if (magic == kPe32PlusMagic) {
    countOffset = 108;
  } else {
    return Outcome::NotAnExecutable;
  }
  const std::uint32_t directoriesOffset = countOffset + 4;

  // The section table, in the file after the optional header.
  const std::uint64_t table = optional + optionalSize;
  const std::uint64_t size = reader.size();
  if (table > size || 40ull * sectionCount > size - table) return Outcome::NotAnExecutable;
  SectionTable sections(reader, table, sectionCount);

  // The resource directory's slot; an image without one has no resources.
  std::uint32_t directoryCount = 0;
  if (countOffset + 4u > optionalSize || !reader.U32(optional + countOffset, directoryCount)) {
    return Outcome::NotAnExecutable;
  }
  const std::uint32_t slot = directoriesOffset + 8 * kResourceDirectoryIndex;
  if (directoryCount <= kResourceDirectoryIndex || slot + 8u > optionalSize) {
    return Outcome::NoVersionResource;
  }
  std::uint32_t resourceRva = 0;
  std::uint32_t resourceSize = 0;
  if (!reader.U32(optional + slot, resourceRva) || !reader.U32(optional + slot + 4, resourceSize)) {
    return Outcome::NotAnExecutable;
  }
  if (resourceRva == 0 || resourceSize == 0) return Outcome::NoVersionResource;

  // Type RT_VERSION, name VS_VERSION_INFO, the first language: each level
  // but the last names a directory, the last a data entry. Offsets within
  // the tree count from the resource directory's start.
  const std::uint32_t type = kRtVersion;
  const std::uint32_t name = kVsVersionInfoName;
  const std::uint32_t* ids[3] = {&type, &name, nullptr};
  std::uint32_t directory = resourceRva;
  std::uint32_t entry = 0;
  for (int level = 0; level < 3; ++level) {
    std::uint32_t target = 0;
    switch (FindEntry(reader, sections, directory, ids[level], target)) {
      case Lookup::Absent:
        return Outcome::NoVersionResource;
      case Lookup::Broken:
        return Outcome::Malformed;
      case Lookup::Found:
        break;
    }
    const bool isDirectory = (target & kSubdirectoryFlag) != 0;
    if (isDirectory != (level < 2)) return Outcome::Malformed;
    const std::uint32_t offset = target & ~kSubdirectoryFlag;
    if (offset > 0xFFFFFFFFu - resourceRva) return Outcome::Malformed;
    (level < 2 ? directory : entry) = resourceRva + offset;
  }

  // The data entry: the version block's address (an RVA) and size.
  std::uint64_t dataEntry = 0;
  std::uint32_t dataRva = 0;
  std::uint32_t dataSize = 0;
  if (!sections.FileOffsetOf(entry, 16, dataEntry) || !reader.U32(dataEntry, dataRva) ||
      !reader.U32(dataEntry + 4, dataSize) || dataSize < kVersionHeaderSize) {
    return Outcome::Malformed;
  }
  std::uint64_t block = 0;
  unsigned char header[kVersionHeaderSize];
  if (!sections.FileOffsetOf(dataRva, kVersionHeaderSize, block) ||
      !reader.Bytes(block, header, sizeof(header))) {
    return Outcome::Malformed;
  }
  const std::uint32_t length = header[0] | (header[1] << 8);
  const std::uint32_t valueLength = header[2] | (header[3] << 8);
  if (length < kVersionHeaderSize || length > dataSize || valueLength < kFixedInfoSize) {
    return Outcome::Malformed;
  }
  for (std::size_t i = 0; i < sizeof(kVersionKey) / sizeof(kVersionKey[0]); ++i) {
    const unsigned char* unit = header + kKeyOffset + 2 * i;
    if ((unit[0] | (unit[1] << 8)) != kVersionKey[i]) return Outcome::Malformed;
  }
  const unsigned char* fixed = header + kFixedInfoOffset;
  if (LittleEndian32(fixed) != kFixedInfoSignature) return Outcome::Malformed;
  const std::uint32_t ms = LittleEndian32(fixed + 8);
  const std::uint32_t ls = LittleEndian32(fixed + 12);
  version.major = ms >> 16;
  version.minor = ms & 0xFFFF;
  version.buildMajor = ls >> 16;
  version.buildMinor = ls & 0xFFFF;
  return Outcome::Found;
}

}  // namespace

InstallerVersionOutcome ReadInstallerVersion(ByteSource& image, PlayerVersion& version) {
  ImageReader reader(image);
  PlayerVersion found;
  const InstallerVersionOutcome outcome = Read(reader, found);
  if (reader.readFailed()) return InstallerVersionOutcome::NotRead;
  if (outcome == InstallerVersionOutcome::Found) version = found;
  return outcome;
}

std::wstring DottedVersion(const PlayerVersion& version) {
  return std::to_wstring(version.major) + L"." + std::to_wstring(version.minor) + L"." +
         std::to_wstring(version.buildMajor) + L"." + std::to_wstring(version.buildMinor);
}

}  // namespace velto
