/*
 * Makes sure only one monitor runs per data folder by holding an exclusive, non-blocking flock on
 * a lock file for the lifetime of a TInstanceLock. The constructor sets state_ to Held, Busy or
 * CannotCreate. Only CannotCreate fills error_. The destructor closes the descriptor, which
 * releases the lock.
 */
#include "monitor/ui/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/files.h"

namespace kv90::app {

TInstanceLock::TInstanceLock(const std::string& path) {
  const std::string dir = base::ExtractFileDir(path);
  if (!dir.empty() && !base::DirectoryExists(dir)) base::ForceDirectories(dir);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // errno is saved at once because the read-only retry below may overwrite it, and the message
  // must report why the writable open failed.
  const int err = errno;
  // A lock file that exists but cannot be written (a read-only file system)
  // still takes a lock when opened for reading.
  if (fd_ < 0 && (err == EROFS || err == EACCES || err == EPERM)) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    state_ = State::CannotCreate;
    error_ = "Cannot create the lock file " + path + " in the folder " + (dir.empty() ? std::string(".") : dir) +
             ": " + std::strerror(err) + ". The folder must be writable.";
    return;
  }
  // LOCK_NB makes a lock held by another process fail at once with EWOULDBLOCK, reported as Busy,
  // instead of waiting.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int lockErr = errno;
    ::close(fd_);
    fd_ = -1;
    if (lockErr == EWOULDBLOCK) {
      state_ = State::Busy;
    } else {
      state_ = State::CannotCreate;
      error_ = "Cannot lock the file " + path + " in the folder " + dir + ": " + std::strerror(lockErr);
    }
    return;
  }
  state_ = State::Held;
}

TInstanceLock::~TInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string AlreadyRunningText() { return std::string("Aplikace ") + "\"Kv90Sw\"" + " je již spuštěna"; }

}  // namespace kv90::app
