#include "base/Lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velto {
namespace {

// Threads that each add to one plain counter under the lock lose no
// increment.
TEST(Lock, LetsOneHolderInAtATime) {
  Lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const LockHolder held(lock);
        const long seen = counter;
        if (i % 1000 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace velto
