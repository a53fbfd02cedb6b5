#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velto::test {
namespace {

std::atomic<long> g_countdown{0};
std::atomic<long> g_count{0};

void* Allocate(std::size_t size) {
  g_count.fetch_add(1);
  if (g_countdown.load() > 0 && g_countdown.fetch_sub(1) == 1) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailAllocation(long n) {
  g_countdown.store(n);
  g_count.store(0);
}

void StopFailing() { g_countdown.store(0); }

long AllocationsSinceArmed() { return g_count.load(); }

}  // namespace velto::test

void* operator new(std::size_t size) { return velto::test::Allocate(size); }
void* operator new[](std::size_t size) { return velto::test::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return velto::test::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return velto::test::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
