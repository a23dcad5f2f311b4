// Fetch and extraction speed of media blocks, each against a baseline
// measured in the same run on the same archive:
//
//   BM_Extract_Bsdtar/N        baseline: bsdtar -x of the block's archive
//   BM_Extract_Engine/N        the engine's extraction through qel.lib
//   BM_Fetch_CurlBsdtar/N      baseline: curl into a file, then bsdtar -x
//   BM_Download_Curl/N         baseline: curl into a file
//   BM_Download_Engine/N       the engine's HTTP client (HEAD, then GET to disk)
//   BM_Run_WithoutFetch/N      the same script with REMOVE set (no fetch): the
//                              interpreter's own fixed cost
//   BM_Place_Engine/N          placement alone: every one of the N files of an
//                              extracted block moved by a media file table of
//                              N rows, the rest (empty folders) kept (compare
//                              with BM_Extract_Bsdtar/N: the share it adds)
//   BM_Fetch_Engine/N          a web-mode fetch run by the interpreter from the
//                              loopback server: HEAD + GET to disk, extraction,
//                              placement of every file by the media file table,
//                              the completion marker
//
// N is the number of files of 100 KiB (2000: a 200 MB block).  The fetch
// reports peak_rss_growth_MB: the growth of the process's peak resident set
// during the fetch (VmHWM reset through /proc/self/clear_refs first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "engine/media/archive.h"
#include "engine/media/media_family.h"
#include "engine/media/tests/media_server.h"
#include "engine/script/interpreter.h"
#include "engine/script/script.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"

namespace fs = std::filesystem;

namespace {

// Size of every file in a generated block. The byte counts given to SetBytesProcessed are N times
// this; for example, 2000 × 102,400 = 204,800,000 bytes.
constexpr std::size_t kFileSize = 100 * 1024;

struct Bench {
  fs::path root;
  media_test::MediaServer server;
  Bench() {
    // mkdtemp replaces the X's in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/media-bench-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "www");
    fs::create_directories(root / "tmp");
    // Both variables are set before machine::Machine::ResetCurrent runs and before the server
    // starts, so whatever reads them afterwards sees the benchmark's own folders.
    setenv("SETUPENGINE_MACHINE", (root / "machine").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    machine::Machine::ResetCurrent();
    server.Start(root / "www", "/dev/null");
  }
  ~Bench() {
    // The server serves files from root/www, so it is stopped before the root is removed.
    server.Stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The block of n files: www/B<n>.7zip (stored 7z: incompressible data).
  std::string Archive(int n) {
    // Cached by file name: a later call with the same n returns the existing archive and builds
    // nothing.
    const fs::path a = root / "www" / ("B" + std::to_string(n) + ".7zip");
    if (fs::exists(a)) return a.string();
    const fs::path src = root / ("src" + std::to_string(n));
    // The files are spread over 20 folders by i % 20. For example, file 37 of B2000 is written to
    // src2000/B2000/d17/f37.bin. Each file is filled by Pattern with seed i + 1, so no two files
    // match.
    for (int i = 0; i < n; ++i)
      media_test::WriteBytes(src / ("B" + std::to_string(n)) / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".bin"),
                             media_test::Pattern(kFileSize, static_cast<unsigned>(i + 1)));
    // The archive is built from inside src, so every path stored in it begins with B<n>/. -mx0
    // stores the files without compressing them.
    const std::string cmd = "cd " + src.string() + " && 7z a -t7z -mx0 " + a.string() + " B" + std::to_string(n) + " >/dev/null";
    // When 7z fails, this returns an empty string and leaves the source tree in place.
    if (std::system(cmd.c_str()) != 0) return {};
    fs::remove_all(src);
    return a.string();
  }
};

// The fixture is created on first use. The cleanup lambda's one-time initialisation registers its
// deletion with atexit exactly once.
Bench& B() {
  static Bench* b = new Bench();
  static const bool cleanup = [] {
    std::atexit([] { delete b; });
    return true;
  }();
  (void)cleanup;
  return *b;
}

// Elapsed seconds since t0. Every benchmark passes this to SetIterationTime because they all use
// manual time.
double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Clean(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Baseline for extraction. Clearing and creating the output folder happen before t0, so only the
// bsdtar process itself is timed.
void BM_Extract_Bsdtar(benchmark::State& state) {
  const std::string a = B().Archive(static_cast<int>(state.range(0)));
  const fs::path out = B().root / "out";
  for (auto _ : state) {
    Clean(out);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(("bsdtar -xf " + a + " -C " + out.string()).c_str()) != 0) state.SkipWithError("bsdtar failed");
    state.SetIterationTime(Seconds(t0));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kFileSize));
  Clean(out);
}

// Same setup as the baseline. overwriteAll is set, and an exception from the extractor becomes
// SkipWithError, while the iteration's time is still recorded.
void BM_Extract_Engine(benchmark::State& state) {
  const std::string a = B().Archive(static_cast<int>(state.range(0)));
  const fs::path out = B().root / "out";
  for (auto _ : state) {
    Clean(out);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    engine::media::ExtractOptions o;
    o.overwriteAll = true;
    try {
      engine::media::ExtractArchive(a, out.string(), o);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    state.SetIterationTime(Seconds(t0));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kFileSize));
  Clean(out);
}

// The -f flag makes curl fail on an HTTP error status, so bsdtar never runs on an error page.
// Download and extraction are timed together.
void BM_Fetch_CurlBsdtar(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  B().Archive(n);
  const fs::path out = B().root / "out", file = B().root / "dl.7zip";
  const std::string url = B().server.Url("/B" + std::to_string(n) + ".7zip");
  for (auto _ : state) {
    Clean(out);
    Clean(file);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "curl -s -f -o " + file.string() + " '" + url + "' && bsdtar -xf " + file.string() + " -C " + out.string();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl or bsdtar failed");
    state.SetIterationTime(Seconds(t0));
  }
  state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(kFileSize));
  Clean(out);
  Clean(file);
}

// The media file table of the fetch: every file of block `block` placed.
std::vector<std::string> PlaceEveryFile(const std::string& block, int n) {
  // A flat table with three strings per file: the block, the path inside the block written with
  // backslashes, and the destination folder. For example, i = 37 adds "B2000", "d17\f37.bin" and
  // "placed\d17\". So n files give 3n entries.
  std::vector<std::string> table;
  for (int i = 0; i < n; ++i) {
    table.push_back(block);
    table.push_back("d" + std::to_string(i % 20) + "\\f" + std::to_string(i) + ".bin");
    table.push_back("placed\\d" + std::to_string(i % 20) + "\\");
  }
  return table;
}

// Scans /proc/self/status for the first line that starts with key (rfind at position 0 is a prefix
// test). It returns the number after the key, which is in kB, or 0 when the key is absent.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

// The script text is compiled once. Each iteration then parses it and runs a fresh interpreter and
// session. When skip is true, REMOVE is set, so the same script runs without fetching.
void FetchEngine(benchmark::State& state, bool skip) {
  const int n = static_cast<int>(state.range(0));
  B().Archive(n);
  const std::string block = "B" + std::to_string(n);
  const fs::path engineDir = B().root / "engine", cache = B().root / "cache" / "rev";
  scripttest::Meta meta;
  meta.mediaMode = 2;
  meta.mediaFiles = PlaceEveryFile(block, n);
  machine::Machine& m = machine::Machine::Current();
  // ENGINECACHE is set to the Windows form of the cache path with a trailing backslash. The web
  // block points at the loopback server's archive.
  const std::string text = scripttest::Compile(std::string(skip ? "Set Variable: REMOVE | TRUE\n" : "") + "Set Variable: ENGINECACHE | " + m.ToWindows(cache.string()) + "\\\n" +
                                                   "Web Media Block: " + block + " | " + B().server.Url("/" + block + ".7zip") +
                                                   " | x\nInstall Files: a | b | c [payload=" + block + "\\]\n",
                                               meta);
  // Creates the setup.msi file that session.installerDatabase names.
  media_test::WriteBytes(engineDir / "setup.msi", "db");
  double growthMb = 0;
  for (auto _ : state) {
    // The cache is removed each iteration, so every run fetches and places the block anew.
    Clean(B().root / "cache");
    fs::create_directories(engineDir / "data");
    engine::Script script = engine::ParseScriptText(text);
    engine::Session session;
    session.engineFolder = m.ToWindows(engineDir.string()) + "\\";
    session.dataFolder = session.engineFolder + "data\\";
    session.silent = true;
    session.supportFolder = session.engineFolder;
    session.installerDatabase = session.engineFolder + "setup.msi";
    engine::Interpreter interp(script, session);
    engine::media::InstallMedia(interp, session);
    // Commands of the Actions family do nothing in this run.
    interp.SetFamilyRunner(engine::Family::kActions, [](engine::CommandContext&) {});
    // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size. VmHWM after the
    // run minus VmRSS before it is therefore the peak growth during the run.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rssBefore = StatusKb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    interp.Run();
    state.SetIterationTime(Seconds(t0));
    // Keeps the largest growth over the iterations. For example, a VmHWM of 350,000 kB after and a
    // VmRSS of 150,000 kB before give 195.3 MB.
    growthMb = std::max(growthMb, (StatusKb("VmHWM:") - rssBefore) / 1024.0);
    // A run counts as a success when there is no runtime error and, unless skip is set, the
    // completion marker cache/B<n>/rev exists.
    if (!interp.LastRuntimeError().empty() || (!skip && !fs::exists(cache / block / "rev"))) state.SkipWithError(("fetch failed: " + interp.LastRuntimeError()).c_str());
  }
  state.counters["peak_rss_growth_MB"] = growthMb;
  state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(kFileSize));
  Clean(B().root / "cache");
}

void BM_Fetch_Engine(benchmark::State& state) { FetchEngine(state, false); }

// bsdtar extracts the block once, outside any timing, into a master tree that later runs reuse.
// Each iteration gets a hard-linked copy of it, and only PlaceBlock is timed.
void BM_Place_Engine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string a = B().Archive(n);
  const std::string block = "B" + std::to_string(n);
  const fs::path master = B().root / ("extracted" + std::to_string(n)), temp = B().root / "place-tmp",
                 cache = B().root / "place-cache";
  if (!fs::exists(master)) {
    fs::create_directories(master);
    if (std::system(("bsdtar -xf " + a + " -C " + master.string()).c_str()) != 0) state.SkipWithError("bsdtar failed");
  }
  const std::vector<std::string> table = PlaceEveryFile(block, n);
  for (auto _ : state) {
    Clean(temp);
    Clean(cache);
    // Hard links: a fresh extracted tree without copying 200 MB each time.
    fs::copy(master, temp, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    // PlaceBlock receives the extracted block folder, the cache folder, the block name and the
    // same table as the fetch. On failure it fills error.
    if (!engine::media::PlaceBlock((temp / block).string(), cache.string(), block, table, &error))
      state.SkipWithError(error.c_str());
    state.SetIterationTime(Seconds(t0));
  }
  Clean(temp);
  Clean(cache);
}

// Baseline for the download alone. The archive is built before the loop, so building it is never
// timed.
void BM_Download_Curl(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  B().Archive(n);
  const fs::path file = B().root / "dl.7zip";
  const std::string url = B().server.Url("/B" + std::to_string(n) + ".7zip");
  for (auto _ : state) {
    Clean(file);
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(("curl -s -f -o " + file.string() + " '" + url + "'").c_str()) != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(Seconds(t0));
  }
  Clean(file);
}

void BM_Download_Engine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  B().Archive(n);
  const fs::path file = B().root / "dl.7zip";
  const std::string url = B().server.Url("/B" + std::to_string(n) + ".7zip");
  for (auto _ : state) {
    Clean(file);
    const auto t0 = std::chrono::steady_clock::now();
    // Default options: no resume, no proxy, no progress callback.
    if (!engine::media::DownloadLocation(url, file.string(), {}).ok) state.SkipWithError("download failed");
    state.SetIterationTime(Seconds(t0));
  }
  Clean(file);
}
void BM_Run_WithoutFetch(benchmark::State& state) { FetchEngine(state, true); }

}  // namespace

// Each benchmark runs for 500 and 2000 files, for exactly three iterations each, and reports
// manual time in milliseconds.
BENCHMARK(BM_Download_Curl)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Engine)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_WithoutFetch)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract_Bsdtar)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract_Engine)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_CurlBsdtar)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Place_Engine)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Engine)->Arg(500)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
