#pragma once

#include <windows.h>

namespace velto {

// A lock whose use cannot fail: a critical section, initialised when the
// lock is made. std::mutex of the POSIX-thread runtime allocates at its
// first lock and creates an event when it is contended, and either failure
// throws; where a lock is taken on the way to a report that must always be
// made (the service's stopped state), that is not acceptable.
//
// Not recursive in use: a thread must not take it twice. Neither copied
// nor moved, as the system's critical section may not be.
class Lock {
 public:
  Lock() noexcept { ::InitializeCriticalSection(&section_); }
  ~Lock() { ::DeleteCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  friend class LockHolder;
  CRITICAL_SECTION section_;
};

// Holds a Lock for its own lifetime.
class LockHolder {
 public:
  explicit LockHolder(Lock& lock) noexcept : lock_(lock) { ::EnterCriticalSection(&lock_.section_); }
  ~LockHolder() { ::LeaveCriticalSection(&lock_.section_); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  Lock& lock_;
};

}  // namespace velto
