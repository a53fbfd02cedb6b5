/*
 * Runs velto-doctor from its arguments to its exit code. RunDoctor reads the options, has the
 * gatherers fill one Findings object, completes it with the helpers here, then passes it to Decide
 * for the verdict and to a formatter for text or JSON. The order matters: the task's command is
 * resolved after the task is read, the due test needs both task and schedule, and the optional
 * fetch needs the host from the settings.
 */
#include "doctor/Doctor.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "base/Utf.h"
#include "doctor/Gather.h"
#include "doctor/Report.h"
#include "doctor/TimeText.h"
#include "doctor/Verdict.h"
#include "net/FetchVersionDocument.h"
#include "settings/CheckPace.h"
#include "system/StartedProgram.h"

namespace velto::doctor {

const char kUsage[] =
    "usage: velto-doctor [--json] [--log PATH] [--fetch]\n"
    "\n"
    "Tells what the next hourly run of the Velto Player update service will do on\n"
    "this machine, and why: the service, the task, qms.cfg, the schedule values,\n"
    "the installed versions and the last run's log records. Changes nothing.\n"
    "\n"
    "  --json       one JSON object instead of text\n"
    "  --log PATH   read this VeltoInstall.log instead of the service's\n"
    "  --fetch      also fetch the version document, as the service does, to name\n"
    "               the package the next check downloads\n"
    "\n"
    "Exit code: 0 the next run can update; 1 something stops it; 2 the doctor could\n"
    "not judge: either it could not run (wrong arguments, no memory), or it could\n"
    "not ask the service control manager or the Task Scheduler (not elevated, for\n"
    "one) and found nothing else that stops the run. Run it from an elevated\n"
    "prompt, or as SYSTEM.\n";

namespace {

constexpr int kCannotRun = kExitCannotJudge;

// The task's command as the scheduler starts it.
void ResolveTaskCommand(TaskFindings& task) {
  // An unknown command leaves programExists at its default of true, so a command that could not be
  // read is not taken for a missing program.
  if (!task.commandKnown) return;
  std::wstring command;
  std::string text;
  if (!Utf8ToWide(task.command, command)) {
    task.programExists = false;
    return;
  }
  const ProgramCommand started = ResolveCommandLine(command);
  task.program = WideToUtf8(started.program, text) ? text : std::string();
  task.arguments = WideToUtf8(started.arguments, text) ? text : std::string();
  task.programExists = started.found;
}

// The next hourly run starts at the task's next trigger minute, so the due
// test is made for that moment, as the service will make it then.
void JudgeAtNextStart(const TaskFindings& task, ScheduleFindings& schedule) {
  if (task.presence == Presence::Present && task.hourly && task.startMinuteUtc >= 0) {
    schedule.nextRun = NextHourlyStart(schedule.now, task.startMinuteUtc);
  }
  // JudgedAt takes the schedule itself, so nextRun has to be set first. Without an hourly trigger
  // whose minute is known, nextRun stays as gathered.
  schedule.due = IsCheckDueAt(schedule.lastUpdateCheck, schedule.checkFrequency,
                              JudgedAt(schedule));
}

// The version document from the host the service fetches it from, with the
// service's own fetch and parser. The fetch logs its failures as the
// service's would, relative to the current folder; it runs from a folder of
// its own, without the log's folder in it, so that nothing is written to
// any log.
DocumentFindings FetchDocument(const std::string& primaryHost) {
  DocumentFindings d;
  d.asked = true;
  std::wstring host;
  if (!Utf8ToWide(primaryHost, host)) return d;
  wchar_t previous[MAX_PATH];
  wchar_t temporary[MAX_PATH];
  const DWORD previousLength = ::GetCurrentDirectoryW(MAX_PATH, previous);
  const DWORD temporaryLength = ::GetTempPathW(MAX_PATH, temporary);
  // Both calls return 0 on failure and the needed size when the buffer is too small, so MAX_PATH
  // or more means no usable path. The folder change comes last in the chain, once the folder to go
  // back to is known.
  if (previousLength == 0 || previousLength >= MAX_PATH || temporaryLength == 0 ||
      temporaryLength >= MAX_PATH || !::SetCurrentDirectoryW(temporary)) {
    return d;
  }
  std::unique_ptr<AnnouncedVersion> activeX;
  std::unique_ptr<AnnouncedVersion> plugin;
  std::unique_ptr<std::uint32_t> frequency;
  d.fetched = FetchVersionDocument(host, activeX, plugin, frequency);
  (void)::SetCurrentDirectoryW(previous);
  // The three pointers are read only after a successful fetch; otherwise the result keeps its
  // defaults, with asked true and fetched false.
  if (d.fetched) {
    d.activeX = activeX->version;
    d.plugin = plugin->version;
    d.checkFrequency = *frequency;
  }
  return d;
}

// fwrite may only fill the stream's buffer, so a full disk can first show up at fflush. Both must
// succeed for the text to count as written.
bool Write(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int RunDoctor(const std::vector<std::wstring>& args, std::FILE* out, std::FILE* err) {
  bool json = false;
  bool fetch = false;
  std::wstring logPath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--json") {
      json = true;
    } else if (args[i] == L"--fetch") {
      fetch = true;
    } else if (args[i] == L"--log" && i + 1 < args.size()) {
      // Taking the next argument here keeps the loop from reading it as an option: "--log --json"
      // names a log called --json and leaves the output as text. A final --log without a path ends
      // as an unknown argument.
      logPath = args[++i];
    } else if (args[i] == L"--help" || args[i] == L"-h" || args[i] == L"/?") {
      return Write(out, kUsage) ? 0 : kCannotRun;
    } else {
      (void)Write(err, std::string("velto-doctor: unknown argument\n") + kUsage);
      return kCannotRun;
    }
  }

  try {
    Findings findings;
    findings.machine = GatherMachine();
    findings.service = GatherService();
    findings.task = GatherTask(SelectTaskSchedulerVersion());
    ResolveTaskCommand(findings.task);
    findings.settings = GatherSettings();
    findings.proxy = GatherProxy();
    findings.schedule = GatherSchedule();
    JudgeAtNextStart(findings.task, findings.schedule);
    findings.versions = GatherVersions();
    findings.log = GatherLastRun(logPath);
    if (fetch) findings.document = FetchDocument(findings.settings.primaryHost);
    const Verdict verdict = Decide(findings);
    const std::string report = json ? FormatJson(findings, verdict) : FormatText(findings, verdict);
    // A report that could not be written gives 2 even when the verdict's own code is 0 or 1.
    if (!Write(out, report)) return kCannotRun;
    return verdict.exitCode;
  } catch (const std::bad_alloc&) {
    (void)Write(err, "velto-doctor: out of memory\n");
    return kCannotRun;
  }
}

}  // namespace velto::doctor
