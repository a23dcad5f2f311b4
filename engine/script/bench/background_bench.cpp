// The background file search and a plug-in command, each against a
// baseline measured in the same run.
//
//   BM_PlainWalk            baseline: std::filesystem recursive walk of 50,000
//                           files in 2,000 folders, collecting the paths
//   BM_FindAllFiles         the search of "Find All Files" over the same tree
//                           (sorted folders, mask, Windows paths, progress
//                           published into the variables)
//   BM_SnapshotWriteBack    baseline: 2,000 variables out as comma text (ANSI)
//                           and the same pairs put back
//   BM_HelperStart          baseline: the helper process started on a library
//                           that does not exist, until it has ended
//   BM_NoOpPlugin           a plug-in that returns the variables unchanged,
//                           through the helper, with 2,000 variables
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/script/background.h"
#include "engine/script/plugins.h"
#include "engine/script/variables.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

const std::string& Tree() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/find-bench-XXXXXX";
    auto* d = new std::string(mkdtemp(tmpl));
    for (int f = 0; f < 2000; ++f) {
      const std::string folder = *d + "/d" + std::to_string(f / 50) + "/sub" + std::to_string(f);
      fs::create_directories(folder);
      for (int i = 0; i < 25; ++i) std::ofstream(folder + "/file" + std::to_string(i) + ".txt");
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    });
    return d;
  }();
  return *dir;
}

void BM_PlainWalk(benchmark::State& state) {
  const std::string root = Tree();
  for (auto _ : state) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path().string());
    benchmark::DoNotOptimize(paths.data());
  }
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

struct VarsProgress : engine::FindProgress {
  engine::Variables vars;
  void Position(int n) override { vars.Put("ZEKO_thProgress", base::IntToStr(n)); }
  void Text(const std::string& p) override { vars.Put("ZEKO_thProgressText", p); }
};

void BM_FindAllFiles(benchmark::State& state) {
  const std::string root = Tree();
  VarsProgress progress;
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto found = engine::FindAllFiles({"Z:\\tmp\\tree\\", root, "*.txt", true, true}, stop, &progress);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_FindAllFiles)->Unit(benchmark::kMillisecond);

void Fill(engine::Variables& vars) {
  for (int i = 0; i < 2000; ++i) vars.Put("VARIABLE_" + std::to_string(i), "value, number " + std::to_string(i));
}

void BM_SnapshotWriteBack(benchmark::State& state) {
  engine::Variables vars;
  Fill(vars);
  for (auto _ : state) {
    const std::string out = base::Utf8ToCp1252(vars.SnapshotCommaText());
    engine::PutPluginPairs(vars, base::Cp1252ToUtf8(out));
  }
}
BENCHMARK(BM_SnapshotWriteBack)->Unit(benchmark::kMillisecond);

void BM_HelperStart(benchmark::State& state) {
  for (auto _ : state) {
    engine::TScriptThread t(engine::PluginRequest{"/nonexistent/plugin.so", 0, "A,1", ""}, {});
    t.WaitFor();
  }
}
BENCHMARK(BM_HelperStart)->Unit(benchmark::kMillisecond);

void BM_NoOpPlugin(benchmark::State& state) {
  engine::Variables vars;
  Fill(vars);
  for (auto _ : state) {
    engine::TScriptThread t(
        engine::PluginRequest{ECHO_PLUGIN, 0, base::Utf8ToCp1252(vars.SnapshotCommaText()), ""}, {});
    t.WaitFor();
    engine::PutPluginPairs(vars, base::Cp1252ToUtf8(t.Result()));
  }
}
BENCHMARK(BM_NoOpPlugin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SETUPENGINE_PLUGIN_HOST", PLUGIN_HOST, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
