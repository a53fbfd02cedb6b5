// The cycle's port on this machine: the registry, qms.cfg, the version
// document host and the package host, and the log.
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
#include "update/UpdateCycle.h"
#include "update/UpdateSettings.h"

namespace velto {

namespace {

class MachineCyclePort final : public CyclePort {
 public:
  std::optional<ScheduleReading> ReadSchedule() override {
    ScheduleReading reading;
    reading.now = schedule_.CurrentFileTime();
    (void)schedule_.ReadLastUpdateCheck(reading.lastUpdateCheck);  // absent: never checked
    (void)schedule_.ReadCheckFrequency(reading.checkFrequency);    // absent: every day
    return reading;
  }

  std::optional<DocumentReading> FetchDocument() override {
    DocumentReading reading;
    reading.fetched = velto::FetchVersionDocument(TheUpdateSettings().primaryHost, activeX_,
                                                  plugin_, checkFrequency_);
    if (reading.fetched) {
      reading.activeX = activeX_->version;
      reading.plugin = plugin_->version;
      reading.checkFrequency = *checkFrequency_;
    }
    return reading;
  }

  std::optional<AttemptsReading> ReadAttempts() override {
    AttemptsReading reading;
    reading.read = schedule_.ReadUpdateAttempts(reading.count);
    return reading;
  }

  std::optional<InstalledReading> ReadInstalledVersion(PlayerEdition edition) override {
    return ReadInstalledEdition(edition);
  }

  std::optional<bool> InstallEdition(PlayerEdition edition) override {
    const bool launched =
        velto::InstallEdition(TheUpdateSettings().secondaryHost,
                              edition == PlayerEdition::ActiveX ? *activeX_ : *plugin_);
    launchError_ = ::GetLastError();
    return launched;
  }

  void Log(EventCode event, bool withLastError) override {
    if (withLastError) {
      LogCode(event, launchError_);
    } else {
      LogCode(event);
    }
  }

  void SwitchToNotify() override {
    (void)SetAutoUpdateMode(Notify);  // the next process reads the switches as off
  }

  void CountAttempt() override {
    (void)schedule_.IncrementUpdateAttempts();  // a count that cannot be written stays
  }

  void RecordCheck(std::uint32_t checkFrequency) override {
    // The outcome of the writes is not looked at: a check that cannot be
    // recorded is simply made again at the next run.
    (void)schedule_.WriteLastUpdateCheck(false);
    (void)schedule_.WriteCheckFrequency(checkFrequency);
  }

 private:
  const ScheduleState schedule_;
  // The document's slots, owned by the cycle until it ends.
  std::unique_ptr<AnnouncedVersion> activeX_;
  std::unique_ptr<AnnouncedVersion> plugin_;
  std::unique_ptr<std::uint32_t> checkFrequency_;
  DWORD launchError_ = ERROR_SUCCESS;
};

CycleSwitches SwitchesOf(const UpdateSettings& settings) {
  CycleSwitches switches;
  switches.autoUpdateDisabled = settings.autoUpdateDisabled;
  switches.silentAutoUpdateEnabled = settings.silentAutoUpdateEnabled;
  switches.osGeneration = settings.osGeneration;
  return switches;
}

}  // namespace

void RunUpdateCycle() {
  MachineCyclePort port;
  // The port's operations catch what they can report themselves; memory
  // that runs out anywhere else ends the cycle's decision here, as though
  // nothing were due, and the service stops as usual. The log itself never
  // throws, so the end event is not yet written when this is reached.
  try {
    (void)UpdateCycle(SwitchesOf(TheUpdateSettings()), port);
  } catch (const std::bad_alloc&) {
    LogCode(EventCode::CycleEnded);
  }
}

}  // namespace velto
