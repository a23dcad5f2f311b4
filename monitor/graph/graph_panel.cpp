// TGraphPanel: layout, records, modes and painting on screen.  Printing is
// in graph_print.cpp.
#include "monitor/graph/graph_panel.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace kv90 {

namespace {

// Converts through ColorToRgb and reads the result as 0xRRGGBB.
QColor QCol(std::uint32_t c) {
  const std::uint32_t rgb = ui::ColorToRgb(static_cast<ui::TColor>(c));
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The explicit length keeps embedded NULs, such as the one appended to GraphSettingsVerison.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Band sizes: 1 and above are pixels, below 1 a fraction of the whole.
int BandSize(double v, int whole) {
  // For example, 0.25 of a 400-pixel whole gives 100, and 30 gives 30 pixels. The result is
  // clamped to the whole, and non-finite or non-positive input gives 0.
  if (!std::isfinite(v) || v <= 0) return 0;
  const double px = v >= 1 ? v : v * whole;
  return static_cast<int>(std::clamp(std::nearbyint(px), 0.0, static_cast<double>(std::max(whole, 0))));
}

// These tables are indexed by the button numbers that BuildChildren casts to THistoryButton and
// TTableButton, so their order follows those enums.
constexpr const char* kHistoryCaptions[6] = {"|<", "<<", "<", ">", ">>", ">|"};
constexpr const char* kTableCaptions[4] = {"PU", "SU", "SD", "PD"};
constexpr const char* kToolCaptions[5] = {"GS", "GT", "SH", "ST", "PR"};
// The glyph files are read from BtnImagePath in BuildChildren. When a file cannot be read, the
// button keeps only its text caption.
constexpr const char* kGlyphs[5] = {"Graph_Setting.bmp", "Set_Time.bmp", "Historie.bmp", "Table.bmp", "Print.bmp"};

}  // namespace

// The surface under the toolbar: every band is painted here.
class TGraphSurface : public ui::TControl {
 public:
  // Qt does not erase the widget before painting, because PaintGraph fills the whole area first.
  TGraphSurface(TGraphPanel* panel) : ui::TControl(panel, new QWidget()), panel_(panel) {
    Widget()->setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  // On-screen painting always passes reduce = true, which uses the cached reduced pixels.
  bool WidgetEvent(QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      QPainter p(Widget());
      panel_->PaintGraph(p, true);
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      // Legend clicks are converted to legend-content coordinates by adding the visible scroll
      // offsets, the same offsets PaintLegend translates by. Chart clicks count only with the left
      // button in history mode, and every other press goes to the base class.
      const int x = static_cast<int>(me->position().x()), y = static_cast<int>(me->position().y());
      const auto& b = panel_->bands_;
      auto inside = [&](const ui::TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
      if (!panel_->table_ && inside(b.Legend)) {
        int sx = panel_->legendH_ && panel_->legendH_->isVisible() ? panel_->legendH_->value() : 0;
        int sy = panel_->legendV_ && panel_->legendV_->isVisible() ? panel_->legendV_->value() : 0;
        panel_->LegendClick(x - b.Legend.Left + sx, y - b.Legend.Top + sy);
        return true;
      }
      if (!panel_->table_ && inside(b.Chart) && me->button() == Qt::LeftButton && panel_->history_) {
        panel_->ChartClick(x - b.Chart.Left);
        return true;
      }
    }
    return ui::TControl::WidgetEvent(e);
  }

 private:
  TGraphPanel* panel_;
};

// The table: a grid of cells painted like the chart.
class TGraphGrid : public ui::TControl {
 public:
  // Paints through PaintGrid at the grid's own size.
  TGraphGrid(TGraphPanel* panel) : ui::TControl(panel, new QWidget()), panel_(panel) {}

 protected:
  bool WidgetEvent(QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      QPainter p(Widget());
      panel_->PaintGrid(p, Width(), Height());
      return true;
    }
    return ui::TControl::WidgetEvent(e);
  }

 private:
  TGraphPanel* panel_;
};

// ---------------------------------------------------------------- construction

TGraphPanel::TGraphPanel(ui::TComponent* owner) : ui::TPanel(owner) {
  // Starts with one default axis. The font size is derived from the width: width 500 gives
  // (50-1)*0.07 = 3.43, which rounds to 3 and is raised to the minimum of 6. Width 1000 gives
  // 99*0.07 = 6.93, which rounds to 7.
  SetBevelOuter(ui::TBevelCut::bvNone);
  SetCaption("");
  axes_.push_back(TYAxisData{});
  opt_.YAxisCount = 1;
  const int fs = std::max(6, static_cast<int>(std::nearbyint((std::nearbyint(Width() * 0.1) - 1) * 0.07)));
  for (auto& f : opt_.Fonts) f.Size = fs;
  // BtnImagePath must be set before BuildChildren, which loads the glyphs from it. Setting the
  // property later only stores the path.
  BtnImagePath = base::JoinPath(base::ExecutableDir(), "pics") + "/";
  BuildChildren();
}

TGraphPanel::~TGraphPanel() = default;

const ui::TClassInfo& TGraphPanel::StaticClassInfo() {
  // Built once on first use and shared. It registers each property as a text getter and setter,
  // each event as a pointer to its member, and a factory.
  static const ui::TClassInfo info = [] {
    using C = TGraphPanel;
    ui::TClassInfo ci;
    ci.Name = "TGraphPanel";
    ci.Parent = &ui::TPanel::StaticClassInfo();
    // Setters return false for text TextToBool cannot parse, and the value is left unchanged.
    auto boolProp = [](const char* name, bool (C::*get)() const, void (C::*set)(bool)) {
      return ui::TPropInfo(
          name, ui::TPropKind::Boolean,
          [get](const ui::TComponent& c) { return ui::BoolToText((static_cast<const C&>(c).*get)()); },
          [set](ui::TComponent& c, std::string_view t) {
            auto v = ui::TextToBool(t);
            if (!v) return false;
            (static_cast<C&>(c).*set)(*v);
            return true;
          });
    };
    ci.Props.push_back(boolProp("History", &C::History, &C::SetHistory));
    ci.Props.push_back(boolProp("Table", &C::Table, &C::SetTable));
    ci.Props.emplace_back(
        "ChartLock", ui::TPropKind::Boolean,
        [](const ui::TComponent& c) { return ui::BoolToText(static_cast<const C&>(c).ChartLock); },
        [](ui::TComponent& c, std::string_view t) {
          auto v = ui::TextToBool(t);
          if (v) static_cast<C&>(c).ChartLock = *v;
          return v.has_value();
        });
    ci.Props.emplace_back(
        "GraphTimeFormat", ui::TPropKind::Enum,
        [](const ui::TComponent& c) {
          return std::string(static_cast<const C&>(c).GraphTimeFormat() == TTimeFormat::tfFull ? "tfFull" : "tfShort");
        },
        [](ui::TComponent& c, std::string_view t) {
          // Accepts "tfFull" or "tfShort" in any case, or "0" and "1".
          if (base::SameText(t, "tfFull") || t == "0") static_cast<C&>(c).SetGraphTimeFormat(TTimeFormat::tfFull);
          else if (base::SameText(t, "tfShort") || t == "1") static_cast<C&>(c).SetGraphTimeFormat(TTimeFormat::tfShort);
          else return false;
          return true;
        });
    ci.Props.emplace_back(
        "BtnImagePath", ui::TPropKind::String,
        [](const ui::TComponent& c) { return static_cast<const C&>(c).BtnImagePath; },
        [](ui::TComponent& c, std::string_view t) {
          static_cast<C&>(c).BtnImagePath = std::string(t);
          return true;
        });
    // The stored value always gains one appended NUL. The getter strips trailing NULs, and so does
    // SaveSettings, so the text round-trips.
    ci.Props.emplace_back(
        "GraphSettingsVerison", ui::TPropKind::String,
        [](const ui::TComponent& c) {
          std::string v = static_cast<const C&>(c).GraphSettingsVerison;
          while (!v.empty() && v.back() == '\0') v.pop_back();
          return v;
        },
        [](ui::TComponent& c, std::string_view t) {
          static_cast<C&>(c).GraphSettingsVerison = std::string(t) + '\0';
          return true;
        });
    using Ev = ui::TNotifyEvent C::*;
    const std::pair<const char*, Ev> events[] = {
        {"OnGraphSettingClick", &C::OnGraphSettingClick}, {"OnTimeSettingClick", &C::OnTimeSettingClick},
        {"OnBeforeHistoryClick", &C::OnBeforeHistoryClick}, {"OnAfterHistoryClick", &C::OnAfterHistoryClick},
        {"OnTableClick", &C::OnTableClick}, {"OnPrintBtnClick", &C::OnPrintBtnClick},
        {"OnGraphNeedData", &C::OnGraphNeedData}, {"OnBeforeRefreshGraphSettings", &C::OnBeforeRefreshGraphSettings},
        {"OnAfterRefreshGraphSettings", &C::OnAfterRefreshGraphSettings}, {"OnBeforeGraphPaint", &C::OnBeforeGraphPaint},
        {"OnAfterGraphPaint", &C::OnAfterGraphPaint}, {"OnHistoryStartClick", &C::OnHistoryStartClick},
        {"OnHistoryPageBckClick", &C::OnHistoryPageBckClick}, {"OnHistorySingleBckClick", &C::OnHistorySingleBckClick},
        {"OnHistorySingleFwdClick", &C::OnHistorySingleFwdClick}, {"OnHistoryPageFwdClick", &C::OnHistoryPageFwdClick},
        {"OnHistoryEndClick", &C::OnHistoryEndClick}, {"OnPrintToRegion", &C::OnPrintToRegion}};
    for (const auto& [name, member] : events) {
      ui::TEventInfo e;
      e.Name = name;
      // Returns the address of the member event so the framework can read or assign it.
      e.Notify = [m = member](ui::TComponent& c) { return &(static_cast<C&>(c).*m); };
      ci.Events.push_back(std::move(e));
    }
    ci.Create = [](ui::TComponent* o) -> ui::TComponent* { return new TGraphPanel(o); };
    return ci;
  }();
  return info;
}

void TGraphPanel::BuildChildren() {
  // The surface is created first so the legend scrollbars can be its children. Any change of a
  // scrollbar's value repaints the surface.
  surface_ = new TGraphSurface(this);
  surface_->SetParent(this);
  legendV_ = new QScrollBar(Qt::Vertical, surface_->Widget());
  legendH_ = new QScrollBar(Qt::Horizontal, surface_->Widget());
  legendV_->hide();
  legendH_->hide();
  QObject::connect(legendV_, &QScrollBar::valueChanged, surface_->Widget(), [this] { surface_->Repaint(); });
  QObject::connect(legendH_, &QScrollBar::valueChanged, surface_->Widget(), [this] { surface_->Repaint(); });

  Toolbar = new ui::TPanel(this);
  Toolbar->SetParent(this);
  Toolbar->SetBevelOuter(ui::TBevelCut::bvNone);
  Toolbar->SetCaption("");
  Toolbar->SetColor(static_cast<ui::TColor>(opt_.ToolbarColor));
  // Pointers to the named members let the loop store each button in its member.
  ui::TSpeedButton** btns[5] = {&GraphSettingBtn, &HistoryTimeBtn, &HistoryBtn, &TableBtn, &PrintBtn};
  for (int i = 0; i < 5; ++i) {
    auto* b = new ui::TSpeedButton(this);
    b->SetParent(Toolbar);
    // The buttons are 25 pixels wide on a 29-pixel pitch, so their left edges fall at 4, 33, 62,
    // 91 and 120.
    b->SetBounds(4 + i * 29, 2, 25, 25);
    b->SetCaption(kToolCaptions[i]);
    // The first four buttons get group indexes 1 to 4 with AllowAllUp, so each toggles on its own.
    // The print button has no group.
    if (i < 4) b->SetGroupIndex(i + 1);
    b->SetAllowAllUp(true);
    const std::string glyph = BtnImagePath + kGlyphs[i];
    if (auto bytes = base::ReadFileBytes(glyph)) b->SetGlyphData(*bytes);
    b->OnClick = [this, i](ui::TComponent*) { ToolbarClick(i); };
    *btns[i] = b;
  }
  // HistoryTimeBtn is enabled only by SetHistory(true).
  HistoryTimeBtn->SetEnabled(false);
  CursorLabel = new ui::TLabel(this);
  CursorLabel->SetParent(Toolbar);
  // PrintBtn's left is 120, so the label starts at 170.
  CursorLabel->SetBounds(PrintBtn->Left() + 50, 5, 160, 20);
  CursorLabel->SetVisible(false);

  for (int i = 0; i < 6; ++i) {
    auto* b = new ui::TButton(this);
    b->SetParent(this);
    b->SetCaption(kHistoryCaptions[i]);
    b->SetEnabled(false);
    b->SetVisible(false);
    b->SetTabStop(false);
    b->OnClick = [this, i](ui::TComponent*) { HistoryStep(static_cast<THistoryButton>(i)); };
    HistoryButtons[static_cast<std::size_t>(i)] = b;
  }
  // The repeat timer first fires after 1000 ms, then every 50 ms, repeating the held step.
  // Pressing a button resets it to 1000 ms and starts it, and releasing any mouse button stops it.
  // Only the two single-step buttons repeat.
  repeat_ = new ui::TTimer(this);
  repeat_->SetEnabled(false);
  repeat_->SetInterval(1000);
  repeat_->OnTimer = [this](ui::TComponent*) {
    repeat_->SetInterval(50);
    HistoryStep(repeating_);
  };
  for (THistoryButton hb : {hbStepBack, hbStepForward}) {
    auto* b = HistoryButtons[static_cast<std::size_t>(hb)];
    b->OnMouseDown = [this, hb](ui::TComponent*, ui::TMouseButton mb, ui::TShiftState, int, int) {
      if (mb != ui::TMouseButton::mbLeft) return;
      repeating_ = hb;
      repeat_->SetInterval(1000);
      repeat_->SetEnabled(true);
    };
    b->OnMouseUp = [this](ui::TComponent*, ui::TMouseButton, ui::TShiftState, int, int) { repeat_->SetEnabled(false); };
  }

  TablePage = new ui::TPanel(this);
  TablePage->SetParent(this);
  TablePage->SetCaption("");
  TablePage->SetBevelOuter(ui::TBevelCut::bvNone);
  TablePage->SetColor(ui::clWhite);
  TablePage->SetVisible(false);
  grid_ = new TGraphGrid(this);
  grid_->SetParent(TablePage);
  for (int i = 0; i < 4; ++i) {
    auto* b = new ui::TButton(this);
    b->SetParent(TablePage);
    b->SetCaption(kTableCaptions[i]);
    b->SetTabStop(false);
    b->OnClick = [this, i](ui::TComponent*) { TableStep(static_cast<TTableButton>(i)); };
    TableButtons[static_cast<std::size_t>(i)] = b;
  }
  // Layout runs last because it sizes every child created above; before surface_ exists it returns
  // early.
  Layout();
}

// ---------------------------------------------------------------- geometry

int TGraphPanel::FontHeight(int which) const {
  // The point size is clamped to 1..200 and converted at 96/72, so 9 pt gives 12 pixels.
  const int size = std::clamp(opt_.Fonts[static_cast<std::size_t>(which)].Size, 1, 200);
  return std::max(1, static_cast<int>(std::lround(size * 96.0 / 72.0)));
}

namespace {
QFont MakeFont(const TFontSetting& f, int pixelHeight, bool bold = false) {
  QFont q(Q(f.Name));
  q.setPixelSize(std::max(1, pixelHeight));
  q.setBold(bold);
  return q;
}
}  // namespace

// Each shown axis with labels adds fh + widest label + 10 + fh. With no such axis the band is 20
// pixels wide.
int TGraphPanel::AxisBandWidth() const {
  const int fh = FontHeight(kFontAxis);
  QFontMetrics fm(MakeFont(opt_.Fonts[kFontAxis], fh));
  int w = 0;
  for (const auto& a : axes_) {
    if (!a.Show || a.Labels.empty()) continue;
    int widest = 0;
    for (const auto& l : a.Labels) widest = std::max(widest, fm.horizontalAdvance(Q(l)));
    w += fh + widest + 10 + fh;
  }
  return w > 0 ? w : 20;
}

void TGraphPanel::Layout() {
  // inLayout_ blocks nested calls while this one runs, and surface_ is null until BuildChildren
  // has created it.
  if (inLayout_ || !surface_) return;
  inLayout_ = true;
  const int W = Width(), H = Height();
  const auto f = opt_.ElementFlags;
  TBands b;
  const int toolbarH = (f & kShowToolbar) ? 30 : 0;
  const int titleH = (f & kShowTitle) ? BandSize(opt_.TitleHeight, H) : 0;
  const int timeH = (f & kShowTimeAxis) ? BandSize(opt_.TimeAxisHeight, H) : 0;
  const int legendW = (f & kShowLegend) ? BandSize(opt_.LegendWidth, W) : 0;
  const int axisW = (f & kShowValueAxes) ? std::min(AxisBandWidth(), W) : 0;
  const int top = toolbarH + titleH;
  // bottom never rises above top, so the chart, legend and axis bands keep a height of 0 or more
  // when the time axis would overlap the title.
  const int bottom = std::max(top, H - timeH);
  b.Toolbar = {0, 0, W, toolbarH};
  b.Title = {0, toolbarH, W, top};
  // The legend's left edge never goes left of the axis band, and the chart fills the space between
  // the two.
  b.Legend = {std::max(axisW, W - legendW), top, W, bottom};
  b.Axis = {0, top, axisW, std::max(top, H)};
  b.TimeAxis = {axisW, bottom, W, std::max(bottom, H)};
  b.Chart = {axisW, top, std::max(axisW, W - legendW), bottom};
  // The table page is inset by 1 pixel. The grid leaves 27 pixels on the right for the table
  // buttons, placed 26 pixels from the edge and 25 pixels wide.
  b.TablePage = {1, top + 1, std::max(1, W - 1), std::max(top + 1, H - 1)};
  const int tpW = b.TablePage.Width(), tpH = b.TablePage.Height();
  b.Grid = {b.TablePage.Left, b.TablePage.Top, b.TablePage.Left + std::max(0, tpW - 27), b.TablePage.Bottom};
  bands_ = b;

  // The painted sizes are published in opt_ as outputs, and SetOptions keeps them instead of
  // taking the caller's values.
  opt_.TimeAxisBoxWidth = b.TimeAxis.Width();
  opt_.TimeAxisBoxHeight = b.TimeAxis.Height();
  opt_.LegendBoxWidth = b.Legend.Width();
  opt_.LegendBoxHeight = b.Legend.Height();
  opt_.AxisBoxWidth = b.Axis.Width();
  opt_.AxisBoxHeight = b.Axis.Height();
  opt_.ChartWidth = b.Chart.Width();
  opt_.ChartHeight = b.Chart.Height();

  surface_->SetBounds(0, 0, W, H);
  Toolbar->SetBounds(0, 0, W, std::max(toolbarH, 1));
  TablePage->SetBounds(b.TablePage.Left, b.TablePage.Top, tpW, tpH);
  grid_->SetBounds(0, 0, b.Grid.Width(), tpH);
  // The four table buttons are stacked, each a quarter of the page high. A 400-pixel page puts
  // them at y 0, 100, 200 and 300.
  for (int i = 0; i < 4; ++i)
    TableButtons[static_cast<std::size_t>(i)]->SetBounds(tpW - 26, i * tpH / 4, 25, std::max(1, tpH / 4));
  // History buttons: a row centred under the chart.
  const int fh = FontHeight(kFontTime);
  // Six buttons, each a seventh of the chart width, are centred. A 700-pixel chart gives bw 100,
  // starting 50 pixels in. They start below two lines of time-axis text.
  const int bw = b.Chart.Width() / 7;
  const int btop = b.TimeAxis.Top + 13 + 2 * fh;
  const int bh = std::max(0, b.TimeAxis.Bottom - 5 - btop);
  const int left = b.Chart.Left + (b.Chart.Width() - 6 * bw) / 2;
  for (int i = 0; i < 6; ++i) HistoryButtons[static_cast<std::size_t>(i)]->SetBounds(left + i * bw, btop, bw, bh);
  // ApplyVisibility comes after the bounds because it tests HistoryButtons[0]->Height().
  ApplyVisibility();
  inLayout_ = false;
}

// The table is refilled because its row count depends on the grid height.
void TGraphPanel::Resized() {
  ui::TPanel::Resized();
  Layout();
  if (table_) FillTable();
  surface_->Repaint();
}

void TGraphPanel::ApplyVisibility() {
  Toolbar->SetVisible((opt_.ElementFlags & kShowToolbar) != 0);
  Toolbar->SetColor(static_cast<ui::TColor>(opt_.ToolbarColor));
  TablePage->SetVisible(table_);
  const auto& tc = bands_.TimeAxis;
  // The buttons are shown only when the flag is set, the table is off, the time band has height
  // and the buttons are at least 8 pixels tall. They are enabled only in history mode.
  const bool buttons = (opt_.ElementFlags & kShowHistoryButtons) && !table_ && tc.Height() > 0 &&
                       HistoryButtons[0]->Height() >= 8;
  for (auto* b : HistoryButtons) {
    b->SetVisible(buttons);
    b->SetEnabled(history_);
  }
  // PaintGraph returns before the legend in table mode, so the scrollbars are hidden here instead.
  if (table_) {
    legendV_->hide();
    legendH_->hide();
  }
}

// ---------------------------------------------------------------- records

TGraphOptions TGraphPanel::GetOptions() const {
  // The counts are taken from the vectors, so they always match what the panel holds.
  TGraphOptions o = opt_;
  o.YAxisCount = static_cast<std::int32_t>(axes_.size());
  o.CurveCount = static_cast<std::int32_t>(curves_.size());
  return o;
}

void TGraphPanel::SetOptions(const TGraphOptions& in) {
  // The comparison runs before opt_ is overwritten. A changed time window or a changed count
  // triggers a data request at the end.
  const bool refresh = in.TimeStart != opt_.TimeStart || in.TimeEnd != opt_.TimeEnd || in.TimeSpan != opt_.TimeSpan ||
                       in.YAxisCount != static_cast<int>(axes_.size()) ||
                       in.CurveCount != static_cast<int>(curves_.size());
  const TGraphOptions painted = opt_;
  opt_ = in;
  // Painted sizes are outputs.
  opt_.TimeAxisBoxHeight = painted.TimeAxisBoxHeight;
  opt_.TimeAxisBoxWidth = painted.TimeAxisBoxWidth;
  opt_.LegendBoxWidth = painted.LegendBoxWidth;
  opt_.LegendBoxHeight = painted.LegendBoxHeight;
  opt_.AxisBoxWidth = painted.AxisBoxWidth;
  opt_.AxisBoxHeight = painted.AxisBoxHeight;
  opt_.ChartWidth = painted.ChartWidth;
  opt_.ChartHeight = painted.ChartHeight;
  // Axes are clamped to 0..1000. A count change replaces every axis with a default, not only the
  // added ones.
  const int axes = std::clamp(in.YAxisCount, 0, 1000);
  if (axes != static_cast<int>(axes_.size())) {
    axes_.resize(static_cast<std::size_t>(axes));
    for (int i = 0; i < axes; ++i) axes_[static_cast<std::size_t>(i)] = graph::DefaultAxis(i + 1);
  }
  opt_.YAxisCount = axes;
  const int curves = std::clamp(in.CurveCount, 0, 100000);
  // Curves are clamped to 0..100000. On a count change, existing curves keep their data, but every
  // curve gets PrevId and NextId of -1 and a new version, which invalidates its pixel cache.
  if (curves != static_cast<int>(curves_.size())) {
    curves_.resize(static_cast<std::size_t>(curves));
    curveVersion_.resize(static_cast<std::size_t>(curves));
    // Added curves are assumed sorted (1) until SetCurve checks them.
    curveSorted_.resize(static_cast<std::size_t>(curves), 1);
    cache_.resize(static_cast<std::size_t>(curves));
    for (std::size_t i = 0; i < curves_.size(); ++i) {
      curves_[i].PrevId = curves_[i].NextId = -1;
      curveVersion_[i] = ++versionCounter_;
    }
  }
  opt_.CurveCount = curves;
  opt_.ValueFormats.resize(static_cast<std::size_t>(curves));
  vGridCount_ = opt_.TimeDivisions;
  Layout();
  if (refresh) {
    // The new request starts at TimeStart. RequestData(true) then fires OnGraphNeedData unless
    // ChartLock is set, and rebuilds and repaints.
    request_ = TGraphDataRequest{};
    request_.StartAt = opt_.TimeStart;
    RequestData(true);
  }
}

// An index out of range returns a default curve named "----".
TCurve TGraphPanel::GetCurve(int index) const {
  if (index < 0 || index >= CurveCount()) {
    TCurve c;
    c.Name = "----";
    return c;
  }
  return curves_[static_cast<std::size_t>(index)];
}

const TCurve* TGraphPanel::CurveRef(int index) const {
  return index >= 0 && index < CurveCount() ? &curves_[static_cast<std::size_t>(index)] : nullptr;
}

// Returns -1 for an index out of range and ignores the sender. The copy is normalised, gets a new
// version so its cache is rebuilt, and has its sortedness cached.
int TGraphPanel::SetCurve(ui::TComponent*, const TCurve& c, int index) {
  if (index < 0 || index >= CurveCount()) return -1;
  auto& dst = curves_[static_cast<std::size_t>(index)];
  dst = c;
  graph::NormaliseCurve(dst);
  curveVersion_[static_cast<std::size_t>(index)] = ++versionCounter_;
  curveSorted_[static_cast<std::size_t>(index)] = graph::TimesSorted(dst) ? 1 : 0;
  // For curve 0, -1 and -2 mean the cursor is parked at the left or right edge while there is no
  // point. Emptying the curve turns a cursor past 0 into -2 and a cursor at 0 into -1. Refilling
  // maps -1 to the first point, -2 to the last, and an index past the end to 0.
  if (index == 0) {
    if (dst.PointCount == 0) {
      if (cursorIndex_ > 0) cursorIndex_ = -2;
      else if (cursorIndex_ == 0) cursorIndex_ = -1;
    } else {
      if (cursorIndex_ == -1) cursorIndex_ = 0;
      else if (cursorIndex_ == -2) cursorIndex_ = dst.PointCount - 1;
      else if (cursorIndex_ >= dst.PointCount) cursorIndex_ = 0;
    }
    RecomputeCursor();
  }
  return 1;
}

// An index out of range returns a placeholder named "----" whose caption is the passed axis's
// name.
TYAxisData TGraphPanel::GetYAxis(int index, const TYAxisData& passed) const {
  if (index < 0 || index >= AxisCount()) {
    TYAxisData a;
    a.Name = "----";
    a.Caption = passed.Name;
    a.Units.clear();
    a.Reserved = 0;
    a.RangeFrom = a.RangeTo = a.Increment = 0;
    a.Show = 0;
    a.LabelCount = 0;
    a.Labels.clear();
    return a;
  }
  return axes_[static_cast<std::size_t>(index)];
}

// Labels and LabelCount are not copied; RefreshGraphSettings rebuilds them. RangeTo is aligned to
// the increment, so from 0 with increment 10 and 95 wanted gives 100. Calls whose sender is a
// TGraphPanel skip the refresh and repaint, while any other sender, null included, triggers both.
int TGraphPanel::SetYAxis(ui::TComponent* sender, const TYAxisData& in, int index) {
  if (index < 0 || index >= AxisCount()) return -1;
  auto& a = axes_[static_cast<std::size_t>(index)];
  a.Name = in.Name;
  a.Caption = in.Caption;
  a.Units = in.Units;
  a.Reserved = in.Reserved;
  a.RangeFrom = in.RangeFrom;
  a.Increment = in.Increment;
  a.Show = in.Show;
  a.RangeTo = graph::AlignedRangeTo(in.RangeFrom, in.Increment, in.RangeTo);
  if (!dynamic_cast<TGraphPanel*>(sender)) {
    RefreshGraphSettings();
    GraphPaint();
  }
  return 1;
}

// Both setters keep TimeEnd - TimeStart equal to span without refreshing. RefreshGraphSettings
// later recomputes TimeStart from TimeEnd and TimeSpan.
void TGraphPanel::SetTimeFromStart(double span, double start) {
  opt_.TimeStart = start;
  opt_.TimeSpan = span;
  opt_.TimeEnd = start + span;
}

void TGraphPanel::SetTimeToEnd(double span, double end) {
  opt_.TimeEnd = end;
  opt_.TimeSpan = span;
  opt_.TimeStart = end - span;
}

// Read from the default format settings on every use.
char TGraphPanel::DecimalSeparator() const { return base::DefaultFormatSettings().decimalSeparator; }

void TGraphPanel::RefreshGraphSettings() {
  ui::Fire(OnBeforeRefreshGraphSettings, this);
  opt_.TimeStart = opt_.TimeEnd - opt_.TimeSpan;
  const char sep = DecimalSeparator();
  // firstShownAxis_ is the first axis with Show set, or -1 when there is none; extra_ stores it as
  // 0 at least. Its label count sets the number of horizontal grid lines.
  firstShownAxis_ = -1;
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    graph::RebuildAxisLabels(axes_[i], sep);
    if (firstShownAxis_ < 0 && axes_[i].Show) firstShownAxis_ = static_cast<int>(i);
  }
  extra_.FirstShownAxis = std::max(firstShownAxis_, 0);
  timeLabels_ = graph::BuildTimeLabels(opt_.TimeStart, opt_.TimeEnd, opt_.TimeDivisions, opt_.TimeAxisFlags, timeFormat_);
  vGridCount_ = opt_.TimeDivisions;
  hGridCount_ = firstShownAxis_ >= 0 ? axes_[static_cast<std::size_t>(firstShownAxis_)].LabelCount : 0;
  Layout();  // the value-axis band follows its labels
  ui::Fire(OnAfterRefreshGraphSettings, this);
}

// Visibility and the cursor line position are brought up to date before the repaint, between the
// two events.
void TGraphPanel::GraphPaint() {
  ui::Fire(OnBeforeGraphPaint, this);
  ApplyVisibility();
  MoveCursorLine();
  surface_->Repaint();
  if (table_) grid_->Repaint();
  ui::Fire(OnAfterGraphPaint, this);
}

// ChartLock suppresses only the OnGraphNeedData event; the refresh still rebuilds and repaints. In
// table mode only the table is refreshed.
void TGraphPanel::RequestData(bool refresh) {
  if (!ChartLock) ui::Fire(OnGraphNeedData, this);
  if (!refresh) return;
  if (table_) {
    RefreshTable();
  } else {
    RefreshGraphSettings();
    GraphPaint();
  }
}

void TGraphPanel::SetDataRequest(const TGraphDataRequest& r) {
  request_ = r;
  RequestData(true);
}

// ---------------------------------------------------------------- settings file

bool TGraphPanel::SaveSettings(const std::string& file, std::string* error) {
  // Curves are saved without their data. Trailing NULs are stripped from the version because the
  // header pads it again. When the atomic write fails, `error` gets the file name.
  graph::TGraphSettingsData d;
  d.Options = GetOptions();
  d.Axes = axes_;
  d.Curves.reserve(curves_.size());
  for (const auto& c : curves_) {
    TCurve a = c;
    a.ClearData();
    d.Curves.push_back(std::move(a));
  }
  d.Extra = extra_;
  d.Extra.FirstShownAxis = std::max(firstShownAxis_, 0);
  std::string version = GraphSettingsVerison;
  while (!version.empty() && version.back() == '\0') version.pop_back();
  if (!base::WriteFileAtomic(file, graph::WriteGraphSettings(d, version))) {
    if (error) *error = file;
    return false;
  }
  return true;
}

// An unreadable file returns false without setting `error`. The reader is seeded with the current
// state, so fields the file lacks keep their present values.
bool TGraphPanel::LoadSettings(const std::string& file, std::string* error) {
  auto bytes = base::ReadFileBytes(file);
  if (!bytes) return false;
  graph::TGraphSettingsData d;
  d.Options = opt_;
  d.Axes = axes_;
  d.Extra = extra_;
  const graph::SettingsError e = graph::ReadGraphSettings(*bytes, d);
  if (e != graph::SettingsError::None) {
    if (error) *error = graph::SettingsErrorText(e);
    return false;
  }
  // Not in the file: the time window, the table texts, the painted sizes.
  TGraphOptions o = d.Options;
  o.TimeStart = opt_.TimeStart;
  o.TimeEnd = opt_.TimeEnd;
  o.TableTexts = opt_.TableTexts;
  opt_ = o;
  vGridCount_ = opt_.TimeDivisions;
  // This holds the axis count only until the next RefreshGraphSettings sets the value from the
  // first shown axis's labels.
  hGridCount_ = opt_.YAxisCount;
  axes_ = d.Axes;
  extra_ = d.Extra;
  curves_.resize(d.Curves.size());
  curveVersion_.resize(d.Curves.size());
  curveSorted_.resize(d.Curves.size(), 1);
  cache_.resize(d.Curves.size());
  // Only appearance is copied, so curve data loaded before survives. Each curve gets a new
  // version, which rebuilds its pixels with the loaded pen and axis.
  for (std::size_t i = 0; i < d.Curves.size(); ++i) {
    TCurve& c = curves_[i];
    const TCurve& a = d.Curves[i];
    c.Name = a.Name;
    c.HideLine = a.HideLine;
    c.Reserved1 = a.Reserved1;
    c.Color = a.Color;
    c.PenWidth = a.PenWidth;
    c.Reserved2 = a.Reserved2;
    c.AxisIndex = a.AxisIndex;
    c.Reserved3 = a.Reserved3;
    c.Visible = a.Visible;
    curveVersion_[i] = ++versionCounter_;
  }
  opt_.YAxisCount = static_cast<std::int32_t>(axes_.size());
  opt_.CurveCount = static_cast<std::int32_t>(curves_.size());
  opt_.ValueFormats.resize(curves_.size());
  return true;
}

// ---------------------------------------------------------------- cursor

void TGraphPanel::RecomputeCursor() {
  // Clears the cursor fields, then fills them from curve 0. A negative cursorIndex_ (the edge
  // markers) leaves cursorBlock_ at -1.
  cursorBlock_ = cursorPoint_ = cursorId_ = -1;
  cursorTime_ = 0;
  if (curves_.empty() || cursorIndex_ < 0) return;
  const TCurve& c = curves_[0];
  const graph::TPointRef r = graph::LocatePoint(c, cursorIndex_);
  if (r.Block < 0) return;
  const auto& p = c.Blocks[static_cast<std::size_t>(r.Block)][static_cast<std::size_t>(r.Point)];
  cursorBlock_ = r.Block;
  cursorPoint_ = r.Point;
  cursorTime_ = p.Time;
  cursorId_ = p.Id;
}

// The x position is relative to the chart's left edge and puts the line's centre on the cursor
// time. With TimeStart 0, span 60, a cursor time of 15, a chart 400 wide and a width of 4:
// lround(100) - 2 = 98. -1 parks the line at the left edge, and -2 or any other negative value at
// the right. Times at or before the start give 0.
void TGraphPanel::MoveCursorLine() {
  const int w = std::clamp(extra_.CursorWidth, 1, 50);
  const int cw = bands_.Chart.Width();
  const double span = opt_.TimeEnd - opt_.TimeStart;
  if (cursorIndex_ == -1) {
    cursorLineX_ = w / 2;
  } else if (cursorIndex_ == -2 || cursorIndex_ < 0) {
    cursorLineX_ = cw - w / 2;
  } else if (!(span > 0) || cursorTime_ <= opt_.TimeStart) {
    cursorLineX_ = 0;
  } else if (cursorTime_ >= opt_.TimeEnd) {
    cursorLineX_ = cw - w / 2;
  } else {
    cursorLineX_ = static_cast<int>(std::lround((cursorTime_ - opt_.TimeStart) / span * cw)) - w / 2;
  }
  const bool label = history_ && !table_;
  CursorLabel->SetVisible(history_);
  // The caption is blank when the cursor has no point.
  if (history_) CursorLabel->SetCaption(cursorIndex_ >= 0 && cursorBlock_ >= 0 ? graph::CursorLabelText(cursorTime_, timeFormat_) : "");
  (void)label;
}

void TGraphPanel::SetCursorIndex(int i) {
  cursorIndex_ = i;
  RecomputeCursor();
  MoveCursorLine();
  surface_->Repaint();
}

// Finds the first point of curve 0 whose time matches exactly. With no match the cursor stays at
// -1. The inner break ends one block, and the outer check ends the scan.
void TGraphPanel::SetCursorTime(double t) {
  cursorIndex_ = -1;
  if (!curves_.empty()) {
    std::int64_t g = 0;
    for (const auto& b : curves_[0].Blocks) {
      for (const auto& p : b) {
        if (p.Time == t) {
          cursorIndex_ = static_cast<int>(g);
          break;
        }
        ++g;
      }
      if (cursorIndex_ >= 0) break;
    }
  }
  RecomputeCursor();
  MoveCursorLine();
  surface_->Repaint();
}

// ---------------------------------------------------------------- modes

void TGraphPanel::ToolbarClick(int which) {
  // The cases follow the toolbar button order. The settings, time and print buttons are set up
  // again after their events, so they act once per click.
  switch (which) {
    case 0:
      ui::Fire(OnGraphSettingClick, this);
      GraphSettingBtn->SetDown(false);
      break;
    case 1:
      if (!curves_.empty()) {
        ui::Fire(OnTimeSettingClick, this);
        // Moves the cursor to the first point, or to an edge marker when curve 0 is empty.
        if (curves_[0].PointCount > 0) cursorIndex_ = 0;
        else cursorIndex_ = cursorIndex_ > 0 ? -2 : -1;
        RecomputeCursor();
        MoveCursorLine();
        surface_->Repaint();
      }
      HistoryTimeBtn->SetDown(false);
      break;
    case 2:
      ui::Fire(OnBeforeHistoryClick, this);
      SetHistory(!history_);
      ui::Fire(OnAfterHistoryClick, this);
      break;
    case 3:
      ui::Fire(OnTableClick, this);
      SetTable(!table_);
      break;
    case 4:
      ui::Fire(OnPrintBtnClick, this);
      PrintBtn->SetDown(false);
      Print();
      break;
    default: break;
  }
}

// Turning history on moves the cursor to the last point of curve 0, or to -1 when it is empty.
// Turning it off stops the repeat, requests data ending now (unless ChartLock is set) and parks
// the cursor at -1.
void TGraphPanel::SetHistory(bool on) {
  history_ = on;
  HistoryBtn->SetDown(on);
  HistoryTimeBtn->SetEnabled(on);
  if (on) {
    cursorIndex_ = !curves_.empty() && curves_[0].PointCount > 0 ? curves_[0].PointCount - 1 : -1;
    RecomputeCursor();
  } else {
    HistoryTimeBtn->SetDown(false);
    repeat_->SetEnabled(false);
    request_ = TGraphDataRequest{};
    request_.EndAt = base::Now();
    if (!ChartLock) ui::Fire(OnGraphNeedData, this);
    cursorIndex_ = -1;
    RecomputeCursor();
  }
  ApplyVisibility();
  MoveCursorLine();
  if (!table_) {
    RefreshGraphSettings();
    GraphPaint();
  } else {
    FillTable();
  }
}

void TGraphPanel::SetTable(bool on) {
  table_ = on;
  TableBtn->SetDown(on);
  if (on) {
    // The table opens at the cursor's row in history mode, otherwise at the top.
    tableTop_ = history_ ? std::max(0, cursorIndex_) : 0;
    Layout();
    FillTable();
  } else {
    Layout();
    RefreshGraphSettings();
  }
  GraphPaint();
}

// ---------------------------------------------------------------- navigation

void TGraphPanel::NavigationRequest(const TGraphDataRequest& r) {
  // Fires the data event without RequestData's own refresh, then rebuilds the labels for the new
  // window.
  request_ = r;
  RequestData(false);
  RefreshGraphSettings();
}

void TGraphPanel::HistoryStep(THistoryButton b) {
  const double ts = opt_.TimeStart, te = opt_.TimeEnd;
  // `points` is read before the request and pointsNow() after it, so cursor positions set after
  // NavigationRequest follow curve 0 as it stands once the request has run.
  const int points = curves_.empty() ? 0 : curves_[0].PointCount;
  auto pointsNow = [this] { return curves_.empty() ? 0 : curves_[0].PointCount; };
  TGraphDataRequest r;
  switch (b) {
    case hbStart:
    case hbPageBack:
      // hbStart asks from record 0. Page back moves the window one span earlier: ts 100 and te 160
      // give StartAt 40.
      if (b == hbStart) r.FromId = 0;
      else r.StartAt = ts - (te - ts);
      NavigationRequest(r);
      cursorIndex_ = pointsNow() > 0 ? 0 : -1;
      break;
    case hbStepBack:
      // With no cursor point, the request goes back from ts. At the first point, the record before
      // the cursor's id is requested through the guard, so id 10 asks for 9 and repeats of the
      // same ask go further back. Otherwise the cursor simply moves one point left.
      if (cursorIndex_ < 0) {
        r.BackFrom = ts;
        NavigationRequest(r);
      } else if (cursorIndex_ == 0) {
        r.FromId = guard_.Next(cursorId_ <= 0 ? std::max(cursorId_, 0) : cursorId_ - 1, -1);
        NavigationRequest(r);
        cursorIndex_ = 0;
      } else {
        --cursorIndex_;
      }
      break;
    case hbStepForward:
      if (cursorIndex_ < 0) {
        r.ForwardFrom = te;
        NavigationRequest(r);
      } else if (cursorIndex_ >= points - 1) {
        r.ToId = guard_.Next(cursorId_ + 1, +1);
        NavigationRequest(r);
        cursorIndex_ = pointsNow() - 1;
      } else {
        ++cursorIndex_;
      }
      break;
    case hbPageForward:
    case hbEnd:
      if (b == hbEnd) r.EndAt = base::Now();
      else r.StartAt = ts + (te - ts);
      NavigationRequest(r);
      // Lands on the last point, or on the right-edge marker -2 when curve 0 is empty.
      cursorIndex_ = pointsNow() > 0 ? pointsNow() - 1 : -2;
      break;
  }
  RecomputeCursor();
  GraphPaint();
}

void TGraphPanel::ChartClick(int x) {
  if (curves_.empty() || !history_) return;
  const double span = opt_.TimeEnd - opt_.TimeStart;
  const int w = std::max(1, bands_.Chart.Width());
  if (!(span > 0)) return;
  // Maps x linearly onto the window: a chart 600 wide, a span of 60 and x 300 give TimeStart + 30.
  // The nearest point of curve 0 must be closer than a whole span, and on a tie the earlier point
  // wins.
  const double t = opt_.TimeStart + static_cast<double>(x) / w * span;
  double best = span;
  int found = -1;
  std::int64_t g = 0;
  for (const auto& b : curves_[0].Blocks)
    for (const auto& p : b) {
      const double d = std::fabs(p.Time - t);
      if (d < best) best = d, found = static_cast<int>(g);
      ++g;
    }
  if (found < 0) return;
  cursorIndex_ = found;
  RecomputeCursor();
  GraphPaint();
}

// ---------------------------------------------------------------- table

void TGraphPanel::RefreshTable() { FillTable(); grid_->Repaint(); }

// A curve counts as shown only when it is visible, its axis index is valid and that axis is shown.
bool TGraphPanel::CurveShown(int i) const {
  const auto& c = curves_[static_cast<std::size_t>(i)];
  return c.Visible && c.AxisIndex >= 0 && c.AxisIndex < AxisCount() && axes_[static_cast<std::size_t>(c.AxisIndex)].Show;
}

// rows is the grid height / 20 - 2, at least 2. Row 0 holds the headers, so at most rows-1 points
// are listed. The columns are date, time, and each shown curve in order.
void TGraphPanel::FillTable() {
  tableCells_.clear();
  tableWidths_.clear();
  const int rows = std::max(2, bands_.Grid.Height() / 20 - 2);
  tableRowCount_ = rows;
  std::vector<int> listed;
  for (int i = 0; i < CurveCount(); ++i)
    if (CurveShown(i)) listed.push_back(i);
  tableCells_.assign(2 + listed.size(), std::vector<std::string>(1));
  tableCells_[0][0] = opt_.TableTexts.DateHeader;
  tableCells_[1][0] = opt_.TableTexts.TimeHeader;
  for (std::size_t k = 0; k < listed.size(); ++k) tableCells_[2 + k][0] = curves_[static_cast<std::size_t>(listed[k])].Name;
  const int n = curves_.empty() ? 0 : curves_[0].PointCount;
  if (tableTop_ < 0) tableTop_ = 0;
  // For example, n 10, rows 5 and a top of 8: since 10 < 13 the top becomes 6, showing points 6 to
  // 9.
  if (n < rows + tableTop_) tableTop_ = std::max(0, n - rows + 1);
  const char sep = DecimalSeparator();
  for (int r = 1; r < rows; ++r) {
    const std::int64_t idx = static_cast<std::int64_t>(tableTop_) + r - 1;
    if (idx >= n) break;
    const TGraphDataPoint* p0 = graph::PointAt(curves_[0], idx);
    if (!p0) break;
    tableCells_[0].push_back(base::DateToStr(p0->Time));
    tableCells_[1].push_back(graph::TimeOfDayText(p0->Time, timeFormat_));
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const auto ci = static_cast<std::size_t>(listed[k]);
      // Every curve is read at the same global index as curve 0, and a missing point gives an
      // empty cell.
      const TGraphDataPoint* p = graph::PointAt(curves_[ci], idx);
      tableCells_[2 + k].push_back(p ? graph::TableValueText(p->Value, opt_.ValueFormats[ci], sep) : std::string());
    }
  }
  QFontMetrics fm(MakeFont(opt_.Fonts[kFontTable], FontHeight(kFontTable)));
  // Each column is as wide as its widest text plus five spaces.
  const int pad = fm.horizontalAdvance(QStringLiteral("     "));
  for (const auto& col : tableCells_) {
    int w = 0;
    for (const auto& s : col) w = std::max(w, fm.horizontalAdvance(Q(s)));
    tableWidths_.push_back(w + pad);
  }
  // `shown` counts the data rows filled. The down buttons stay enabled while points remain below
  // them, and the up buttons while tableTop_ is above 0.
  const int shown = static_cast<int>(tableCells_[0].size()) - 1;
  TableButtons[tbPageDown]->SetEnabled(tableTop_ + shown < n);
  TableButtons[tbStepDown]->SetEnabled(tableTop_ + shown < n);
  TableButtons[tbPageUp]->SetEnabled(tableTop_ > 0);
  TableButtons[tbStepUp]->SetEnabled(tableTop_ > 0);
}

std::string TGraphPanel::TableCell(int col, int row) const {
  if (col < 0 || col >= TableColumns()) return {};
  const auto& c = tableCells_[static_cast<std::size_t>(col)];
  return row >= 0 && row < static_cast<int>(c.size()) ? c[static_cast<std::size_t>(row)] : std::string();
}

int TGraphPanel::TableColumnWidth(int col) const {
  return col >= 0 && col < static_cast<int>(tableWidths_.size()) ? tableWidths_[static_cast<std::size_t>(col)] : 0;
}

void TGraphPanel::TableStep(TTableButton b) {
  // A page is rows-1, the number of data rows. A step past the end is pulled back by FillTable,
  // and the cursor then follows the top row.
  const int page = std::max(1, tableRowCount_ - 1);
  switch (b) {
    case tbPageDown: tableTop_ += page; break;
    case tbPageUp: tableTop_ = std::max(0, tableTop_ - page); break;
    case tbStepDown: tableTop_ += 1; break;
    case tbStepUp: tableTop_ = std::max(0, tableTop_ - 1); break;
  }
  FillTable();
  cursorIndex_ = tableTop_;
  RecomputeCursor();
  MoveCursorLine();
  grid_->Repaint();
}

// Draws every row at 20 pixels with row 0 shaded as the header. Cells past a column's end come
// back blank from TableCell.
void TGraphPanel::PaintGrid(QPainter& p, int w, int h) {
  p.fillRect(0, 0, w, h, Qt::white);
  p.setFont(MakeFont(opt_.Fonts[kFontTable], FontHeight(kFontTable)));
  int x = 0;
  const int rows = tableRowCount_;
  for (int c = 0; c < TableColumns(); ++c) {
    const int cw = TableColumnWidth(c);
    p.fillRect(x, 0, cw, 20, QColor(0xD4, 0xD0, 0xC8));
    for (int r = 0; r < rows; ++r) {
      const QRect cell(x, r * 20, cw, 20);
      p.setPen(QColor(0xA0, 0xA0, 0xA0));
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      p.setPen(Qt::black);
      p.drawText(cell.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, Q(TableCell(c, r)));
    }
    x += cw;
  }
}

// ---------------------------------------------------------------- painting

graph::TChartMapping TGraphPanel::Mapping(int curve, int w, int h) const {
  // When the curve's axis index is invalid, the mapping keeps TChartMapping's default range of 0
  // to 100. The format is set only when ValueFormats has an entry for the curve.
  graph::TChartMapping m;
  const auto& c = curves_[static_cast<std::size_t>(curve)];
  m.TimeStart = opt_.TimeStart;
  m.TimeEnd = opt_.TimeEnd;
  if (c.AxisIndex >= 0 && c.AxisIndex < AxisCount()) {
    m.RangeFrom = axes_[static_cast<std::size_t>(c.AxisIndex)].RangeFrom;
    m.RangeTo = axes_[static_cast<std::size_t>(c.AxisIndex)].RangeTo;
  }
  m.Width = w;
  m.Height = h;
  if (static_cast<std::size_t>(curve) < opt_.ValueFormats.size()) m.Format = opt_.ValueFormats[static_cast<std::size_t>(curve)];
  return m;
}

// The whole surface is filled with AxisColor first, and table mode paints only the title. `reduce`
// is passed down to PaintChart.
void TGraphPanel::PaintGraph(QPainter& p, bool reduce) {
  const int W = Width(), H = Height();
  p.fillRect(0, 0, W, H, QCol(opt_.AxisColor));
  if (bands_.Title.Height() > 0) PaintTitle(p, bands_.Title);
  if (table_) return;
  if (bands_.Axis.Width() > 0) PaintAxes(p, bands_.Axis);
  if (bands_.TimeAxis.Height() > 0) PaintTimeAxis(p, bands_.TimeAxis);
  PaintChart(p, bands_.Chart, reduce);
  // The legend is painted last because PaintLegend also sets up its scrollbars.
  if (bands_.Legend.Width() > 0) PaintLegend(p, bands_.Legend);
}

void TGraphPanel::PaintTitle(QPainter& p, const ui::TRect& r) {
  p.save();
  p.setClipRect(r.Left, r.Top, r.Width(), r.Height());
  p.fillRect(r.Left, r.Top, r.Width(), r.Height(), QCol(opt_.TitleColor));
  if (opt_.ElementFlags & kShowTitle) {
    const int fh = FontHeight(kFontTitle);
    p.setFont(MakeFont(opt_.Fonts[kFontTitle], fh, true));
    p.setPen(QCol(opt_.Title.FontColor));
    QFontMetrics fm(p.font());
    const QString t = Q(opt_.Title.Text);
    // Centred horizontally, with the text's vertical centre placed at the middle of the band.
    const int x = r.Left + (r.Width() - fm.horizontalAdvance(t)) / 2;
    const int y = r.Top + r.Height() / 2 - fh / 2;
    p.drawText(QRect(x, y, fm.horizontalAdvance(t) + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop, t);
  }
  p.restore();
}

void TGraphPanel::PaintAxes(QPainter& p, const ui::TRect& r) {
  p.save();
  p.setClipRect(r.Left, r.Top, r.Width(), r.Height());
  p.fillRect(r.Left, r.Top, r.Width(), r.Height(), QCol(opt_.AxisColor));
  const int fh = FontHeight(kFontAxis);
  const QFont font = MakeFont(opt_.Fonts[kFontAxis], fh);
  p.setFont(font);
  QFontMetrics fm(font);
  const int H = bands_.Chart.Height();
  int right = r.Right - 1;
  for (const auto& a : axes_) {
    if (!a.Show) continue;
    const int n = static_cast<int>(a.Labels.size());
    if (n == 0) continue;
    int widest = 0;
    for (const auto& l : a.Labels) widest = std::max(widest, fm.horizontalAdvance(Q(l)));
    const int lx = right - widest - 6;
    p.setPen(Qt::black);
    for (int i = 0; i < n; ++i) {
      // Label i is centred at H - i*(H-1)/(n-1), so the first label sits at the bottom and the
      // last at the top. With H 201 and n 11, the step is 20, giving 201 down to 1. The top label
      // is moved down by fh/2 so it stays inside.
      const int yc = n > 1 ? H - static_cast<int>(std::lround(i * (H - 1.0) / (n - 1))) : H;
      int ytop = yc - fh / 2;
      if (i == n - 1) ytop += fh / 2;
      p.drawText(QRect(r.Left + lx, r.Top + ytop, widest + 4, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                 Q(a.Labels[static_cast<std::size_t>(i)]));
    }
    // The axis name, turned by 90 degrees, centred on the chart.
    const QString name = Q(a.Units.empty() ? a.Name : a.Name + " [" + a.Units + "]");
    p.save();
    // Translating to the text's lower end and rotating by -90 makes the name read from bottom to
    // top, centred on H/2.
    p.translate(r.Left + lx - fh - 10, r.Top + H / 2 + fm.horizontalAdvance(name) / 2);
    p.rotate(-90);
    p.drawText(QRect(0, 0, fm.horizontalAdvance(name) + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop, name);
    p.restore();
    p.setPen(QPen(QCol(kColorGrey), 1));
    p.drawLine(r.Left + right, r.Top, r.Left + right, r.Top + H - 1);
    for (int k = 0; k < n; ++k) {
      const int y = n > 1 ? static_cast<int>(std::lround(k * (H - 1.0) / (n - 1))) : 0;
      p.drawLine(r.Left + right - 4, r.Top + y, r.Left + right, r.Top + y);
    }
    // Axes are stacked from right to left, each one moving `right` left by its widest label + fh +
    // 20.
    right -= widest + fh + 20;
  }
  p.restore();
}

void TGraphPanel::PaintTimeAxis(QPainter& p, const ui::TRect& r) {
  p.save();
  p.setClipRect(r.Left, r.Top, r.Width(), r.Height());
  p.fillRect(r.Left, r.Top, r.Width(), r.Height(), QCol(opt_.AxisColor));
  const int n = opt_.TimeDivisions;
  const int cw = bands_.Chart.Width();
  if (n >= 2 && n <= graph::kMaxLabels) {
    const int fh = FontHeight(kFontTime);
    p.setFont(MakeFont(opt_.Fonts[kFontTime], fh));
    QFontMetrics fm(p.font());
    // Tick and label j sit at j*(cw-1)/(n-1) across the chart width. Each text starts at its
    // tick's x, and the dates go on the line below the times.
    const double step = (cw - 1.0) / (n - 1);
    for (int j = 0; j < n; ++j) {
      const int x = r.Left + static_cast<int>(std::lround(j * step));
      if (opt_.TimeAxisFlags & kTimeTicks) {
        p.setPen(QPen(QCol(kColorGrey), std::clamp(extra_.TimeAxisPenWidth, 1, 20)));
        p.drawLine(x, r.Top, x, r.Top + 10);
      }
      p.setPen(Qt::black);
      if ((opt_.TimeAxisFlags & kTimeLabels) && j < static_cast<int>(timeLabels_.Times.size()))
        p.drawText(QPoint(x, r.Top + 5 + fm.ascent()), Q(timeLabels_.Times[static_cast<std::size_t>(j)]));
      if ((opt_.TimeAxisFlags & kDateLabels) && j < static_cast<int>(timeLabels_.Dates.size()))
        p.drawText(QPoint(x, r.Top + 8 + fh + fm.ascent()), Q(timeLabels_.Dates[static_cast<std::size_t>(j)]));
    }
  }
  p.restore();
}

void TGraphPanel::PaintChart(QPainter& p, const ui::TRect& r, bool reduce) {
  const int w = r.Width(), h = r.Height();
  if (w <= 0 || h <= 0) return;
  p.save();
  p.setClipRect(r.Left, r.Top, w, h);
  p.fillRect(r.Left, r.Top, w, h, QCol(opt_.ChartColor));
  // Antialiasing is off so lines land on whole pixels, which the reduced path relies on to paint
  // the same pixels as the full one.
  p.setRenderHint(QPainter::Antialiasing, false);
  if (opt_.ElementFlags & kShowGrid) {
    p.setPen(QPen(QCol(opt_.GridColor), std::clamp(opt_.GridPenWidth, 1, 20)));
    const int n = vGridCount_, m = hGridCount_;
    // Vertical lines follow the time divisions, and horizontal lines follow the first shown axis's
    // label count.
    if (n >= 2 && n <= graph::kMaxLabels)
      for (int d = 0; d < n; ++d) {
        const int x = r.Left + static_cast<int>(std::lround(d * (w - 1.0) / (n - 1)));
        p.drawLine(x, r.Top, x, r.Top + h - 1);
      }
    if (m >= 2 && m <= graph::kMaxLabels)
      for (int d = 0; d < m; ++d) {
        const int y = r.Top + static_cast<int>(std::lround(d * (h - 1.0) / (m - 1)));
        p.drawLine(r.Left, y, r.Left + w - 1, y);
      }
  }
  graph::TCurvePixels scratch;
  for (int i = 0; i < CurveCount(); ++i) {
    const auto& c = curves_[static_cast<std::size_t>(i)];
    if (!CurveShown(i) || c.HideLine) continue;
    const graph::TChartMapping m = Mapping(i, w, h);
    const graph::TCurvePixels* px;
    // Reduced drawing uses the per-curve cache, rebuilt only when the data version or the mapping
    // changes. The reference path builds every point again on each paint into `scratch`, and
    // mergeColumns follows `reduce`.
    if (reduce) {
      px = &cache_[static_cast<std::size_t>(i)].Get(c, curveVersion_[static_cast<std::size_t>(i)], m,
                                                   curveSorted_[static_cast<std::size_t>(i)] != 0);
    } else {
      graph::BuildCurvePixels(c, m, false, scratch);
      px = &scratch;
    }
    // The pen width is clamped to 1..50. It also sets the clipping band inside DrawCurvePixels.
    const int pw = std::clamp(c.PenWidth, 1, 50);
    p.setPen(QPen(QCol(c.Color), pw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    graph::DrawCurvePixels(p, *px, w, h, pw, r.Left, r.Top, reduce);
  }
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::NoBrush);
  // The frame and the history cursor are drawn last so they lie over the curves. The cursor is a
  // filled strip starting at cursorLineX_.
  p.drawRect(r.Left, r.Top, w - 1, h - 1);
  if (history_) {
    const int cw = std::clamp(extra_.CursorWidth, 1, 50);
    p.fillRect(r.Left + cursorLineX_, r.Top, cw, h, QCol(extra_.CursorColor));
  }
  p.restore();
}

std::vector<TGraphPanel::LegendLine> TGraphPanel::LegendLines() const {
  // Shared by painting and hit testing. Each shown axis gets a header line (Curve -1), then one
  // line per curve on that axis that has any blocks, then a blank step. The last entry (-2)
  // carries the total height. With fh 12, headers take 17 pixels and rows 14.
  std::vector<LegendLine> lines;
  const int fh = FontHeight(kFontLegend);
  const int head = fh + 5, step = fh + 2;
  int y = 2;
  for (int a = 0; a < AxisCount(); ++a) {
    if (!axes_[static_cast<std::size_t>(a)].Show) continue;
    lines.push_back({-1, a, y});
    y += head;
    for (int i = 0; i < CurveCount(); ++i) {
      const auto& c = curves_[static_cast<std::size_t>(i)];
      if (c.AxisIndex != a || c.Blocks.empty()) continue;
      lines.push_back({i, a, y});
      y += step;
    }
    y += step;
  }
  lines.push_back({-2, 0, y});  // the end of the content
  return lines;
}

int TGraphPanel::LegendHit(int x, int y) const {
  // A hit needs x within the box column from 5 to 5+fh and y within half a box of a row's centre.
  // The first matching curve wins.
  const int fh = FontHeight(kFontLegend);
  const int box = fh, left = 5;
  if (x < left || x > left + box) return -1;
  for (const auto& l : LegendLines()) {
    if (l.Curve < 0) continue;
    const int centre = l.Y + fh / 2;
    if (std::abs(y - centre) <= box / 2) return l.Curve;
  }
  return -1;
}

void TGraphPanel::LegendClick(int x, int y) {
  const int c = LegendHit(x, y);
  if (c < 0) return;
  auto& cv = curves_[static_cast<std::size_t>(c)];
  // Toggles the curve's visibility. Only the surface is repainted; the table is not refilled.
  cv.Visible = cv.Visible ? 0 : 1;
  ui::Fire(OnAppearanceChanged, this);
  surface_->Repaint();
}

void TGraphPanel::PaintLegend(QPainter& p, const ui::TRect& r) {
  const int fh = FontHeight(kFontLegend);
  // The row metrics are written back into opt_, so row 15 of a saved settings file matches what
  // was painted.
  opt_.LegendRowHead = fh + 5;
  opt_.LegendRowStep = fh + 2;
  opt_.LegendBoxSize = fh;
  opt_.LegendBoxLeft = 5;
  const QFont font = MakeFont(opt_.Fonts[kFontLegend], fh);
  QFont under = font;
  under.setUnderline(true);
  QFontMetrics fm(font);
  const int sx = legendH_->isVisible() ? legendH_->value() : 0;
  const int sy = legendV_->isVisible() ? legendV_->value() : 0;
  p.save();
  p.setClipRect(r.Left, r.Top, r.Width(), r.Height());
  p.fillRect(r.Left, r.Top, r.Width(), r.Height(), QCol(opt_.LegendColor));
  // Content is shifted by the scroll offsets; clicks add the same offsets back in TGraphSurface.
  p.translate(r.Left - sx, r.Top - sy);
  const char sep = DecimalSeparator();
  int widest = 0, contentH = 0;
  for (const auto& l : LegendLines()) {
    if (l.Curve == -2) {
      contentH = l.Y;
      break;
    }
    const auto& a = axes_[static_cast<std::size_t>(l.Axis)];
    if (l.Curve < 0) {
      const QString head = Q(a.Units.empty() ? a.Name : a.Name + " [" + a.Units + "]");
      p.setFont(under);
      p.setPen(Qt::black);
      p.drawText(QPoint(4, l.Y + fm.ascent()), head);
      widest = std::max(widest, 4 + fm.horizontalAdvance(head));
      continue;
    }
    const auto& c = curves_[static_cast<std::size_t>(l.Curve)];
    const int box = fh;
    const int by = l.Y + fh / 2 - box / 2;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(5, by, box - 1, box - 1);
    if (c.Visible) {
      auto pt = [&](double fx, double fy) { return QPoint(5 + static_cast<int>(std::lround(fx * box)), by + static_cast<int>(std::lround(fy * box))); };
      p.setPen(QPen(Qt::black, std::max(1, box / 8)));
      p.drawLine(pt(0.1, 0.4), pt(0.4, 0.7));
      p.drawLine(pt(0.4, 0.7), pt(0.8, 0.1));
    }
    // The value at the cursor in history mode, else the last point.
    const std::int64_t idx = history_ ? cursorIndex_ : static_cast<std::int64_t>(c.PointCount) - 1;
    // In history mode an edge-marker cursor (negative) shows no value.
    const TGraphDataPoint* pt = idx >= 0 ? graph::PointAt(c, idx) : nullptr;
    // Falls back to the default format when ValueFormats has no entry for this curve.
    const TCurveValueFormat fmt = static_cast<std::size_t>(l.Curve) < opt_.ValueFormats.size()
                                      ? opt_.ValueFormats[static_cast<std::size_t>(l.Curve)] : TCurveValueFormat{};
    std::string text = c.Name + " : " + (pt ? graph::ValueText(pt->Value, fmt, sep) : std::string());
    if (!a.Units.empty()) text += " " + a.Units;
    p.setFont(font);
    p.setPen(QCol(c.Color));
    const int tx = 4 + box + 4;
    p.drawText(QPoint(tx, l.Y + fm.ascent()), Q(text));
    widest = std::max(widest, tx + fm.horizontalAdvance(Q(text)));
  }
  p.restore();
  UpdateLegendScroll(widest, contentH);
}

// Horizontal scrolling is needed when the content is wider than the band, and vertical scrolling
// when it is at least as tall. Each range is the overflow, and the vertical one adds 16 pixels
// when the horizontal bar takes the bottom strip. Both bars are 16 pixels thick, along the bottom
// and right edges.
void TGraphPanel::UpdateLegendScroll(int contentW, int contentH) {
  const auto& r = bands_.Legend;
  const bool needH = contentW > r.Width();
  const bool needV = contentH >= r.Height();
  if (needH) {
    const int max = contentW - r.Width();
    legendH_->setRange(0, max);
    legendH_->setSingleStep(std::max(1, static_cast<int>(std::lround(max / 4.0))));
    legendH_->setPageStep(std::max(1, opt_.Fonts[kFontLegend].Size));
    legendH_->setGeometry(r.Left, r.Bottom - 16, r.Width() - (needV ? 16 : 0), 16);
  }
  if (needV) {
    const int max = contentH - r.Height() + (needH ? 16 : 0);
    legendV_->setRange(0, std::max(0, max));
    legendV_->setSingleStep(std::max(1, FontHeight(kFontLegend)));
    legendV_->setPageStep(std::max(1, static_cast<int>(std::lround(max / 4.0))));
    legendV_->setGeometry(r.Right - 16, r.Top, 16, r.Height());
  }
  // Visibility is changed only when it differs from what it should be.
  if (legendH_->isVisible() != needH) legendH_->setVisible(needH);
  if (legendV_->isVisible() != needV) legendV_->setVisible(needV);
}

// An estimate based on vector capacities: curve headers, block tables, points and the pixel
// caches. Strings are not counted.
std::size_t TGraphPanel::HeldBytes() const {
  std::size_t n = 0;
  for (const auto& c : curves_) {
    n += sizeof(TCurve) + c.BlockSizes.capacity() * 4 + c.Blocks.capacity() * sizeof(TGraphData1DArray);
    for (const auto& b : c.Blocks) n += b.capacity() * sizeof(TGraphDataPoint);
  }
  for (const auto& k : cache_) n += k.Bytes();
  return n;
}

}  // namespace kv90
