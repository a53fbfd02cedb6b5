#include "settings/AutoUpdateMode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/TestSupport.h"

// This executable's allocations go through a counter that can make one
// chosen allocation fail, so that every allocation of an operation can be
// made to run out of memory in turn.
namespace {
long allocationsBeforeFailure = -1;  // -1: none is made to fail
bool failureHappened = false;
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
    failureHappened = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace velto {
namespace {

// Makes the allocation after `count` others fail; true from Disarm when it did.
void FailAllocationAfter(long count) {
  failureHappened = false;
  allocationsBeforeFailure = count;
}
bool Disarm() {
  allocationsBeforeFailure = -1;
  return failureHappened;
}

class AutoUpdateModeMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(Folder());
    test::RemoveSaveLeftovers(Folder());
  }
  void TearDown() override { ::DeleteFileW(test::SystemConfigFilePath().c_str()); }
  static std::wstring Folder() { return test::SystemFolder() + L"\\Quorvani\\Velto"; }
};

// Memory may run out at any allocation of a mode change, the save included:
// nothing is thrown, and qms.cfg holds either the old or the new settings,
// with no file of ours beside it.
TEST_F(AutoUpdateModeMemoryTest, ExhaustedMemoryAnywhereKeepsTheFileWhole) {
  const std::wstring path = test::SystemConfigFilePath();
  const std::string old = "PlayerCacheSize=200\r\n";
  const std::string updated =
      "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\nPlayerCacheSize=200\r\n";
  bool ranThrough = false;
  long failures = 0;
  for (long count = 0; count < 5000 && !ranThrough; ++count) {
    SCOPED_TRACE(testing::Message() << "allocation " << count << " fails");
    test::WriteFileBytes(path, old);
    bool saved = false;
    bool threw = false;
    FailAllocationAfter(count);
    try {
      saved = SetAutoUpdateMode(Silent);
    } catch (...) {
      threw = true;
    }
    ranThrough = !Disarm();
    if (!ranThrough) ++failures;
    EXPECT_FALSE(threw);
    EXPECT_EQ(test::ReadFileBytes(path), saved ? updated : old);
    EXPECT_EQ(test::FolderEntries(Folder()), std::vector<std::wstring>{L"qms.cfg"});
    if (ranThrough) EXPECT_TRUE(saved);
  }
  EXPECT_TRUE(ranThrough);
  EXPECT_GT(failures, 3) << "the counter must have reached the operation's allocations";
}

}  // namespace
}  // namespace velto
