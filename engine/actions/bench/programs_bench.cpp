// Waited program runs through the interpreter against posix_spawn plus
// waitpid of the same program; all 78 system checks in one script against
// reading the profile and the machine hive once.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/actions/programs.h"
#include "engine/actions/system_info.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

// The process environment, passed to posix_spawn so the child gets the same environment as the
// interpreter's runs.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Each benchmark iteration performs this many program runs, so the two program timings are per 50
// runs, not per run.
constexpr int kRuns = 50;

// One temporary machine for all benchmarks: the machine root is set through the environment before
// the current machine is reset, so Machine::Current() is rebuilt on the new folder. The support
// folder gets a small setup.msi so the session's installer database path names an existing file.
struct Fixture {
  fs::path root;
  std::string program = "/bin/true";
  Fixture() {
    char tmpl[] = "/tmp/programs-bench-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root / "machine").c_str(), 1);
    // Must follow setenv; resetting first would rebuild the machine on the previous root.
    machine::Machine::ResetCurrent();
    fs::create_directories(root / "support");
    std::ofstream(root / "support/setup.msi") << "db";
  }
  ~Fixture() {
    // The current machine is dropped before its folder is deleted.
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Compiles the readable script, builds a silent session whose engine, support and temporary
  // folders map into the fixture, registers only the programs and system-info families, and
  // returns the interpreter's result.
  int RunScript(const std::string& readable) {
    engine::Script script = engine::ParseScriptText(scripttest::Compile(readable));
    engine::Session s;
    machine::Machine& m = machine::Machine::Current();
    // The engine folder is kept with a trailing backslash, so the file names below are appended
    // directly.
    s.engineFolder = m.ToWindows(root.string()) + "\\";
    s.exePath = s.engineFolder + "setup.exe";
    s.tempFolder = m.TempPath();
    s.supportFolder = m.ToWindows((root / "support").string()) + "\\";
    s.installerDatabase = s.supportFolder + "setup.msi";
    s.silent = true;
    engine::Interpreter interp(script, s);
    engine::actions::InstallProgramsFamily(interp, s);
    engine::actions::InstallSystemInfoFamily(interp, s);
    return interp.Run();
  }
};

// Built on first use and shared by every benchmark, so its setup cost is never timed inside an
// iteration.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_PosixSpawnWaitpid(benchmark::State& state) {
  const std::string program = F().program;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      pid_t pid;
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      // The baseline: each child is spawned and waited for before the next one starts, as a waited
      // run does.
      posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
      int status;
      waitpid(pid, &status, 0);
    }
  }
}
BENCHMARK(BM_PosixSpawnWaitpid)->Unit(benchmark::kMillisecond);

void BM_RunProgramWaited(benchmark::State& state) {
  std::string script;
  // Fifty identical waited Run Program lines, the scripted counterpart of the spawn loop above.
  for (int i = 0; i < kRuns; ++i) script += "Run Program: Z:\\bin\\true | TRUE |  | TRUE | RC\n";
  for (auto _ : state) F().RunScript(script);
}
BENCHMARK(BM_RunProgramWaited)->Unit(benchmark::kMillisecond);

// Baseline for the system checks: one profile INI read and one machine-hive registry read per
// iteration.
void BM_ReadProfileAndHiveOnce(benchmark::State& state) {
  machine::Machine& m = machine::Machine::Current();
  for (auto _ : state) {
    base::TMemIniFile profile(m.ProfilePath());
    benchmark::DoNotOptimize(profile.ReadString("Windows", "Family", ""));
    machine::Registry reg(m);
    benchmark::DoNotOptimize(reg.ReadString(machine::RegRoot::LocalMachine,
                                            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner"));
  }
}
BENCHMARK(BM_ReadProfileAndHiveOnce)->Unit(benchmark::kMicrosecond);

void BM_AllSystemChecks(benchmark::State& state) {
  std::string script;
  // n runs from 0 to 77 inclusive, giving the 78 lines "C0 | 0" through "C77 | 77".
  for (int n = 0; n <= 77; ++n) script += "Get System Settings: C" + std::to_string(n) + " | " + std::to_string(n) + "\n";
  for (auto _ : state) F().RunScript(script);
}
BENCHMARK(BM_AllSystemChecks)->Unit(benchmark::kMicrosecond);

void BM_EmptyScript(benchmark::State& state) {
  // A one-comment script measures the fixed cost of compiling, building the session and starting
  // the interpreter.
  for (auto _ : state) F().RunScript("Comment: nothing\n");
}
BENCHMARK(BM_EmptyScript)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
