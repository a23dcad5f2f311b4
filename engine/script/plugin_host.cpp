// The plug-in helper process's work: loads one plug-in library and runs its
// RunTimeExecute with the two-call protocol, reporting to the engine
// through the pipe protocol of plugin_host.h.  One process per plug-in
// command: whatever the plug-in does to that process stays there.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/script/plugin_api.h"
#include "engine/script/plugin_host.h"

namespace {

using namespace engine::pluginwire;
using engine::kHostModeVariable;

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

bool ReadAll(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool ReadString(std::string& out) {
  unsigned char len[4];
  if (!ReadAll(kRequestFd, len, 4)) return false;
  const std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<std::uint32_t>(len[3]) << 24;
  if (n > kMaxText) return false;
  out.resize(n);
  return n == 0 || ReadAll(kRequestFd, out.data(), n);
}

bool Frame(char type, const void* payload, std::uint32_t n) {
  unsigned char head[5] = {static_cast<unsigned char>(type), static_cast<unsigned char>(n),
                           static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 24)};
  return WriteAll(kReportFd, head, 5) && (n == 0 || WriteAll(kReportFd, payload, n));
}

bool g_cancelled = false;

extern "C" int32_t Progress(int32_t percent, const char* text) {
  if (g_cancelled) return 0;
  std::string payload(4, '\0');
  std::memcpy(payload.data(), &percent, 4);
  if (text) payload.append(text, ::strnlen(text, 65536));
  char answer = 0;
  if (!Frame(kProgress, payload.data(), static_cast<std::uint32_t>(payload.size())) ||
      !ReadAll(kRequestFd, &answer, 1) || answer == 0)
    g_cancelled = true;
  return g_cancelled ? 0 : 1;
}

// A buffer of n bytes that ends right at a page without access, so a write
// past it faults at once instead of corrupting this process's heap.
char* GuardedBuffer(std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t body = (n + page - 1) / page * page;
  void* base = ::mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  char* b = static_cast<char*>(base);
  if (::mprotect(b + body, page, PROT_NONE) != 0) return nullptr;
  char* buffer = b + body - n;
  std::memset(buffer, 0, n);
  return buffer;
}

}  // namespace

namespace engine {

int RunPluginHost() {
  ::unsetenv(kHostModeVariable);
  ::signal(SIGPIPE, SIG_IGN);
  // The plug-in's own output must not reach the report pipe.
  ::dup2(2, 1);
  std::string path, owner, variables, parameters;
  if (!ReadString(path) || !ReadString(owner) || !ReadString(variables) || !ReadString(parameters)) return 3;
  // Programs the plug-in starts must not hold the engine's pipes open.
  ::fcntl(kRequestFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    std::string text = e ? e : "cannot load the library";
    Frame(kError, text.data(), static_cast<std::uint32_t>(text.size()));
    return 2;
  }
  auto fn = reinterpret_cast<RunTimeExecuteFn>(::dlsym(lib, "RunTimeExecute"));
  if (!fn) {
    std::string text = "the library does not export RunTimeExecute";
    Frame(kError, text.data(), static_cast<std::uint32_t>(text.size()));
    return 2;
  }
  void* ownerToken = reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::strtoull(owner.c_str(), nullptr, 10)));
  int32_t reserved = 0;
  int32_t length = fn(ownerToken, variables.c_str(), parameters.c_str(), &Progress, &reserved, nullptr);
  if (length < -1) length = -1;
  if (static_cast<std::int64_t>(length) > static_cast<std::int64_t>(kMaxText)) length = -1;
  if (!Frame(kLength, &length, 4) || length < 0) return 0;

  char* buffer = GuardedBuffer(static_cast<std::size_t>(length) + 1);
  if (!buffer) return 4;
  reserved = 0;
  fn(ownerToken, variables.c_str(), parameters.c_str(), &Progress, &reserved, buffer);
  const std::size_t n = ::strnlen(buffer, static_cast<std::size_t>(length));
  Frame(kResult, buffer, static_cast<std::uint32_t>(n));
  return 0;
}

}  // namespace engine
