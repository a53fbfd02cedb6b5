/*
 * Collects what the registry, the file system and Windows itself say about the update task, the
 * settings file, the check schedule and the installed editions. Each Gather function fills one
 * findings struct and returns it by value, and none needs another to have run first. For versions
 * and schedule, the raw type and size of the stored values are kept beside what the readers make
 * of them, so a report can tell a missing value from an unusable one.
 */
#include <windows.h>

#include <new>

#include "base/FileBytes.h"
#include "base/OsVersion.h"
#include "base/UniqueResource.h"
#include "base/Utf.h"
#include "doctor/Gather.h"
#include "doctor/SettingsDiagnosis.h"
#include "filemanager/WindowsFileManager.h"
#include "settings/ScheduleState.h"
#include "system/UpdateTaskReader.h"
#include "update/InstalledReading.h"
#include "update/InstalledVersion.h"
#include "update/UpdateSettings.h"

namespace velto::doctor {

namespace {

// The product's keys live in the 32-bit view, which the shipped executable
// sees; this tool looks there too, whichever build it is.
constexpr REGSAM kView = KEY_WOW64_32KEY;

bool OpenKey(const wchar_t* name, UniqueHkey& key) {
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ | kView, key.put()) ==
         ERROR_SUCCESS;
}

// Passing no data buffer makes the query return type and size alone, so a value of an unexpected
// type or length is still recorded. A null key, as left by a failed OpenKey, gives the default
// result.
StoredValue Stored(HKEY key, const wchar_t* name) {
  StoredValue v;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (key != nullptr &&
      ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    v.present = true;
    v.type = type;
    v.size = size;
  }
  return v;
}

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

EditionFindings GatherEdition(PlayerEdition edition) {
  EditionFindings e;
  UniqueHkey key;
  e.keyExists = OpenKey(InstalledVersionKey(edition), key);
  if (e.keyExists) {
    e.versionStored = Stored(key.get(), kInstalledVersionValue);
    if (e.versionStored.present &&
        (e.versionStored.type == REG_SZ || e.versionStored.type == REG_EXPAND_SZ)) {
      // Registry strings may lack a terminator, so there is room for one more character. Ten
      // stored bytes give 10 / 2 + 1 = 6 characters, and the text is later cut at its first null.
      std::wstring text(e.versionStored.size / sizeof(wchar_t) + 1, L'\0');
      DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (::RegQueryValueExW(key.get(), kInstalledVersionValue, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&text[0]), &size) == ERROR_SUCCESS) {
        text.resize(::wcsnlen(text.c_str(), size / sizeof(wchar_t)));
        (void)WideToUtf8(text, e.versionText);  // a text that cannot be shown stays empty
      }
    }
    // One nonzero byte is enough to count as on. A value longer than four bytes makes the query
    // fail and counts as off; a shorter one leaves the remaining bytes zero.
    unsigned char debugger[4] = {};
    DWORD size = sizeof(debugger);
    e.debugger = ::RegQueryValueExW(key.get(), kScriptDebuggerValue, nullptr, nullptr, debugger,
                                    &size) == ERROR_SUCCESS &&
                 (debugger[0] | debugger[1] | debugger[2] | debugger[3]) != 0;
  }
  e.reading = ReadInstalledEdition(edition);
  return e;
}

}  // namespace

TaskFindings GatherTask(TaskSchedulerVersion generation, TaskSchedulerFactory& factory) {
  TaskFindings f;
  // Assigns through the base class, so whatever TaskFindings holds beyond UpdateTaskReading keeps
  // its initial value.
  static_cast<UpdateTaskReading&>(f) = ReadUpdateTask(generation, factory);
  return f;
}

SettingsFindings GatherSettings() {
  const std::string path = VIRE::WindowsFileManager::GetConfigFilePath();
  std::wstring wide;
  if (path.empty() || !Utf8ToWide(path, wide)) {
    return DiagnoseSettings("(the system folder could not be determined)", false, false, {});
  }
  const DWORD file = Attributes(wide);
  const bool exists = file != INVALID_FILE_ATTRIBUTES && (file & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // Cutting at the last backslash leaves the folder: C:\a\b.cfg becomes C:\a. It is checked on its
  // own so that a missing file can be told from a missing folder.
  const DWORD folder = Attributes(wide.substr(0, wide.find_last_of(L'\\')));
  const bool folderExists =
      folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return DiagnoseSettings(path, exists, folderExists, exists ? ReadWholeFile(wide) : std::string());
}

ScheduleFindings GatherSchedule() {
  ScheduleFindings f;
  {
    UniqueHkey key;
    // If the key cannot be opened, it stays null and the three Stored calls report their values as
    // not present.
    f.keyExists = OpenKey(kScheduleKey, key);
    f.lastStored = Stored(key.get(), kLastUpdateCheckValue);
    f.frequencyStored = Stored(key.get(), kCheckFrequencyValue);
    f.attemptsStored = Stored(key.get(), kUpdateAttemptsValue);
  }
  // Sampled once, so the due decision and the time shown in the report agree.
  f.now = SystemFileTime();
  const ScheduleState state;
  (void)state.ReadLastUpdateCheck(f.lastUpdateCheck);  // unread: stays 0, as for the service
  (void)state.ReadCheckFrequency(f.checkFrequency);    // unread: 1, as for the service
  f.attemptsRead = state.ReadUpdateAttempts(f.attempts);
  // Judged at the task's next start, once that is known (RunDoctor).
  f.due = IsCheckDueAt(f.lastUpdateCheck, f.checkFrequency, f.now);
  return f;
}

VersionFindings GatherVersions() {
  VersionFindings f;
  const OSVERSIONINFOA info = ReadOsVersion();
  f.osMajor = info.dwMajorVersion;
  f.osMinor = info.dwMinorVersion;
  f.generation = DetectOsGeneration();
  f.activeX = GatherEdition(PlayerEdition::ActiveX);
  f.plugin = GatherEdition(PlayerEdition::Plugin);
  return f;
}

}  // namespace velto::doctor
