// Paint time of one curve on an 800-pixel chart against a plain pass over
// the same points, measured in the same run.
//
//   BM_PlainPass/N       sums value and time of every point (the baseline)
//   BM_FirstPaint/N      a paint after the window changed: reduction + drawing
//   BM_CachedPaint/N     a repaint with the reduction cached
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "monitor/graph/graph_panel.h"
#include "platform/ui/forms.h"

using namespace kv90;

namespace {

QApplication* App() {
  static int argc = 1;
  static char name[] = "graphbench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

TCurve Curve(long n) {
  TCurve c;
  c.Name = "K1";
  c.Color = 0xC00000;
  c.Blocks.resize(1);
  c.Blocks[0].resize(static_cast<std::size_t>(n));
  unsigned s = 1;
  for (long i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // The same shape at every size (three periods and noise), so that the
    // pictures, and the pixels drawn, are alike.
    c.Blocks[0][static_cast<std::size_t>(i)] = {50 + 40 * std::sin(6 * M_PI * static_cast<double>(i) / static_cast<double>(n)) + (s >> 20) % 10,
                                                46000.0 + i * 1e-6,
                                                static_cast<std::int32_t>(i)};
  }
  return c;
}

struct Setup {
  std::unique_ptr<ui::TForm> form;
  TGraphPanel* panel;
  QImage img{1000, 500, QImage::Format_RGB32};
  explicit Setup(long n) {
    App();
    form = std::make_unique<ui::TForm>(nullptr);
    panel = new TGraphPanel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(0, 0, 1000, 500);
    TGraphOptions o = panel->GetOptions();
    o.CurveCount = 1;
    o.LegendWidth = 120;  // chart 1000 - 120 - axis band ~ 800 pixels
    panel->SetOptions(o);
    panel->SetCurve(nullptr, Curve(n), 0);
    panel->SetTimeFromStart(n * 1e-6, 46000.0);
    panel->RefreshGraphSettings();
  }
  void Paint() {
    QPainter p(&img);
    panel->PaintGraph(p, true);
  }
};

double Seconds(const std::function<void()>& f, int times) {
  double best = 1e9;
  for (int i = 0; i < times; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double PlainPass(const TCurve& c) {
  double s = 0;
  for (const auto& p : c.Blocks[0]) s += p.Value + p.Time;
  return s;
}

void BM_PlainPass(benchmark::State& st) {
  const TCurve c = Curve(st.range(0));
  for (auto _ : st) {
    double s = 0;
    for (const auto& p : c.Blocks[0]) s += p.Value + p.Time;
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_FirstPaint(benchmark::State& st) {
  Setup s(st.range(0));
  const long n = st.range(0);
  bool odd = false;
  for (auto _ : st) {
    // Another time window (by a hair) makes the cached reduction stale, as
    // new data or a resize would: every paint here rebuilds it.
    odd = !odd;
    s.panel->SetTimeFromStart(n * 1e-6, odd ? 46000.0 : 46000.0 - 1e-9);
    s.panel->RefreshGraphSettings();
    s.Paint();
  }
  // The same-run baseline: the best of a few plain passes over the points,
  // and the best of as many first paints.
  const TCurve& c = *s.panel->CurveRef(0);
  const double plain = Seconds([&] { benchmark::DoNotOptimize(PlainPass(c)); }, 5);
  const double paint = Seconds([&] {
    odd = !odd;
    s.panel->SetTimeFromStart(n * 1e-6, odd ? 46000.0 : 46000.0 - 1e-9);
    s.panel->RefreshGraphSettings();
    s.Paint();
  }, 5);
  st.counters["x_plain"] = paint / plain;
  st.counters["chartW"] = s.panel->Bands().Chart.Width();
  st.counters["heldB/pt"] = static_cast<double>(s.panel->HeldBytes()) / static_cast<double>(st.range(0));
}

void BM_CachedPaint(benchmark::State& st) {
  Setup s(st.range(0));
  s.Paint();
  for (auto _ : st) s.Paint();
  // Against the repaint of 1,000 points in the same run (best of 20 each).
  Setup small(1000);
  small.Paint();
  const double base = Seconds([&] { small.Paint(); }, 20);
  const double here = Seconds([&] { s.Paint(); }, 20);
  st.counters["x_1k"] = here / base;
}

}  // namespace

BENCHMARK(BM_PlainPass)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaint)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedPaint)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
