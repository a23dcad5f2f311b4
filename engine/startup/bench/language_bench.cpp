// Translation lookups against plain hash-map lookups, in the same run.
//
//   BM_HashMapLookups     baseline: 100,000 finds in a std::unordered_map of
//                         20,000 keys
//   BM_Translate          100,000 Translate calls over a key list of 20,000
//                         lines (keys in other letter cases; each returns its translation)
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/startup/language.h"

namespace {

constexpr int kKeys = 20000;
constexpr int kCalls = 100000;

std::string Key(int i) { return "{6B29FC40-CA47-1067-B31D-" + std::to_string(100000000000 + i) + "}"; }

void BM_HashMapLookups(benchmark::State& state) {
  std::unordered_map<std::string, std::size_t> map;
  std::vector<std::string> probes;
  for (int i = 0; i < kKeys; ++i) map.emplace(Key(i), static_cast<std::size_t>(i));
  for (int i = 0; i < kCalls; ++i) probes.push_back(Key((i * 7919) % kKeys));
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& p : probes) sum += map.find(p)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_HashMapLookups)->Unit(benchmark::kMillisecond);

void BM_Translate(benchmark::State& state) {
  std::vector<std::string> keys, original, translated, probes;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(Key(i));
    original.push_back("Text " + std::to_string(i));
    translated.push_back("Text prelozeny " + std::to_string(i));
  }
  for (int i = 0; i < kCalls; ++i) {
    std::string k = Key((i * 7919) % kKeys);
    if (i % 2) k[1] = static_cast<char>(k[1] + ('b' - 'B'));  // another letter case
    probes.push_back(k);
  }
  engine::TranslationTables t;
  t.Set(keys, original, translated);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& p : probes) {
      auto r = t.Lookup("Text", p, 1, engine::TranslationTables::LocMode::kAll);
      sum += r ? r->size() : 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
