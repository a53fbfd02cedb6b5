#pragma once

namespace velto {

class ServiceController;

// "-install": registers the service (or, when it is there, stops it if it
// runs and points it at this executable again), then creates the hourly
// task or points the existing one at this executable, and resets the
// schedule state. True only when both parts
// succeeded; nothing is rolled back when one fails.
bool InstallCommand(const ServiceController& controller);

// "-createDefaultTask": resets the schedule state (UpdateAttempts 0,
// LastUpdateCheck 0, CheckFrequency 1, each write only after the one before
// succeeded) and creates the task or brings it to the hourly schedule.
// Returns the task registration's result.
bool CreateDefaultTaskCommand(const ServiceController& controller);

// "-deleteTask", and the first step of "-uninstall": deletes the schedule
// values along their chain (UpdateAttempts, then LastUpdateCheck, then
// CheckFrequency, each only after the one before was deleted) and the task.
void DeleteTaskCommand();

}  // namespace velto
