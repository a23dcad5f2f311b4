// Benchmarks of the CSV export and import on a database of 1,000,000
// records of 16 channels, each beside a baseline measured in the same run:
//
//   ExportCsv        vs writing the same bytes with a plain buffered write
//                    (fwrite through a 64 KiB buffer, then fsync, as the
//                    export syncs its file before renaming it)
//   ImportCsv        records per second; "peak_heap_MB" the most heap the
//                    import held at any moment, beside "file_MB"
//
// Rates are per wall-clock second (the time a user waits); the CPU times
// are printed beside them.  The database is built once in a temporary
// folder removed at exit
// (about 0.5 GB while the program runs).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/history_store.h"
#include "monitor/storage/device_config_file.h"
#include "monitor/storage/frx_database.h"
#include "platform/base/datetime.h"

// --- heap accounting ------------------------------------------------------------
namespace {
std::atomic<long long> gLive{0}, gPeak{0};
void* Counted(void* p) {
  if (!p) throw std::bad_alloc();
  const long long live = gLive += static_cast<long long>(malloc_usable_size(p));
  long long peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {}
  return p;
}
void Uncount(void* p) {
  if (!p) return;
  gLive -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void* AlignedAlloc(std::size_t n, std::align_val_t a) {
  void* p = nullptr;
  const std::size_t al = std::max(static_cast<std::size_t>(a), sizeof(void*));
  return posix_memalign(&p, al, n ? n : 1) == 0 ? p : nullptr;
}
}  // namespace
void* operator new(std::size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) { return Counted(AlignedAlloc(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Counted(AlignedAlloc(n, a)); }
void operator delete(void* p) noexcept { Uncount(p); }
void operator delete[](void* p) noexcept { Uncount(p); }
void operator delete(void* p, std::size_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncount(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncount(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncount(p); }

namespace {

using namespace kv90;

constexpr int kRecords = 1000000;
constexpr int kChannels = 16;

struct Fixture {
  std::string dir, db, csv;
  std::string csvBytes;  // the export's bytes, for the baseline
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv90history-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db = dir + "/db.dat";
    csv = dir + "/export.csv";
    LoggerConfig cfg;
    cfg.DeviceCount = 2;
    cfg.Devices[0] = {1, 2, 20, 8, 1};  // 8 counters, one decimal
    cfg.Devices[1] = {2, 1, 100, 8, 2};  // 8 registers, two decimals
    cfg.WrTime = 1;
    std::string error;
    if (!WriteDeviceConfig(dir + "/db.rdc", cfg, error)) std::abort();
    TFRXDatabase d;
    if (d.Create(db, kChannels) != 0 || d.Open(db, kChannels, true) != 0) std::abort();
    const double t0 = base::EncodeDateTime(2020, 1, 1, 0, 0, 0);
    TFileDataArray block(10000);
    for (int done = 0; done < kRecords; done += static_cast<int>(block.size())) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        const int k = done + static_cast<int>(i);
        block[i].Time = t0 + k / 1440.0;
        block[i].Values.resize(kChannels);
        for (int c = 0; c < kChannels; ++c)
          block[i].Values[static_cast<std::size_t>(c)] =
              c < 8 ? (k * 7 + c * 13) % 100000 / 10.0 : ((k * 3 + c) % 40000 - 20000) / 100.0;
      }
      if (d.AppendBlock(block, static_cast<int>(block.size()), 60, done == 0) != 1) std::abort();
    }
    d.Close();
    history::ExportCsv(db, csv, {}, {});
    std::ifstream f(csv, std::ios::binary);
    csvBytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_ExportCsv(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) history::ExportCsv(f.db, f.dir + "/timed.csv", {}, {});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.csvBytes.size()));
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainBufferedWrite_Baseline(benchmark::State& state) {
  Fixture& f = F();
  const std::string out = f.dir + "/plain.csv";
  for (auto _ : state) {
    std::FILE* fp = std::fopen(out.c_str(), "wb");
    std::setvbuf(fp, nullptr, _IOFBF, 64 * 1024);
    // Written line by line, as a program writing its text would.
    const char* p = f.csvBytes.data();
    const char* end = p + f.csvBytes.size();
    while (p < end) {
      const char* e = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
      e = e ? e + 1 : end;
      std::fwrite(p, 1, static_cast<std::size_t>(e - p), fp);
      p = e;
    }
    std::fflush(fp);
    fsync(fileno(fp));
    std::fclose(fp);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.csvBytes.size()));
}
BENCHMARK(BM_PlainBufferedWrite_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportCsv(benchmark::State& state) {
  Fixture& f = F();
  long long peak = 0;
  for (auto _ : state) {
    const std::string target = f.dir + "/Data/20200101/20200101_000.dat";
    const long long before = gLive.load();
    gPeak = before;
    const auto r = history::ImportCsv(f.csv, target, {}, {}, {});
    peak = std::max(peak, gPeak.load() - before);
    if (r.Records != kRecords) state.SkipWithError("records lost");
    state.PauseTiming();
    std::filesystem::remove_all(f.dir + "/Data");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.csvBytes.size()));
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["file_MB"] = static_cast<double>(f.csvBytes.size()) / 1e6;
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
