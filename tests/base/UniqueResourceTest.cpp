#include "base/UniqueResource.h"

#include <gtest/gtest.h>

#include <utility>

namespace velto {
namespace {

HANDLE NewEvent() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  return event;
}

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST(UniqueResource, ClosingKeepsTheLastError) {
  HANDLE raw = NewEvent();
  {
    UniqueHandle owner(raw);
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueResource, PutReleasesWhatWasHeld) {
  HANDLE first = NewEvent();
  UniqueHandle owner(first);
  HANDLE* slot = owner.put();
  EXPECT_FALSE(IsOpen(first));
  ASSERT_EQ(*slot, nullptr);
  *slot = NewEvent();
  EXPECT_TRUE(owner.valid());
  EXPECT_TRUE(IsOpen(owner.get()));
}

TEST(UniqueResource, MoveTransfersOwnershipOnce) {
  HANDLE raw = NewEvent();
  UniqueHandle a(raw);
  UniqueHandle b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);

  UniqueHandle c(NewEvent());
  HANDLE replaced = c.get();
  c = std::move(b);
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(IsOpen(raw));

  HANDLE released = c.release();
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(IsOpen(released));
  ::CloseHandle(released);
}

TEST(UniqueResource, FileHandleTreatsInvalidHandleValueAsEmpty) {
  UniqueFileHandle missing(::CreateFileW(L"C:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(UniqueResource, RegistryKeyIsClosed) {
  UniqueHkey key;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY,
                            key.put()),
            ERROR_SUCCESS);
  HKEY raw = key.get();
  key.reset();
  DWORD subkeys = 0;
  EXPECT_NE(::RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace velto
