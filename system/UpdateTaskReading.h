#pragma once

// The update task as the Task Scheduler of this Windows holds it, read back
// for the tools that explain what the hourly run will do. Texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

// Whether a registration is there; Unknown when it could not be asked.
enum class Presence { Present, Missing, Unknown };

struct UpdateTaskReading {
  int generation = 2;            // the Task Scheduler generation this Windows uses
  Presence presence = Presence::Unknown;
  std::string error;             // Unknown: why the scheduler could not be asked
  bool commandKnown = false;
  std::string command;           // the program as registered, then its arguments
  bool triggerKnown = false;
  bool noTrigger = false;        // the task has no trigger at all
  bool hourly = false;
  int startMinute = -1;          // minute past the hour, -1 when not known
  int startMinuteUtc = -1;       // the same minute of the UTC hour
  bool triggerEnabled = true;    // the trigger itself is enabled
  std::uint64_t endsAt = 0;      // file time of the trigger's end; 0: none
  std::string trigger;           // the trigger in words
  bool enabledKnown = false;
  bool enabled = true;
  // The account the task runs as, as the scheduler names it: Task Scheduler
  // 1.0's account name (empty for the local system account), 2.0's user of
  // the task's principal.
  bool accountKnown = false;
  std::string account;
  bool runsAsSystem = false;     // accountKnown: the account is the local system account
  // What this scheduler could not tell, and why (a call Wine lacks, for one).
  std::vector<std::string> unreadable;
};

}  // namespace velto
