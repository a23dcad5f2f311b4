// Page building, progress publication and required space, each against a
// baseline measured in the same run.
//
//   BM_ParseOnly/200              baseline: parse the form text of a page of 200 controls
//   BM_BuildPage/200              parse and build the page (controls, properties, rules)
//   BM_PreloadedPagesMemory/50    resident memory of 50 built sample pages (counter rss_kb)
//   BM_EmptyFormsMemory/50        baseline: 50 empty forms
//   BM_MutexIntWrites             baseline: 1,000,000 integer writes under a mutex
//   BM_VariablePutsNoPage         the same publications with no page and no event loop
//   BM_ProgressPublications       1,000,000 publications of ZEKO_thProgress by a worker
//                                 thread while the page's one-second timer runs on the
//                                 UI thread; counter events_per_publication
//   BM_RequiredSpace/N            the required space over N components (linear: O(N))
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/dialogs/components.h"
#include "engine/dialogs/dialog_host.h"
#include "engine/dialogs/page.h"
#include "engine/script/script.h"
#include "engine/script/session.h"
#include "engine/script/variables.h"
#include "platform/machine/machine.h"
#include "platform/ui/form_reader.h"
#include "platform/ui/form_text.h"

namespace fs = std::filesystem;

namespace {

// Builds form text with `controls` children cycling through five kinds, ten per row, 78 apart
// across and 28 down; e.g. i=23 is a TRzCheckBox at Left 8+3*78=242, Top 8+2*28=64. Labels,
// buttons and check boxes get a caption, combo boxes two items, and every kind but labels a tab
// order.
std::string PageOf(int controls) {
  std::string s = "object Big: TBig\n  Caption = 'Big'\n  ClientHeight = 600\n  ClientWidth = 800\n";
  const char* kinds[] = {"TLabel", "TEdit", "TButton", "TRzCheckBox", "TComboBox"};
  for (int i = 0; i < controls; ++i) {
    const std::string k = kinds[i % 5];
    s += "  object c" + std::to_string(i) + ": " + k + "\n    Left = " + std::to_string(8 + (i % 10) * 78) +
         "\n    Top = " + std::to_string(8 + (i / 10) * 28) + "\n    Width = 75\n    Height = 21\n    Hint = 'V" +
         std::to_string(i) + "'\n";
    if (k == "TLabel" || k == "TButton" || k == "TRzCheckBox") s += "    Caption = 'Item " + std::to_string(i) + "'\n";
    if (k == "TComboBox") s += "    Items.Strings = (\n      'one'\n      'two')\n";
    if (k != "TLabel") s += "    TabOrder = " + std::to_string(i) + "\n";
    s += "  end\n";
  }
  return s + "end\n";
}

// The second field of /proc/self/statm is the resident page count, scaled to kilobytes by the page
// size. If the file cannot be read, this answers 0.
long RssKb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Subtracting this time from BM_BuildPage's leaves the cost of building the controls alone.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = PageOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = ui::ParseFormText(text);
    benchmark::DoNotOptimize(r.ok);
  }
}
BENCHMARK(BM_ParseOnly)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_BuildPage(benchmark::State& state) {
  // Registration happens once, outside the timed loop, before any form is read into a page.
  engine::dialogs::RegisterPageClasses();
  const std::string text = PageOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = ui::ParseFormText(text);
    engine::dialogs::TPoolTemplate page;
    ui::ReadForm(page, r.root);
    benchmark::DoNotOptimize(page.ComponentCount());
  }
}
BENCHMARK(BM_BuildPage)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PreloadedPagesMemory(benchmark::State& state) {
  // The sample directory comes from the build as a macro; the fifty pages cycle through six sample
  // files under keys "0" to "49".
  const fs::path dir = PAGES_SAMPLE_DIR;
  for (auto _ : state) {
    const long before = RssKb();
    engine::dialogs::DialogHost host;
    host.Init("C:\\");
    const char* names[] = {"welcome", "license", "folder", "components", "progress", "finish"};
    for (int i = 0; i < state.range(0); ++i) host.Load(std::to_string(i), (dir / (std::string(names[i % 6]) + ".dfm")).string());
    // The difference is taken while the host and its pages are still alive; Iterations(1) keeps it
    // to a single measurement.
    state.counters["rss_kb"] = static_cast<double>(RssKb() - before);
  }
}
BENCHMARK(BM_PreloadedPagesMemory)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EmptyFormsMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = RssKb();
    std::vector<std::unique_ptr<ui::TForm>> forms;
    for (int i = 0; i < state.range(0); ++i) forms.push_back(std::make_unique<ui::TForm>());
    state.counters["rss_kb"] = static_cast<double>(RssKb() - before);
  }
}
BENCHMARK(BM_EmptyFormsMemory)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// The three publication benchmarks share this count so their times compare directly.
constexpr int kPublications = 1000000;

// Each iteration starts and joins a fresh worker, so thread start-up is part of every baseline
// time too.
void BM_MutexIntWrites(benchmark::State& state) {
  std::mutex m;
  long long value = 0;
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < kPublications; ++i) {
        std::lock_guard<std::mutex> g(m);
        value = i;
      }
    });
    worker.join();
    benchmark::DoNotOptimize(value);
  }
}
// UseRealTime, because the work runs on the worker thread and the main thread's CPU time would
// miss it.
BENCHMARK(BM_MutexIntWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same publications with no page and no event loop: what the variable
// store itself costs.
void BM_VariablePutsNoPage(benchmark::State& state) {
  engine::Variables vars;
  vars.Define("ZEKO_thProgress", "0", "bench");
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < kPublications; ++i) vars.Put("ZEKO_thProgress", std::to_string(i));
    });
    worker.join();
  }
}
BENCHMARK(BM_VariablePutsNoPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts every event seen by the application-wide filter; returning false lets each event still
// reach its receiver.
class EventCounter : public QObject {
 public:
  std::atomic<long> events{0};

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    ++events;
    return false;
  }
};

void BM_ProgressPublications(benchmark::State& state) {
  engine::Variables vars;
  engine::Session session;
  engine::Script script;
  // The progress variables exist before the host is attached and the page loaded, so the page
  // finds them.
  for (const char* n : {"ZEKO_thProgress", "ZEKO_thMax", "ZEKO_thMin", "ZEKO_thProgressText", "ZEKO_thCancelled"})
    vars.Define(n, "0", "bench");
  engine::dialogs::DialogHost host;
  host.Init("C:\\");
  host.Attach(vars, session, script);
  host.Load("0", (fs::path(PAGES_SAMPLE_DIR) / "progress.dfm").string());
  host.Show("0", "progress", false);
  EventCounter counter;
  // The filter is installed only after loading and showing, so setting up the page is not counted.
  qApp->installEventFilter(&counter);
  long events = 0;
  for (auto _ : state) {
    counter.events = 0;
    QEventLoop loop;
    std::thread worker([&] {
      for (int i = 0; i < kPublications; ++i) vars.Put("ZEKO_thProgress", std::to_string(i));
      // Queued, so the quit waits in the loop's queue even when the worker finishes before exec()
      // starts, and is not lost.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The UI thread sits in its event loop (the page timer fires there)
    // until the worker is done.
    loop.exec();
    worker.join();
    events += counter.events;
  }
  qApp->removeEventFilter(&counter);
  // Events per publication over all iterations; e.g. 500 events in 2 iterations give
  // 500/(1,000,000*2) = 0.00025.
  state.counters["events_per_publication"] =
      static_cast<double>(events) / (static_cast<double>(kPublications) * static_cast<double>(state.iterations()));
  host.FreePages();
}
BENCHMARK(BM_ProgressPublications)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sizes are flat name/size pairs named Feature<i/10>\Part<i>. Every third component (i%3==0) is
// defined unselected and every seventh is deleted; for N=1000 that is 334 unselected and 143
// deleted, all still scanned by RequiredSpace.
void BM_RequiredSpace(benchmark::State& state) {
  engine::ComponentTables tables;
  base::TStringList sizes;
  std::vector<std::string> descriptions;
  engine::dialogs::ComponentList list(tables, sizes, descriptions);
  for (int i = 0; i < state.range(0); ++i) {
    const std::string name = "Feature" + std::to_string(i / 10) + "\\Part" + std::to_string(i);
    sizes.Add(name);
    sizes.Add(std::to_string(1000 + i));
  }
  for (int i = 0; i < state.range(0); ++i)
    list.Define("Feature" + std::to_string(i / 10) + "\\Part" + std::to_string(i), i % 3 != 0, "");
  for (int i = 0; i < state.range(0); i += 7) list.Delete("Feature" + std::to_string(i / 10) + "\\Part" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(list.RequiredSpace(0));
  // N lets Complexity(oN) fit the measured times against a linear curve.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RequiredSpace)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Offscreen rendering needs no display; a platform the caller already set is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char tmpl[] = "/tmp/pages-bench-XXXXXX";
  // mkdtemp fills in the X's in place. The machine root is placed under this directory before the
  // application and any benchmark start.
  const std::string root = mkdtemp(tmpl);
  setenv("SETUPENGINE_MACHINE", (root + "/machine").c_str(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(root, ec);
  return 0;
}
