// Web-server sites and shares against their plain baselines, measured in the
// same run:
//   - the site list and a site index on a machine with 1,000 sites (both
//     administration paths) against one raw read of the stored state file;
//   - share create/delete pairs against two atomic writes of a state file of
//     the same size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/actions/web_server.h"
#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/shares.h"
#include "platform/machine/sites.h"

namespace {

// Builds the machine once: a profile naming the computer and the web server version, sites 2 to
// 1000 each with a Root folder, and 20 kept shares, so the site and share state files have their
// measured size.
struct World {
  World() {
    char tmpl[] = "/tmp/sitesbench.XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/profile.ini") << "[User]\nComputerName=BENCH\n[Software]\nWebServer=7.5\n";
    m = std::make_unique<machine::Machine>(dir);
    machine::WebServerStore store(*m);
    // All 999 sites are written inside one Write call, so setup costs one store update, not one
    // per site.
    store.Write([](machine::WebServerStore::Objects& o) {
      for (int n = 2; n <= 1000; ++n) {
        const std::string site = std::to_string(n);
        o.Create(site, machine::kClassSite);
        o.Put(site, "ServerComment", "Site number " + site);
        // Each site binds port 8000 plus its number; site 1000 gets ":9000:".
        o.Put(site, "ServerBindings", ":" + std::to_string(8000 + n) + ":");
        o.Create(site + "/Root", machine::kClassFolder);
        o.Put(site + "/Root", "Path", "C:\\Inetpub\\site" + site);
      }
      return true;
    });
    // Captured for the raw-read baseline, which reads this file directly.
    statePath = store.StatePath();
    m->ForceFolder("C:\\Shared");
    // The shares "Other0" to "Other19" give the share state file some size for the write
    // comparisons.
    for (int i = 0; i < 20; ++i) machine::Shares(*m).Create("Other" + std::to_string(i), "C:\\Shared", "kept");
  }
  ~World() { std::filesystem::remove_all(dir); }
  std::string dir, statePath;
  std::unique_ptr<machine::Machine> m;
};

World& W() {
  static World w;
  return w;
}

void BM_RawReadOfTheSiteState(benchmark::State& state) {
  // The "bytes" counter reports the size of the file each iteration reads.
  for (auto _ : state) benchmark::DoNotOptimize(base::ReadFileBytes(W().statePath));
  state.counters["bytes"] = static_cast<double>(base::FileSize(W().statePath));
}
BENCHMARK(BM_RawReadOfTheSiteState);

void BM_SiteList(benchmark::State& state) {
  // Argument 0 measures the metabase administration path and 1 the library path; the label shows
  // which one ran.
  auto admin = state.range(0) ? engine::LibraryAdmin(*W().m) : engine::MetabaseAdmin(*W().m);
  for (auto _ : state) benchmark::DoNotOptimize(admin->SiteList());
  state.SetLabel(admin->Name());
}
BENCHMARK(BM_SiteList)->Arg(0)->Arg(1);

void BM_SiteIndexOfTheLastSite(benchmark::State& state) {
  auto admin = state.range(0) ? engine::LibraryAdmin(*W().m) : engine::MetabaseAdmin(*W().m);
  // Looks up the last site written, by its server comment.
  for (auto _ : state) benchmark::DoNotOptimize(admin->SiteIndex("Site number 1000"));
  state.SetLabel(admin->Name());
}
BENCHMARK(BM_SiteIndexOfTheLastSite)->Arg(0)->Arg(1);

void BM_TwoAtomicWritesOfTheShareState(benchmark::State& state) {
  // A probe share is created once only to capture the state file as it is while a share exists,
  // then deleted, so the timed writes use the same size a create/delete pair handles.
  machine::Shares(*W().m).Create("Probe", "C:\\Shared", "probe");
  const std::string path = machine::Shares(*W().m).StatePath();
  const std::string bytes = base::ReadFileBytes(path).value_or("");
  machine::Shares(*W().m).Delete("Probe");
  const std::string copy = path + ".bench";
  for (auto _ : state) {
    // Writes go to a side copy, so the real share state is never touched by the baseline.
    base::WriteFileAtomic(copy, bytes);
    base::WriteFileAtomic(copy, bytes);
  }
  std::filesystem::remove(copy);
}
BENCHMARK(BM_TwoAtomicWritesOfTheShareState)->Unit(benchmark::kMicrosecond);

void BM_ShareCreateDeletePair(benchmark::State& state) {
  machine::Shares shares(*W().m);
  for (auto _ : state) {
    // Each pair leaves the share state as it was, so every iteration starts from the same file.
    shares.Create("Probe", "C:\\Shared", "probe");
    shares.Delete("Probe");
  }
}
BENCHMARK(BM_ShareCreateDeletePair)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
