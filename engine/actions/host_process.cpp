#include "engine/actions/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/files.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace engine::actions {

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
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
    out.push_back(std::move(arg));
  }
  return out;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::unique_ptr<HostProcess> HostProcess::Start(const SpawnRequest& r, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<HostProcess> {
    if (error) *error = e;
    return nullptr;
  };
  if (!IsExecutableFile(r.program)) {
    struct stat st {};
    return fail(stat(r.program.c_str(), &st) != 0 ? ENOENT : (S_ISDIR(st.st_mode) ? EISDIR : EACCES));
  }
  if (!r.workingFolder.empty() && !base::DirectoryExists(r.workingFolder)) return fail(ENOENT);

  std::vector<std::string> argStrings;
  argStrings.push_back(r.program);
  argStrings.insert(argStrings.end(), r.args.begin(), r.args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (r.environment) {
    envStrings = *r.environment;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!r.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.workingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, r.program.c_str(), &actions, &attr, argv.data(),
                             r.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);
  return std::unique_ptr<HostProcess>(new HostProcess(pid, OpenPidFd(pid)));
}

HostProcess::~HostProcess() {
  if (!reaped_) Detach();
  if (pidfd_ >= 0) close(pidfd_);
}

int HostProcess::Wait(const std::function<void()>& whileRunning, int intervalMs) {
  if (reaped_) return exitCode_;
  if (intervalMs < 1) intervalMs = 1;
  if (pidfd_ >= 0) {
    // The descriptor becomes readable when the process ends.
    for (;;) {
      pollfd p{pidfd_, POLLIN, 0};
      const int r = poll(&p, 1, whileRunning ? intervalMs : -1);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) break;
      if (whileRunning) whileRunning();
    }
  } else if (whileRunning) {
    // No process descriptors on this kernel: look at the process between
    // rounds of the callback.
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped_ = true;
        exitCode_ = done == pid_ ? ExitCodeOf(status) : -1;
        return exitCode_;
      }
      whileRunning();
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
  }
  int status = 0;
  pid_t done;
  do done = waitpid(pid_, &status, 0);
  while (done < 0 && errno == EINTR);
  reaped_ = true;
  exitCode_ = done == pid_ ? ExitCodeOf(status) : -1;
  return exitCode_;
}

int HostProcess::ExitCodeNow() {
  if (reaped_) return exitCode_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    exitCode_ = ExitCodeOf(status);
  }
  return exitCode_;
}

void HostProcess::Detach(std::function<void(int)> afterEnd) {
  if (reaped_) {
    if (afterEnd) afterEnd(exitCode_);
    return;
  }
  reaped_ = true;
  const pid_t pid = pid_;
  try {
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
  std::string host = machine::Machine::Current().ToHost(p);
  if (!host.empty() && base::FileExists(host)) return host;
  if (p.find_first_of("\\/:") == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + p;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return host;
}

}  // namespace engine::actions
