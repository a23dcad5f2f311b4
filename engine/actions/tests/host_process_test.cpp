// Host processes: command lines split by the Windows rules as a started
// program receives them, exit codes and signals, working folders,
// environments, programs that cannot start, and programs nobody waits for.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/actions/host_process.h"
#include "engine/actions/tests/script_fixture.h"

using namespace actions_test;
using engine::actions::HostProcess;
using engine::actions::SpawnRequest;
using engine::actions::SplitCommandLine;

namespace {

// Fixture with a recorder program at bin/rec.exe under the test root. Each test writes the
// program's ".do" file with what it should do (exit, signal, sleep, spew and so on), and
// ReadRecord reads back its arguments, working folder and environment.
class HostProcessTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    program_ = Recorder(root_ / "bin/rec.exe");
  }
  // Runs the recorder and waits; returns its exit code.
  int RunRecorder(const SpawnRequest& r) {
    auto p = HostProcess::Start(r);
    // -1000 marks a program that never started and cannot be mistaken for any exit code the cases
    // expect.
    if (!p) return -1000;
    return p->Wait();
  }
  fs::path program_;
};

struct LineCase {
  const char* line;
  std::vector<std::string> args;
};

// Before a quote, 2n backslashes give n and the quote toggles quoting, while 2n+1 give n and a
// literal quote. Backslashes elsewhere stay as they are, as "Files\x\" shows. Inside quotes, ""
// gives one quote, and an unclosed quote runs to the end. Single quotes, $, backticks, pipes and
// redirections are ordinary characters.
const LineCase kLines[] = {
    {"", {}},
    {"   \t ", {}},
    {"a b  c", {"a", "b", "c"}},
    {"\"a b\" c", {"a b", "c"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {R"(a\"b)", {"a\"b"}},
    {R"(a\\"b c")", {R"(a\b c)"}},
    {R"(a\\\"b)", {R"(a\"b)"}},
    {R"(C:\Program Files\x\ "D:\dir\\")", {R"(C:\Program)", R"(Files\x\)", R"(D:\dir\)"}},
    {R"("a""b")", {"a\"b"}},
    {"\"unterminated part", {"unterminated part"}},
    {"'single quoted'", {"'single", "quoted'"}},
    {"$(touch pwned); `id` | cat > out && echo $HOME", {"$(touch", "pwned);", "`id`", "|", "cat", ">", "out", "&&", "echo", "$HOME"}},
    {"semi;colon \"a;b c\"", {"semi;colon", "a;b c"}},
    {"x\ty", {"x", "y"}},
};

// The split list is checked twice: against the expected list, and against what the started
// recorder received as its arguments. Because no shell is involved, the shell-like line never
// creates "pwned" or "out".
TEST_F(HostProcessTest, CommandLinesArriveAsTheWindowsRulesSplitThem) {
  for (const LineCase& c : kLines) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    SpawnRequest r;
    r.program = program_.string();
    r.args = SplitCommandLine(c.line);
    r.workingFolder = root_.string();
    ASSERT_EQ(RunRecorder(r), 0) << c.line;
    EXPECT_EQ(ReadRecord(program_).args, c.args) << c.line;
  }
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(HostProcessTest, ExitCodesAndSignals) {
  // The host keeps only 8 bits of an exit code, so 300 arrives as 44. A program killed by a signal
  // reports 128 plus the signal's number.
  struct { const char* todo; int code; } cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"exit 300", 300 & 0xFF},  // the host keeps 8 bits
      {"signal 15", 128 + SIGTERM}, {"signal 9", 128 + SIGKILL}, {"signal 11", 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    WriteText(program_.string() + ".do", c.todo);
    SpawnRequest r;
    r.program = program_.string();
    EXPECT_EQ(RunRecorder(r), c.code) << c.todo;
  }
}

// A setup of this engine writes its whole exit code to standard error when
// it does not fit in 8 bits; only a line that matches the status counts.
TEST_F(HostProcessTest, FullExitCodesOfSetups) {
  // With readFullExitCode the code is read from the program's standard error. A line that does not
  // match leaves the status the program exited with. Without capture, 3010 arrives cut to 8 bits,
  // as 194. Each case also runs through the Wait overload that takes a per-round callback and 10,
  // and it must give the same code.
  struct { const char* todo; bool capture; int code; } cases[] = {
      {"fullexit 3010", true, 3010}, {"fullexit 1641", true, 1641}, {"fullexit -1", true, -1},
      {"wrongline 3010", true, 5}, {"fullexit 3010", false, 3010 & 0xFF}, {"exit 7", true, 7},
  };
  for (const auto& c : cases) {
    WriteText(program_.string() + ".do", c.todo);
    SpawnRequest r;
    r.program = program_.string();
    r.readFullExitCode = c.capture;
    EXPECT_EQ(RunRecorder(r), c.code) << c.todo;
    auto p = HostProcess::Start(r);
    ASSERT_NE(p, nullptr);
    int rounds = 0;
    EXPECT_EQ(p->Wait([&] { ++rounds; }, 10), c.code) << c.todo << " (with a callback)";
  }
}

// Megabytes on a captured standard error pass through without the program
// or the engine blocking.
TEST_F(HostProcessTest, ProgramsThatPrintMegabytes) {
  WriteText(program_.string() + ".do", "spew 8000000");
  // Standard error is pointed at /dev/null for the run, so the eight million bytes stay out of the
  // test's output. It is restored before the check.
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  dup2(null, 2);
  SpawnRequest r;
  r.program = program_.string();
  r.readFullExitCode = true;
  auto p = HostProcess::Start(r);
  const int code = p ? p->Wait([] {}, 5) : -1000;
  dup2(saved, 2);
  close(saved);
  close(null);
  // 3010 does not fit in 8 bits, so getting it shows that the captured standard error was read
  // through to the end.
  EXPECT_EQ(code, 3010);
}

TEST_F(HostProcessTest, WorkingFolderIsTheChildsAlone) {
  const fs::path before = fs::current_path();
  fs::create_directories(root_ / "work dir");
  SpawnRequest r;
  r.program = program_.string();
  r.workingFolder = (root_ / "work dir").string();
  ASSERT_EQ(RunRecorder(r), 0);
  EXPECT_EQ(ReadRecord(program_).cwd, (root_ / "work dir").string());
  // Only the child changes folder, so the test process's own current path is unchanged.
  EXPECT_EQ(fs::current_path(), before);

  r.workingFolder = (root_ / "missing").string();
  int error = 0;
  EXPECT_EQ(HostProcess::Start(r, &error), nullptr);
  // A missing working folder makes Start return null and report ENOENT through its error
  // out-parameter.
  EXPECT_EQ(error, ENOENT);
}

TEST_F(HostProcessTest, EnvironmentReplacesTheEnginesOrIsInherited) {
  setenv("ENGINE_ONLY", "1", 1);
  SpawnRequest r;
  r.program = program_.string();
  r.environment = std::vector<std::string>{"A=1", "B=two words"};
  ASSERT_EQ(RunRecorder(r), 0);
  // A given environment replaces the engine's entirely, so the child sees exactly the two entries.
  // After reset() the child inherits the engine's environment, including ENGINE_ONLY.
  EXPECT_EQ(ReadRecord(program_).env, (std::vector<std::string>{"A=1", "B=two words"}));
  r.environment.reset();
  ASSERT_EQ(RunRecorder(r), 0);
  const auto env = ReadRecord(program_).env;
  EXPECT_NE(std::find(env.begin(), env.end(), "ENGINE_ONLY=1"), env.end());
  unsetenv("ENGINE_ONLY");
}

TEST_F(HostProcessTest, ProgramsThatCannotStart) {
  WriteText(root_ / "bin/plain.txt", "#!/bin/sh\ntouch " + (root_ / "ran").string() + "\n");
  WriteText(root_ / "bin/noshebang.exe", "touch " + (root_ / "ran").string() + "\n");
  fs::permissions(root_ / "bin/noshebang.exe", fs::perms::owner_all);
  // Start refuses each of these without running anything. A missing program gives ENOENT and a
  // folder gives EISDIR. A file lacking execute permission gives EACCES despite its "#!" line. An
  // executable without "#!" gives ENOEXEC and is not retried through a shell, so "ran" never
  // appears.
  struct { fs::path path; int error; } cases[] = {
      {root_ / "bin/missing.exe", ENOENT},
      {root_ / "bin", EISDIR},
      {root_ / "bin/plain.txt", EACCES},          // not executable
      {root_ / "bin/noshebang.exe", ENOEXEC},     // never handed to a shell
  };
  for (const auto& c : cases) {
    SpawnRequest r;
    r.program = c.path.string();
    int error = 0;
    auto p = HostProcess::Start(r, &error);
    EXPECT_EQ(p, nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(root_ / "ran"));
}

// A process that is not waited for keeps running, and once it ends it is
// reaped: no zombie is left behind.
TEST_F(HostProcessTest, UnwaitedProgramsRunOnAndAreReaped) {
  WriteText(program_.string() + ".do", "sleep 0.4");
  SpawnRequest r;
  r.program = program_.string();
  auto p = HostProcess::Start(r);
  ASSERT_NE(p, nullptr);
  const pid_t pid = p->pid();
  EXPECT_EQ(p->ExitCodeNow(), engine::actions::kStillActive);
  // After detaching, kill(pid, 0) only checks that the process still exists. The loop then gives
  // the 0.4 s sleep up to 300 × 10 ms = 3 s for the /proc entry to vanish, and a zombie would keep
  // that entry.
  p.reset();  // detaches
  EXPECT_EQ(kill(pid, 0), 0) << "the program must keep running";
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = !fs::exists("/proc/" + std::to_string(pid));
  }
  EXPECT_TRUE(gone) << "the ended program is still a process (zombie)";
}

TEST_F(HostProcessTest, WaitWakesAtTheEndNotAtTheNextRound) {
  WriteText(program_.string() + ".do", "sleep 0.05");
  SpawnRequest r;
  r.program = program_.string();
  auto p = HostProcess::Start(r);
  ASSERT_NE(p, nullptr);
  int rounds = 0;
  const auto t0 = std::chrono::steady_clock::now();
  // The program sleeps 50 ms, and 5000 is the round argument. Returning within 2000 ms shows that
  // Wait wakes when the program ends, not when the round is over.
  EXPECT_EQ(p->Wait([&] { ++rounds; }, 5000), 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000);
}

}  // namespace
