// The graph settings dialog: form, pages, editors and the commit on OK.
#include "monitor/graph/settings_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "monitor/graph/dialog_position.h"
#include "monitor/graph/graph_panel.h"

namespace kv90 {

// ---------------------------------------------------------------- texts

namespace {

// One dialog text: the built-in default, plus the key a language lookup uses to replace it. A null
// Key means no lookup can replace that text.
struct TextDef {
  const char* Default;
  const char* Key;
};

// Order of TGsText.  The tick-mark box has no key in the original key set;
// "GS_XAxis_View_Tick" lets a language name it too.
constexpr TextDef kTexts[gsTextCount] = {
    {"Nastavení grafu", "GS_Form_Caption"},
    {"", nullptr},
    {"Časová osa", "GS_TabbedNot_Str_TimeAx"},
    {"Osa Y", "GS_TabbedNot_Str_YAx"},
    {"Průběhy", "GS_TabbedNot_Str_Sets"},
    {"Tisk", "GS_TabbedNot_Str_Prin"},
    {"Popis grafu:", "GS_Graph_Descript"},
    {"Popiska:", "GS_XAxis_View"},
    {"Značka", "GS_XAxis_View_Tick"},
    {"Čas", "GS_XAxis_View_Time"},
    {"Datum", "GS_XAxis_View_Date"},
    {"Počet kroků v mřížce:", "GS_Grid_Step_Number"},
    {"Délka časové osy:", "GS_Time_Axis_Length"},
    {"Roků:", nullptr},
    {"Měsíců:", nullptr},
    {"Dnů:", "GS_Day_Label"},
    {"Hodin:", "GS_Hour_Label"},
    {"Minut:", "GS_Min_Label"},
    {"Sekund:", "GS_Sec_Label"},
    {"Zobraz", "GS_AxisY_View_CheckBox"},
    {"Popis osy:", "GS_AxisY_Name"},
    {"Jednotky:", "GS_AxisY_Unit"},
    {"Rozsah osy Y od:", "GS_AxY_From"},
    {"Rozsah osy Y do:", "GS_AxY_To"},
    {"Inkrement osy Y:", "GS_AxY_MainStep"},
    {"Nová osa", nullptr},
    {"Smaž osu", nullptr},
    {"Zobraz", "GS_Serie_View"},
    {"Jméno:", "GS_Serie_Name"},
    {"Osa:", "GS_Serie_AxY"},
    {"Barva:", "GS_Serie_Color"},
    {"Tloušťka čáry:", "GS_Serie_LineWidth"},
    {"Nastavení tiskárny", "GS_PrinterSetting"},
    {"Vzhled stránky", "GS_PageView"},
    {"Výchozí nastavení", "GS_Default"},
    {"OK", "GS_OK"},
    {"Zpět", "GS_Cancel"},
};

// Placeholder shown in the axis and curve editors while nothing is selected. ParseAxisNumber and
// WriteAxis treat it as "no value", so it never reaches a record.
constexpr const char* kNone = "----";

// Typing filters.  Only keys that type a character are judged; editing and
// navigation keys (backspace, delete, arrows, tab, enter, escape) and
// shortcuts pass.
class TKeyFilter final : public QObject {
 public:
  // Digits accepts only 0-9. Number also accepts a leading minus sign and one decimal comma.
  enum Mode { Digits, Number };
  TKeyFilter(QObject* parent, QLineEdit* edit, Mode m) : QObject(parent), edit_(edit), mode_(m) {}
  // Returning true swallows the key press; returning false lets the widget handle it.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    // Ctrl, Alt and Meta combinations pass so that shortcuts such as copy and paste keep working.
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString t = k->text();
    if (t.isEmpty()) return false;
    const char16_t c = t.at(0).unicode();
    // Control characters and DEL pass, which covers backspace, enter and escape.
    if (c < 32 || c == 127) return false;
    if (c >= '0' && c <= '9') return false;
    if (mode_ == Number && edit_) {
      const QString now = edit_->text();
      // The minus sign is accepted only while the edit is empty, so it can only be the first
      // character. Cursor position is not considered.
      if (c == '-' && now.isEmpty()) return false;
      // The comma needs at least one character before it and no earlier comma. So "12," is
      // accepted but a second comma in "12,5" is rejected.
      if (c == ',' && !now.isEmpty() && !now.contains(',')) return false;
    }
    return true;
  }

 private:
  QLineEdit* edit_;
  Mode mode_;
};

// The filter is created with the spin widget as its Qt parent, so Qt deletes it with the widget.
// It is installed on the spin box and on its inner line edit, because key presses arrive at the
// inner edit.
void DigitsOnly(ui::TSpinEdit* s) {
  QWidget* w = s->Widget();
  // No edit is passed, because Digits mode never looks at the current text.
  auto* f = new TKeyFilter(w, nullptr, TKeyFilter::Digits);
  w->installEventFilter(f);
  if (auto* e = w->findChild<QLineEdit*>()) e->installEventFilter(f);
}

// Casts the widget to QLineEdit, because Number mode reads that edit's current text to judge minus
// signs and commas.
void NumberOnly(ui::TEdit* e) {
  auto* le = static_cast<QLineEdit*>(e->Widget());
  le->installEventFilter(new TKeyFilter(le, le, TKeyFilter::Number));
}

// Creates a control owned by owner and shown inside parent, with its name and bounds set.
// BuildForm builds every editor on the form through this helper.
template <class T>
T* Make(ui::TComponent* owner, ui::TWinControl* parent, const char* name, int l, int t, int w, int h) {
  auto* c = new T(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(l, t, w, h);
  return c;
}

// Labels get a fixed 60x13 box here; only their top-left corner matters to the layout below.
ui::TLabel* MakeLabel(ui::TComponent* owner, ui::TWinControl* parent, const char* name, int l, int t) {
  auto* c = new ui::TLabel(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(l, t, 60, 13);
  return c;
}

// Height of edits and spin edits. kSpinStep is the row pitch on the span page: row i's edit sits
// at 24 + i*24, so the sixth row sits at 144.
constexpr int kEditHeight = 22;
constexpr int kCheckHeight = 17;
constexpr int kSpinStep = kEditHeight + 2;

}  // namespace

// Built once, on first call, from the Default column of kTexts; index i of the result is text i of
// TGsText.
const TGraphSettingDlgText& DefaultGraphSettingDlgText() {
  static const TGraphSettingDlgText t = [] {
    TGraphSettingDlgText r;
    for (int i = 0; i < gsTextCount; ++i) r[static_cast<std::size_t>(i)] = kTexts[i].Default;
    return r;
  }();
  return t;
}

// Gives nullptr both for an index out of range and for texts that have no key, such as the caption
// suffix or the years and months labels.
const char* GraphSettingDlgTextKey(int i) { return i >= 0 && i < gsTextCount ? kTexts[i].Key : nullptr; }

// Starts from the defaults and replaces only texts that have a key and for which lookup gives a
// non-empty string. A language therefore cannot blank a text, and an empty lookup function yields
// the defaults.
TGraphSettingDlgText GraphSettingDlgTextFrom(const std::function<std::string(std::string_view key)>& lookup) {
  TGraphSettingDlgText t = DefaultGraphSettingDlgText();
  if (!lookup) return t;
  for (int i = 0; i < gsTextCount; ++i) {
    if (!kTexts[i].Key) continue;
    std::string s = lookup(kTexts[i].Key);
    if (!s.empty()) t[static_cast<std::size_t>(i)] = std::move(s);
  }
  return t;
}

// ---------------------------------------------------------------- records

void CopyGraphOptions(TGraphOptions& dst, const TGraphOptions& src) {
  // Copies everything except the eight computed layout sizes (time-axis, legend and axis boxes,
  // chart). Those keep dst's values, so a settings copy never overwrites sizes the panel measured.
  const TGraphOptions kept = dst;
  dst = src;
  dst.TimeAxisBoxHeight = kept.TimeAxisBoxHeight;
  dst.TimeAxisBoxWidth = kept.TimeAxisBoxWidth;
  dst.LegendBoxWidth = kept.LegendBoxWidth;
  dst.LegendBoxHeight = kept.LegendBoxHeight;
  dst.AxisBoxWidth = kept.AxisBoxWidth;
  dst.AxisBoxHeight = kept.AxisBoxHeight;
  dst.ChartWidth = kept.ChartWidth;
  dst.ChartHeight = kept.ChartHeight;
}

// Splits a span in days into fields, counting a year as 365 days and a month as 31. For example,
// 400.5 days gives 34603200 seconds: 400 days remain and 43200 seconds over. That makes 1 year, 35
// days (1 month and 4 days) and 12 hours.
TSpanFields SpanToFields(double span) {
  TSpanFields f;
  // Non-finite, zero or negative spans give the default fields.
  if (!std::isfinite(span) || span <= 0) return f;
  // Whole seconds, so that 0.99999999 days is one day and not 23:59:59.
  const double secs = std::round(span * 86400.0);
  // Spans over 1e12 seconds also give the default fields. This keeps the day and year counts well
  // inside int range.
  if (secs > 1e12) return f;
  const long long total = static_cast<long long>(secs);
  const long long d = total / 86400;
  const long long rest = total % 86400;
  f.Years = static_cast<int>(d / 365);
  f.Months = static_cast<int>((d % 365) / 31);
  f.Days = static_cast<int>((d % 365) % 31);
  f.Hours = static_cast<int>(rest / 3600);
  f.Minutes = static_cast<int>(rest % 3600 / 60);
  f.Seconds = static_cast<int>(rest % 60);
  return f;
}

double FieldsToSpan(const TSpanFields& f) {
  // Fields below zero count as zero. Seconds carry into minutes, minutes into hours, and hours
  // past 24 into days. For example, 90 minutes becomes 1 h 30 min, which is 5400/86400 = 0.0625
  // days.
  long long s = std::max(0, f.Seconds), m = std::max(0, f.Minutes), h = std::max(0, f.Hours);
  m += s / 60;
  s %= 60;
  h += m / 60;
  m %= 60;
  // Uses the same 365-day year and 31-day month as SpanToFields, so 1 year, 1 month and 4 days
  // comes back as exactly 400 days.
  const long long years = std::max(0, f.Years), months = std::max(0, f.Months);
  const long long days = years * 365 + months * 31 + std::max(0, f.Days) + h / 24;
  h %= 24;
  // An all-zero span is never stored: it becomes one hour (1/24 day).
  if (days == 0 && h == 0 && m == 0 && s == 0) return 1.0 / 24;
  return static_cast<double>(days) + static_cast<double>(h * 3600 + m * 60 + s) / 86400.0;
}

// Gives the shortest text that reads back to the same double, with a decimal comma. For example,
// 12.5 gives "12,5". The 64-byte buffer holds any double written this way.
std::string AxisNumberText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Accepts the comma form written by AxisNumberText. It rejects empty text, the placeholder,
// trailing characters and inf or nan. On failure v keeps its old value, so WriteAxis leaves an
// axis bound unchanged while the user has typed only "-" or "1,".
bool ParseAxisNumber(std::string_view text, double& v) {
  if (text.empty() || text == kNone) return false;
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  double out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(out)) return false;
  v = out;
  return true;
}

// ---------------------------------------------------------------- colour box

namespace {
// Reads red from bits 16-23 of the value ColorToRgb returns, green from bits 8-15 and blue from
// bits 0-7.
QColor QtColor(std::uint32_t c) {
  const std::uint32_t rgb = ui::ColorToRgb(static_cast<ui::TColor>(c));
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
// Names a colour "#" plus six hex digits of the low 24 bits of that same ColorToRgb value.
std::string HexName(std::uint32_t c) {
  const std::uint32_t rgb = ui::ColorToRgb(static_cast<ui::TColor>(c));
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return buf;
}
}  // namespace

// A drop-down list style lets the user pick only listed colours. The box starts with twenty
// standard colours, each named by its hex text.
TColorBox::TColorBox(ui::TComponent* owner) : ui::TComboBox(owner) {
  SetStyle(ui::TComboBoxStyle::csDropDownList);
  for (ui::TColor c : {ui::clBlack, ui::clMaroon, ui::clGreen, ui::clOlive, ui::clNavy, ui::clPurple, ui::clTeal,
                       ui::clGray, ui::clSilver, ui::clRed, ui::clLime, ui::clYellow, ui::clBlue, ui::clFuchsia,
                       ui::clAqua, ui::clWhite, ui::clMoneyGreen, ui::clSkyBlue, ui::clCream, ui::clMedGray})
    AddColor(static_cast<std::uint32_t>(c), HexName(static_cast<std::uint32_t>(c)));
  // OnChange is used internally and re-fired as OnColorChange with this box as sender. Users of
  // the box, such as the curve page, hook OnColorChange instead.
  OnChange = [this](ui::TComponent*) { ui::Fire(OnColorChange, this); };
}

void TColorBox::AddColor(std::uint32_t color, const std::string& name) {
  // colors_ runs parallel to the item list: item i shows colors_[i].
  colors_.push_back(color);
  Items().Add(name);
  // The item list rebuilds the widget's items: give every one its swatch.
  auto* b = static_cast<QComboBox*>(Widget());
  b->setIconSize(QSize(28, 12));
  for (int i = 0; i < b->count() && i < static_cast<int>(colors_.size()); ++i) {
    // Each swatch is 28x12 pixels, filled with the colour and framed by a one-pixel black
    // rectangle.
    QPixmap px(28, 12);
    px.fill(QtColor(colors_[static_cast<std::size_t>(i)]));
    QPainter p(&px);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 27, 11);
    p.end();
    b->setItemIcon(i, QIcon(px));
  }
}

// Gives 0 for any index outside the list, including -1 when nothing is selected.
std::uint32_t TColorBox::ItemColor(int i) const {
  return i >= 0 && i < static_cast<int>(colors_.size()) ? colors_[static_cast<std::size_t>(i)] : 0;
}

// Gives the colour of the current item, or 0 when no item is selected.
std::uint32_t TColorBox::Selected() const { return ItemColor(ItemIndex()); }

// Selects the first item holding the colour. A colour not in the list is first appended under its
// hex name, so the list can grow with each new curve colour shown.
void TColorBox::SetSelected(std::uint32_t color) {
  auto it = std::find(colors_.begin(), colors_.end(), color);
  if (it == colors_.end()) {
    AddColor(color, HexName(color));
    it = colors_.end() - 1;
  }
  SetItemIndex(static_cast<int>(it - colors_.begin()));
}

// ---------------------------------------------------------------- dialog

std::function<bool(QPrinter&, bool)>& TGraphSettingDlg::PrintSetupHook() {
  // One hook shared by every dialog instance. When set, it replaces both Qt setup dialogs; it
  // edits the printer and returns true when accepted.
  static std::function<bool(QPrinter&, bool)> hook;
  return hook;
}

// BuildForm must run before ApplyTexts, because ApplyTexts sets captions on the widgets BuildForm
// creates.
TGraphSettingDlg::TGraphSettingDlg(ui::TComponent* owner) : ui::TComponent(owner) {
  texts_ = DefaultGraphSettingDlgText();
  BuildForm();
  ApplyTexts();
}

// printer_ is owned here and created lazily by Printer().
TGraphSettingDlg::~TGraphSettingDlg() { delete printer_; }

QPrinter& TGraphSettingDlg::Printer() {
  // Created on first use, at high resolution. It keeps its page settings between dialog runs.
  if (!printer_) printer_ = new QPrinter(QPrinter::HighResolution);
  return *printer_;
}

// Copies into a default record, so the eight layout sizes come back at their defaults rather than
// from opt_.
TGraphOptions TGraphSettingDlg::GetOptions() const {
  TGraphOptions o;
  CopyGraphOptions(o, opt_);
  return o;
}

// opt_ keeps its own layout sizes (see CopyGraphOptions).
void TGraphSettingDlg::SetOptions(const TGraphOptions& o) { CopyGraphOptions(opt_, o); }

// Takes the panel's options, all its axes, and each curve's style fields only (name, colour, pen,
// axis, visibility and the reserved bytes). It dereferences CurveRef(i) for every index below
// CurveCount.
void TGraphSettingDlg::LoadFromPanel(const TGraphPanel& panel) {
  SetOptions(panel.GetOptions());
  axes_.clear();
  for (int i = 0; i < panel.AxisCount(); ++i) axes_.push_back(panel.GetYAxis(i));
  curves_.clear();
  for (int i = 0; i < panel.CurveCount(); ++i) {
    const TCurve* c = panel.CurveRef(i);
    TCurve k;
    k.Name = c->Name;
    k.HideLine = c->HideLine;
    k.Reserved1 = c->Reserved1;
    k.Color = c->Color;
    k.PenWidth = c->PenWidth;
    k.Reserved2 = c->Reserved2;
    k.AxisIndex = c->AxisIndex;
    k.Reserved3 = c->Reserved3;
    k.Visible = c->Visible;
    curves_.push_back(std::move(k));
  }
}

// Writes back only indices that exist in both the dialog and the panel; extra dialog entries are
// ignored. Each curve starts from the panel's own copy, so fields the dialog does not edit stay as
// the panel has them.
void TGraphSettingDlg::ApplyCurvesAndAxes(TGraphPanel& panel) const {
  for (int i = 0; i < static_cast<int>(curves_.size()) && i < panel.CurveCount(); ++i) {
    const TCurve& k = curves_[static_cast<std::size_t>(i)];
    TCurve c = panel.GetCurve(i);
    c.Name = k.Name;
    c.HideLine = k.HideLine;
    c.Reserved1 = k.Reserved1;
    c.Color = k.Color;
    c.PenWidth = k.PenWidth;
    c.Reserved2 = k.Reserved2;
    c.AxisIndex = k.AxisIndex;
    c.Reserved3 = k.Reserved3;
    c.Visible = k.Visible;
    panel.SetCurve(&panel, c, i);
  }
  for (int i = 0; i < static_cast<int>(axes_.size()) && i < panel.AxisCount(); ++i)
    panel.SetYAxis(&panel, axes_[static_cast<std::size_t>(i)], i);
}

// Creates every control with fixed pixel bounds. The time-label boxes and span rows are placed
// again by LayoutTimeBoxes before each showing.
void TGraphSettingDlg::BuildForm() {
  Form = new ui::TForm(this);
  Form->SetName("GraphSettingForm");
  // Single border and no border icons: the form cannot be resized, and it closes only through OK,
  // Cancel or Close().
  Form->SetBorderStyle(ui::TFormBorderStyle::bsSingle);
  Form->SetBorderIcons(0);
  Form->SetFormStyle(ui::TFormStyle::fsStayOnTop);
  Form->SetPosition(ui::TPosition::poOwnerFormCenter);
  // The outer size adds 6 and 25 pixels for the frame; the client size set after it is what the
  // layout uses.
  Form->SetBounds(657, 149, 451 + 6, 550 + 25);
  Form->SetClientWidth(451);
  Form->SetClientHeight(550);

  // The 505-pixel-high page control leaves room for the button row at 520.
  PageControl = Make<ui::TPageControl>(this, Form, "PageControl", 0, 0, 451, 505);
  // Tabs appear in creation order: time axis, value axes, curves, printing.
  auto sheet = [&](const char* name) {
    auto* t = new ui::TTabSheet(this);
    t->SetName(name);
    t->SetPageControl(PageControl);
    return t;
  };
  ts_TimeAxis = sheet("ts_TimeAxis");
  ts_YAxis = sheet("ts_YAxis");
  ts_Curves = sheet("ts_Curves");
  ts_Print = sheet("ts_Print");
  PageControl->SetActivePage(ts_TimeAxis);

  bt_Default = Make<ui::TButton>(this, Form, "bt_Default", 32, 520, 129, 25);
  bt_OK = Make<ui::TButton>(this, Form, "bt_OK", 280, 520, 75, 25);
  bt_Cancel = Make<ui::TButton>(this, Form, "bt_Cancel", 368, 520, 75, 25);
  // The default and cancel flags let Enter trigger OK and Escape trigger Cancel.
  bt_OK->SetDefault(true);
  bt_Cancel->SetCancel(true);
  bt_OK->OnClick = [this](ui::TComponent*) { OkClick(); };
  bt_Cancel->OnClick = [this](ui::TComponent*) { CancelClick(); };
  // The dialog does not reset anything itself here; restoring defaults is left to the
  // OnDefaultClick handler.
  bt_Default->OnClick = [this](ui::TComponent*) { ui::Fire(OnDefaultClick, this); };

  // ---- time axis ----
  l_Title = MakeLabel(this, ts_TimeAxis, "l_Title", 8, 26);
  ed_Title = Make<ui::TEdit>(this, ts_TimeAxis, "ed_Title", 158, 22, 209, 21);
  // The three boxes are stacked at one spot here; LayoutTimeBoxes places the visible ones.
  gb_TimeLabels = Make<ui::TGroupBox>(this, ts_TimeAxis, "gb_TimeLabels", 8, 56, 150, 90);
  const char* boxNames[3] = {"chb_Tick", "chb_Time", "chb_Date"};
  for (int i = 0; i < 3; ++i)
    chb_TimeLabels[static_cast<std::size_t>(i)] =
        Make<ui::TCheckBox>(this, gb_TimeLabels, boxNames[i], 12, 16, 130, kCheckHeight);
  l_Grid = MakeLabel(this, ts_TimeAxis, "l_Grid", 180, 76);
  se_Grid = Make<ui::TSpinEdit>(this, ts_TimeAxis, "se_Grid", 336, 72, 105, kEditHeight);
  se_Grid->SetMinValue(0);
  // The spin edit shows TimeDivisions minus one, so 0-30 stands for 1-31 divisions.
  se_Grid->SetMaxValue(30);
  DigitsOnly(se_Grid);
  gb_Span = Make<ui::TGroupBox>(this, ts_TimeAxis, "gb_Span", 0, 160, 443, 177);
  const char* spanLabels[6] = {"l_Years", "l_Months", "l_Days", "l_Hours", "l_Minutes", "l_Seconds"};
  const char* spanEdits[6] = {"se_Years", "se_Months", "se_Days", "se_Hours", "se_Minutes", "se_Seconds"};
  // The years maximum of 1 is raised by FillPages when the loaded span has more years.
  constexpr int kSpanMax[6] = {1, 12, 31, 23, 59, 59};
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    l_Span[k] = MakeLabel(this, gb_Span, spanLabels[i], 8, 27 + i * kSpinStep);
    se_Span[k] = Make<ui::TSpinEdit>(this, gb_Span, spanEdits[i], 112, 24 + i * kSpinStep, 121, kEditHeight);
    se_Span[k]->SetMinValue(0);
    se_Span[k]->SetMaxValue(kSpanMax[i]);
    DigitsOnly(se_Span[k]);
  }

  // ---- value axes ----
  lb_Axes = Make<ui::TListBox>(this, ts_YAxis, "lb_Axes", 8, 8, 120, 290);
  // Each click loads the chosen axis into the editors.
  lb_Axes->OnClick = [this](ui::TComponent*) { AxisSelected(); };
  chb_AxisShow = Make<ui::TCheckBox>(this, ts_YAxis, "chb_AxisShow", 144, 8, 200, kCheckHeight);
  l_AxisName = MakeLabel(this, ts_YAxis, "l_AxisName", 144, 34);
  ed_AxisName = Make<ui::TEdit>(this, ts_YAxis, "ed_AxisName", 288, 30, 145, 21);
  l_AxisUnit = MakeLabel(this, ts_YAxis, "l_AxisUnit", 144, 60);
  ed_AxisUnit = Make<ui::TEdit>(this, ts_YAxis, "ed_AxisUnit", 288, 56, 145, 21);
  l_From = MakeLabel(this, ts_YAxis, "l_From", 144, 132);
  ed_From = Make<ui::TEdit>(this, ts_YAxis, "ed_From", 288, 128, 145, 21);
  l_To = MakeLabel(this, ts_YAxis, "l_To", 144, 156);
  ed_To = Make<ui::TEdit>(this, ts_YAxis, "ed_To", 288, 152, 145, 21);
  l_Increment = MakeLabel(this, ts_YAxis, "l_Increment", 144, 180);
  ed_Increment = Make<ui::TEdit>(this, ts_YAxis, "ed_Increment", 288, 176, 145, 21);
  for (ui::TEdit* e : {ed_From, ed_To, ed_Increment}) NumberOnly(e);
  for (ui::TEdit* e : {ed_AxisName, ed_AxisUnit, ed_From, ed_To, ed_Increment})
    e->OnChange = [this](ui::TComponent* s) { WriteAxis(s); };
  chb_AxisShow->OnClick = [this](ui::TComponent* s) { WriteAxis(s); };
  bt_NewAxis = Make<ui::TButton>(this, ts_YAxis, "bt_NewAxis", 144, 216, 100, 25);
  bt_DeleteAxis = Make<ui::TButton>(this, ts_YAxis, "bt_DeleteAxis", 252, 216, 100, 25);

  // ---- curves ----
  lb_Curves = Make<ui::TListBox>(this, ts_Curves, "lb_Curves", 8, 8, 120, 290);
  lb_Curves->OnClick = [this](ui::TComponent*) { CurveSelected(); };
  chb_CurveShow = Make<ui::TCheckBox>(this, ts_Curves, "chb_CurveShow", 144, 8, 200, kCheckHeight);
  l_CurveName = MakeLabel(this, ts_Curves, "l_CurveName", 144, 49);
  ed_CurveName = Make<ui::TEdit>(this, ts_Curves, "ed_CurveName", 240, 45, 153, 21);
  l_CurveAxis = MakeLabel(this, ts_Curves, "l_CurveAxis", 144, 73);
  cb_CurveAxis = Make<ui::TComboBox>(this, ts_Curves, "cb_CurveAxis", 240, 69, 153, 21);
  cb_CurveAxis->SetStyle(ui::TComboBoxStyle::csDropDownList);
  l_CurveColor = MakeLabel(this, ts_Curves, "l_CurveColor", 144, 97);
  // The colour box is hooked through OnColorChange, because its own constructor already uses
  // OnChange.
  cb_CurveColor = Make<TColorBox>(this, ts_Curves, "cb_CurveColor", 240, 93, 113, 22);
  l_PenWidth = MakeLabel(this, ts_Curves, "l_PenWidth", 144, 122);
  se_PenWidth = Make<ui::TSpinEdit>(this, ts_Curves, "se_PenWidth", 240, 118, 113, kEditHeight);
  se_PenWidth->SetMinValue(1);
  se_PenWidth->SetMaxValue(10);
  DigitsOnly(se_PenWidth);
  ed_CurveName->OnChange = [this](ui::TComponent* s) { WriteCurve(s); };
  cb_CurveAxis->OnChange = [this](ui::TComponent* s) { WriteCurve(s); };
  cb_CurveColor->OnColorChange = [this](ui::TComponent* s) { WriteCurve(s); };
  se_PenWidth->OnChange = [this](ui::TComponent* s) { WriteCurve(s); };
  chb_CurveShow->OnClick = [this](ui::TComponent* s) { WriteCurve(s); };

  // ---- printing ----
  bt_PrinterSetup = Make<ui::TButton>(this, ts_Print, "bt_PrinterSetup", 145, 56, 153, 25);
  bt_PageSetup = Make<ui::TButton>(this, ts_Print, "bt_PageSetup", 145, 96, 153, 25);
  bt_PrinterSetup->OnClick = [this](ui::TComponent*) { RunPrintSetup(false); };
  bt_PageSetup->OnClick = [this](ui::TComponent*) { RunPrintSetup(true); };

  // The editors start disabled and showing the placeholder until an item is selected.
  ClearAxisEditors();
  ClearCurveEditors();
}

// Replaces every text, including the caption suffix, and applies it at once.
void TGraphSettingDlg::SetGraphDialogTexts(const TGraphSettingDlgText& t) {
  texts_ = t;
  ApplyTexts();
}

void TGraphSettingDlg::SetCaptionSuffix(std::string_view s) {
  // The suffix follows the caption after one space. For example, caption "Nastavení grafu" with
  // suffix "X" gives "Nastavení grafu X".
  texts_[gsCaptionSuffix] = std::string(s);
  ApplyTexts();
}

void TGraphSettingDlg::ApplyTexts() {
  const auto& t = texts_;
  Form->SetCaption(t[gsCaptionSuffix].empty() ? t[gsFormCaption] : t[gsFormCaption] + " " + t[gsCaptionSuffix]);
  ts_TimeAxis->SetCaption(t[gsTimeAxisPage]);
  ts_YAxis->SetCaption(t[gsValueAxisPage]);
  ts_Curves->SetCaption(t[gsCurvePage]);
  ts_Print->SetCaption(t[gsPrintPage]);
  l_Title->SetCaption(t[gsTitleLabel]);
  gb_TimeLabels->SetCaption(t[gsTimeLabelGroup]);
  chb_TimeLabels[0]->SetCaption(t[gsTickCheck]);
  chb_TimeLabels[1]->SetCaption(t[gsTimeCheck]);
  chb_TimeLabels[2]->SetCaption(t[gsDateCheck]);
  l_Grid->SetCaption(t[gsGridLabel]);
  // The grid label ends 6 pixels left of its spin edit, whatever its length.
  l_Grid->SetLeft(std::max(4, se_Grid->Left() - 6 - l_Grid->Width()));
  gb_Span->SetCaption(t[gsSpanGroup]);
  for (int i = 0; i < 6; ++i)
    l_Span[static_cast<std::size_t>(i)]->SetCaption(t[static_cast<std::size_t>(gsYearsLabel + i)]);
  chb_AxisShow->SetCaption(t[gsAxisShowCheck]);
  l_AxisName->SetCaption(t[gsAxisNameLabel]);
  l_AxisUnit->SetCaption(t[gsAxisUnitLabel]);
  l_From->SetCaption(t[gsRangeFromLabel]);
  l_To->SetCaption(t[gsRangeToLabel]);
  l_Increment->SetCaption(t[gsIncrementLabel]);
  bt_NewAxis->SetCaption(t[gsNewAxisButton]);
  bt_DeleteAxis->SetCaption(t[gsDeleteAxisButton]);
  chb_CurveShow->SetCaption(t[gsCurveShowCheck]);
  l_CurveName->SetCaption(t[gsCurveNameLabel]);
  l_CurveAxis->SetCaption(t[gsCurveAxisLabel]);
  l_CurveColor->SetCaption(t[gsCurveColorLabel]);
  l_PenWidth->SetCaption(t[gsPenWidthLabel]);
  bt_PrinterSetup->SetCaption(t[gsPrinterSetupButton]);
  bt_PageSetup->SetCaption(t[gsPageSetupButton]);
  bt_Default->SetCaption(t[gsDefaultsButton]);
  bt_OK->SetCaption(t[gsOkButton]);
  bt_Cancel->SetCaption(t[gsCancelButton]);
}

// Shows only the time-label boxes set in timeBoxFlags_ and the span rows set in spanFlags_ (bit i
// for item i), packs them upward, and fits both group heights.
void TGraphSettingDlg::LayoutTimeBoxes() {
  // The boxes start 16 pixels down the group, or lower where the style
  // draws the group's frame line lower than that (its title above the
  // frame), so that the first box never sits on the line.
  const int frame = std::max(0, gb_TimeLabels->Widget()->contentsRect().top() - 16);
  // For example, with frame 0 and three 17-pixel boxes: tops are 16, 40 and 64, and the height is
  // 23+17 + 7+17 + 7+17 = 88. With no boxes shown, the height floor of 23 applies.
  int top = 16 + frame, height = frame, shown = 0;
  for (int i = 0; i < 3; ++i) {
    auto* b = chb_TimeLabels[static_cast<std::size_t>(i)];
    const bool on = (timeBoxFlags_ >> i) & 1u;
    b->SetVisible(on);
    if (!on) continue;
    b->SetTop(top);
    height += (shown == 0 ? 23 : 7) + b->Height();
    top += b->Height() + 7;
    ++shown;
  }
  gb_TimeLabels->SetHeight(std::max(height, 23));

  // Labels sit 3 pixels below their edits. For example, six 22-pixel rows put the last edit at
  // 144, so last is 166 and the group is 176 high. With no rows the group is 26 high.
  int labelTop = 27, editTop = 24, last = 0;
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const bool on = (spanFlags_ >> i) & 1u;
    l_Span[k]->SetVisible(on);
    se_Span[k]->SetVisible(on);
    if (!on) continue;
    l_Span[k]->SetTop(labelTop);
    se_Span[k]->SetTop(editTop);
    last = editTop + se_Span[k]->Height();
    labelTop += se_Span[k]->Height() + 2;  // label height + 11 with 13-pixel labels
    editTop += se_Span[k]->Height() + 2;
  }
  gb_Span->SetHeight(std::max(last, 16) + 10);
}

// Rebuilds the axis list and the curves page's axis combo from the working axis names, restoring
// each one's selected index.
void TGraphSettingDlg::FillAxisLists() {
  const int sel = lb_Axes->ItemIndex();
  const int combo = cb_CurveAxis->ItemIndex();
  std::vector<std::string> names;
  for (const auto& a : wAxes_) names.push_back(a.Name);
  lb_Axes->Items().Assign(names);
  lb_Axes->SetItemIndex(sel);
  cb_CurveAxis->Items().Assign(names);
  cb_CurveAxis->SetItemIndex(combo);
}

// filling_ is held for the whole fill so that the change events of the loaded widgets do not write
// back into the working records.
void TGraphSettingDlg::FillPages() {
  filling_ = true;
  ed_Title->SetText(wOpt_.Title.Text);
  for (int i = 0; i < 3; ++i) chb_TimeLabels[static_cast<std::size_t>(i)]->SetChecked((wOpt_.TimeAxisFlags >> i) & 1u);
  // For example, TimeDivisions 0 shows as 0, and OkClick then stores 1.
  se_Grid->SetValue(std::clamp(wOpt_.TimeDivisions - 1, 0, 30));
  const TSpanFields f = SpanToFields(wOpt_.TimeSpan);
  const int values[6] = {f.Years, f.Months, f.Days, f.Hours, f.Minutes, f.Seconds};
  // A span of two years or more would not fit the years field: it grows
  // so that the span comes back as it was.
  se_Span[0]->SetMaxValue(std::max(1, f.Years));
  // Fields come from SpanToFields; OkClick turns them back into a span through FieldsToSpan.
  for (int i = 0; i < 6; ++i) se_Span[static_cast<std::size_t>(i)]->SetValue(values[i]);

  // Both lists are cleared first, so FillAxisLists restores no earlier selection.
  lb_Axes->Items().Clear();
  cb_CurveAxis->Items().Clear();
  FillAxisLists();
  std::vector<std::string> names;
  for (const auto& c : wCurves_) names.push_back(c.Name);
  lb_Curves->Items().Assign(names);
  lb_Curves->SetItemIndex(-1);
  lb_Axes->SetItemIndex(-1);
  filling_ = false;
  ClearAxisEditors();
  ClearCurveEditors();

  // The printer takes the paper size from opt_ in hundredths of a millimetre and the margins in
  // tenths. For example, 21000 x 29700 is 210 x 297 mm, and a margin of 200 is 20 mm.
  QPrinter& p = Printer();
  p.setPageSize(QPageSize(QSizeF(opt_.PaperWidth / 100.0, opt_.PaperHeight / 100.0), QPageSize::Millimeter));
  p.setPageMargins(QMarginsF(opt_.MarginLeft / 10.0, opt_.MarginTop / 10.0, opt_.MarginRight / 10.0,
                             opt_.MarginBottom / 10.0),
                   QPageLayout::Millimeter);
}

// Shows placeholders and disables the axis editors; filling_ keeps the placeholder texts out of
// the records.
void TGraphSettingDlg::ClearAxisEditors() {
  filling_ = true;
  chb_AxisShow->SetChecked(false);
  for (ui::TEdit* e : {ed_AxisName, ed_AxisUnit, ed_From, ed_To, ed_Increment}) e->SetText(kNone);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{chb_AxisShow, ed_AxisName, ed_AxisUnit, ed_From, ed_To,
                                                              ed_Increment, l_AxisName, l_AxisUnit, l_From, l_To,
                                                              l_Increment})
    c->SetEnabled(false);
  // The new and delete buttons are shown only when yAxisOptions_ has the matching flag.
  bt_NewAxis->SetVisible(yAxisOptions_ & yaNewBtn);
  bt_DeleteAxis->SetVisible(yAxisOptions_ & yaDelBtn);
  filling_ = false;
}

// Same as ClearAxisEditors for the curve page; the pen width shows its minimum of 1.
void TGraphSettingDlg::ClearCurveEditors() {
  filling_ = true;
  chb_CurveShow->SetChecked(false);
  ed_CurveName->SetText(kNone);
  cb_CurveAxis->SetItemIndex(-1);
  cb_CurveColor->SetItemIndex(-1);
  se_PenWidth->SetValue(1);
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{chb_CurveShow, ed_CurveName, cb_CurveAxis, cb_CurveColor,
                                                              se_PenWidth, l_CurveName, l_CurveAxis, l_CurveColor,
                                                              l_PenWidth})
    c->SetEnabled(false);
  filling_ = false;
}

// An index out of range, such as -1 after deselecting, clears the editors instead of loading them.
void TGraphSettingDlg::AxisSelected() {
  const int i = lb_Axes->ItemIndex();
  if (i < 0 || i >= static_cast<int>(wAxes_.size())) {
    ClearAxisEditors();
    return;
  }
  const TYAxisData& a = wAxes_[static_cast<std::size_t>(i)];
  filling_ = true;
  chb_AxisShow->SetChecked(a.Show != 0);
  ed_AxisName->SetText(a.Name);
  ed_AxisUnit->SetText(a.Units);
  // Range and increment are shown with a decimal comma, the form ParseAxisNumber reads back.
  ed_From->SetText(AxisNumberText(a.RangeFrom));
  ed_To->SetText(AxisNumberText(a.RangeTo));
  ed_Increment->SetText(AxisNumberText(a.Increment));
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{chb_AxisShow, ed_AxisName, ed_AxisUnit, ed_From, ed_To,
                                                              ed_Increment, l_AxisName, l_AxisUnit, l_From, l_To,
                                                              l_Increment})
    c->SetEnabled(true);
  filling_ = false;
}

// Writes the single field named by which into the selected working axis. It is ignored while
// filling, or when no axis is selected.
void TGraphSettingDlg::WriteAxis(ui::TComponent* which) {
  if (filling_) return;
  const int i = lb_Axes->ItemIndex();
  if (i < 0 || i >= static_cast<int>(wAxes_.size())) return;
  TYAxisData& a = wAxes_[static_cast<std::size_t>(i)];
  if (which == ed_AxisName) {
    a.Name = ed_AxisName->GetText();
    // Renaming rebuilds both axis lists so the curves page shows the new name; filling_ blocks the
    // events this rebuild fires.
    filling_ = true;
    FillAxisLists();
    filling_ = false;
  } else if (which == ed_AxisUnit) {
    const std::string u = ed_AxisUnit->GetText();
    // The placeholder text never becomes a unit.
    if (u != kNone) a.Units = u;
  } else if (which == ed_From) {
    // Bad or unfinished numbers leave the old bound (see ParseAxisNumber).
    ParseAxisNumber(ed_From->GetText(), a.RangeFrom);
  } else if (which == ed_To) {
    ParseAxisNumber(ed_To->GetText(), a.RangeTo);
  } else if (which == ed_Increment) {
    ParseAxisNumber(ed_Increment->GetText(), a.Increment);
  } else if (which == chb_AxisShow) {
    a.Show = chb_AxisShow->Checked() ? 1 : 0;
  }
}

void TGraphSettingDlg::CurveSelected() {
  const int i = lb_Curves->ItemIndex();
  // Only curves below both opt_.CurveCount and the working list size can be edited.
  const int n = std::min(opt_.CurveCount, static_cast<int>(wCurves_.size()));
  if (i < 0 || i >= n) {
    ClearCurveEditors();
    return;
  }
  const TCurve& c = wCurves_[static_cast<std::size_t>(i)];
  filling_ = true;
  chb_CurveShow->SetChecked(c.Visible != 0);
  ed_CurveName->SetText(c.Name);
  cb_CurveAxis->SetItemIndex(c.AxisIndex);
  // An unlisted colour is appended to the colour box (see TColorBox::SetSelected).
  cb_CurveColor->SetSelected(c.Color);
  // Clamped to the spin edit's 1-10 range so the editor can show it.
  se_PenWidth->SetValue(std::clamp(c.PenWidth, 1, 10));
  for (ui::TControl* x : std::initializer_list<ui::TControl*>{chb_CurveShow, ed_CurveName, cb_CurveAxis, cb_CurveColor,
                                                              se_PenWidth, l_CurveName, l_CurveAxis, l_CurveColor,
                                                              l_PenWidth})
    x->SetEnabled(true);
  filling_ = false;
}

// Writes the single field named by which into the selected working curve, guarded like WriteAxis.
void TGraphSettingDlg::WriteCurve(ui::TComponent* which) {
  if (filling_) return;
  const int i = lb_Curves->ItemIndex();
  const int n = std::min(opt_.CurveCount, static_cast<int>(wCurves_.size()));
  if (i < 0 || i >= n) return;
  TCurve& c = wCurves_[static_cast<std::size_t>(i)];
  if (which == ed_CurveName) {
    c.Name = ed_CurveName->GetText();
    filling_ = true;
    // Updates the list entry in place and selects it again, with filling_ blocking the events this
    // fires.
    lb_Curves->Items().Set(i, c.Name);
    lb_Curves->SetItemIndex(i);
    filling_ = false;
  } else if (which == cb_CurveAxis) {
    // Index -1, the cleared state, never overwrites the stored axis or colour.
    if (cb_CurveAxis->ItemIndex() >= 0) c.AxisIndex = cb_CurveAxis->ItemIndex();
  } else if (which == cb_CurveColor) {
    if (cb_CurveColor->ItemIndex() >= 0) c.Color = cb_CurveColor->Selected();
  } else if (which == se_PenWidth) {
    c.PenWidth = std::clamp(se_PenWidth->Value(), 1, 10);
  } else if (which == chb_CurveShow) {
    c.Visible = chb_CurveShow->Checked() ? 1 : 0;
  }
}

// Runs the hook if set, otherwise the Qt page-setup or print dialog. Only on acceptance does it
// copy paper, margins, copies and orientation into the working options.
void TGraphSettingDlg::RunPrintSetup(bool pageSetup) {
  QPrinter& p = Printer();
  bool ok = false;
  if (auto& hook = PrintSetupHook()) {
    ok = hook(p, pageSetup);
  } else if (pageSetup) {
    QPageSetupDialog d(&p, Form->Widget());
    ok = d.exec() == QDialog::Accepted;
  } else {
    QPrintDialog d(&p, Form->Widget());
    ok = d.exec() == QDialog::Accepted;
  }
  if (!ok) return;
  const QPageLayout layout = p.pageLayout();
  const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
  // For example, A4 at 210 x 297 mm is stored as 21000 x 29700, and a 20 mm margin as 200.
  wOpt_.PaperWidth = static_cast<std::int32_t>(std::lround(size.width() * 100));
  wOpt_.PaperHeight = static_cast<std::int32_t>(std::lround(size.height() * 100));
  // The copy count goes to TableCopies and is kept at 1 or more.
  wOpt_.TableCopies = std::max(1, p.copyCount());
  const QMarginsF m = layout.margins(QPageLayout::Millimeter);
  wOpt_.MarginTop = static_cast<std::int32_t>(std::lround(m.top() * 10));
  wOpt_.MarginLeft = static_cast<std::int32_t>(std::lround(m.left() * 10));
  wOpt_.MarginRight = static_cast<std::int32_t>(std::lround(m.right() * 10));
  wOpt_.MarginBottom = static_cast<std::int32_t>(std::lround(m.bottom() * 10));
  const bool landscape = layout.orientation() == QPageLayout::Landscape;
  // Landscape sets graph orientation 1 and table orientation 0; portrait sets the reverse.
  wOpt_.GraphOrientation = landscape ? 1 : 0;
  wOpt_.TableOrientation = landscape ? 0 : 1;
}

// OnDialogShow fires first so its handler can change options or texts before they are copied.
// Texts are then applied again, the working copies taken, and the layout done before the pages are
// filled.
void TGraphSettingDlg::Prepare() {
  ui::Fire(OnDialogShow, panel_);
  ApplyTexts();
  CopyGraphOptions(wOpt_, opt_);
  wAxes_ = axes_;
  wCurves_ = curves_;
  LayoutTimeBoxes();
  FillPages();
}

// Returns false without a panel or while the form is already modal. Otherwise it shows the form
// modally and returns whether OK committed.
bool TGraphSettingDlg::Execute() {
  if (!panel_ || Form->Modal()) return false;
  committed_ = false;
  Prepare();
  graph::CenterOnOwnerForm(Form, Owner());
  Form->ShowModal();
  return committed_;
}

// Cancels a showing dialog; the working copies are discarded as with Cancel.
void TGraphSettingDlg::Close() {
  if (Form->Modal()) Form->SetModalResult(ui::mrCancel);
}

// Deselecting and clearing the editors first stops any later editor event from writing into the
// working records.
void TGraphSettingDlg::OkClick() {
  lb_Axes->SetItemIndex(-1);
  lb_Curves->SetItemIndex(-1);
  ClearAxisEditors();
  ClearCurveEditors();
  // The title, time-label flags, divisions and span are read from their widgets only here, not as
  // they change.
  wOpt_.Title.Text = ed_Title->GetText();
  std::uint8_t flags = 0;
  for (int i = 0; i < 3; ++i)
    if (chb_TimeLabels[static_cast<std::size_t>(i)]->Checked()) flags |= static_cast<std::uint8_t>(1u << i);
  wOpt_.TimeAxisFlags = flags;
  wOpt_.TimeDivisions = se_Grid->Value() + 1;
  TSpanFields f;
  f.Years = se_Span[0]->Value();
  f.Months = se_Span[1]->Value();
  f.Days = se_Span[2]->Value();
  f.Hours = se_Span[3]->Value();
  f.Minutes = se_Span[4]->Value();
  f.Seconds = se_Span[5]->Value();
  wOpt_.TimeSpan = FieldsToSpan(f);
  // The axis count is the list's item count, which equals the number of working axes.
  wOpt_.YAxisCount = lb_Axes->Items().Count();
  // The commit: working copies replace the stored ones, with opt_ keeping its layout sizes.
  CopyGraphOptions(opt_, wOpt_);
  axes_ = wAxes_;
  curves_ = wCurves_;
  committed_ = true;
  // OnDialogClose fires before the modal result is set, and only when there is a panel.
  if (panel_) ui::Fire(OnDialogClose, panel_);
  if (Form->Modal()) Form->SetModalResult(ui::mrOk);
}

// Leaves the working copies as they are; the next Prepare takes fresh ones from the stored
// records.
void TGraphSettingDlg::CancelClick() {
  lb_Axes->SetItemIndex(-1);
  lb_Curves->SetItemIndex(-1);
  ClearAxisEditors();
  ClearCurveEditors();
  if (Form->Modal()) Form->SetModalResult(ui::mrCancel);
}

}  // namespace kv90
