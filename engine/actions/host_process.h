// Programs as host processes: Windows command lines split into arguments,
// started with posix_spawn (never through a shell), each with its own
// working folder, waited on through a process file descriptor, and reaped
// by a thread of their own when nobody waits for them, so that no program
// is killed or left a zombie.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::actions {

// The exit code of a program that is still running.
inline constexpr int kStillActive = 259;

// Splits a command line into arguments by the rules of the Windows C
// runtime: blanks and tabs separate arguments outside double quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or
// closes a quoted part, 2n+1 give n backslashes and a literal quote; inside
// a quoted part a doubled quote is one literal quote; other backslashes are
// literal.  Nothing else ($, ;, `, |) means anything.
std::vector<std::string> SplitCommandLine(std::string_view line);

struct SpawnRequest {
  std::string program;                                  // host path of the executable
  std::vector<std::string> args;                        // after the program itself
  std::string workingFolder;                            // host path; empty: the engine's
  std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; replaces the engine's
  // The program is a setup of this engine: its standard error passes
  // through the engine (forwarded as it comes), so that the line
  // "setupengine: exit code N" it writes before ending with a code that does
  // not fit in 8 bits gives Wait the whole code.
  bool readFullExitCode = false;
};

// The exit code of a wait status: the exit status (the low 8 bits a host
// process can report), or 128 + the signal number for a program that a
// signal ended.
int ExitCodeOf(int waitStatus);

class HostProcess {
 public:
  // Starts the program; nullptr when it cannot be started (missing, not a
  // regular file, not executable, the working folder missing, ...), with
  // errno-style `error`.
  static std::unique_ptr<HostProcess> Start(const SpawnRequest& request, int* error = nullptr);
  ~HostProcess();  // detaches (see Detach) when the process was not waited for
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end of the program and returns its exit code.  With
  // `whileRunning`, the callback runs at least every `intervalMs`
  // milliseconds until then (the end wakes the wait at once); without it
  // the thread blocks until the end.
  int Wait(const std::function<void()>& whileRunning = {}, int intervalMs = 20);
  // The exit code when the program has ended already, else kStillActive.
  int ExitCodeNow();
  // Leaves the program running; a thread of its own reaps it when it ends.
  // `afterEnd` (optional) runs on that thread after the end.
  void Detach(std::function<void(int exitCode)> afterEnd = {});

 private:
  HostProcess(pid_t pid, int pidfd, int errPipe) : pid_(pid), pidfd_(pidfd), errPipe_(errPipe) {}
  void ForwardErrors();
  void Reaped(int status);
  pid_t pid_;
  int pidfd_;
  int errPipe_;          // read end of the program's standard error, or -1
  std::string errTail_;  // the last bytes it wrote there
  bool reaped_ = false;
  int exitCode_ = kStillActive;
};

// Finds the host program for a Windows-form or host program name: the
// name's mapped path; a bare name without folder is also looked up along
// the host PATH.  Surrounding double quotes are removed.  Empty when it
// maps nowhere.
std::string HostProgramPath(std::string_view program);

}  // namespace engine::actions
