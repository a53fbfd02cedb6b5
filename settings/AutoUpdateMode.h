#pragma once

namespace velto {

// Held as a plain integer by callers; values other than these are refused.
enum AutoUpdateMode : int {
  Silent = 0,
  Notify = 1,
  Disable = 2,
};

// Writes SilentAutoUpdateEnable and AutoUpdateDisable of qms.cfg for `mode`
// (Silent 1/0, Notify 0/0, Disable 0/1), keeping every other entry. True when
// the file was rewritten. The running service picks the mode up at its next
// start.
[[nodiscard]] bool SetAutoUpdateMode(int mode);

// Whether SilentAutoUpdateEnable of qms.cfg reads as true. AutoUpdateDisable
// is deliberately not consulted: this answers what the switch says, not
// whether the service will act on it.
[[nodiscard]] bool IsSilentAutoUpdateEnabled();

}  // namespace velto
