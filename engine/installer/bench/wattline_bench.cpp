// The Wattline sample's whole silent installation through the engine
// against the installer service alone installing the same package, in the
// same run, each on a fresh machine folder:
//   BM_ServiceAlone      baseline: MsiInstallProduct on the prepared package
//                        with the properties the engine handed over (change
//                        markers and run-time values, read from the
//                        installer log of one engine run)
//   BM_ServiceProgram    the same installation through the service's own
//                        program (msiexec /i, as a person would run it
//                        without a setup): a process like the engine's
//   BM_EngineSilent      the built setup run as a process with /s: start-up,
//                        script, the commands, "Apply Changes" (database
//                        edits, hand-over file, the same installation) and
//                        the engine cache
//   BM_EngineSilentStripped  the same with the engine as shipped, without
//                        its debug information (setupbuilder --strip)
// Both install the same files (checked before measuring).  The setup is
// built once per run with wixl and the setupbuilder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace msi = machine::msi;

struct Setup {
  fs::path root, machine, out, outStripped;
  std::string properties;  // NAME="value" ... for the service alone
  std::vector<std::string> propertyArgs;  // NAME=value, one argument each
  std::string error;
  std::size_t files = 0;   // what the engine's run installed
};

int Run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  for (auto& s : envs) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// UTF-16LE text of ASCII / Latin-1 (the installer log on NT profiles).
std::string FromUtf16(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out += bytes[i + 1] == 0 ? bytes[i] : '?';
  return out;
}

void FreshMachine(const Setup& s) {
  std::error_code ec;
  fs::remove_all(s.machine, ec);
  fs::remove_all(s.root / "tmp", ec);
  fs::create_directories(s.root / "tmp");
  machine::Machine::ResetCurrent();
  machine::Machine::Current();
}

std::size_t InstalledFiles(const Setup& s) {
  std::size_t n = 0;
  const fs::path dir = s.machine / "drive_c";
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().string().find("/Wattline/") != std::string::npos &&
        e.path().string().find('{') == std::string::npos)
      ++n;
  return n;
}

std::vector<std::string> EngineEnv(const Setup& s) {
  return {"SETUPENGINE_MACHINE=" + s.machine.string(), "TMPDIR=" + (s.root / "tmp").string(),
          "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (s.root / "runtime").string()};
}

Setup& S() {
  static Setup s = [] {
    Setup s;
    std::string t = (fs::temp_directory_path() / "wattline-bench-XXXXXX").string();
    s.root = mkdtemp(t.data());
    // Removed at exit on every path.  The handler must not reach the
    // Setup through S(): registered while that static is being built, it
    // runs after the static is destroyed, so it keeps its own copy.
    static const fs::path* root = new fs::path(s.root);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*root, ec);
    });
    s.machine = s.root / "machine";
    s.out = s.root / "setup";
    s.outStripped = s.root / "stripped";
    fs::create_directories(s.root / "runtime");
    fs::permissions(s.root / "runtime", fs::perms::owner_all);
    fs::create_directories(s.root / "res");
    setenv("SETUPENGINE_MACHINE", s.machine.c_str(), 1);
    setenv("TMPDIR", (s.root / "tmp").c_str(), 1);
    const std::string src = SOURCE_DIR, bin = BIN_DIR;
    for (const char* dir : {"/samples/pages", "/samples/wattline/resources"})
      for (const auto& e : fs::directory_iterator(src + dir))
        fs::copy_file(e.path(), s.root / "res" / e.path().filename(), fs::copy_options::overwrite_existing);
    const std::string msi = (s.root / "wattline.msi").string();
    const std::string build = "bash '" + src + "/samples/wattline/make-msi.sh' '" + msi + "' >/dev/null 2>&1 && '" +
                              bin + "/setupbuilder' build --source '" + src + "/samples/wattline/wattline.setup' " +
                              "--resources '" + (s.root / "res").string() + "' --msi '" + msi +
                              "' --prepare-msi --out '" + s.out.string() + "' --name wattline";
    const std::string stripped = "'" + bin + "/setupbuilder' build --strip --source '" + src +
                                 "/samples/wattline/wattline.setup' --resources '" + (s.root / "res").string() +
                                 "' --msi '" + msi + "' --prepare-msi --out '" + s.outStripped.string() +
                                 "' --name wattline";
    if (std::system(build.c_str()) != 0 || std::system(stripped.c_str()) != 0) {
      s.error = "cannot build the setup";
      return s;
    }
    // One run with the installer's log: the properties it was given.
    FreshMachine(s);
    const fs::path log = s.root / "trace.log";
    if (Run({(s.out / "wattline").string(), "/s", "/l=" + log.string()}, EngineEnv(s)) != 0) {
      s.error = "the setup did not install";
      return s;
    }
    s.files = InstalledFiles(s);
    const std::string text = FromUtf16(base::ReadFileBytes(log.string()).value_or(""));
    const std::regex line(R"(Property\(S\): ([AP][0-9A-F]{8}(_[0-9])?) = ([^\r\n]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    {
      s.properties += (*it)[1].str() + "=\"" + std::regex_replace((*it)[3].str(), std::regex("\""), "\"\"") + "\" ";
      s.propertyArgs.push_back((*it)[1].str() + "=" + (*it)[3].str());
    }
    if (s.properties.empty()) s.error = "no properties in the installer log";
    return s;
  }();
  return s;
}

void BM_ServiceAlone(benchmark::State& state) {
  Setup& s = S();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::string package = (s.out / "wattline.msi").string(), copy = (s.root / "copy.msi").string();
  const std::string target = "C:\\Program Files\\Ferrix\\Wattline\\";
  const std::string cmd = "ALLUSERS=1 ADDLOCAL=ALL ARPINSTALLLOCATION=\"" + target + "\" REBOOT=R " + s.properties;
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine(s);
    fs::copy_file(package, copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const unsigned r = msi::MsiInstallProduct(copy, cmd);
    state.PauseTiming();
    if (r != 0 || InstalledFiles(s) != s.files) state.SkipWithError(("the service alone: " + std::to_string(r)).c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ServiceAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_ServiceProgram(benchmark::State& state) {
  Setup& s = S();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::string package = (s.out / "wattline.msi").string(), copy = (s.root / "copy.msi").string();
  std::vector<std::string> args = {std::string(BIN_DIR) + "/msiexec", "/qn", "/i", copy, "ALLUSERS=1",
                                   "ARPINSTALLLOCATION=C:\\Program Files\\Ferrix\\Wattline\\", "REBOOT=R"};
  args.insert(args.end(), s.propertyArgs.begin(), s.propertyArgs.end());
  const std::vector<std::string> env = EngineEnv(s);
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine(s);
    fs::copy_file(package, copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const int rc = Run(args, env);
    state.PauseTiming();
    if (rc != 0 || InstalledFiles(s) != s.files) state.SkipWithError(("the service's program: " + std::to_string(rc)).c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ServiceProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void EngineSilent(benchmark::State& state, const fs::path& folder) {
  Setup& s = S();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::vector<std::string> env = EngineEnv(s);
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine(s);
    state.ResumeTiming();
    const int rc = Run({(folder / "wattline").string(), "/s"}, env);
    state.PauseTiming();
    if (rc != 0 || InstalledFiles(s) != s.files) state.SkipWithError(("the engine: " + std::to_string(rc)).c_str());
    state.ResumeTiming();
  }
}
void BM_EngineSilent(benchmark::State& state) { EngineSilent(state, S().out); }
BENCHMARK(BM_EngineSilent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_EngineSilentStripped(benchmark::State& state) { EngineSilent(state, S().outStripped); }
BENCHMARK(BM_EngineSilentStripped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
