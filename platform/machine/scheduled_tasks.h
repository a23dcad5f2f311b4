// The machine's task scheduler: one work item per task, kept where the
// scheduler keeps its jobs, C:\Windows\Tasks\<name>.job, as INI text.
// Nothing is scheduled on the host.  Passwords are never stored; a task
// only records that its account has one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Machine;

// Work-item flags.
inline constexpr unsigned kTaskFlagInteractive = 0x1;
inline constexpr unsigned kTaskFlagRunIfConnectedToInternet = 0x400;
inline constexpr unsigned kTaskFlagRunOnlyIfLoggedOn = 0x2000;

// Weekly trigger day bits.
inline constexpr int kTaskSunday = 1, kTaskMonday = 2, kTaskTuesday = 4, kTaskWednesday = 8,
                     kTaskThursday = 16, kTaskFriday = 32, kTaskSaturday = 64;

struct ScheduledTask {
  std::string name;
  std::string computer;       // target computer as given ("\\NAME"), empty: this one
  std::string application;
  std::string parameters;
  std::string workingFolder;
  unsigned flags = 0;
  // The one trigger: "once", "daily", "weekly", "logon" or "boot".
  std::string trigger = "once";
  int weekDays = 0;           // weekly: day bits
  int startHour = 0, startMinute = 0;
  std::string beginDate;      // yyyy-mm-dd
  std::string account;
  bool hasPassword = false;
};

// False for names the scheduler cannot keep as a file name.
bool ValidTaskName(std::string_view name);
bool SaveTask(const Machine& m, const ScheduledTask& task);
std::optional<ScheduledTask> LoadTask(const Machine& m, std::string_view name);
// True when the task existed and is gone.
bool DeleteTask(const Machine& m, std::string_view name);
std::vector<std::string> TaskNames(const Machine& m);
// The host folder of the jobs.
std::string TasksFolder(const Machine& m);

}  // namespace machine
