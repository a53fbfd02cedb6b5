#pragma once

// What velto-doctor reads from the machine, before any judgement. Filled by
// the gatherers (Gather.h), judged by Decide (Verdict.h), shown by the
// report (Report.h). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "base/PlayerVersion.h"
#include "logreader/LogRecord.h"
#include "system/UpdateTaskReading.h"
#include "update/InstalledReading.h"
#include "update/OsGeneration.h"

namespace velto::doctor {

// Service start types and states as the service control manager numbers them.
inline constexpr unsigned kStartAuto = 2;
inline constexpr unsigned kStartDemand = 3;
inline constexpr unsigned kStartDisabled = 4;
inline constexpr unsigned kStateStopped = 1;
inline constexpr unsigned kStateRunning = 4;

// WinHTTP's access types as WinHttpGetDefaultProxyConfiguration reports
// them.
inline constexpr unsigned kProxyAccessNone = 1;    // WINHTTP_ACCESS_TYPE_NO_PROXY
inline constexpr unsigned kProxyAccessNamed = 3;   // WINHTTP_ACCESS_TYPE_NAMED_PROXY

// Which machine the report is about, for reports collected from many.
struct MachineFindings {
  std::string name;              // the DNS host name (GetComputerNameExW, ComputerNameDnsHostname)
  std::string nameError;         // why it could not be read, or ""
};

// The proxy the service's WinHTTP sessions use, and what the current
// user's browser settings name. The service opens its sessions with
// WINHTTP_ACCESS_TYPE_DEFAULT_PROXY: the machine-wide WinHTTP setting
// alone, never the browser's, automatic detection or a configuration
// script.
struct ProxyFindings {
  bool read = false;             // WinHttpGetDefaultProxyConfiguration answered
  std::string error;
  unsigned accessType = 0;       // kProxyAccess*
  std::string proxy;
  std::string bypass;
  bool userRead = false;         // WinHttpGetIEProxyConfigForCurrentUser answered
  std::string userError;
  bool userAutoDetect = false;
  std::string userAutoConfigUrl;
  std::string userProxy;
  std::string userBypass;
};

struct ServiceFindings {
  Presence presence = Presence::Unknown;
  std::string error;             // Unknown: why the registration could not be read
  std::string binaryPath;        // as registered
  std::string binaryFile;        // the file it starts, as the service control manager reads it
  std::string binaryArguments;   // what follows that file: the executable then runs a verb
  bool quoted = false;
  bool fileExists = false;
  bool fileIsUpdateService = false;
  std::string fileKind;          // what the file says it is, or why that is unknown
  unsigned startType = 0;
  std::string account;
  unsigned state = 0;            // 0: could not be asked
  bool hasDescription = false;
};

// The task as system/ reads it, and what its command starts here.
struct TaskFindings : UpdateTaskReading {
  std::string program;           // the file the command starts, as the scheduler reads it
  std::string arguments;         // what follows it: the executable then runs a verb
  bool programExists = true;     // the program the command starts is there
};

// One switch of qms.cfg as the service reads it.
struct SwitchFindings {
  bool present = false;
  std::string value;
  bool on = false;
};

struct SettingsFindings {
  std::string path;              // as the service computes it
  bool exists = false;
  bool folderExists = false;
  // The file exists but the service reads no key from it, and why.
  std::string readsEmptyBecause;
  SwitchFindings silent;         // SilentAutoUpdateEnable
  SwitchFindings disabled;       // AutoUpdateDisable
  SwitchFindings verbose;        // SilentAutoUpdateVerboseLogging
  std::string serverDomain;      // SilentAutoUpdateServerDomain, as written
  // Why the server domain is not a bare host name (scheme, path, port,
  // blank), or "": every fetch then fails.
  std::string serverDomainProblem;
  std::string primaryHost;
  std::string secondaryHost;
  // Lines that look meant for one of the four keys but do not set it, and
  // values that do not say what they seem to.
  std::vector<std::string> mistakes;
};

// The stored form of one registry value.
struct StoredValue {
  bool present = false;
  unsigned type = 0;             // REG_* number
  unsigned size = 0;             // bytes
};

struct ScheduleFindings {
  bool keyExists = false;
  StoredValue lastStored;
  StoredValue frequencyStored;
  StoredValue attemptsStored;
  // As the service reads them.
  std::uint64_t lastUpdateCheck = 0;  // file time; 0: never, or unreadable
  std::uint32_t checkFrequency = 1;   // days, 1..3
  bool attemptsRead = false;
  std::uint32_t attempts = 0;
  std::uint64_t now = 0;              // file time when the doctor looked
  // File time of the task's next start, when the trigger tells it; 0 when
  // not known. The run is judged at that moment.
  std::uint64_t nextRun = 0;
  bool due = false;                   // the service's due test at that moment
};

struct EditionFindings {
  bool keyExists = false;
  StoredValue versionStored;
  std::string versionText;       // the text of "Version" when it is text
  bool debugger = false;         // "isScriptDebugger" is not 0
  InstalledReading reading;      // as the service reads it, with why it counts as not installed
};

struct VersionFindings {
  unsigned long osMajor = 0;
  unsigned long osMinor = 0;
  OsGeneration generation = OsGeneration::NotDetermined;
  EditionFindings activeX;
  EditionFindings plugin;
};

struct LogFindings {
  std::string path;              // the log read, or the places looked at
  bool found = false;
  std::string error;
  bool cycleFound = false;       // the records start at a cycle's start (1608)
  std::vector<logreader::LogRecord> lastRun;
};

// The version document, when the doctor was asked to fetch it (--fetch).
struct DocumentFindings {
  bool asked = false;
  bool fetched = false;
  PlayerVersion activeX;
  PlayerVersion plugin;
  std::uint32_t checkFrequency = 0;
};

struct Findings {
  MachineFindings machine;
  ServiceFindings service;
  TaskFindings task;
  SettingsFindings settings;
  ProxyFindings proxy;
  ScheduleFindings schedule;
  VersionFindings versions;
  LogFindings log;
  DocumentFindings document;
};

}  // namespace velto::doctor
