/*
 * Starts programs with posix_spawn and follows them to their end. Start checks the program and
 * working folder, builds argv and envp, and can route the child's standard error into a pipe; it
 * hands the pid, a process descriptor and the pipe's read end to a HostProcess. Wait, ExitCodeNow
 * and Detach reap the child at most once, guarded by reaped_. Reaped turns the wait status into
 * exitCode_ and can widen it from the last "setupengine: exit code" line that ForwardErrors kept
 * in errTail_. The destructor detaches an unreaped child and hands the pipe to a forwarding
 * thread.
 */
#include "engine/actions/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/files.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace engine::actions {

namespace {

// Returns -1 when the headers or the kernel lack pidfd_open; Wait then falls back to polling with
// waitpid.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    // Close-on-exec, so programs started later do not inherit the descriptor.
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to an executable regular file passes.
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      // A run of backslashes is judged by what follows it. For example, three backslashes before a
      // quote give one backslash and a literal quote, since 3/2 is 1 and the count is odd.
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote to the code below
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside a quoted part adds one quote and keeps the part open.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    // An argument is pushed even when empty, so "" yields one empty argument. Trailing blanks
    // yield none, because of the break above.
    out.push_back(std::move(arg));
  }
  return out;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  // -1 for stopped or continued statuses.
  return -1;
}

std::unique_ptr<HostProcess> HostProcess::Start(const SpawnRequest& r, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<HostProcess> {
    if (error) *error = e;
    return nullptr;
  };
  if (!IsExecutableFile(r.program)) {
    struct stat st {};
    // ENOENT when the path cannot be stat'ed, EISDIR for a folder, else EACCES.
    return fail(stat(r.program.c_str(), &st) != 0 ? ENOENT : (S_ISDIR(st.st_mode) ? EISDIR : EACCES));
  }
  if (!r.workingFolder.empty() && !base::DirectoryExists(r.workingFolder)) return fail(ENOENT);

  // argv points into these strings, so they must live until posix_spawn returns. argv[0] is the
  // program path.
  std::vector<std::string> argStrings;
  argStrings.push_back(r.program);
  argStrings.insert(argStrings.end(), r.args.begin(), r.args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (r.environment) {
    // A copy, so that data() gives the writable char* that envp needs.
    envStrings = *r.environment;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int errPipe[2] = {-1, -1};
  // If pipe2 fails, errPipe stays -1 and the child keeps the engine's standard error. dup2 clears
  // close-on-exec on fd 2 only, so the child keeps just that copy.
  if (r.readFullExitCode && pipe2(errPipe, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!r.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.workingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The child starts with an empty mask and these signals at their defaults, whatever the engine
  // blocks, ignores or handles.
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, r.program.c_str(), &actions, &attr, argv.data(),
                             r.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write end, so the read end sees end-of-file once the child and its
  // descendants have closed theirs.
  if (errPipe[1] >= 0) close(errPipe[1]);
  if (rc != 0) {
    if (errPipe[0] >= 0) close(errPipe[0]);
    // posix_spawn returns an errno value, passed on as the error.
    return fail(rc);
  }
  // Non-blocking, so ForwardErrors drains what is there and returns.
  if (errPipe[0] >= 0) fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  // The child is not yet reaped, so its pid still names it when the descriptor is opened.
  return std::unique_ptr<HostProcess>(new HostProcess(pid, OpenPidFd(pid), errPipe[0]));
}

HostProcess::~HostProcess() {
  // Detach leaves a thread to reap the child, so it does not stay a zombie.
  if (!reaped_) Detach();
  if (pidfd_ >= 0) close(pidfd_);
  if (errPipe_ >= 0) {
    // Programs the setup started may still write there: keep forwarding
    // until the last of them has closed it.
    const int fd = errPipe_;
    try {
      std::thread([fd] {
        // Blocking again, so the thread waits in read until end-of-file instead of spinning.
        fcntl(fd, F_SETFL, 0);
        char buf[65536];
        for (;;) {
          const ssize_t n = read(fd, buf, sizeof buf);
          if (n > 0) {
            ssize_t off = 0;
            while (off < n) {
              const ssize_t w = write(2, buf + off, static_cast<std::size_t>(n - off));
              if (w <= 0) break;
              off += w;
            }
          } else if (n == 0 || errno != EINTR) {
            break;
          }
        }
        close(fd);
      }).detach();
    } catch (...) {
      // No thread could be started: the read end is closed here rather than kept.
      close(fd);
    }
  }
}

// Copies what the pipe holds now to the engine's standard error and keeps the last 512 bytes in
// errTail_. For example, at 600 bytes the first 88 are dropped. An empty non-blocking pipe fails
// with EAGAIN and returns, leaving the pipe open.
void HostProcess::ForwardErrors() {
  if (errPipe_ < 0) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(errPipe_, buf, sizeof buf);
    if (n > 0) {
      ssize_t off = 0;
      while (off < n) {
        const ssize_t w = write(2, buf + off, static_cast<std::size_t>(n - off));
        if (w <= 0) break;
        off += w;
      }
      errTail_.append(buf, static_cast<std::size_t>(n));
      if (errTail_.size() > 512) errTail_.erase(0, errTail_.size() - 512);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Closing at end-of-file sets errPipe_ to -1, so Wait stops polling or reading it.
    if (n == 0) {  // every writer has closed it
      close(errPipe_);
      errPipe_ = -1;
    }
    return;
  }
}

// Takes the wait status; a setup's "setupengine: exit code N" line whose low
// 8 bits match its exit status gives the whole code.
void HostProcess::Reaped(int status) {
  reaped_ = true;
  exitCode_ = ExitCodeOf(status);
  ForwardErrors();
  // Only a normal exit can carry the line; a signal keeps 128 + its number.
  if (!WIFEXITED(status)) return;
  static const std::string kLine = "setupengine: exit code ";
  // The last such line wins.
  const std::size_t at = errTail_.rfind(kLine);
  if (at == std::string::npos) return;
  std::size_t i = at + kLine.size();
  const bool negative = i < errTail_.size() && errTail_[i] == '-';
  if (negative) ++i;
  long long v = 0;
  std::size_t digits = 0;
  for (; i < errTail_.size() && errTail_[i] >= '0' && errTail_[i] <= '9' && digits < 12; ++i, ++digits)
    v = v * 10 + (errTail_[i] - '0');
  // The digits must end the tail or be followed by a line break; for example, "12x" is ignored.
  if (digits == 0 || (i < errTail_.size() && errTail_[i] != '\n' && errTail_[i] != '\r')) return;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return;
  // For example, "1603" has low byte 67, so with exit status 67 the code becomes 1603. "-1"
  // matches status 255.
  if ((static_cast<unsigned long long>(v) & 0xFF) == static_cast<unsigned>(WEXITSTATUS(status))) exitCode_ = static_cast<int>(v);
}

int HostProcess::Wait(const std::function<void()>& whileRunning, int intervalMs) {
  if (reaped_) return exitCode_;
  if (intervalMs < 1) intervalMs = 1;
  if (pidfd_ >= 0) {
    // The descriptor becomes readable when the process ends; what the
    // program writes to a captured standard error is passed on meanwhile.
    for (;;) {
      pollfd p[2] = {{pidfd_, POLLIN, 0}, {errPipe_, POLLIN, 0}};
      // Without a callback the wait has no timeout. With one, a timeout or data on the pipe also
      // returns, so the callback may run more often than every intervalMs.
      const int r = poll(p, errPipe_ >= 0 ? 2 : 1, whileRunning ? intervalMs : -1);
      // A failed poll leaves the loop to the blocking waitpid below.
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && errPipe_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) ForwardErrors();
      if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
      if (whileRunning) whileRunning();
    }
  } else {
    // No process descriptors on this kernel: look at the process between
    // rounds of the callback (or of reading its standard error).
    for (;;) {
      int status = 0;
      // It blocks only when neither a callback nor the pipe needs turns.
      const pid_t done = waitpid(pid_, &status, whileRunning || errPipe_ >= 0 ? WNOHANG : 0);
      if (done == pid_) {
        Reaped(status);
        return exitCode_;
      }
      // A waitpid failure such as ECHILD ends the wait with -1.
      if (done < 0 && errno != EINTR) {
        reaped_ = true;
        exitCode_ = -1;
        return exitCode_;
      }
      ForwardErrors();
      if (whileRunning) whileRunning();
      // It sleeps only while the child runs, and never longer than 20 ms, even for a larger
      // interval.
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(intervalMs, 20)));
    }
  }
  int status = 0;
  pid_t done;
  // After the descriptor reported the end, this collects the status, retrying on EINTR.
  do done = waitpid(pid_, &status, 0);
  while (done < 0 && errno == EINTR);
  if (done == pid_) {
    Reaped(status);
  } else {
    reaped_ = true;
    exitCode_ = -1;
  }
  return exitCode_;
}

int HostProcess::ExitCodeNow() {
  // It does not block: kStillActive stays the answer until a WNOHANG waitpid returns the child.
  if (reaped_) return exitCode_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) Reaped(status);
  return exitCode_;
}

void HostProcess::Detach(std::function<void(int)> afterEnd) {
  if (reaped_) {
    // Already reaped: afterEnd runs at once on the calling thread.
    if (afterEnd) afterEnd(exitCode_);
    return;
  }
  // Set before the thread starts, so the destructor and later calls do not wait again. This
  // object's exitCode_ stays kStillActive.
  reaped_ = true;
  const pid_t pid = pid_;
  try {
    // Only the pid and the callback are captured, so the thread never touches this object, which
    // may be destroyed first.
    std::thread([pid, afterEnd = std::move(afterEnd)] {
      int status = 0;
      pid_t done;
      do done = waitpid(pid, &status, 0);
      while (done < 0 && errno == EINTR);
      if (afterEnd) afterEnd(done == pid ? ExitCodeOf(status) : -1);
    }).detach();
  } catch (...) {
    // No thread: the process is reaped by init once the engine has ended.
  }
}

std::string HostProgramPath(std::string_view program) {
  std::string p(program);
  while (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  if (p.empty()) return {};
  // The mapped path is taken only if a file exists there.
  std::string host = machine::Machine::Current().ToHost(p);
  if (!host.empty() && base::FileExists(host)) return host;
  // PATH is searched only for bare names, with no slash, backslash or drive colon.
  if (p.find_first_of("\\/:") == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // Empty entries, as from "::" or a trailing colon, are skipped.
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + p;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  // Falls back to the mapped path even with no file there, or to empty; Start then fails with
  // ENOENT.
  return host;
}

}  // namespace engine::actions
