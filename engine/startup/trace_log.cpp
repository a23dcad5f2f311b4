// Trace log: see trace_log.h.
#include "engine/startup/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/text.h"

namespace engine {

// started_ is not reset here, so a path set after the first write is opened for append, not
// truncated.
void TraceLog::SetPath(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

// With no resolver the stored path is used as is; callers hold the mutex.
std::string TraceLog::HostPath() const { return toHost_ ? toHost_(path_) : path_; }

// Each line opens, writes and closes the file, so nothing is held open between lines; the mutex
// keeps concurrent lines from interleaving.
void TraceLog::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return;
  const std::string host = HostPath();
  if (host.empty()) {
    // reported_ holds the last path or host path complained about, so a repeated failure prints
    // nothing until the failing path changes.
    if (reported_ != path_) {
      reported_ = path_;
      std::fprintf(stderr, "setupengine: cannot write the trace log %s: the path maps to no folder\n", path_.c_str());
    }
    return;
  }
  const std::string text = std::string(line) + "\r\n";
  // NT mode writes UTF-16LE, otherwise Windows-1252, in both cases without a BOM.
  const std::string bytes = nt_ ? base::Utf8ToUtf16LE(text) : base::Utf8ToCp1252(text);
  // Only the first write truncates; started_ is set before open, so even if that open fails, later
  // writes append.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (started_ ? O_APPEND : O_TRUNC);
  started_ = true;
  const int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    // Dropped, but said once on standard error, so that a log asked for and
    // never written does not go unnoticed.
    if (reported_ != host) {
      reported_ = host;
      std::fprintf(stderr, "setupengine: cannot write the trace log %s (%s): %s\n", path_.c_str(), host.c_str(),
                   std::strerror(errno));
    }
    return;
  }
  std::size_t done = 0;
  // Loops over partial writes; an error or a zero-byte write ends the loop and the rest of the
  // line is dropped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace engine
