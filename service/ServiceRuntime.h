#pragma once

#include <windows.h>

#include "service/ServiceStatus.h"

namespace velto {

class Updater;

// Set by the entry to the Updater of service mode before the dispatcher is
// entered and cleared after it returns; the service thread reads it.
extern Updater* CurrentUpdater;

// Hands the main thread to the service control manager and runs the service
// (one update cycle per start) until it stops. False at once, after event
// 1619, when the process was not started by the service control manager,
// which is how the hourly task starts it.
//
// `observer`, when given, sees every status record as it is reported, in
// order; tests use it to follow the states a service process reports, which
// the manager itself only shows as a snapshot.
bool RunDispatcher(StatusObserver observer = nullptr);

}  // namespace velto
