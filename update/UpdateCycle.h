#pragma once

namespace velto {

// The work of one service start: when silent updating is on and a check is
// due, fetch the version document and launch the installer of at most one
// out-of-date edition (ActiveX first). A successful launch is not recorded
// as a check, so the next hourly run looks again and moves on to the other
// edition once the first is current. After seven launches without a reset
// the machine is switched to notify mode.
// Memory exhaustion never leaves it.
void RunUpdateCycle();

}  // namespace velto
