/*
 * Maps configured port names to device paths, and wraps one non-blocking termios descriptor with
 * an input buffer `in_` whose unread bytes start at `head_`. Drain moves whatever the kernel holds
 * into that buffer, in bounded amounts. ReadBytes hands out exact byte counts from the buffer.
 * Lost closes the descriptor after an error but keeps `wanted_`, so Maintain reopens the port at
 * most once a second. Close clears `wanted_`, which ends those reopen attempts.
 */
#include "monitor/comm/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/base/ini_file.h"
#include "platform/base/text.h"

namespace kv90::comm {

// The name is upper-cased either way. The prefix is added only when "//./" appears nowhere in it,
// so "com3" becomes "//./COM3".
std::string NormalisePortName(const std::string& name) {
  const std::string up = base::UpperCase(name);
  if (name.find("//./") != std::string::npos) return up;
  return "//./" + up;
}

// Drops everything up to and including the first "//./". A name without the prefix comes back
// unchanged.
std::string BarePortName(const std::string& portPath) {
  std::string s = portPath;
  const auto at = s.find("//./");
  if (at != std::string::npos) s.erase(0, at + 4);
  return s;
}

// A trimmed, non-empty [PortMap] entry for the bare name wins. Failing that, COMn with n from 1 to
// 256 maps to /dev/ttyS(n-1), so COM1 gives /dev/ttyS0. Any other name, or no name, gives an empty
// path.
std::string ResolvePortDevice(const std::string& portPath, const std::string& settingsFile) {
  const std::string name = BarePortName(portPath);
  if (name.empty()) return {};
  if (!settingsFile.empty()) {
    base::TMemIniFile ini(settingsFile);
    const std::string mapped = base::Trim(ini.ReadString("PortMap", name, ""));
    if (!mapped.empty()) return mapped;
  }
  // The size test makes sure at least one character follows "COM" before it is parsed as a number.
  if (name.size() > 3 && base::StartsText("COM", name)) {
    const auto n = base::ParseInt(std::string_view(name).substr(3));
    if (n && *n >= 1 && *n <= 256) return "/dev/ttyS" + std::to_string(*n - 1);
  }
  return {};
}

// For example, "com2" with no map entry gives "COM2 (/dev/ttyS1)". A name that resolves to no
// device shows only the bare name.
std::string PortCaption(const std::string& name, const std::string& settingsFile) {
  const std::string bare = BarePortName(NormalisePortName(name));
  const std::string device = ResolvePortDevice(bare, settingsFile);
  return device.empty() ? bare : bare + " (" + device + ")";
}

namespace {
constexpr std::size_t kDrainBytes = 256 * 1024;

// A rate not listed here runs the line at 9600 baud, whatever was configured.
speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
  }
  return B9600;
}
}  // namespace

TPosixSerialPort::TPosixSerialPort(std::string devicePath, int baudRate)
    : path_(std::move(devicePath)), baud_(baudRate) {
  // `wanted_` takes the result of this first open. If that open fails, Maintain never retries the
  // port.
  wanted_ = Open();
}

TPosixSerialPort::~TPosixSerialPort() { Close(); }

bool TPosixSerialPort::Open() {
  // The time is stamped before any check, so a failed attempt also holds off the next reopen for a
  // second.
  lastTry_ = std::chrono::steady_clock::now();
  if (path_.empty()) return false;
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Exclusive use, as a serial port is not shared: an advisory lock on the
  // device, which the kernel drops with the process.  (The terminal's
  // exclusive mode would outlive a killed program on a port whose other end
  // stays open, such as a pseudo-terminal, and lock everyone but root out.)
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  in_.clear();
  head_ = 0;
  // The result is ignored: a port whose settings could not be applied still counts as open.
  ApplyLineSettings();
  return true;
}

bool TPosixSerialPort::ApplyLineSettings() {
  if (fd_ < 0) return false;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  // The line is set to raw 8 data bits, no parity, one stop bit, with no hardware or software flow
  // control. VMIN and VTIME of 0 make read return at once with whatever is there.
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, SpeedOf(baud_));
  cfsetospeed(&t, SpeedOf(baud_));
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

void TPosixSerialPort::Close() {
  // Clearing `wanted_` is what tells Close apart from Lost: after Close, Maintain does not reopen
  // the port.
  wanted_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  in_.clear();
  head_ = 0;
}

void TPosixSerialPort::Lost() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  in_.clear();
  head_ = 0;
  // Stamping the time keeps the next reopen by Maintain at least one second away.
  lastTry_ = std::chrono::steady_clock::now();
}

void TPosixSerialPort::Drain() {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  // A zero time-out makes this a non-blocking check.
  const int r = ::poll(&p, 1, 0);
  if (r > 0 && (p.revents & POLLIN)) {
    char buf[4096];
    // A device that never stops sending (or a file such as /dev/zero mapped
    // as the port) would keep this loop going for ever: take at most
    // kDrainBytes per call and leave the rest for the next one.
    std::size_t taken = 0;
    while (taken < kDrainBytes) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        // When every buffered byte has been consumed, the buffer is reset before appending, so it
        // does not grow without limit.
        if (head_ > 0 && head_ == in_.size()) {
          in_.clear();
          head_ = 0;
        }
        in_.append(buf, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        // Nobody is taking what a chatty device sends: keep memory bounded.
        if (in_.size() - head_ > (std::size_t{16} << 20)) {
          in_.clear();
          head_ = 0;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Lost();
        return;
      }
      // A read of 0 bytes, or EAGAIN, means nothing more is waiting for now.
      break;
    }
  }
  // A hang-up or error with no data to read counts as a lost device. When data is still pending,
  // it is read first.
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) Lost();
}

void TPosixSerialPort::WriteFrame(const std::string& frame) {
  if (fd_ < 0 || frame.empty()) return;
  std::size_t done = 0;
  int stalls = 0;
  while (done < frame.size() && fd_ >= 0) {
    const ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The loop waits up to nine times, 10 ms each, for room to write. After that, the unwritten
    // rest of the frame is dropped without any report.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 10) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    // Only EIO closes the port. Other write errors just give up on this frame.
    if (n < 0 && errno == EIO) Lost();
    break;
  }
}

std::size_t TPosixSerialPort::BytesAvailable() {
  Drain();
  return in_.size() - head_;
}

// The read is all or nothing: with fewer than `n` bytes buffered after a drain, it returns false
// and consumes nothing. With `n` of 0 it returns true and an empty `out`.
bool TPosixSerialPort::ReadBytes(std::size_t n, std::string& out) {
  if (fd_ < 0) return false;
  if (in_.size() - head_ < n) Drain();
  if (fd_ < 0 || in_.size() - head_ < n) return false;
  out.assign(in_, head_, n);
  head_ += n;
  if (head_ == in_.size()) {
    in_.clear();
    head_ = 0;
  } else if (head_ > 65536) {
    in_.erase(0, head_);
    head_ = 0;
  }
  return true;
}

void TPosixSerialPort::PurgeAll() {
  if (fd_ < 0) return;
  // Both the kernel's queues and the local buffer are emptied, so no stale reply bytes are left
  // for the next request.
  tcflush(fd_, TCIOFLUSH);
  in_.clear();
  head_ = 0;
}

void TPosixSerialPort::WaitReadable(int timeoutMs) {
  if (fd_ < 0) {
    // With no port, the caller still waits the whole time-out, which keeps a polling loop from
    // spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, timeoutMs);
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
    Lost();
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
}

// The return value reports whether the port is open after any reopen attempt and drain.
bool TPosixSerialPort::Maintain() {
  if (fd_ < 0 && wanted_ &&
      std::chrono::steady_clock::now() - lastTry_ >= std::chrono::seconds(1)) {
    Open();
  }
  if (fd_ >= 0) Drain();
  return fd_ >= 0;
}

}  // namespace kv90::comm
