/*
 * Keeps the machine's scheduled tasks as small INI files, one per task, in the machine's
 * C:\Windows\Tasks folder, mapped to a host folder. SaveTask writes a [Task] section of key=value
 * lines in one atomic write. LoadTask reads the file back with a default for every key. TaskNames
 * lists the task names by the .job files that are present, and each task name is checked by
 * ValidTaskName before it becomes part of a file path.
 */
#include "platform/machine/scheduled_tasks.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace machine {

namespace {

constexpr const char* kSection = "Task";

// Task names compare without regard to case, as the job's file name does.
std::string JobPath(const Machine& m, std::string_view name) {
  // Redirection is off only while the Windows path is mapped, then set back to the value it had,
  // so a task's host file does not depend on the caller's redirection state.
  const bool redirect = Machine::SetFileSystemRedirection(false);
  std::string host = m.ToHost("C:\\Windows\\Tasks\\" + std::string(name) + ".job");
  Machine::SetFileSystemRedirection(redirect);
  return host;
}

// Turns CR and LF into spaces so that a value written by SaveTask stays on its own key=value line
// and cannot start another key.
std::string OneLine(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

std::string TasksFolder(const Machine& m) {
  const bool redirect = Machine::SetFileSystemRedirection(false);
  std::string host = m.ToHost("C:\\Windows\\Tasks");
  Machine::SetFileSystemRedirection(redirect);
  return host;
}

bool ValidTaskName(std::string_view name) {
  // Refuses names that are blank after trimming, the dot entries and names over 200 bytes; for
  // example "a:b" and "x\y" fail in the loop below.
  if (base::Trim(name).empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return false;
  return true;
}

bool SaveTask(const Machine& m, const ScheduledTask& t) {
  if (!ValidTaskName(t.name)) return false;
  const std::string folder = TasksFolder(m);
  // The folder is created on first use; an empty mapping or a failed create means nothing is
  // written.
  if (folder.empty() || !base::ForceDirectories(folder)) return false;
  std::string text = std::string("[") + kSection + "]\r\n";
  // Every value is written whole on its line, with numbers in decimal; LoadTask reads them back
  // with ReadInteger.
  auto put = [&](const char* key, std::string_view value) { text += std::string(key) + "=" + OneLine(value) + "\r\n"; };
  put("Name", t.name);
  put("Computer", t.computer);
  put("Application", t.application);
  put("Parameters", t.parameters);
  put("WorkingFolder", t.workingFolder);
  put("Flags", std::to_string(t.flags));
  put("Trigger", t.trigger);
  put("WeekDays", std::to_string(t.weekDays));
  put("StartHour", std::to_string(t.startHour));
  put("StartMinute", std::to_string(t.startMinute));
  put("BeginDate", t.beginDate);
  put("Account", t.account);
  put("HasPassword", t.hasPassword ? "1" : "0");
  return base::WriteFileAtomic(JobPath(m, t.name), text);
}

std::optional<ScheduledTask> LoadTask(const Machine& m, std::string_view name) {
  if (!ValidTaskName(name)) return std::nullopt;
  const std::string path = JobPath(m, name);
  if (!base::FileExists(path)) return std::nullopt;
  base::TMemIniFile ini(path);
  ScheduledTask t;
  // A file without a Name key falls back to the name it was loaded by.
  t.name = ini.ReadString(kSection, "Name", name);
  t.computer = ini.ReadString(kSection, "Computer", "");
  t.application = ini.ReadString(kSection, "Application", "");
  t.parameters = ini.ReadString(kSection, "Parameters", "");
  t.workingFolder = ini.ReadString(kSection, "WorkingFolder", "");
  t.flags = static_cast<unsigned>(ini.ReadInteger(kSection, "Flags", 0));
  // A missing Trigger key gives "once", the same default as a fresh ScheduledTask.
  t.trigger = ini.ReadString(kSection, "Trigger", "once");
  t.weekDays = static_cast<int>(ini.ReadInteger(kSection, "WeekDays", 0));
  t.startHour = static_cast<int>(ini.ReadInteger(kSection, "StartHour", 0));
  t.startMinute = static_cast<int>(ini.ReadInteger(kSection, "StartMinute", 0));
  t.beginDate = ini.ReadString(kSection, "BeginDate", "");
  t.account = ini.ReadString(kSection, "Account", "");
  t.hasPassword = ini.ReadInteger(kSection, "HasPassword", 0) != 0;
  return t;
}

bool DeleteTask(const Machine& m, std::string_view name) {
  if (!ValidTaskName(name)) return false;
  std::error_code ec;
  // The error_code overload makes remove return false instead of throwing, both when the file is
  // missing and when it cannot be removed.
  return std::filesystem::remove(JobPath(m, name), ec);
}

std::vector<std::string> TaskNames(const Machine& m) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code constructor a missing or unreadable folder gives an empty loop, so the
  // result is an empty list.
  for (const auto& e : std::filesystem::directory_iterator(TasksFolder(m), ec)) {
    const std::string f = e.path().filename().string();
    // The last 4 characters are cut off, so "Backup.job" gives "Backup".
    if (base::EndsText(".job", f)) names.push_back(f.substr(0, f.size() - 4));
  }
  // Sorted by byte value, so upper-case names come before lower-case ones.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace machine
