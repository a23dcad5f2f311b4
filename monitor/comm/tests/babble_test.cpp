// A port that never stops sending: /dev/zero mapped as the port, a
// pseudo-terminal that streams bytes without end, and one that answers a
// logger-memory request with a stream that never reaches its end marker.
// Every request ends, with an error, within its bounds; the polling thread
// stops when asked; the link shuts down at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "monitor/comm/serial.h"
#include "monitor/comm/tests/link_helpers.h"

using namespace kv90::comm;
using linktest::RunRequest;

namespace {

constexpr int kLine = 46;
const WireRequest kRead{251, kFuncReadInput, 10, 4, 0};
const WireRequest kConfig{251, kFuncBlock, kSubConfig, 188, 0};
const WireRequest kLogger{251, kFuncBlock, kSubLogger, kLine, 0};

long MsSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// A pseudo-terminal whose far end writes without end.  With `streamReply`,
// it first waits for a request frame, answers with the header of a logger
// memory stream and then sends lines for ever; otherwise it sends 0x55
// bytes from the start.
class Babbler {
 public:
  explicit Babbler(bool streamReply) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = ::ptsname(master_);
    // Keep the terminal alive (and raw) while the link reopens it.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    thread_ = std::thread([this, streamReply] { Run(streamReply); });
  }
  ~Babbler() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Path() const { return path_; }
  long long Sent() const { return sent_; }

 private:
  void Run(bool streamReply) {
    std::string chunk(4096, '\x55');
    if (streamReply) {
      char req[64];
      pollfd p{master_, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 10) <= 0) {
      }
      if (stop_) return;
      [[maybe_unused]] auto n = ::read(master_, req, sizeof req);
      const char header[6] = {static_cast<char>(251), 0x41, 0, 0, static_cast<char>(0xFF), static_cast<char>(0xFF)};
      Write(std::string(header, 6));
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('0' + i % kLine % 10);
    }
    while (!stop_) Write(chunk);
  }
  void Write(const std::string& s) {
    std::size_t done = 0;
    while (!stop_ && done < s.size()) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::write(master_, s.data() + done, s.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n), sent_ += n;
      // The link's input is flushed now and then; drain what it wrote.
      char sink[256];
      while (::read(master_, sink, sizeof sink) > 0) {
      }
    }
  }
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
};

// Each request ends with an error within its bounds, and the link is shut
// down within a second after.
void ExpectBounded(const std::string& device, const char* what) {
  SCOPED_TRACE(what);
  auto link = std::make_unique<TSerial>(TCommOptions{}, device);
  for (const auto& r : {kRead, kConfig, kLogger}) {
    SCOPED_TRACE("function " + std::to_string(r.function) + " param " + std::to_string(r.param));
    const auto o = RunRequest(*link, r, 20000);
    EXPECT_TRUE(o.finished);
    EXPECT_NE(o.error, 0);
    EXPECT_LE(o.ms, kMinRequestLimitMs + 1000);
  }
  // Stop ends a request in progress, whatever the device sends.
  ASSERT_TRUE(link->StartRequest(kLogger.address, kLogger.function, kLogger.param, kLogger.count, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  link->Stop();
  EXPECT_TRUE(linktest::RunUntil([&] { link->PollResult(); return link->ThreadState() == 0; }, 1000));
  EXPECT_LE(MsSince(t0), 1000);
  t0 = std::chrono::steady_clock::now();
  link.reset();
  EXPECT_LE(MsSince(t0), 1000);
}

}  // namespace

TEST(Babble, DevZeroAsThePort) { ExpectBounded("/dev/zero", "/dev/zero"); }

TEST(Babble, TerminalThatNeverStopsSending) {
  Babbler b(false);
  ASSERT_FALSE(b.Path().empty());
  ExpectBounded(b.Path(), "endless 0x55");
  EXPECT_GT(b.Sent(), 0);
}

// A stream that never ends is cut at the byte bound (or the time bound on a
// slow line), and the link is idle and usable after.
TEST(Babble, StreamWithoutEnd) {
  Babbler b(true);
  ASSERT_FALSE(b.Path().empty());
  TSerial link(TCommOptions{.BaudRate = 921600}, b.Path());
  const auto o = RunRequest(link, kLogger, 60000);
  EXPECT_TRUE(o.finished);
  EXPECT_TRUE(o.error == kErrLength || o.error == kErrNoReply) << o.error;
  std::printf("stream ended with error %d after %ld ms, %lld bytes sent\n", o.error, o.ms, b.Sent());
  EXPECT_TRUE(o.block.empty());
  EXPECT_EQ(0, link.ThreadState());
  const auto t0 = std::chrono::steady_clock::now();
  link.Shutdown();
  EXPECT_LE(MsSince(t0), 1000);
}
