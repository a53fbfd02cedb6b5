// The version reader over images built here: a small PE image with one
// resource section holding a version resource, then the same image with one
// field broken at a time, cut short at every length, and read through a
// source that fails.
#include "net/InstallerVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velto {
namespace {

using Outcome = InstallerVersionOutcome;

// Where the fields of the image below lie, so that a case can break one.
constexpr std::uint32_t kPeHeader = 0x40;
constexpr std::uint32_t kOptional = kPeHeader + 24;
constexpr std::uint32_t kSections = 0x180;   // after an optional header of 0x128 bytes
constexpr std::uint32_t kRawData = 0x200;    // the resource section in the file
constexpr std::uint32_t kSectionRva = 0x3000;
constexpr std::uint32_t kTypeEntry = kRawData + 16;
constexpr std::uint32_t kNameDirectory = 0x18;
constexpr std::uint32_t kLanguageDirectory = 0x30;
constexpr std::uint32_t kDataEntry = 0x48;
constexpr std::uint32_t kVersionBlock = 0x58;
constexpr std::uint32_t kFixedInfo = kRawData + kVersionBlock + 40;
constexpr std::uint32_t kSectionSize = 0x100;

class Image {
 public:
  // A PE32 (or PE32+) image whose one section holds the resource tree
  // RT_VERSION / VS_VERSION_INFO / 0x409 and a version block with `version`.
  explicit Image(bool pe32Plus = false, PlayerVersion version = {11, 2, 202, 235})
      : bytes_(kRawData + kSectionSize, 0) {
    U16(0, 0x5A4D);
    U32(0x3C, kPeHeader);
    U32(kPeHeader, 0x00004550);
    U16(kPeHeader + 4, pe32Plus ? 0x8664 : 0x14C);
    U16(kPeHeader + 6, 1);                        // sections
    U16(kPeHeader + 20, kSections - kOptional);   // size of the optional header
    U16(kOptional, pe32Plus ? 0x20B : 0x10B);
    const std::uint32_t count = kOptional + (pe32Plus ? 108 : 92);
    U32(count, 16);
    U32(count + 4 + 16, kSectionRva);             // the resource directory
    U32(count + 4 + 20, kSectionSize);
    // .rsrc
    bytes_[kSections] = '.';
    U32(kSections + 8, kSectionSize);
    U32(kSections + 12, kSectionRva);
    U32(kSections + 16, kSectionSize);
    U32(kSections + 20, kRawData);
    // The tree: one entry per level.
    Directory(0, 16, 0x80000000u | kNameDirectory);
    Directory(kNameDirectory, 1, 0x80000000u | kLanguageDirectory);
    Directory(kLanguageDirectory, 0x409, kDataEntry);
    U32(kRawData + kDataEntry, kSectionRva + kVersionBlock);
    U32(kRawData + kDataEntry + 4, 92);
    // VS_VERSIONINFO with its fixed part and no children.
    const std::uint32_t block = kRawData + kVersionBlock;
    U16(block, 92);
    U16(block + 2, 52);
    const std::u16string key = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i) U16(block + 6 + 2 * static_cast<std::uint32_t>(i), key[i]);
    U32(kFixedInfo, 0xFEEF04BDu);
    U32(kFixedInfo + 4, 0x10000);
    U32(kFixedInfo + 8, (version.major << 16) | version.minor);
    U32(kFixedInfo + 12, (version.buildMajor << 16) | version.buildMinor);
    U32(kFixedInfo + 16, 0x00010002);             // the product version, never read
    U32(kFixedInfo + 20, 0x00030004);
  }

  void U16(std::uint32_t at, std::uint32_t value) {
    bytes_[at] = static_cast<unsigned char>(value);
    bytes_[at + 1] = static_cast<unsigned char>(value >> 8);
  }
  void U32(std::uint32_t at, std::uint32_t value) {
    U16(at, value & 0xFFFF);
    U16(at + 2, value >> 16);
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  void Directory(std::uint32_t at, std::uint32_t id, std::uint32_t target) {
    U16(kRawData + at + 14, 1);
    U32(kRawData + at + 16, id);
    U32(kRawData + at + 20, target);
  }

  std::vector<unsigned char> bytes_;
};

Outcome ReadVersion(const std::vector<unsigned char>& bytes, PlayerVersion& version) {
  MemoryByteSource source(bytes.data(), bytes.size());
  return ReadInstallerVersion(source, version);
}

TEST(InstallerVersionTest, ReadsTheFileVersionOfBothKindsOfImage) {
  for (const bool pe32Plus : {false, true}) {
    Image image(pe32Plus, {11, 3, 300, 1});
    PlayerVersion version;
    EXPECT_EQ(ReadVersion(image.bytes(), version), Outcome::Found) << pe32Plus;
    EXPECT_EQ(version, (PlayerVersion{11, 3, 300, 1})) << "the file version, not the product's";
    EXPECT_EQ(DottedVersion(version), L"11.3.300.1");
  }
}

TEST(InstallerVersionTest, EachBrokenFieldGivesItsOutcome) {
  struct Case {
    const char* what;
    std::uint32_t at;
    std::uint32_t value;
    bool wide;  // a 32-bit field, else 16-bit
    Outcome expected;
  };
  const std::uint32_t count = kOptional + 92;
  const Case cases[] = {
      {"no MZ", 0, 0x5A4E, false, Outcome::NotAnExecutable},
      {"PE header beyond the end", 0x3C, 0xFFFFFFF0u, true, Outcome::NotAnExecutable},
      {"no PE signature", kPeHeader, 0x00004551, true, Outcome::NotAnExecutable},
      {"an optional header of another kind", kOptional, 0x107, false, Outcome::NotAnExecutable},
      {"an optional header too short for its fields", kPeHeader + 20, 4, false,
       Outcome::NotAnExecutable},
      {"a section table beyond the end", kPeHeader + 6, 0xFFFF, false, Outcome::NotAnExecutable},
      {"two directories only: no resource slot", count, 2, true, Outcome::NoVersionResource},
      {"no resource directory", count + 4 + 16, 0, true, Outcome::NoVersionResource},
      {"resources at an address no section holds", count + 4 + 16, 0x9000, true,
       Outcome::Malformed},
      {"a section whose bytes lie beyond the end", kSections + 20, 0x7FFFFFF0u, true,
       Outcome::Malformed},
      {"a virtual size that ends before the tree", kSections + 8, 0x10, true, Outcome::Malformed},
      {"no version type, an icon instead", kTypeEntry, 3, true, Outcome::NoVersionResource},
      {"a version of another name", kRawData + kNameDirectory + 16, 2, true,
       Outcome::NoVersionResource},
      {"no language", kRawData + kLanguageDirectory + 14, 0, false, Outcome::NoVersionResource},
      {"more entries than the section holds", kRawData + 14, 0xFFFF, false, Outcome::Malformed},
      {"the type entry names data, not a directory", kTypeEntry + 4, kNameDirectory, true,
       Outcome::Malformed},
      {"the language entry names a directory", kRawData + kLanguageDirectory + 20,
       0x80000000u | kDataEntry, true, Outcome::Malformed},
      {"a subdirectory far outside the tree", kTypeEntry + 4, 0xFFFFFFF0u, true,
       Outcome::Malformed},
      {"version data at an address no section holds", kRawData + kDataEntry, 0x10, true,
       Outcome::Malformed},
      {"version data that runs past its section", kRawData + kDataEntry, kSectionRva + 0xF0,
       true, Outcome::Malformed},
      {"version data smaller than its fixed part", kRawData + kDataEntry + 4, 91, true,
       Outcome::Malformed},
      {"a block longer than its data", kRawData + kVersionBlock, 93, false, Outcome::Malformed},
      {"no fixed part", kRawData + kVersionBlock + 2, 0, false, Outcome::Malformed},
      {"another key", kRawData + kVersionBlock + 6, u'W', false, Outcome::Malformed},
      {"no fixed-part signature", kFixedInfo, 0xFEEF04BCu, true, Outcome::Malformed},
  };
  for (const Case& c : cases) {
    Image image;
    if (c.wide) {
      image.U32(c.at, c.value);
    } else {
      image.U16(c.at, c.value);
    }
    PlayerVersion version{1, 2, 3, 4};
    EXPECT_EQ(ReadVersion(image.bytes(), version), c.expected) << c.what;
    EXPECT_EQ(version, (PlayerVersion{1, 2, 3, 4})) << c.what << ": left as it was";
  }
}

// Cut short anywhere before the end of the version block, an image never
// yields a version, and no cut makes the reader look outside it (the
// sanitizers of the native build watch).
TEST(InstallerVersionTest, NoTruncationYieldsAVersion) {
  Image image;
  const std::vector<unsigned char>& whole = image.bytes();
  const std::size_t end = kFixedInfo + 16;
  for (std::size_t size = 0; size < end; ++size) {
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + size);
    PlayerVersion version;
    EXPECT_NE(ReadVersion(cut, version), Outcome::Found) << size;
  }
  const std::vector<unsigned char> enough(whole.begin(), whole.begin() + kRawData + kVersionBlock + 92);
  PlayerVersion version;
  EXPECT_EQ(ReadVersion(enough, version), Outcome::Found);
}

// A source that delivers what it holds until a set number of reads, then
// fails, as a file can.
class FailingSource : public ByteSource {
 public:
  FailingSource(const std::vector<unsigned char>& bytes, int reads)
      : inner_(bytes.data(), bytes.size()), reads_(reads) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t count) override {
    ++asked_;
    if (reads_-- <= 0) return false;
    return inner_.Read(offset, out, count);
  }
  int asked() const { return asked_; }

 private:
  MemoryByteSource inner_;
  int reads_;
  int asked_ = 0;
};

TEST(InstallerVersionTest, AFailedReadIsNotTakenForTheImage) {
  Image image;
  FailingSource counting(image.bytes(), 1000);
  PlayerVersion version;
  ASSERT_EQ(ReadInstallerVersion(counting, version), Outcome::Found);
  for (int reads = 0; reads < counting.asked(); ++reads) {
    FailingSource source(image.bytes(), reads);
    EXPECT_EQ(ReadInstallerVersion(source, version), Outcome::NotRead) << reads;
  }
}

}  // namespace
}  // namespace velto
