// The graph panel offscreen: band geometry, legend, navigation, table,
// the reduced drawing against the full one, settings files and printing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <chrono>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "monitor/graph/graph_panel.h"
#include "platform/base/datetime.h"
#include "platform/ui/forms.h"

using namespace kv90;
namespace fs = std::filesystem;

namespace {

// Creates a QApplication only when no application object exists yet. argc and argv are static
// because Qt keeps using them after construction. When a non-GUI application already exists,
// qobject_cast returns null.
QApplication* EnsureGuiApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "kv90graphtest";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Screenshots go to the directory set at build time, created if needed, or else to the system temp
// directory.
std::string ShotDir() {
#ifdef KV90_SCREENSHOT_DIR
  fs::create_directories(KV90_SCREENSHOT_DIR);
  return KV90_SCREENSHOT_DIR;
#else
  return fs::temp_directory_path().string();
#endif
}

const double kT0 = base::EncodeDateTime(2026, 5, 6, 8, 0, 0);
// Date-times count days, so one minute is 1/1440.
constexpr double kMinute = 1.0 / 1440;

// A curve of `n` points a minute apart from kT0, in `blocks` equal blocks.
TCurve MakeCurve(const std::string& name, int n, int blocks, double (*f)(int), std::uint32_t color, int firstId = 0) {
  TCurve c;
  c.Name = name;
  c.Color = color;
  c.Blocks.resize(static_cast<std::size_t>(blocks));
  for (int i = 0; i < n; ++i) {
    // Point i goes into block i * blocks / n, clamped to the last block. For n = 10 and blocks = 3
    // the blocks get points 0–3, 4–6 and 7–9. Point ids count up from firstId.
    auto& b = c.Blocks[static_cast<std::size_t>(std::min(blocks - 1, i * blocks / n))];
    b.push_back({f(i), kT0 + i * kMinute, firstId + i});
  }
  return c;
}

// Stays between 10 and 90, well inside the default axis range.
double Wave(int i) { return 50 + 40 * std::sin(i / 30.0); }
double Saw(int i) { return (i * 7) % 100; }

// A 900 x 500 form holds a panel that fills it. The panel is created with the form as owner, so
// TearDown deletes only the form.
struct Fixture : ::testing::Test {
  void SetUp() override {
    EnsureGuiApp();
    form = new ui::TForm(nullptr);
    form->SetClientWidth(900);
    form->SetClientHeight(500);
    panel = new TGraphPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 900, 500);
  }
  void TearDown() override { delete form; }
  // The curve count is set in the options before SetCurve fills the slots. Even slots get the red
  // Wave and odd slots the blue Saw. The time window spans exactly `points` minutes and ends on
  // the last point. Settings are then refreshed and a paint is run so the bands and labels exist
  // before a test looks at them.
  void Fill(int points, int curves = 2) {
    TGraphOptions o = panel->GetOptions();
    o.CurveCount = curves;
    o.TimeDivisions = 5;
    o.Title.Text = "Zkušební graf";
    for (auto& f : o.Fonts) f.Size = 8;
    panel->SetOptions(o);
    for (int i = 0; i < curves; ++i)
      panel->SetCurve(nullptr, MakeCurve("K" + std::to_string(i + 1), points, 1, i % 2 ? Saw : Wave,
                                         i % 2 ? 0x0000C0u : 0xC00000u), i);
    panel->SetTimeToEnd(points * kMinute, kT0 + (points - 1) * kMinute);
    panel->RefreshGraphSettings();
    panel->GraphPaint();
  }
  // Paints into an image the size of the panel, using either the reduced drawing or the one that
  // draws every point.
  QImage Render(bool reduce) {
    QImage img(panel->Width(), panel->Height(), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    panel->PaintGraph(p, reduce);
    return img;
  }
  ui::TForm* form = nullptr;
  TGraphPanel* panel = nullptr;
};

}  // namespace

// Values below 1 act as fractions of the panel size and larger values as pixels: 0.1 of 800 gives
// an 80-pixel legend, and 0.1 and 0.2 of 700 give 70 and 140. The toolbar always takes 30 pixels
// at the top. The legend fills the height left between title and time axis.
TEST_F(Fixture, BandGeometryForPanelSizes) {
  struct Case {
    int w, h;
    double title, time, legend;
    int titleH, timeH, legendW;
  } cases[] = {
      {800, 400, 30, 60, 0.1, 30, 60, 80},
      {400, 300, 30, 60, 0.1, 30, 60, 40},
      {1200, 700, 0.1, 0.2, 150, 70, 140, 150},
      {300, 120, 30, 60, 0.25, 30, 60, 75},
  };
  for (const auto& c : cases) {
    TGraphOptions o = panel->GetOptions();
    o.TitleHeight = c.title;
    o.TimeAxisHeight = c.time;
    o.LegendWidth = c.legend;
    panel->SetOptions(o);
    panel->SetBounds(0, 0, c.w, c.h);
    panel->RefreshGraphSettings();
    const auto b = panel->Bands();
    const int axisW = b.Axis.Width();
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(b.Toolbar.Height(), 30);
    EXPECT_EQ(b.Title.Top, 30);
    EXPECT_EQ(b.Title.Height(), c.titleH);
    EXPECT_EQ(b.Legend.Width(), c.legendW);
    EXPECT_EQ(b.Legend.Height(), c.h - c.titleH - c.timeH - 30);
    EXPECT_EQ(b.TimeAxis.Height(), c.timeH);
    EXPECT_EQ(b.TimeAxis.Left, axisW);
    EXPECT_EQ(b.TimeAxis.Right, c.w);
    EXPECT_EQ(b.Axis.Top, 30 + c.titleH);
    EXPECT_EQ(b.Axis.Bottom, c.h);
    EXPECT_EQ(b.Chart.Left, axisW);
    EXPECT_EQ(b.Chart.Right, c.w - c.legendW);
    EXPECT_EQ(b.Chart.Top, 30 + c.titleH);
    EXPECT_EQ(b.Chart.Bottom, c.h - c.timeH);
    EXPECT_EQ(b.TablePage.Left, 1);
    EXPECT_EQ(b.TablePage.Top, 30 + c.titleH + 1);
    EXPECT_EQ(b.TablePage.Width(), c.w - 2);
    // Refreshing writes the chart band's width back into the options as ChartWidth.
    EXPECT_EQ(panel->GetOptions().ChartWidth, b.Chart.Width());
    // One axis "0".."100": band = 2 font heights + widest label + 10.
    const int fh = panel->FontHeight(kFontAxis);
    EXPECT_GT(axisW, 2 * fh + 10);
  }
  // Hidden elements take no room.
  TGraphOptions o = panel->GetOptions();
  // With only the grid flag set, toolbar, title, axes, legend and time axis take no room, and the
  // chart covers the whole panel.
  o.ElementFlags = kShowGrid;
  panel->SetOptions(o);
  const auto b = panel->Bands();
  EXPECT_EQ(b.Chart.Left, 0);
  EXPECT_EQ(b.Chart.Top, 0);
  EXPECT_EQ(b.Chart.Right, panel->Width());
  EXPECT_EQ(b.Chart.Bottom, panel->Height());
}

// The empty curve in slot 1 is left out of the legend, so curve 2 sits on the second line. Lines
// start below the heading and are fh + 2 apart. A hit needs x on the marker square from 5 to 5 +
// fh and y within a curve's line. Points on the heading, left or right of the marker, or below the
// last line return -1.
TEST_F(Fixture, LegendHitTestTogglesTheCurveUnderTheClick) {
  Fill(100, 3);
  TCurve empty;  // a curve without blocks is not listed
  empty.Name = "prázdná";
  panel->SetCurve(nullptr, empty, 1);
  int changed = 0;
  panel->OnAppearanceChanged = [&](ui::TComponent*) { ++changed; };
  const int fh = panel->FontHeight(kFontLegend);
  // Lines: heading at y 2, curve 0 at 2 + fh + 5, curve 2 one step lower.
  const int y0 = 2 + fh + 5 + fh / 2, y2 = y0 + fh + 2;
  struct Case {
    int x, y, curve;
  } cases[] = {{5 + fh / 2, y0, 0}, {5 + fh / 2, y2, 2}, {5, y2 + fh / 2, 2}, {5 + fh / 2, 2, -1},
               {2, y0, -1}, {5 + fh + 3, y0, -1}, {5 + fh / 2, y2 + fh, -1}};
  for (const auto& c : cases) EXPECT_EQ(panel->LegendHit(c.x, c.y), c.curve) << c.x << "," << c.y;
  // Each hit toggles Visible and raises OnAppearanceChanged once. The later click at (1, 1) hits
  // nothing, so the count stays at 2.
  panel->LegendClick(5 + fh / 2, y2);
  EXPECT_EQ(panel->GetCurve(2).Visible, 0);
  EXPECT_EQ(changed, 1);
  panel->LegendClick(5 + fh / 2, y2);
  EXPECT_EQ(panel->GetCurve(2).Visible, 1);
  panel->LegendClick(1, 1);
  EXPECT_EQ(changed, 2);
}

// serve(first) clamps the first record to 0..900, builds 100 one-minute points with ids
// first..first+99, and shifts their times to match. PrevId and NextId name the neighbouring
// records, or -1 at the ends. The handler turns each kind of request into a first record: FromId
// starts there and ToId ends there. StartAt and the back or forward times convert back to record
// numbers, and EndAt clamps to the last window.
TEST_F(Fixture, NavigationButtonsRequestDataAndMoveTheCursor) {
  // The owner: records 0..999 a minute apart; a window of 100 records.
  const int total = 1000, window = 100;
  std::vector<TGraphDataRequest> asked;
  auto serve = [&](int first) {
    first = std::clamp(first, 0, total - window);
    TCurve c = MakeCurve("K1", window, 1, Wave, 0xFF, first);
    for (auto& p : c.Blocks[0]) p.Time += first * kMinute;
    c.PrevId = first > 0 ? first - 1 : -1;
    c.NextId = first + window < total ? first + window : -1;
    panel->SetTimeFromStart(window * kMinute, kT0 + first * kMinute);
    panel->SetCurve(panel, c, 0);
  };
  Fill(window, 1);
  serve(500);
  panel->OnGraphNeedData = [&](ui::TComponent*) {
    const auto& r = panel->DataRequest();
    asked.push_back(r);
    if (r.FromId >= 0) serve(r.FromId);
    else if (r.ToId >= 0) serve(r.ToId - window + 1);
    else if (r.StartAt >= 0) serve(static_cast<int>(std::lround((r.StartAt - kT0) / kMinute)));
    else if (r.EndAt >= 0) serve(total);
    else if (r.BackFrom >= 0) serve(static_cast<int>(std::lround((r.BackFrom - kT0) / kMinute)) - 1);
    else if (r.ForwardFrom >= 0) serve(static_cast<int>(std::lround((r.ForwardFrom - kT0) / kMinute)) - window + 1);
  };
  // Data is already loaded, so switching history on asks for nothing. The cursor lands on the last
  // point, id 500 + 99 = 599.
  panel->SetHistory(true);
  ASSERT_EQ(asked.size(), 0u);
  EXPECT_EQ(panel->GetCursorIndex(), window - 1);
  EXPECT_EQ(panel->CursorId(), 599);

  panel->HistoryStep(hbStepBack);  // inside the window: no request
  EXPECT_EQ(asked.size(), 0u);
  EXPECT_EQ(panel->GetCursorIndex(), window - 2);

  panel->HistoryStep(hbStart);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.back().FromId, 0);
  EXPECT_EQ(asked.back().ToId, -1);
  EXPECT_EQ(asked.back().StartAt, -1);
  EXPECT_EQ(panel->GetCursorIndex(), 0);
  EXPECT_EQ(panel->CursorId(), 0);

  // Paging forward asks for the window one span later, from record 100, and leaves the cursor on
  // its last point, id 199.
  panel->HistoryStep(hbPageForward);
  EXPECT_NEAR(asked.back().StartAt, kT0 + window * kMinute, 1e-9);
  EXPECT_EQ(panel->GetCursorIndex(), window - 1);
  EXPECT_EQ(panel->CursorId(), 2 * window - 1);

  // Stepping past the last point asks for a window ending at record 200. The owner serves 101..200
  // and the cursor shows id 200.
  panel->HistoryStep(hbStepForward);  // at the last point: one record on
  EXPECT_EQ(asked.back().ToId, 2 * window);
  EXPECT_EQ(panel->CursorId(), 2 * window);

  // Paging back asks for the span before record 101, which starts at record 1.
  panel->HistoryStep(hbPageBack);
  EXPECT_NEAR(asked.back().StartAt, kT0 + (window + 1 - window) * kMinute, 1e-9);
  EXPECT_EQ(panel->GetCursorIndex(), 0);

  // At the start of the data, "<" keeps getting record 0: the guard holds it at 0.
  panel->HistoryStep(hbStart);
  panel->HistoryStep(hbStepBack);
  EXPECT_EQ(asked.back().FromId, 0);

  // The end request is served with a first record of 1000, which clamps to 900, so the cursor
  // shows id 999.
  panel->HistoryStep(hbEnd);
  EXPECT_GT(asked.back().EndAt, 0);
  EXPECT_EQ(panel->CursorId(), total - 1);

  // Clicking on the chart puts the cursor on the nearest point.
  const int w = panel->Bands().Chart.Width();
  // Half the chart width falls within one point of index 50.
  panel->ChartClick(w / 2);
  EXPECT_NEAR(panel->GetCursorIndex(), window / 2, 1);

  const std::size_t before = asked.size();
  // Leaving history asks for the newest data and removes the cursor, shown as index -1.
  panel->SetHistory(false);
  ASSERT_EQ(asked.size(), before + 1);
  EXPECT_GT(asked.back().EndAt, 0);
  EXPECT_EQ(panel->GetCursorIndex(), -1);
  QImage img = panel->Widget()->grab().toImage();
  panel->SetHistory(true);
  panel->SetCursorIndex(40);
  panel->Widget()->grab().save(QString::fromStdString(ShotDir() + "/graph_history_cursor.png"));
  (void)img;
}

// Column 0 is the date, column 1 the time, then one column for each visible curve; curve 1 is
// hidden, which gives 4. Row 0 holds the headings and row r shows point r - 1. Point 3 of curve 2
// holds the marker value and prints raw; point 4 prints 2.345 at two places.
TEST_F(Fixture, TableShowsFormattedCellsPageByPage) {
  Fill(200, 3);
  TGraphOptions o = panel->GetOptions();
  o.ValueFormats[0] = {1, 1, 1};
  o.ValueFormats[1] = {0, 0, 1};
  o.ValueFormats[2] = {2, 1, 0};
  panel->SetOptions(o);
  TCurve c = panel->GetCurve(2);
  c.Blocks[0][3].Value = -22003;
  c.Blocks[0][4].Value = 2.345;
  panel->SetCurve(nullptr, c, 2);
  c = panel->GetCurve(1);
  c.Visible = 0;  // hidden curves have no column
  panel->SetCurve(nullptr, c, 1);
  panel->SetTable(true);
  ASSERT_EQ(panel->TableColumns(), 4);
  EXPECT_EQ(panel->TableCell(0, 0), "Datum");
  EXPECT_EQ(panel->TableCell(1, 0), "Čas");
  EXPECT_EQ(panel->TableCell(2, 0), "K1");
  EXPECT_EQ(panel->TableCell(3, 0), "K3");
  EXPECT_EQ(panel->TableCell(0, 1), base::DateToStr(kT0));
  EXPECT_EQ(panel->TableCell(1, 1), "08:00");
  EXPECT_EQ(panel->TableCell(1, 3), "08:02");
  EXPECT_EQ(panel->TableCell(2, 1), graph::TableValueText(Wave(0), {1, 1, 1}, '.'));
  EXPECT_EQ(panel->TableCell(3, 4), "-22003");
  EXPECT_EQ(panel->TableCell(3, 5), "2.34");  // half to even
  const int rows = panel->TableRows();
  ASSERT_GT(rows, 3);
  EXPECT_FALSE(panel->TableButtons[tbPageUp]->Enabled());
  // A page holds rows - 1 data rows under the heading, so paging down moves the top by that much,
  // and the cursor follows the top row.
  panel->TableStep(tbPageDown);
  EXPECT_EQ(panel->TableTop(), rows - 1);
  EXPECT_EQ(panel->TableCell(1, 1), graph::TimeOfDayText(kT0 + (rows - 1) * kMinute, TTimeFormat::tfShort));
  EXPECT_EQ(panel->GetCursorIndex(), rows - 1);
  for (int i = 0; i < 50; ++i) panel->TableStep(tbPageDown);
  // Paging stops where the last row shows point 199. The top is then 201 - rows, and the last time
  // is 08:00 plus 199 minutes.
  EXPECT_EQ(panel->TableTop(), 200 - rows + 1);  // the last page ends with the last point
  EXPECT_EQ(panel->TableCell(1, rows - 1), "11:19");
  EXPECT_FALSE(panel->TableButtons[tbPageDown]->Enabled());
  panel->Widget()->grab().save(QString::fromStdString(ShotDir() + "/graph_table.png"));
}

// For each case both drawings must match pixel for pixel, across sizes, block splits, pen widths
// and disordered times. A fixed-seed linear congruential generator adds noise between -50 and +50,
// pushing values past both axis edges. With markers on, about one point in 97 becomes -22003 and
// one in 89 becomes NaN.
TEST_F(Fixture, ReducedDrawingEqualsDrawingEveryPoint) {
  struct Case {
    int points, blocks, pen;
    bool markers, unsorted;
  } cases[] = {{200000, 1, 1, false, false}, {50000, 3, 1, true, false}, {30000, 2, 3, true, false},
               {700, 1, 2, false, false}, {5, 2, 1, true, false}, {40000, 2, 1, true, true}, {20000, 1, 4, false, true}};
  for (const auto& k : cases) {
    Fill(10, 2);
    TCurve c = MakeCurve("K1", k.points, k.blocks, Wave, 0xC00000, 0);
    unsigned s = 12345;
    for (auto& b : c.Blocks)
      for (auto& p : b) {
        s = s * 1103515245u + 12345u;
        p.Value += static_cast<double>((s >> 8) % 4000) / 40.0 - 50;  // noise past both edges
        if (k.markers && (s >> 4) % 97 == 0) p.Value = -22003;
        if (k.markers && (s >> 6) % 89 == 0) p.Value = std::nan("");  // a damaged record
      }
    if (k.unsorted)  // times out of order: reduced point by point
      for (auto& b : c.Blocks)
        for (std::size_t i = 1; i < b.size(); i += 7) std::swap(b[i - 1].Time, b[i].Time);
    // The previous and next values lie far outside the axis and just outside the window. The lines
    // to them must be clipped the same way in both drawings.
    c.PenWidth = k.pen;
    c.PrevId = 7;
    c.PrevValue = 500;
    c.PrevTime = kT0 - 30;
    c.NextId = 9;
    c.NextValue = -40;
    c.NextTime = kT0 + 40;
    panel->SetCurve(nullptr, c, 0);
    TCurve d = MakeCurve("K2", k.points, k.blocks, Wave, 0x00A000, 0);  // smooth, under the noisy one
    d.PenWidth = 1;
    panel->SetCurve(nullptr, d, 1);
    // The window shows the middle half of the data.
    panel->SetTimeFromStart(k.points * kMinute / 2, kT0 + k.points * kMinute / 4);
    panel->RefreshGraphSettings();
    const QImage full = Render(false), reduced = Render(true);
    int diff = 0;
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x) diff += full.pixel(x, y) != reduced.pixel(x, y);
    EXPECT_EQ(diff, 0) << k.points << " points, pen " << k.pen;
    if (k.points == 200000) reduced.save(QString::fromStdString(ShotDir() + "/graph_reduced_200k.png"));
  }
}

// Settings go through a file and into a second panel. Curve data is not stored, so the reloaded
// curve has no points. The axis top of 55, with increment 10 from -20, comes back as 60, the next
// step: -20 + 8 * 10.
TEST_F(Fixture, SettingsFileSurvivesARoundTripAndDamageIsRefused) {
  Fill(50, 2);
  TGraphOptions o = panel->GetOptions();
  o.Title.Text = "Přístroj 3";
  o.TimeSpan = 0.125;
  o.TimeDivisions = 9;
  panel->SetOptions(o);
  TYAxisData a = panel->GetYAxis(0);
  a.Units = "°C";
  a.RangeFrom = -20;
  a.RangeTo = 55;
  a.Increment = 10;
  panel->SetYAxis(nullptr, a, 0);
  TCurve c = panel->GetCurve(1);
  c.Visible = 0;
  c.Color = 0x00ABCDEF;
  panel->SetCurve(nullptr, c, 1);
  // The process id keeps the directory apart from other runs.
  const fs::path dir = fs::temp_directory_path() / ("graphset-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "Dev_1.set").string();
  ASSERT_TRUE(panel->SaveSettings(file));

  auto* other = new TGraphPanel(form);
  other->SetParent(form);
  ASSERT_TRUE(other->LoadSettings(file));
  EXPECT_EQ(other->GetOptions().Title.Text, "Přístroj 3");
  EXPECT_EQ(other->GetOptions().TimeDivisions, 9);
  EXPECT_EQ(other->GetYAxis(0).RangeTo, 60);
  EXPECT_EQ(other->GetYAxis(0).Units, "°C");
  EXPECT_EQ(other->GetCurve(1).Visible, 0);
  EXPECT_EQ(other->GetCurve(1).Color, 0x00ABCDEFu);
  EXPECT_EQ(other->GetCurve(1).PointCount, 0);  // data is not in the file
  const std::string again = (dir / "again.set").string();
  ASSERT_TRUE(other->SaveSettings(again));
  std::ifstream f1(file, std::ios::binary), f2(again, std::ios::binary);
  // The reloaded panel saves a file identical to the one it read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f1), {}), std::string(std::istreambuf_iterator<char>(f2), {}));

  // Missing, cut short, future version: false, the panel keeps its settings.
  std::string err;
  // A missing file fails with no error text; a truncated one fails with a message.
  EXPECT_FALSE(other->LoadSettings((dir / "none.set").string(), &err));
  EXPECT_TRUE(err.empty());
  const std::string bytes = [&] { std::ifstream in(file, std::ios::binary); return std::string(std::istreambuf_iterator<char>(in), {}); }();
  std::ofstream((dir / "cut.set").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_FALSE(other->LoadSettings((dir / "cut.set").string(), &err));
  EXPECT_FALSE(err.empty());
  std::string fut = bytes;
  // Byte 8 holds the version digit, so this file claims a newer version. Loading it must fail and
  // keep the title loaded earlier.
  fut[8] = '9';
  std::ofstream((dir / "fut.set").string(), std::ios::binary) << fut;
  EXPECT_FALSE(other->LoadSettings((dir / "fut.set").string(), &err));
  EXPECT_EQ(other->GetOptions().Title.Text, "Přístroj 3");
  fs::remove_all(dir);
}

// A zero time span, a single division and a zero increment must not hang or divide by zero when
// the cursor is clicked or the chart drawn. The axis falls back to two labels, one at each end.
TEST_F(Fixture, GuardsAgainstZeroWindowDivisionsAndIncrement) {
  Fill(100, 1);
  TGraphOptions o = panel->GetOptions();
  o.TimeSpan = 0;
  o.TimeDivisions = 1;
  panel->SetOptions(o);
  TYAxisData a = panel->GetYAxis(0);
  a.Increment = 0;
  panel->SetYAxis(nullptr, a, 0);
  panel->RefreshGraphSettings();
  panel->SetHistory(true);
  panel->ChartClick(10);
  const QImage img = Render(true);  // must not hang or divide by zero
  EXPECT_EQ(img.width(), panel->Width());
  EXPECT_EQ(panel->GetYAxis(0).LabelCount, 2);
}

namespace {
// Runs the command through the shell and returns all of its standard output, or an empty string if
// popen fails.
std::string RunText(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}
// `command -v` prints a path only when the tool exists.
bool HaveTool(const char* t) { return !RunText(std::string("command -v ") + t).empty(); }
}  // namespace

// PrinterHook hands the test's PDF printer to Print. Text pulled out by pdftotext must contain the
// title, a curve name, the axis caption and the unpadded date. The table print must report all
// 2000 rows and repeat the "Datum" heading once on every page. The hook is cleared at the end so
// it does not reach later tests.
TEST_F(Fixture, PrintsChartAndEveryTableRowToPdf) {
  if (!HaveTool("pdftotext") || !HaveTool("pdftoppm")) GTEST_SKIP() << "poppler-utils missing";
  Fill(2000, 2);
  TYAxisData a = panel->GetYAxis(0);
  a.Name = "Teplota";
  a.Units = "C";
  panel->SetYAxis(nullptr, a, 0);
  const fs::path dir = fs::temp_directory_path() / ("graphpdf-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string chartPdf = (dir / "chart.pdf").string(), tablePdf = (dir / "table.pdf").string();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(chartPdf));
  TGraphPanel::PrinterHook() = [&] { return &printer; };
  panel->Print();
  EXPECT_EQ(printer.resolution(), 600);
  const std::string text = RunText("pdftotext -layout '" + chartPdf + "' -");
  EXPECT_NE(text.find("Zkušební graf"), std::string::npos) << text;
  EXPECT_NE(text.find("K1"), std::string::npos);
  EXPECT_NE(text.find("Teplota [ C ]"), std::string::npos);
  EXPECT_NE(text.find("2026.5.6"), std::string::npos);
  RunText("pdftoppm -png -r 60 -singlefile '" + chartPdf + "' '" + ShotDir() + "/graph_print_chart'");
  EXPECT_TRUE(fs::exists(ShotDir() + "/graph_print_chart.png"));

  // The table: every one of the 2000 rows, the header on every page.
  QPrinter tp(QPrinter::HighResolution);
  tp.setOutputFormat(QPrinter::PdfFormat);
  tp.setOutputFileName(QString::fromStdString(tablePdf));
  panel->SetTable(true);
  EXPECT_EQ(panel->PrintTable(tp), 2000);
  const std::string table = RunText("pdftotext -layout '" + tablePdf + "' -");
  const std::string pages = RunText("pdfinfo '" + tablePdf + "' | grep Pages");
  int pageCount = 0;
  std::sscanf(pages.c_str(), "Pages: %d", &pageCount);
  EXPECT_GT(pageCount, 10);
  std::size_t headers = 0;
  for (std::size_t p = table.find("Datum"); p != std::string::npos; p = table.find("Datum", p + 1)) ++headers;
  EXPECT_EQ(static_cast<int>(headers), pageCount);
  EXPECT_NE(table.find("08:00"), std::string::npos);
  EXPECT_NE(table.find(graph::TimeOfDayText(kT0 + 1999 * kMinute, TTimeFormat::tfShort)), std::string::npos);
  RunText("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + tablePdf + "' '" + ShotDir() + "/graph_print_table'");
  TGraphPanel::PrinterHook() = nullptr;
  fs::remove_all(dir);
}

// The handlers record the order in which events fire. OnAfterHistoryClick already sees the new
// History state. The history-time button stays disabled until history is on. Showing the table
// hides the history buttons, and each table click raises OnTableClick.
TEST_F(Fixture, ToolbarButtonsRaiseTheirEventsAndHoldingAStepRepeats) {
  Fill(300, 1);
  std::vector<std::string> events;
  panel->OnGraphSettingClick = [&](ui::TComponent* s) { events.push_back(s == panel ? "GS" : "?"); };
  panel->OnTimeSettingClick = [&](ui::TComponent*) { events.push_back("GT"); };
  panel->OnBeforeHistoryClick = [&](ui::TComponent*) { events.push_back("before"); };
  panel->OnAfterHistoryClick = [&](ui::TComponent*) { events.push_back(panel->History() ? "after:on" : "after:off"); };
  panel->OnTableClick = [&](ui::TComponent*) { events.push_back("ST"); };
  panel->GraphSettingBtn->Click();
  EXPECT_FALSE(panel->GraphSettingBtn->Down());
  EXPECT_FALSE(panel->HistoryTimeBtn->Enabled());
  panel->HistoryBtn->Click();
  EXPECT_TRUE(panel->History());
  EXPECT_TRUE(panel->HistoryTimeBtn->Enabled());
  EXPECT_TRUE(panel->HistoryButtons[hbStepBack]->Enabled());
  panel->HistoryTimeBtn->Click();  // the cursor goes to the first point
  EXPECT_EQ(panel->GetCursorIndex(), 0);
  panel->TableBtn->Click();
  EXPECT_TRUE(panel->Table());
  EXPECT_FALSE(panel->HistoryButtons[0]->Visible());
  panel->TableBtn->Click();
  EXPECT_FALSE(panel->Table());
  EXPECT_EQ(events, (std::vector<std::string>{"GS", "before", "after:on", "GT", "ST", "ST"}));

  // Holding ">" steps once on the click, then every 50 ms after a second.
  form->Show();
  panel->SetCursorIndex(10);
  QWidget* fwd = panel->HistoryButtons[hbStepForward]->Widget();
  ASSERT_TRUE(fwd->isVisible());
  const QPointF at(fwd->width() / 2.0, fwd->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, fwd->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(fwd, &press);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1400);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QMouseEvent release(QEvent::MouseButtonRelease, at, fwd->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(fwd, &release);
  const int held = panel->GetCursorIndex();
  EXPECT_GT(held, 10 + 3);   // repeated after the first second
  EXPECT_LT(held, 10 + 20);  // at 50 ms, not faster
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < later) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(panel->GetCursorIndex(), held);  // released: no more steps
}

// Three short lines fit with no scroll bars. Forty long names need both the vertical and the
// horizontal bar.
TEST_F(Fixture, LegendScrollsWhenItsLinesDoNotFit) {
  form->Show();
  Fill(50, 3);
  auto bars = [&] {
    int shown = 0;
    for (auto* b : panel->Widget()->findChildren<QScrollBar*>()) shown += b->isVisible() ? 1 : 0;
    return shown;
  };
  panel->Widget()->grab();
  EXPECT_EQ(bars(), 0);
  Fill(50, 40);  // 40 lines do not fit a 310-pixel legend
  for (int i = 0; i < 40; ++i) {
    TCurve c = panel->GetCurve(i);
    c.Name = "A rather long channel name " + std::to_string(i);
    panel->SetCurve(nullptr, c, i);
  }
  panel->Widget()->grab();
  EXPECT_EQ(bars(), 2);
  // Scrolled down, a click hits the curve drawn under it.
  QScrollBar* v = nullptr;
  for (auto* b : panel->Widget()->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Vertical) v = b;
  ASSERT_NE(v, nullptr);
  EXPECT_GT(v->maximum(), 0);
  v->setValue(v->maximum());
  const int fh = panel->FontHeight(kFontLegend);
  // The middle of the last line, counted from the legend's top before scrolling, which is
  // subtracted below.
  const int lineY = 2 + fh + 5 + 39 * (fh + 2) + fh / 2;  // the last curve
  const auto L = panel->Bands().Legend;
  const QPoint at(L.Left + 5 + fh / 2, L.Top + lineY - v->value());
  ASSERT_LT(at.y(), L.Bottom);
  // The click goes to the child widget actually under the point, in that widget's own coordinates,
  // so the scroll offset is applied as it is in use. Only curve 39 must toggle.
  QWidget* surface = panel->Widget()->childAt(at);
  ASSERT_NE(surface, nullptr);
  const QPointF local = surface->mapFrom(panel->Widget(), QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, surface->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(surface, &press);
  EXPECT_EQ(panel->GetCurve(39).Visible, 0);
  EXPECT_EQ(panel->GetCurve(38).Visible, 1);
}

// Properties read and write by name as text. Booleans use "True" and "False", and enums use their
// names, with unknown names refused. The version property reads without the terminating zero that
// the member holds. NotifyEvent returns the handler slot itself, so assigning through the pointer
// sets the handler that HistoryStep then calls.
TEST_F(Fixture, PublishesItsPropertiesAndEventsByName) {
  Fill(20, 1);
  EXPECT_EQ(panel->ClassName(), "TGraphPanel");
  EXPECT_EQ(panel->GetPropText("History"), "False");
  EXPECT_TRUE(panel->SetPropText("History", "True"));
  EXPECT_TRUE(panel->History());
  EXPECT_EQ(panel->GetPropText("GraphTimeFormat"), "tfShort");
  EXPECT_TRUE(panel->SetPropText("GraphTimeFormat", "tfFull"));
  EXPECT_EQ(panel->GraphTimeFormat(), TTimeFormat::tfFull);
  EXPECT_FALSE(panel->SetPropText("GraphTimeFormat", "tfLong"));
  EXPECT_EQ(panel->GetPropText("GraphSettingsVerison"), "Ver-5.0");
  EXPECT_EQ(panel->GraphSettingsVerison, std::string("Ver-5.0") + '\0');
  int asked = 0;
  ui::TNotifyEvent* e = panel->NotifyEvent("OnGraphNeedData");
  ASSERT_NE(e, nullptr);
  *e = [&](ui::TComponent*) { ++asked; };
  panel->HistoryStep(hbStart);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(panel->NotifyEvent("OnPrintToRegion"), nullptr);
  EXPECT_EQ(ui::TextToBool(panel->GetPropText("Visible")), true);  // the panel's own properties stay
}
