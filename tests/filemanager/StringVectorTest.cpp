#include "filemanager/StringVector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filemanager/FolderEntryOrder.h"

namespace VIRE {
namespace {

std::vector<std::string> Contents(const StringVector& strings) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < strings.count(); ++i) out.push_back(strings[i]);
  return out;
}

TEST(StringVectorTest, StartsEmptyWithRoomForTenAndDoublesWhenFull) {
  StringVector strings;
  EXPECT_EQ(strings.count(), 0u);
  EXPECT_EQ(strings.capacity(), 10u);

  std::vector<std::string> added;
  const struct {
    std::uint32_t count;
    std::uint32_t capacity;
  } steps[] = {{10, 10}, {11, 20}, {20, 20}, {21, 40}, {41, 80}};
  for (const auto& step : steps) {
    while (strings.count() < step.count) {
      added.push_back("item " + std::to_string(added.size()));
      ASSERT_TRUE(strings.Add(added.back()));
    }
    EXPECT_EQ(strings.capacity(), step.capacity) << "after " << step.count << " items";
  }
  // Moving the items to the larger arrays keeps every one, in order.
  EXPECT_EQ(Contents(strings), added);
}

TEST(StringVectorTest, HoldsCopiesOfWhatIsAdded) {
  StringVector strings;
  std::string text("caf\xC3\xA9");
  ASSERT_TRUE(strings.Add(text));
  text[0] = 'X';
  text.append(100, 'y');
  EXPECT_EQ(strings[0], "caf\xC3\xA9");
  EXPECT_NE(&strings[0], &text);
}

// A vector of ints that counts the copies it makes, to see which Add calls
// took ownership of a copy.
class CountingVector : public SMImplementation::PointerVector {
 public:
  explicit CountingVector(std::uint32_t capacity) : PointerVector(capacity) {}
  ~CountingVector() override {
    for (void** item = ItemsBegin(); item != ItemsEnd(); ++item) ReleaseItem(*item);
  }
  bool Add(int value) { return PointerVector::Add(&value); }
  int At(std::uint32_t index) const { return *static_cast<const int*>(ItemAt(index)); }
  int copies = 0;

 protected:
  void ReleaseItem(void* item) noexcept override { delete static_cast<int*>(item); }
  void* CopyItem(const void* item) override {
    ++copies;
    return new int(*static_cast<const int*>(item));
  }
};

TEST(PointerVectorTest, AddThatCannotGrowChangesNothing) {
  // A zero capacity never grows by doubling: every Add must fail cleanly,
  // without taking a copy it could not store.
  CountingVector empty(0);
  EXPECT_FALSE(empty.Add(1));
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.copies, 0);

  CountingVector one(1);
  EXPECT_TRUE(one.Add(7));
  EXPECT_TRUE(one.Add(8));
  EXPECT_EQ(one.capacity(), 2u);
  EXPECT_EQ(one.copies, 2);
  EXPECT_EQ(one.At(0), 7);
  EXPECT_EQ(one.At(1), 8);
}

TEST(FolderEntryOrderTest, SortsOtherNamesBytewiseThenNumericNamesByValue) {
  StringVector names;
  for (const char* name : {"b", "a", "10", "9", "B"}) ASSERT_TRUE(names.Add(name));
  SortFolderEntryNames(names);
  EXPECT_EQ(Contents(names), (std::vector<std::string>{"B", "a", "b", "9", "10"}));
}

TEST(FolderEntryOrderTest, NamesOfEqualValueKeepTheirListedOrder) {
  StringVector names;
  for (const char* name : {"7", "x", "007", "", "0", "07"}) ASSERT_TRUE(names.Add(name));
  SortFolderEntryNames(names);
  EXPECT_EQ(Contents(names), (std::vector<std::string>{"x", "", "0", "7", "007", "07"}));
}

TEST(FolderEntryOrderTest, ComparesPairs) {
  const struct {
    const char* a;
    const char* b;
    int expected;  // sign of Compare(a, b)
  } cases[] = {
      // Other names: unsigned bytes, upper case before lower, prefix first.
      {"B", "a", -1},
      {"a", "b", -1},
      {"abc", "abc", 0},
      {"a", "ab", -1},
      {"z", "\xC3\xA9", -1},          // a UTF-8 lead byte is above every ASCII byte
      {"\xC3\xA9", "\xD0\x96", -1},   // e-acute before Cyrillic Zhe
      // Anything not made only of digits is an other name, and comes first.
      {"b", "9", -1},
      {"zzz", "0", -1},
      {"1a", "0", -1},
      {"-1", "0", -1},
      {"+5", "1", -1},
      {" 5", "1", -1},
      {"1.5", "1", -1},
      // Numeric names by value, not by their text.
      {"9", "10", -1},
      {"10", "9", 1},
      {"010", "10", 0},
      {"", "0", 0},
      {"", "1", -1},
      {"2147483646", "2147483647", -1},
      // Values past 32 bits stop at the largest one instead of wrapping.
      {"2147483648", "2147483647", 0},
      {"99999999999999999999", "2147483647", 0},
      {"4294967297", "2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    const int forward = CompareFolderEntryNames(c.a, c.b);
    const int backward = CompareFolderEntryNames(c.b, c.a);
    EXPECT_EQ((forward > 0) - (forward < 0), c.expected);
    EXPECT_EQ((backward > 0) - (backward < 0), -c.expected);
  }
}

}  // namespace
}  // namespace VIRE
