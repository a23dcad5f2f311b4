// "Find All Files" as a script command over 100,000 files in 100 folders
// against a plain directory walk of the same tree, in the same run:
//   BM_PlainWalk100k       baseline: a recursive std::filesystem walk that
//                          joins the host paths of the files with "|"
//   BM_FindAllFilesCommand the command through the interpreter: the search
//                          on its worker thread with progress published, the
//                          interpreter's wait, the delimited result stored in
//                          a variable
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/script/background.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"

namespace fs = std::filesystem;

namespace {

// 100 folders of 1,000 files each: the command benchmark requires exactly 100,000 paths in its
// result.
constexpr int kFolders = 100, kFilesPerFolder = 1000;

// Builds the tree once, in a temporary folder. The machine environment variable is set before
// ResetCurrent, so the machine the benchmarks use afterwards starts from this root.
struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/find100k-bench-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    // An installer database file must exist, or the interpreter ends the run during preparation
    // without running any command.
    fs::create_directories(root + "/support");
    std::ofstream(root + "/support/setup.msi") << "db";
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = root + "/tree/d" + std::to_string(d);
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder + "/file" + std::to_string(i) + ".txt");
    }
  }
  // Resets the machine and removes the whole tree at exit. Removal errors are ignored.
  ~Tree() {
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A function-local static: built on first use by whichever benchmark runs first, and shared by
// both.
Tree& T() {
  static Tree t;
  return t;
}

void BM_PlainWalk100k(benchmark::State& state) {
  const std::string root = T().root + "/tree";
  std::size_t files = 0;
  for (auto _ : state) {
    std::string joined;
    // Reset on every iteration, so the reported counter reflects the last pass only.
    files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Folders are skipped, so both benchmarks join the same 100,000 file paths. The command is
      // run with folder listing off.
      if (!e.is_regular_file()) continue;
      if (!joined.empty()) joined += '|';
      joined += e.path().string();
      ++files;
    }
    benchmark::DoNotOptimize(joined.data());
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainWalk100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindAllFilesCommand(benchmark::State& state) {
  machine::Machine& m = machine::Machine::Current();
  // The Windows form of the tree keeps its trailing slash, so "$DIR$*.*" splits into that folder
  // and the mask "*.*".
  const std::string win = m.ToWindows(T().root + "/tree/");
  const engine::Script script = engine::ParseScriptText(
      scripttest::Compile("Set Variable: DIR | " + win + "\nFind All Files: $DIR$*.* | TRUE | FALSE | FOUND\n"));
  std::size_t files = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh copy of the parsed script and a new session, so no variable or
    // state carries over between runs.
    engine::Script copy = script;
    engine::Session session;
    session.engineFolder = m.ToWindows(T().root + "/");
    session.supportFolder = m.ToWindows(T().root + "/support/");
    session.installerDatabase = session.supportFolder + "setup.msi";
    // Silent, and with no page host, RunFindAllFiles joins its worker directly instead of pumping
    // messages.
    session.silent = true;
    engine::Interpreter in(copy, session);
    // Only the actions family gets a runner. Any other command of that family throws kNotBuilt and
    // would end the run with a runtime error.
    in.SetFamilyRunner(engine::Family::kActions, [](engine::CommandContext& c) {
      if (c.name != "Find All Files") throw engine::ScriptError(engine::ErrorId::kNotBuilt, c.name);
      engine::RunFindAllFiles(c);
    });
    in.Run();
    const std::string found = in.variables().Get("FOUND");
    // The number of paths is the number of separators plus one. No generated path contains blanks
    // or quotes, so none is quoted. For example, "a|b|c" counts 3.
    files = found.empty() ? 0 : static_cast<std::size_t>(std::count(found.begin(), found.end(), '|')) + 1;
    if (files != static_cast<std::size_t>(kFolders) * kFilesPerFolder) state.SkipWithError("not every file found");
  }
  state.counters["files"] = static_cast<double>(files);
}
// Wall-clock time is measured because the search runs on a worker thread, whose CPU time the main
// thread's clock does not include.
BENCHMARK(BM_FindAllFilesCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
