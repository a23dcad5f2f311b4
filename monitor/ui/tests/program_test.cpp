// The real program, as a user or an administrator meets it: a port that
// never stops sending, a settings folder where no lock can be made, and
// kills at random moments of an acquisition.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "monitor/storage/frx_database.h"
#include "tests/sim_fixture.h"

using namespace kv90test;

namespace {

struct Program {
  pid_t pid = -1;
  // Runs `argv` (the program, or a wrapper around it) with the monitor's
  // environment; standard error goes to errFile.
  Program(const std::string& home, const std::string& errFile, std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {BinDir() + "/Kv90Sw"};
    pid = ::fork();
    if (pid == 0) {
      ::setenv("KV90SW_HOME", home.c_str(), 1);
      ::setenv("KV90SW_NO_DIALOGS", "1", 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (!std::freopen(errFile.c_str(), "w", stderr)) ::_exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  // Exit status (128 + signal when killed), or -1 while still running after `ms`.
  int Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      ::usleep(5000);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }
  void Kill(int sig) {
    if (pid > 0) {
      ::kill(pid, sig);
      Wait(5000);
    }
  }
  ~Program() { Kill(SIGKILL); }
};

bool Eventually(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(10000);
  }
  return true;
}

long MsSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

// /dev/zero mapped as the logger's port: the window keeps working and
// SIGTERM ends the program within a second.
TEST(Program, BabblingPortDoesNotHoldTheProgram) {
  MonitorFolder folder;
  folder.link = "/dev/zero";
  folder.WriteSettings("");
  const std::string home = folder.root.string();
  Program p(home, home + "/err.txt");
  ASSERT_TRUE(Eventually([&] { return fs::exists(folder.root / "Settings/Log.txt"); }, 10000));
  ::usleep(1500 * 1000);  // the link is open and the port sends
  ASSERT_EQ(p.Wait(0), -1) << folder.Text("err.txt");
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(p.pid, SIGTERM);
  const int status = p.Wait(3000);
  EXPECT_LE(MsSince(t0), 1100);
  EXPECT_NE(status, -1);
}

// No lock can be made in the settings folder: the program says so, naming
// the folder, instead of "already running".
TEST(Program, SettingsFolderWithoutALock) {
  MonitorFolder folder;
  const std::string home = folder.root.string();
  const std::string settings = (folder.root / "Settings").string();
  const std::string running = "Aplikace \"Kv90Sw\" je již spuštěna";

  // The lock's name taken by a folder.
  fs::create_directories(folder.root / "Settings/Kv90Sw.lock");
  {
    Program p(home, home + "/err1.txt");
    EXPECT_EQ(p.Wait(10000), 2);
    const std::string err = folder.Text("err1.txt");
    EXPECT_NE(err.find("Cannot create the lock file"), std::string::npos) << err;
    EXPECT_NE(err.find(settings), std::string::npos) << err;
    EXPECT_EQ(err.find(running), std::string::npos) << err;
  }
  fs::remove(folder.root / "Settings/Kv90Sw.lock");

  // The settings folder on a read-only file system (a private mount
  // namespace with a read-only bind mount, where the system allows one).
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
  Program p(home, home + "/err2.txt",
            {"unshare", "-m", "sh", "-c",
             "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\"", settings, BinDir() + "/Kv90Sw"});
  EXPECT_EQ(p.Wait(10000), 2);
  const std::string err = folder.Text("err2.txt");
  EXPECT_NE(err.find("Cannot create the lock file"), std::string::npos) << err;
  EXPECT_NE(err.find("Read-only file system"), std::string::npos) << err;
  EXPECT_NE(err.find(settings), std::string::npos) << err;
  EXPECT_EQ(err.find(running), std::string::npos) << err;
}

// kill -9 at random moments of an acquisition, 20 times: after each
// restart the database opens and every record it counted before the kill
// is still there, unchanged.
TEST(Program, KilledDuringAcquisitionKeepsEveryConfirmedRecord) {
  MonitorFolder folder;
  auto sim = std::make_unique<kv90sim::SimServer>(FastLogger(), folder.link);
  const std::string home = folder.root.string();
  const std::string db = folder.Paths().OnlineDb();
  std::mt19937 rng(20261212);
  // The records the database counts now (read as another program would).
  auto snapshot = [&] {
    kv90::TFileDataArray out;
    kv90::TFRXDatabase d;
    if (d.Open(db, -1, false) != 0 || d.SearchCount() == 0) return out;
    kv90::TBooleanArray all(static_cast<std::size_t>(d.DatabaseDataValuesCount()), true);
    kv90::TFileDataRange range;
    d.ReadRange(0, static_cast<std::int32_t>(d.RecordCount() - 1), all, range);
    for (const auto r : range) out.push_back(r.ToFileData());
    return out;
  };
  kv90::TFileDataArray confirmed;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    Program p(home, home + "/err.txt");
    if (round == 0) {
      // The first run stores a record (each start stores one once the
      // logger's layout is known), so that there is something to lose.
      ASSERT_TRUE(Eventually([&] { return !snapshot().empty(); }, 20000)) << folder.Text("err.txt");
    }
    ::usleep(std::uniform_int_distribution<int>(300, 1800)(rng) * 1000);
    const kv90::TFileDataArray before = snapshot();
    p.Kill(SIGKILL);
    ASSERT_GE(before.size(), confirmed.size());
    confirmed = before;
    // What the next start finds: everything counted before the kill.
    const kv90::TFileDataArray after = snapshot();
    ASSERT_GE(after.size(), confirmed.size());
    for (std::size_t i = 0; i < confirmed.size(); ++i) ASSERT_EQ(after[i], confirmed[i]) << "record " << i;
  }
  EXPECT_GE(confirmed.size(), 3u) << folder.Text("err.txt") << folder.Text("Settings/Log.txt");
  // And the program goes on storing in the same database.
  Program last(home, home + "/err.txt");
  EXPECT_TRUE(Eventually([&] { return snapshot().size() > confirmed.size(); }, 10000))
      << folder.Text("err.txt") << folder.Text("Settings/Log.txt");
  const kv90::TFileDataArray after = snapshot();
  for (std::size_t i = 0; i < confirmed.size() && i < after.size(); ++i) ASSERT_EQ(after[i], confirmed[i]);
}
