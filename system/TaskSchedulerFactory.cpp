#include "system/TaskSchedulerFactory.h"

#include <objbase.h>

namespace velto {
namespace {

class ComTaskSchedulerFactory final : public TaskSchedulerFactory {
 public:
  HRESULT InitializeApartment(DWORD concurrencyModel) override {
    if (concurrencyModel == COINIT_APARTMENTTHREADED) return ::CoInitialize(nullptr);
    return ::CoInitializeEx(nullptr, concurrencyModel);
  }

  void UninitializeApartment() override { ::CoUninitialize(); }

  HRESULT InitializeSecurity() override {
    return ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  }

  HRESULT CreateTaskScheduler(ITaskScheduler** scheduler) override {
    return ::CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ITaskScheduler, reinterpret_cast<void**>(scheduler));
  }

  HRESULT CreateTaskService(ITaskService** service) override {
    return ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ITaskService, reinterpret_cast<void**>(service));
  }
};

}  // namespace

TaskSchedulerFactory& ProductionTaskSchedulerFactory() {
  static ComTaskSchedulerFactory factory;
  return factory;
}

}  // namespace velto
