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
#include "update/CyclePlan.h"
#include "update/InstalledVersion.h"
#include "update/UpdateSettings.h"

namespace velto {

namespace {

// Carries a cycle's plan out on this machine: every step the plan adds is
// done here, and each step that reads an input reads it into the inputs,
// so that the next plan goes on from there.
class CycleRun {
 public:
  explicit CycleRun(const ScheduleState& schedule) : schedule_(schedule) {
    const UpdateSettings& settings = TheUpdateSettings();
    inputs_.autoUpdateDisabled = settings.autoUpdateDisabled;
    inputs_.silentAutoUpdateEnabled = settings.silentAutoUpdateEnabled;
    inputs_.osGeneration = settings.osGeneration;
  }

  // The steps after the start event, up to the end event, which the caller
  // submits.
  void Run() {
    std::size_t done = 1;  // the start event, submitted by the caller
    for (;;) {
      const CyclePlan plan = PlanCycle(inputs_);
      const std::size_t last = plan.outcome == CycleOutcome::Pending ? plan.steps.size()
                                                                     : plan.steps.size() - 1;
      for (; done < last; ++done) Carry(plan.steps[done]);
      if (plan.outcome != CycleOutcome::Pending) return;
    }
  }

 private:
  void Carry(const CycleStep& step) {
    switch (step.action) {
      case CycleAction::Log:
        if (step.withLastError) {
          LogCode(step.event, launchError_);
        } else {
          LogCode(step.event);
        }
        return;
      case CycleAction::TestDue: {
        ScheduleReading reading;
        reading.now = schedule_.CurrentFileTime();
        (void)schedule_.ReadLastUpdateCheck(reading.lastUpdateCheck);  // absent: never checked
        (void)schedule_.ReadCheckFrequency(reading.checkFrequency);    // absent: every day
        inputs_.schedule = reading;
        return;
      }
      case CycleAction::FetchDocument: {
        DocumentReading reading;
        reading.fetched = FetchVersionDocument(TheUpdateSettings().primaryHost, activeX_, plugin_,
                                               checkFrequency_);
        if (reading.fetched) {
          reading.activeX = activeX_->version;
          reading.plugin = plugin_->version;
          reading.checkFrequency = *checkFrequency_;
        }
        inputs_.document = reading;
        return;
      }
      case CycleAction::ReadAttempts: {
        AttemptsReading reading;
        reading.read = schedule_.ReadUpdateAttempts(reading.count);
        inputs_.attempts = reading;
        return;
      }
      case CycleAction::SwitchToNotify:
        (void)SetAutoUpdateMode(Notify);  // the next process reads the switches as off
        return;
      case CycleAction::ReadInstalledVersion:
        (step.edition == PlayerEdition::ActiveX ? inputs_.activeX : inputs_.plugin) =
            ReadInstalledEdition(step.edition);
        return;
      case CycleAction::IncrementAttempts:
        (void)schedule_.IncrementUpdateAttempts();  // a count that cannot be written stays
        return;
      case CycleAction::InstallEdition: {
        const bool launched =
            InstallEdition(TheUpdateSettings().secondaryHost,
                           step.edition == PlayerEdition::ActiveX ? *activeX_ : *plugin_);
        launchError_ = ::GetLastError();
        inputs_.launched = launched;
        return;
      }
      case CycleAction::RecordCheck:
        // The outcome of the writes is not looked at: a check that cannot be
        // recorded is simply made again at the next run.
        (void)schedule_.WriteLastUpdateCheck(false);
        (void)schedule_.WriteCheckFrequency(step.checkFrequency);
        return;
    }
  }

  const ScheduleState& schedule_;
  CycleInputs inputs_;
  // The document's slots, owned by the cycle until it ends.
  std::unique_ptr<AnnouncedVersion> activeX_;
  std::unique_ptr<AnnouncedVersion> plugin_;
  std::unique_ptr<std::uint32_t> checkFrequency_;
  DWORD launchError_ = ERROR_SUCCESS;
};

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
    CycleRun(*schedule).Run();
  } catch (const std::bad_alloc&) {
  }
  schedule.reset();
  LogCode(EventCode::CycleEnded);
}

}  // namespace velto
