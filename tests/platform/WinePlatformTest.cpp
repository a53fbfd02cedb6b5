// The platform under every other test: threads and faults in one Wine
// process behave as on Windows. On a machine where qemu's user-mode
// emulator runs the 32-bit Wine, both fail without the mending library
// that scripts/lib/wine.sh preloads there (scripts/lib/i386-emulator-fix.c):
// the emulator keeps one descriptor table for all threads, so a thread that
// takes a signal can come back as another thread, and it writes no trap
// number for a fault, which Wine then takes for an illegal instruction.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/UniqueResource.h"

namespace velto {
namespace {

struct Interrupter {
  HANDLE target = nullptr;
  int rounds = 0;
  volatile LONG done = 0;
};

// Suspending a running thread makes Wine's server interrupt it with a
// signal; so does every later resume-and-suspend.
DWORD WINAPI InterruptTheOtherThread(void* argument) {
  auto* interrupter = static_cast<Interrupter*>(argument);
  for (int i = 0; i < interrupter->rounds; ++i) {
    ::Sleep(10);
    ::SuspendThread(interrupter->target);
    ::ResumeThread(interrupter->target);
  }
  ::InterlockedExchange(&interrupter->done, 1);
  return 0;
}

struct Idler {
  volatile LONG running = 0;
  volatile LONG stop = 0;
};

DWORD WINAPI IdleUntilTold(void* argument) {
  auto* idler = static_cast<Idler*>(argument);
  ::InterlockedExchange(&idler->running, 1);
  while (!idler->stop) ::Sleep(5);
  return 0;
}

TEST(WinePlatformTest, AThreadInterruptedByAnotherStaysItself) {
  const DWORD me = ::GetCurrentThreadId();
  HANDLE self = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                                ::GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS));
  UniqueHandle selfOwner(self);
  Interrupter interrupter;
  interrupter.target = self;
  interrupter.rounds = 30;
  DWORD workerId = 0;
  UniqueHandle worker(
      ::CreateThread(nullptr, 0, InterruptTheOtherThread, &interrupter, 0, &workerId));
  ASSERT_TRUE(worker.valid()) << ::GetLastError();
  // Busy in user code, so that each suspension interrupts it.
  volatile unsigned long spins = 0;
  while (!interrupter.done) ++spins;
  EXPECT_EQ(::GetCurrentThreadId(), me) << "the worker is " << workerId;
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 30000), WAIT_OBJECT_0);
}

TEST(WinePlatformTest, AFaultWithAnotherThreadRunningIsAnAccessViolation) {
  Idler idler;
  UniqueHandle worker(::CreateThread(nullptr, 0, IdleUntilTold, &idler, 0, nullptr));
  ASSERT_TRUE(worker.valid()) << ::GetLastError();
  // The fault comes once the other thread runs: a thread's first moments
  // are not what this is about.
  while (!idler.running) ::Sleep(1);
  const DWORD me = ::GetCurrentThreadId();
  // IsBadWritePtr probes the address and catches the access violation
  // inside Wine; any other exception would end the process.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(::IsBadWritePtr(reinterpret_cast<void*>(16), 4));
  }
  EXPECT_EQ(::GetCurrentThreadId(), me);
  ::InterlockedExchange(&idler.stop, 1);
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 30000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace velto
