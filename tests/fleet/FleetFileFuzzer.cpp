// Feeds arbitrary bytes to velto-fleet's reader of fleet files, as a release
// manager's hand-edited (or generated) file could hold them.
//
// Besides not crashing or hanging: a file is either refused with one line
// that names it, or accepted with a fleet the simulator can run: a whole
// number of machines within range, mixes whose shares add up to 1, a
// bounded number of kinds of machine, installer shares that leave room for
// each other.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fleet/ScenarioFile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void CheckMix(const std::vector<velto::fleet::Share<T>>& mix) {
  Check(!mix.empty());
  double total = 0;
  for (const auto& entry : mix) {
    Check(entry.share >= 0 && entry.share <= 1);
    total += entry.share;
  }
  Check(std::fabs(total - 1) <= 1e-6);
}

void CheckInstaller(const velto::fleet::InstallerBehaviour& installer) {
  for (int e = 0; e < 2; ++e) {
    Check(installer.currentShare[e] >= 0 && installer.otherVersionShare[e] >= 0);
    Check(installer.currentShare[e] + installer.otherVersionShare[e] <= 1 + 1e-6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velto::fleet::FleetFile file;
  try {
    file = velto::fleet::ReadFleetFile(text, "fleet.json");
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    Check(message.rfind("fleet.json: ", 0) == 0);
    Check(message.find('\n') == std::string::npos);
    return 0;
  }
  const velto::fleet::FleetMix& fleet = file.scenario.fleet;
  Check(fleet.machines >= 1 && fleet.machines <= 1e9 && fleet.machines == std::floor(fleet.machines));
  CheckMix(fleet.windows);
  CheckMix(fleet.activeX);
  CheckMix(fleet.plugin);
  CheckMix(fleet.attempts);
  Check(fleet.windows.size() * fleet.activeX.size() * fleet.plugin.size() * fleet.attempts.size() <= 1000);
  Check(fleet.checkFrequency >= 1 && fleet.checkFrequency <= 3);
  Check(fleet.switchedOffShare >= 0 && fleet.switchedOffShare < 1);
  CheckInstaller(file.installer);
  for (const auto& installer : file.releaseInstallers) CheckInstaller(installer);
  return 0;
}
