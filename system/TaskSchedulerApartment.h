#pragma once

#include <windows.h>

#include "system/TaskSchedulerFactory.h"

namespace velto {

// The COM apartment of one task operation: entered by the constructor, left
// by the destructor when entering succeeded (S_FALSE included, since that
// also counts as one more initialisation of the thread). Declare it before
// any interface owner, so that every interface is released before COM ends.
// Leaving keeps the thread's last error as it was.
class TaskSchedulerApartment {
 public:
  TaskSchedulerApartment(TaskSchedulerFactory& factory, DWORD concurrencyModel)
      : factory_(factory), result_(factory.InitializeApartment(concurrencyModel)) {}
  ~TaskSchedulerApartment() {
    if (SUCCEEDED(result_)) {
      const DWORD savedError = ::GetLastError();
      factory_.UninitializeApartment();
      ::SetLastError(savedError);
    }
  }
  TaskSchedulerApartment(const TaskSchedulerApartment&) = delete;
  TaskSchedulerApartment& operator=(const TaskSchedulerApartment&) = delete;

  [[nodiscard]] bool entered() const { return SUCCEEDED(result_); }

 private:
  TaskSchedulerFactory& factory_;
  const HRESULT result_;
};

}  // namespace velto
