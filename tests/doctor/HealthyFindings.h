/*
 * Builds one complete set of findings from literals, with its times derived from a fixed instant,
 * so a verdict computed from it does not depend on the clock, the registry or the host. Each call
 * returns a fresh value, so a change made for one case cannot leak into the next. Fields not
 * assigned here, such as those of the plug-in, keep their defaults.
 */
#pragma once

// A machine on which the next run updates, for the doctor's tests to change
// in one place each.

#include <cstdint>
#include <string>

#include "doctor/Findings.h"

namespace velto::doctor::fixture {

// Times are counted in 100-nanosecond ticks, as in a FILETIME: 86,400 seconds times 10,000,000
// ticks.
inline constexpr std::uint64_t kDay = 864'000'000'000ull;
inline constexpr std::uint64_t kHour = kDay / 24;
// 2026-03-05 07:04:09Z
inline constexpr std::uint64_t kNow = 134'171'678'490'000'000ull;
inline constexpr char kServiceFile[] = "C:\\Program Files\\Velto\\VeltoPlayerUpdateService.exe";

// A machine on which the next run updates: everything registered, silent
// updating on, a check due, the ActiveX edition installed.
inline Findings Healthy() {
  Findings f;
  f.service.presence = Presence::Present;
  // The path holds a blank, so the command line carries quotes while binaryFile holds the bare
  // path.
  f.service.binaryPath = std::string("\"") + kServiceFile + "\"";
  f.service.binaryFile = kServiceFile;
  f.service.quoted = true;
  f.service.fileExists = true;
  f.service.fileIsUpdateService = true;
  f.service.fileKind = "Orvel Velto Player Update Service 1.0.0.0";
  f.service.startType = kStartDemand;
  f.service.account = "LocalSystem";
  f.service.state = kStateStopped;
  f.service.hasDescription = true;

  f.task.generation = 1;
  f.task.presence = Presence::Present;
  f.task.commandKnown = true;
  f.task.command = std::string("\"") + kServiceFile + "\"";
  f.task.program = kServiceFile;
  f.task.triggerKnown = true;
  f.task.hourly = true;
  f.task.startMinute = 17;
  f.task.trigger = "hourly at minute 17";
  f.task.enabledKnown = true;
  f.task.enabled = true;
  f.task.accountKnown = true;
  f.task.runsAsSystem = true;  // Task Scheduler 1.0's empty account name

  f.settings.path = "C:\\windows\\syswow64\\Quorvani\\Velto\\qms.cfg";
  f.settings.exists = true;
  f.settings.folderExists = true;
  f.settings.silent = {true, "1", true};
  f.settings.verbose = {true, "1", true};
  f.settings.primaryHost = "download.orvel.com";
  f.settings.secondaryHost = "dl.orvel.com";

  f.schedule.keyExists = true;
  f.schedule.now = kNow;
  // With a frequency of one day this check fell due a day before kNow, which agrees with the due
  // flag below.
  f.schedule.lastUpdateCheck = kNow - 2 * kDay;
  f.schedule.lastStored = {true, 11, 8};
  f.schedule.checkFrequency = 1;
  f.schedule.frequencyStored = {true, 4, 4};
  f.schedule.attemptsRead = true;
  f.schedule.attempts = 0;
  f.schedule.attemptsStored = {true, 4, 4};
  f.schedule.due = true;

  f.versions.osMajor = 6;
  f.versions.osMinor = 1;
  f.versions.generation = OsGeneration::VistaOrSeven;
  f.versions.activeX.keyExists = true;
  // Type 1 is REG_SZ, and the size is in bytes: 12 characters and a terminator, two bytes each,
  // make 26.
  f.versions.activeX.versionStored = {true, 1, 26};
  f.versions.activeX.versionText = "11.2.202.228";
  f.versions.activeX.reading = {{11, 2, 202, 228}, InstalledVersionReason::Installed};

  f.machine.name = "kiosk-17";
  f.proxy.read = true;
  f.proxy.accessType = kProxyAccessNone;
  f.proxy.userRead = true;
  return f;
}

}  // namespace velto::doctor::fixture
