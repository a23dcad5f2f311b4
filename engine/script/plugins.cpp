// Plug-in commands through the helper process: see plugins.h and
// plugin_host.h for the protocol.
#include "engine/script/plugins.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/script/commands.h"
#include "engine/script/errors.h"
#include "engine/script/plugin_host.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

extern char** environ;

namespace engine {
namespace {

using namespace pluginwire;

std::atomic<long long> g_killGraceMs{3000};
std::atomic<bool> g_selfAsHelper{false};

bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool WriteString(int fd, const std::string& s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                          static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  return WriteAll(fd, len, 4) && WriteAll(fd, s.data(), s.size());
}

// Frames read from the helper's report pipe.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  // Appends what is readable now: the bytes read, 0 at end of file or on
  // an error, -1 when nothing is there yet.
  long Fill() {
    char buf[65536];
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
    if (r <= 0) return 0;
    data_.append(buf, static_cast<std::size_t>(r));
    return r;
  }
  // The next complete frame, if any; false for a malformed one (bad flag).
  bool Next(char& type, std::string& payload, bool& bad) {
    bad = false;
    if (data_.size() - pos_ < 5) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    const std::uint32_t n = h[1] | h[2] << 8 | h[3] << 16 | static_cast<std::uint32_t>(h[4]) << 24;
    if (n > kMaxText) {
      bad = true;
      return false;
    }
    if (data_.size() - pos_ - 5 < n) return false;
    type = static_cast<char>(h[0]);
    payload.assign(data_, pos_ + 5, n);
    pos_ += 5 + n;
    if (pos_ > (1u << 20)) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
    return true;
  }

 private:
  int fd_;
  std::string data_;
  std::size_t pos_ = 0;
};

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::chrono::milliseconds TScriptThread::KillGrace() { return std::chrono::milliseconds(g_killGraceMs.load()); }
void TScriptThread::SetKillGrace(std::chrono::milliseconds grace) { g_killGraceMs = grace.count(); }

void TScriptThread::AllowSelfAsHelper() { g_selfAsHelper = true; }

std::string TScriptThread::HelperPath() {
  if (const char* env = std::getenv("SETUPENGINE_PLUGIN_HOST"); env && *env) return env;
  const std::string self = base::ExecutablePath();
  const std::string beside = base::ExtractFileDir(self) + "/setupengine-plugin-host";
  if (g_selfAsHelper && !base::FileExists(beside)) return self;
  return beside;
}

TScriptThread::TScriptThread(PluginRequest request, ProgressFn progress)
    : request_(std::move(request)), progress_(std::move(progress)) {
  IgnoreSigpipeOnce();
  thread_ = std::thread([this] { Run(); });
}

TScriptThread::~TScriptThread() {
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
}

void TScriptThread::Terminate() { terminate_.store(true, std::memory_order_release); }

void TScriptThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TScriptThread::Run() {
  result_ = request_.variables;  // the first call failed until a length arrives
  int toHelper[2] = {-1, -1}, fromHelper[2] = {-1, -1};
  pid_t pid = -1;
  auto closeFd = [](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  if (::pipe2(toHelper, O_CLOEXEC) == 0 && ::pipe2(fromHelper, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, toHelper[0], kRequestFd);
    posix_spawn_file_actions_adddup2(&fa, fromHelper[1], kReportFd);
    const std::string helper = HelperPath();
    char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    // The engine as its own helper is told so through its environment.
    std::vector<char*> envp;
    std::string mode = std::string(kHostModeVariable) + "=1";
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    if (helper == base::ExecutablePath()) envp.push_back(mode.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  closeFd(toHelper[0]);
  closeFd(fromHelper[1]);
  if (pid < 0) {
    diagnostic_ = "the plug-in helper " + HelperPath() + " cannot be started";
    closeFd(toHelper[1]);
    closeFd(fromHelper[0]);
    finished_.store(true, std::memory_order_release);
    return;
  }

  // The request is written by a thread of its own, so a helper that stops
  // reading cannot keep this loop from its reports, its Cancel and its kill
  // (the kill ends a blocked write with an error).  A helper that is gone
  // shows as a missing length below.
  std::atomic<bool> requestWritten{false};
  std::thread writer([&] {
    WriteString(toHelper[1], request_.library) && WriteString(toHelper[1], std::to_string(request_.owner)) &&
        WriteString(toHelper[1], request_.variables) && WriteString(toHelper[1], request_.parameters);
    requestWritten.store(true, std::memory_order_release);
  });

  FrameReader reader(fromHelper[0]);
  bool gotLength = false, gotResult = false, killed = false;
  std::int32_t length = -1;
  std::chrono::steady_clock::time_point terminateAt{};
  bool terminateSeen = false;
  bool open = true, exited = false;
  int status = 0;
  while (open) {
    pollfd p{fromHelper[0], POLLIN, 0};
    int pr = ::poll(&p, 1, 50);
    if (pr > 0) {
      open = reader.Fill() != 0;
    } else if (pr == 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
      // The helper is gone but a child of the plug-in may still hold the
      // pipe open: take what is there and stop reading.
      exited = true;
      ::fcntl(fromHelper[0], F_SETFL, ::fcntl(fromHelper[0], F_GETFL) | O_NONBLOCK);
      while (reader.Fill() > 0) {
      }
      open = false;
    }
    char type;
    std::string payload;
    bool bad = false;
    while (reader.Next(type, payload, bad)) {
      if (type == kProgress && payload.size() >= 4) {
        std::int32_t percent;
        std::memcpy(&percent, payload.data(), 4);
        if (progress_) progress_(percent, payload.substr(4));
        // The helper reports only after reading the whole request, so the
        // writer's last write has returned or is about to.
        while (!requestWritten.load(std::memory_order_acquire)) std::this_thread::yield();
        const char answer = terminate_.load(std::memory_order_acquire) ? 0 : 1;
        WriteAll(toHelper[1], &answer, 1);
      } else if (type == kLength && payload.size() == 4 && !gotLength) {
        std::memcpy(&length, payload.data(), 4);
        gotLength = true;
      } else if (type == kResult && gotLength && length >= 0 && !gotResult) {
        // Never more than the length the plug-in reported.
        result_ = payload.substr(0, static_cast<std::size_t>(length));
        gotResult = true;
      } else if (type == kError) {
        diagnostic_ = payload;
      }
    }
    if (bad) break;
    if (terminate_.load(std::memory_order_acquire) && !killed) {
      const auto now = std::chrono::steady_clock::now();
      if (!terminateSeen) {
        terminateSeen = true;
        terminateAt = now;
      } else if (now - terminateAt >= KillGrace()) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  if (open && !exited) ::kill(pid, SIGKILL);  // a malformed report: the helper is not to be trusted
  if (!requestWritten.load(std::memory_order_acquire) && !exited) ::kill(pid, SIGKILL);
  writer.join();
  closeFd(toHelper[1]);
  closeFd(fromHelper[0]);
  while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  firstCallFailed_ = !gotLength || length < 0;
  if (!firstCallFailed_ && !gotResult) result_.clear();
  if (!gotLength && diagnostic_.empty()) {
    if (WIFSIGNALED(status)) diagnostic_ = "the plug-in ended with signal " + std::to_string(WTERMSIG(status));
  }
  finished_.store(true, std::memory_order_release);
}

void PutPluginPairs(Variables& vars, const std::string& utf8CommaText) {
  const std::vector<std::string> items = base::FromCommaText(utf8CommaText);
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].empty()) continue;
    vars.Put(items[i], items[i + 1]);
  }
}

void RunPluginLibrary(CommandContext& c, const std::string& libraryHost, std::uintptr_t owner) {
  PluginRequest r;
  r.library = libraryHost;
  r.owner = owner;
  r.variables = base::Utf8ToCp1252(c.vars.SnapshotCommaText());
  r.parameters = base::Utf8ToCp1252(c.Param(1));
  Variables& vars = c.vars;
  TScriptThread thread(std::move(r), [&vars](int percent, const std::string& text) {
    vars.Put("ZEKO_thMin", "0");
    vars.Put("ZEKO_thMax", "100");
    vars.Put("ZEKO_thProgress", base::IntToStr(percent < 0 ? 0 : percent > 100 ? 100 : percent));
    vars.Put("ZEKO_thProgressText", base::Cp1252ToUtf8(text));
  });
  if (c.session.silent) {
    thread.WaitFor();
  } else {
    PageBusy busy(c.pages);
    WaitForWorker(c, [&] {
      if (c.pages && c.pages->CancelRequested()) thread.Terminate();
      return thread.Finished();
    });
    thread.WaitFor();
  }
  if (thread.FirstCallFailed()) return;  // every variable stays as it was
  if (thread.Result().empty()) throw ScriptError(ErrorId::kGeneralFailure);
  PutPluginPairs(vars, base::Cp1252ToUtf8(thread.Result()));
}

}  // namespace engine
