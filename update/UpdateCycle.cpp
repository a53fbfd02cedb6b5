#include "update/UpdateCycle.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "log/EventLog.h"
#include "net/FetchVersionDocument.h"
#include "net/InstallEdition.h"
#include "settings/AutoUpdateMode.h"
#include "settings/ScheduleState.h"
#include "update/InstalledVersion.h"
#include "update/UpdateSettings.h"

namespace velto {

namespace {

// Launches counted since the last reset after which silent updating is
// given up.
constexpr std::uint32_t kAttemptLimit = 7;

void RecordCheck(const ScheduleState& schedule, std::uint32_t checkFrequency) {
  // The outcome of the writes is not looked at: a check that cannot be
  // recorded is simply made again at the next run.
  (void)schedule.WriteLastUpdateCheck(false);
  (void)schedule.WriteCheckFrequency(checkFrequency);
}

void Decide(const ScheduleState& schedule) {
  const UpdateSettings& settings = TheUpdateSettings();
  if (settings.autoUpdateDisabled || !settings.silentAutoUpdateEnabled) return;
  if (!schedule.IsCheckDue()) return;

  std::unique_ptr<AnnouncedVersion> activeX;
  std::unique_ptr<AnnouncedVersion> plugin;
  std::unique_ptr<std::uint32_t> checkFrequency;
  // Nothing is recorded when the document cannot be had: the next hourly
  // run tries again.
  if (!FetchVersionDocument(activeX, plugin, checkFrequency)) return;

  std::uint32_t attempts = 0;
  if (schedule.ReadUpdateAttempts(attempts) && attempts >= kAttemptLimit) {
    LogCode(EventCode::AttemptsExhausted);
    (void)SetAutoUpdateMode(Notify);
    RecordCheck(schedule, *checkFrequency);
    return;
  }

  const struct {
    const AnnouncedVersion& announced;
    EventCode launched;
    EventCode failed;
  } editions[] = {
      {*activeX, EventCode::ActiveXLaunched, EventCode::ActiveXLaunchFailed},
      {*plugin, EventCode::PluginLaunched, EventCode::PluginLaunchFailed},
  };
  for (const auto& edition : editions) {
    if (!NeedsUpdate(edition.announced)) continue;
    (void)schedule.IncrementUpdateAttempts();
    if (InstallEdition(edition.announced)) {
      LogCode(edition.launched);
      return;
    }
    const DWORD lastError = ::GetLastError();
    LogCode(edition.failed, lastError);
    RecordCheck(schedule, *checkFrequency);
    return;
  }
  RecordCheck(schedule, *checkFrequency);
}

}  // namespace

void RunUpdateCycle() {
  LogCode(EventCode::CycleStarted);
  std::unique_ptr<ScheduleState> schedule;
  try {
    schedule = std::make_unique<ScheduleState>();
  } catch (const std::bad_alloc&) {
    return;
  }
  // The operations of the cycle catch what they can report themselves;
  // memory that runs out anywhere else ends the cycle's decision here, as
  // though nothing were due, and the service stops as usual.
  try {
    Decide(*schedule);
  } catch (const std::bad_alloc&) {
  }
  schedule.reset();
  LogCode(EventCode::CycleEnded);
}

}  // namespace velto
