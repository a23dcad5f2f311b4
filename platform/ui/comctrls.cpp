// Page control, status bar, progress bar, gauge, spin edit, track bar and
// splitter on Qt widgets.
#include "platform/ui/comctrls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

#include "platform/ui/prop_helpers.h"
#include "platform/ui/qt_util.h"

namespace ui {

// Names in enum order; the UI_ENUM properties of TProgressBar and TTrackBar read and write these
// names in form text.
const TEnumNames kProgressOrientationNames = {"pbHorizontal", "pbVertical"};
const TEnumNames kProgressStyleNames = {"pbstNormal", "pbstMarquee"};

namespace {
// Only the name and parent are set; each class fills in its own properties, events and factory.
TClassInfo Derived(const char* name, const TClassInfo& parent) {
  TClassInfo ci;
  ci.Name = name;
  ci.Parent = &parent;
  return ci;
}
// Reads and writes through GetText and SetText, so the caption is the control's own text.
TPropInfo CaptionProp(const char* name = "Caption") {
  return props::Str<TControl>(name, [](const TControl& c) { return c.GetText(); },
                              [](TControl& c, std::string_view v) { c.SetText(v); });
}
// The cast holds because the TPageControl constructor hands a QTabWidget to TWinControl.
QTabWidget* Tabs(const TPageControl* pc) { return static_cast<QTabWidget*>(pc->Widget()); }
}  // namespace

// --- page control -------------------------------------------------------------------

const TClassInfo& TPageControl::StaticClassInfo() {
  // The class info is built once, on the first call, and the same object is returned afterwards.
  static const TClassInfo info = [] {
    using C = TPageControl;
    TClassInfo ci = Derived("TPageControl", TWinControl::StaticClassInfo());
    // ActivePage is stored by sheet name; with no active sheet the getter gives the empty string.
    TPropInfo active{"ActivePage", TPropKind::String,
                     [](const TComponent& c) {
                       TTabSheet* p = static_cast<const C&>(c).ActivePage();
                       return p ? p->Name() : std::string();
                     },
                     [](TComponent& c, std::string_view t) {
                       // The setter matches sheet names without case and fails for an unknown name
                       // outside loading.
                       auto& pc = static_cast<C&>(c);
                       for (TTabSheet* p : pc.pages_)
                         if (base::SameText(p->Name(), t)) {
                           pc.SetActivePage(p);
                           return true;
                         }
                       // The sheets come after this property in form text.
                       if (pc.Loading()) {
                         pc.pendingActive_ = std::string(t);
                         return true;
                       }
                       return false;
                     }};
    ci.Props = {active, UI_INT(C, ActivePageIndex), props::Stored("TabIndex", TPropKind::Integer),
                props::Stored("MultiLine", TPropKind::Boolean), props::Stored("TabPosition", TPropKind::Enum),
                props::Stored("Style", TPropKind::Enum), props::Stored("TabOrder", TPropKind::Integer)};
    ci.Props.pop_back();  // TabOrder is the control's own
    ci.Events = {UI_EVENT(C, OnChange), props::Other("OnChanging")};
    // Create lets form loading make a page control for an owner.
    ci.Create = [](TComponent* o) -> TComponent* { return new TPageControl(o); };
    return ci;
  }();
  return info;
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner, new QTabWidget) {
  auto* t = Tabs(this);
  ApplyFont();
  // A new page control is 289 by 193 pixels.
  SetBounds(0, 0, 289, 193);
  // Example: page 0 shown, the user clicks tab 2: Qt already shows 2, the handler puts 0 back with
  // switching_ set so this handler ignores its own change, then UserSwitch(2) asks OnChanging and
  // only then switches, firing OnHide for 0, OnShow for 2 and OnChange.
  QObject::connect(t, &QTabWidget::currentChanged, t, [this](int index) {
    if (Destroying() || switching_) return;
    // A user's click: go back to the old page, then switch with the
    // OnChanging protocol.
    int wanted = index;
    int old = shownIndex_;
    switching_ = true;
    Tabs(this)->setCurrentIndex(old);
    switching_ = false;
    UserSwitch(wanted);
  });
}

// BeginDestroy makes the signal handlers return early; clearing each sheet's back pointer keeps
// the sheets' destructors from calling Remove on this dying control.
TPageControl::~TPageControl() {
  BeginDestroy();
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
}

// Only tab sheets become pages; other children stay ordinary controls.
void TPageControl::ControlAdded(TControl* c) {
  if (auto* sheet = dynamic_cast<TTabSheet*>(c)) Insert(sheet);
}

void TPageControl::ControlRemoved(TControl* c) {
  if (auto* sheet = dynamic_cast<TTabSheet*>(c)) Remove(sheet);
}

void TPageControl::Insert(TTabSheet* sheet) {
  // A sheet already in the list is not added twice.
  if (std::find(pages_.begin(), pages_.end(), sheet) != pages_.end()) return;
  sheet->pageControl_ = this;
  pages_.push_back(sheet);
  // switching_ covers addTab and setTabVisible, because adding the first tab moves Qt's current
  // index and that must not be taken as a user's click.
  switching_ = true;
  int i = Tabs(this)->addTab(sheet->Widget(), PlainCaption(sheet->GetText()));
  Tabs(this)->setTabVisible(i, sheet->tabVisible_);
  switching_ = false;
  // When the current index moved, e.g. from -1 to 0 for the first sheet, the new page gets OnShow;
  // no OnHide fires since nothing was shown before.
  int now = Tabs(this)->currentIndex();
  if (now != shownIndex_) {
    shownIndex_ = now;
    if (now >= 0) Fire(pages_[static_cast<std::size_t>(now)]->OnShow, pages_[static_cast<std::size_t>(now)]);
  }
}

void TPageControl::Remove(TTabSheet* sheet) {
  auto it = std::find(pages_.begin(), pages_.end(), sheet);
  if (it == pages_.end()) return;
  // The index is taken before erase; pages_ and the tabs are kept in the same order, so it is also
  // the tab's index.
  int i = static_cast<int>(it - pages_.begin());
  pages_.erase(it);
  sheet->pageControl_ = nullptr;
  switching_ = true;
  Tabs(this)->removeTab(i);
  switching_ = false;
  // shownIndex_ follows whatever page Qt shows after the removal, without OnHide or OnShow.
  shownIndex_ = Tabs(this)->currentIndex();
}

void TPageControl::UpdateTab(TTabSheet* sheet) {
  int i = sheet->PageIndex();
  if (i < 0) return;
  Tabs(this)->setTabText(i, PlainCaption(sheet->GetText()));
  switching_ = true;
  // Hiding the current tab can move Qt's current index; then ProgramSwitch fires OnHide for the
  // old page and OnShow for the new one.
  Tabs(this)->setTabVisible(i, sheet->tabVisible_);
  switching_ = false;
  int now = Tabs(this)->currentIndex();
  if (now != shownIndex_) ProgramSwitch(now);
}

TTabSheet* TPageControl::ActivePage() const {
  int i = Tabs(this)->currentIndex();
  // No tabs gives index -1 and so a null page.
  return i >= 0 && i < PageCount() ? pages_[static_cast<std::size_t>(i)] : nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it != pages_.end()) ProgramSwitch(static_cast<int>(it - pages_.begin()));
}

int TPageControl::ActivePageIndex() const { return Tabs(this)->currentIndex(); }
void TPageControl::SetActivePageIndex(int i) {
  // Out-of-range indexes are ignored.
  if (i >= 0 && i < PageCount()) ProgramSwitch(i);
}

// The programmatic path: no OnChanging and no OnChange, only OnHide then OnShow, and those only
// when the shown index really changed.
void TPageControl::ProgramSwitch(int index) {
  int old = shownIndex_;
  switching_ = true;
  Tabs(this)->setCurrentIndex(index);
  switching_ = false;
  // The index is read back from the widget instead of taken from the argument, so shownIndex_
  // matches what Qt shows.
  int now = Tabs(this)->currentIndex();
  shownIndex_ = now;
  if (now == old) return;
  if (old >= 0 && old < PageCount()) Fire(pages_[static_cast<std::size_t>(old)]->OnHide, pages_[static_cast<std::size_t>(old)]);
  if (now >= 0 && now < PageCount()) Fire(pages_[static_cast<std::size_t>(now)]->OnShow, pages_[static_cast<std::size_t>(now)]);
}

bool TPageControl::UserSwitch(int index) {
  // A switch is refused for an out-of-range index, the page already shown or a page whose tab is
  // hidden.
  if (index < 0 || index >= PageCount() || index == shownIndex_) return false;
  if (!pages_[static_cast<std::size_t>(index)]->tabVisible_) return false;
  bool allow = true;
  // OnChanging may clear allow to veto; the Destroying check covers a handler that destroyed the
  // control.
  if (OnChanging) OnChanging(this, allow);
  if (!allow || Destroying()) return false;
  ProgramSwitch(index);
  Fire(OnChange, this);
  return true;
}

// Lets code switch pages as a click would, with OnChanging and OnChange.
bool TPageControl::SelectPageByUser(int index) { return UserSwitch(index); }

void TPageControl::Loaded() {
  // Runs after form loading, when the sheets exist, to apply an ActivePage name that came before
  // them; if no sheet matches, the page stays as it is, and the name is dropped either way.
  if (!pendingActive_.empty()) {
    for (TTabSheet* p : pages_)
      if (base::SameText(p->Name(), pendingActive_)) SetActivePage(p);
    pendingActive_.clear();
  }
}

const TClassInfo& TTabSheet::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TTabSheet;
    TClassInfo ci = Derived("TTabSheet", TWinControl::StaticClassInfo());
    TPropInfo pc{"PageControl", TPropKind::String,
                 [](const TComponent& c) {
                   auto* p = static_cast<const C&>(c).PageControl();
                   return p ? p->Name() : std::string();
                 },
                 [](TComponent& c, std::string_view t) {
                   // The named page control is looked up among the components of this sheet's
                   // owner; a missing owner or a name that is not a TPageControl makes the setter
                   // fail.
                   TComponent* root = c.Owner();
                   auto* p = root ? dynamic_cast<TPageControl*>(root->FindComponent(t)) : nullptr;
                   if (!p) return false;
                   static_cast<C&>(c).SetPageControl(p);
                   return true;
                 }};
    ci.Props = {CaptionProp(), UI_BOOL(C, TabVisible), pc, props::Stored("ImageIndex", TPropKind::Integer),
                props::Stored("PageIndex", TPropKind::Integer)};
    ci.Events = {UI_EVENT(C, OnShow), UI_EVENT(C, OnHide)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TTabSheet(o); };
    return ci;
  }();
  return info;
}

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner, new QWidget) {
  // A tab sheet leaves its background unfilled.
  fillsBackground_ = false;
  ApplyFont();
}

TTabSheet::~TTabSheet() {
  BeginDestroy();
  // pageControl_ is null when the page control was destroyed first, because its destructor clears
  // it.
  if (pageControl_) pageControl_->Remove(this);
}

void TTabSheet::SetText(std::string_view text) {
  TControl::SetText(text);
  // The tab caption follows the sheet's text at once.
  if (pageControl_) pageControl_->UpdateTab(this);
}

void TTabSheet::SetPageControl(TPageControl* pc) { SetParent(pc); }

void TTabSheet::SetParent(TWinControl* parent) {
  TWinControl::SetParent(parent);
}

// Linear search; -1 for a sheet with no page control or not in its list.
int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  auto& v = pageControl_->pages_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TTabSheet::SetTabVisible(bool v) {
  // The flag is kept even while detached; Insert applies it when the sheet is added.
  tabVisible_ = v;
  if (pageControl_) pageControl_->UpdateTab(this);
}

// --- status bar ---------------------------------------------------------------------

const TClassInfo& TStatusBar::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TStatusBar;
    TClassInfo ci = Derived("TStatusBar", TWinControl::StaticClassInfo());
    // Panels has no plain getter or setter; form loading clears the list, adds items and sets
    // their properties one at a time through the hooks below.
    TPropInfo panels{"Panels", TPropKind::Collection, nullptr, nullptr};
    panels.ClearItems = [](TComponent& c) { static_cast<C&>(c).ClearPanels(); };
    panels.AddItem = [](TComponent& c) { return static_cast<C&>(c).AddPanel(); };
    // Text, Width (which must parse as an integer) and Alignment (which must be one of
    // kAlignmentNames) change the panel; Bevel, Style and BiDiMode are accepted and ignored; any
    // other name fails.
    panels.SetItemProp = [](TComponent& c, int i, std::string_view prop, std::string_view value) {
      auto& sb = static_cast<C&>(c);
      if (base::SameText(prop, "Text")) {
        sb.SetPanelText(i, value);
        return true;
      }
      if (base::SameText(prop, "Width")) {
        auto v = TextToInt(value);
        if (!v) return false;
        sb.SetPanelWidth(i, static_cast<int>(*v));
        return true;
      }
      if (base::SameText(prop, "Alignment")) {
        auto v = TextToEnum(kAlignmentNames, value);
        if (!v) return false;
        sb.panels_[static_cast<std::size_t>(i)].Alignment = static_cast<TAlignment>(*v);
        return true;
      }
      // Bevel, Style and the like change nothing here.
      return base::SameText(prop, "Bevel") || base::SameText(prop, "Style") || base::SameText(prop, "BiDiMode");
    };
    // The value is the panel widths joined by commas, e.g. "50,100" for two panels.
    panels.Get = [](const TComponent& c) {
      auto& sb = static_cast<const C&>(c);
      std::string r;
      for (int i = 0; i < sb.PanelCount(); ++i) r += (i ? "," : "") + std::to_string(sb.Panel(i).Width);
      return r;
    };
    ci.Props = {panels, UI_BOOL(C, SimplePanel), UI_STR(C, SimpleText), UI_BOOL(C, SizeGrip)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TStatusBar(o); };
    return ci;
  }();
  return info;
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner, new QWidget) {
  fillsBackground_ = true;
  ApplyFont();
  ApplyColor();
  SetBounds(0, 0, 200, 19);
  SetAlign(TAlign::alBottom);
}

int TStatusBar::AddPanel(int width, std::string text) {
  // New panels are left-justified; the result is the new panel's index.
  panels_.push_back({std::move(text), width, TAlignment::taLeftJustify});
  Repaint();
  return PanelCount() - 1;
}

void TStatusBar::ClearPanels() {
  panels_.clear();
  Repaint();
}

void TStatusBar::SetPanelText(int i, std::string_view text) {
  if (i < 0 || i >= PanelCount()) return;
  panels_[static_cast<std::size_t>(i)].Text = std::string(text);
  Widget()->update();
}

void TStatusBar::SetPanelWidth(int i, int width) {
  if (i < 0 || i >= PanelCount()) return;
  // Negative widths become 0.
  panels_[static_cast<std::size_t>(i)].Width = std::max(0, width);
  Widget()->update();
}

std::string TStatusBar::PanelText(int i) const {
  return i >= 0 && i < PanelCount() ? panels_[static_cast<std::size_t>(i)].Text : std::string();
}

// Each panel starts at the sum of the widths before it; the last one stretches to the bar's right
// edge. Example: widths 50 and 100 on a 300 by 19 bar give panel 0 from 1,2 to 49,18 and panel 1
// from 51,2 to 299,18.
TRect TStatusBar::PanelRect(int i) const {
  if (i < 0 || i >= PanelCount()) return {};
  int left = 0;
  for (int k = 0; k < i; ++k) left += panels_[static_cast<std::size_t>(k)].Width;
  int right = i == PanelCount() - 1 ? std::max(left, Width()) : left + panels_[static_cast<std::size_t>(i)].Width;
  return {left + 1, 2, std::max(left + 1, right - 1), std::max(2, Height() - 1)};
}

void TStatusBar::SetSimplePanel(bool v) {
  simplePanel_ = v;
  Repaint();
}

void TStatusBar::SetSimpleText(std::string_view t) {
  simpleText_ = std::string(t);
  Widget()->update();
}

bool TStatusBar::WidgetEvent(QEvent* e) {
  // Only paint events are drawn here; all others go to TWinControl.
  if (e->type() != QEvent::Paint) return TWinControl::WidgetEvent(e);
  QPainter p(Widget());
  p.setFont(Widget()->font());
  QColor shadow = ToQColor(clBtnShadow), light = ToQColor(clBtnHighlight), text = ToQColor(Font().Color);
  // Shadow on top and left with highlight on bottom and right draws a sunken frame.
  auto sunken = [&](const QRect& r) {
    p.setPen(shadow);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(light);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  };
  auto drawText = [&](const QRect& r, const std::string& s, TAlignment a) {
    int flags = Qt::AlignVCenter | (a == TAlignment::taCenter ? Qt::AlignHCenter
                                    : a == TAlignment::taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
    p.setPen(text);
    // Text is inset 3 pixels from each side of its frame.
    p.drawText(r.adjusted(3, 0, -3, 0), flags, QStr(s));
  };
  // In simple mode, or with no panels at all, one frame across the bar shows SimpleText or,
  // without simple mode, the control's own text.
  if (simplePanel_ || panels_.empty()) {
    QRect r(1, 2, Width() - 2, Height() - 3);
    sunken(r);
    drawText(r, simplePanel_ ? simpleText_ : GetText(), TAlignment::taLeftJustify);
  } else {
    for (int i = 0; i < PanelCount(); ++i) {
      TRect t = PanelRect(i);
      QRect r(t.Left, t.Top, t.Width() - 1, t.Height() - 1);
      sunken(r);
      p.save();
      // The clip keeps long panel text from running over the next panel's frame.
      p.setClipRect(r.adjusted(1, 1, -1, -1));
      drawText(r, panels_[static_cast<std::size_t>(i)].Text, panels_[static_cast<std::size_t>(i)].Alignment);
      p.restore();
    }
  }
  if (sizeGrip_) {
    p.setPen(shadow);
    int w = Width(), h = Height();
    // k of 3, 7 and 11 draws three diagonal strokes in the bottom-right corner.
    for (int k = 3; k <= 11; k += 4) p.drawLine(w - k, h - 2, w - 2, h - k);
  }
  // true marks the paint event as handled here.
  return true;
}

// --- progress bar and gauge ------------------------------------------------------------

const TClassInfo& TProgressBar::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TProgressBar;
    TClassInfo ci = Derived("TProgressBar", TWinControl::StaticClassInfo());
    ci.Props = {UI_INT(C, Min), UI_INT(C, Max), UI_INT(C, Position), UI_INT(C, Step), UI_BOOL(C, Smooth),
                UI_ENUM(C, TProgressBarOrientation, Orientation, kProgressOrientationNames),
                UI_ENUM(C, TProgressBarStyle, Style, kProgressStyleNames), UI_COLOR(C, BarColor),
                UI_COLOR(C, BackgroundColor)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TProgressBar(o); };
    return ci;
  }();
  return info;
}

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner, new QWidget) {
  // The bar takes no keyboard focus.
  SetTabStop(false);
  Widget()->setFocusPolicy(Qt::NoFocus);
  ApplyFont();
  SetBounds(0, 0, 150, 16);
}

// Raising Min past Max drags Max along, then Position is clamped again: with 0..100 at 50,
// SetMin(60) gives position 60 and SetMin(120) gives 120..120 at 120.
void TProgressBar::SetMin(int v) {
  min_ = v;
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}
// Lowering Max below Min drags Min along, the mirror of SetMin.
void TProgressBar::SetMax(int v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}
void TProgressBar::SetPosition(int v) {
  position_ = std::clamp(v, min_, max_);
  Widget()->update();
}
void TProgressBar::StepIt() {
  // Example: 0..100, step 30, position 90 gives 120, which wraps to 0 + 20 = 20; a sum still above
  // Max is clamped by SetPosition.
  int p = position_ + step_;
  if (p > max_) p = min_ + (p - max_);  // wraps like the common control
  SetPosition(p);
}
void TProgressBar::SetOrientation(TProgressBarOrientation o) {
  orientation_ = o;
  Widget()->update();
}
void TProgressBar::SetStyle(TProgressBarStyle s) {
  if (s == style_) return;
  style_ = s;
  // startTimer returns 0 on failure, so the phase starts at 0 with a timer and at -1 without;
  // leaving marquee does not stop the timer here.
  if (s == TProgressBarStyle::pbstMarquee) marqueePhase_ = Widget()->startTimer(100) ? 0 : -1;
  Widget()->update();
}
void TProgressBar::SetBarColor(TColor c) {
  barColor_ = c;
  Widget()->update();
}
void TProgressBar::SetBackgroundColor(TColor c) {
  backColor_ = c;
  Widget()->update();
}

bool TProgressBar::WidgetEvent(QEvent* e) {
  // A tick that arrives after the style left marquee kills its timer, which is how the timer from
  // SetStyle ends.
  if (e->type() == QEvent::Timer) {
    if (style_ != TProgressBarStyle::pbstMarquee) {
      Widget()->killTimer(static_cast<QTimerEvent*>(e)->timerId());
    } else {
      // The block moves 4 pixels per tick and the phase wraps at Width + 40, so the 40-pixel block
      // slides fully off the right before it starts again from the left, hidden, at phase 0.
      marqueePhase_ = (marqueePhase_ + 4) % std::max(1, Width() + 40);
      Widget()->update();
    }
    return true;
  }
  if (e->type() != QEvent::Paint) return TWinControl::WidgetEvent(e);
  QPainter p(Widget());
  QRect r = Widget()->rect();
  // clDefault stands for the system button face and highlight colours.
  p.fillRect(r, backColor_ == clDefault ? ToQColor(clBtnFace) : ToQColor(backColor_));
  p.setPen(ToQColor(clBtnShadow));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  QRect in = r.adjusted(1, 1, -1, -1);
  QColor bar = barColor_ == clDefault ? ToQColor(clHighlight) : ToQColor(barColor_);
  if (style_ == TProgressBarStyle::pbstMarquee) {
    p.fillRect(QRect(in.left() + marqueePhase_ - 40, in.top(), 40, in.height()).intersected(in), bar);
    return true;
  }
  // A zero-width range gives 0 instead of dividing by zero. Example: 0..200 at 50 gives 0.25, and
  // on a 150-pixel bar the inner 148 pixels give a 37-pixel fill.
  double frac = max_ > min_ ? double(position_ - min_) / double(max_ - min_) : 0.0;
  if (orientation_ == TProgressBarOrientation::pbHorizontal) {
    p.fillRect(QRect(in.left(), in.top(), int(in.width() * frac + 0.5), in.height()), bar);
  } else {
    // A vertical bar fills upward from the bottom edge.
    int h = int(in.height() * frac + 0.5);
    p.fillRect(QRect(in.left(), in.bottom() - h + 1, in.width(), h), bar);
  }
  if (showPercent_) {
    p.setFont(Widget()->font());
    p.setPen(ToQColor(Font().Color));
    // The percentage is truncated, so 0.999 shows 99%.
    p.drawText(in, Qt::AlignCenter, QString::number(int(frac * 100)) + "%");
  }
  return true;
}

// The gauge is a progress bar under other property names: MinValue, MaxValue, Progress, ForeColor
// and BackColor map onto Min, Max, Position, BarColor and BackgroundColor; ShowText switches the
// percentage.
const TClassInfo& TGauge::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TGauge;
    TClassInfo ci = Derived("TGauge", TProgressBar::StaticClassInfo());
    ci.Props = {props::Int<C>("MinValue", [](const C& c) { return c.Min(); }, [](C& c, int v) { c.SetMin(v); }),
                props::Int<C>("MaxValue", [](const C& c) { return c.Max(); }, [](C& c, int v) { c.SetMax(v); }),
                props::Int<C>("Progress", [](const C& c) { return c.Position(); }, [](C& c, int v) { c.SetPosition(v); }),
                props::Color<C>("ForeColor", [](const C& c) { return c.BarColor(); },
                                [](C& c, TColor v) { c.SetBarColor(v); }),
                props::Color<C>("BackColor", [](const C& c) { return c.BackgroundColor(); },
                                [](C& c, TColor v) { c.SetBackgroundColor(v); }),
                props::Bool<C>("ShowText", [](const C& c) { return c.showPercent_; },
                               [](C& c, bool v) { c.showPercent_ = v; c.Repaint(); }),
                props::Stored("Kind", TPropKind::Enum), props::Stored("BorderStyle", TPropKind::Enum)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TGauge(o); };
    return ci;
  }();
  return info;
}

TGauge::TGauge(TComponent* owner) : TProgressBar(owner) {
  // A gauge shows its percentage and draws black on white unless set otherwise.
  showPercent_ = true;
  SetBarColor(clBlack);
  SetBackgroundColor(clWhite);
}

// --- spin edit and track bar ----------------------------------------------------------

const TClassInfo& TSpinEdit::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TSpinEdit;
    TClassInfo ci = Derived("TSpinEdit", TWinControl::StaticClassInfo());
    ci.Props = {UI_INT(C, MinValue), UI_INT(C, MaxValue), UI_INT(C, Increment), UI_INT(C, Value)};
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TSpinEdit(o); };
    return ci;
  }();
  return info;
}

TSpinEdit::TSpinEdit(TComponent* owner) : TWinControl(owner, new QSpinBox) {
  auto* s = static_cast<QSpinBox*>(Widget());
  // No bounds until the program sets them (0 and 0 mean none).
  s->setRange(-2147483647 - 1, 2147483647);
  ApplyFont();
  SetBounds(0, 0, 121, 22);
  // Every change of value, typed, stepped or set by SetValue, fires OnChange while the control is
  // alive.
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), s, [this] {
    if (!Destroying()) Fire(OnChange, this);
  });
}

int TSpinEdit::Value() const { return static_cast<QSpinBox*>(Widget())->value(); }
void TSpinEdit::SetValue(int v) { static_cast<QSpinBox*>(Widget())->setValue(v); }
int TSpinEdit::MinValue() const { return minValue_; }
int TSpinEdit::MaxValue() const { return maxValue_; }
void TSpinEdit::SetMinValue(int v) {
  minValue_ = v;
  ApplyRange();
}
void TSpinEdit::SetMaxValue(int v) {
  maxValue_ = v;
  ApplyRange();
}
// Both bounds 0 mean no bounds; otherwise the two are ordered, so MinValue 10 with MaxValue 5
// gives the range 5 to 10, and QSpinBox moves its value into the new range.
void TSpinEdit::ApplyRange() {
  auto* s = static_cast<QSpinBox*>(Widget());
  if (minValue_ == 0 && maxValue_ == 0) s->setRange(-2147483647 - 1, 2147483647);
  else s->setRange(std::min(minValue_, maxValue_), std::max(minValue_, maxValue_));
}
int TSpinEdit::Increment() const { return static_cast<QSpinBox*>(Widget())->singleStep(); }
void TSpinEdit::SetIncrement(int v) { static_cast<QSpinBox*>(Widget())->setSingleStep(v); }
std::string TSpinEdit::GetText() const { return std::to_string(Value()); }
// Text that does not parse as an integer leaves the value unchanged.
void TSpinEdit::SetText(std::string_view t) {
  if (auto v = TextToInt(t)) SetValue(static_cast<int>(*v));
}

const TClassInfo& TTrackBar::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TTrackBar;
    TClassInfo ci = Derived("TTrackBar", TWinControl::StaticClassInfo());
    ci.Props = {UI_INT(C, Min), UI_INT(C, Max), UI_INT(C, Position),
                UI_ENUM(C, TProgressBarOrientation, Orientation, kProgressOrientationNames),
                props::Stored("Frequency", TPropKind::Integer), props::Stored("TickStyle", TPropKind::Enum),
                props::Stored("TickMarks", TPropKind::Enum)};
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TTrackBar(o); };
    return ci;
  }();
  return info;
}

// All track bar state lives in the QSlider; the getters and setters below read and write it
// directly.
TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner, new QSlider(Qt::Horizontal)) {
  auto* s = static_cast<QSlider*>(Widget());
  // A new track bar runs from 0 to 10 with ticks below the groove.
  s->setRange(0, 10);
  s->setTickPosition(QSlider::TicksBelow);
  ApplyFont();
  SetBounds(0, 0, 150, 45);
  QObject::connect(s, &QSlider::valueChanged, s, [this] {
    if (!Destroying()) Fire(OnChange, this);
  });
}

int TTrackBar::Min() const { return static_cast<QSlider*>(Widget())->minimum(); }
void TTrackBar::SetMin(int v) { static_cast<QSlider*>(Widget())->setMinimum(v); }
int TTrackBar::Max() const { return static_cast<QSlider*>(Widget())->maximum(); }
void TTrackBar::SetMax(int v) { static_cast<QSlider*>(Widget())->setMaximum(v); }
int TTrackBar::Position() const { return static_cast<QSlider*>(Widget())->value(); }
void TTrackBar::SetPosition(int v) { static_cast<QSlider*>(Widget())->setValue(v); }
TProgressBarOrientation TTrackBar::Orientation() const {
  return static_cast<QSlider*>(Widget())->orientation() == Qt::Vertical ? TProgressBarOrientation::pbVertical
                                                                        : TProgressBarOrientation::pbHorizontal;
}
void TTrackBar::SetOrientation(TProgressBarOrientation o) {
  static_cast<QSlider*>(Widget())->setOrientation(o == TProgressBarOrientation::pbVertical ? Qt::Vertical
                                                                                            : Qt::Horizontal);
}

// --- splitter ------------------------------------------------------------------------

const TClassInfo& TSplitter::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TSplitter;
    TClassInfo ci = Derived("TSplitter", TControl::StaticClassInfo());
    ci.Props = {UI_INT(C, MinSize), props::Stored("Beveled", TPropKind::Boolean),
                props::Stored("ResizeStyle", TPropKind::Enum)};
    ci.Events = {UI_EVENT(C, OnMoved)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TSplitter(o); };
    return ci;
  }();
  return info;
}

TSplitter::TSplitter(TComponent* owner) : TControl(owner, new QWidget) {
  passiveMouse_ = true;
  clicksFromMouse_ = false;
  // A new splitter is 3 pixels wide and aligned left.
  SetBounds(0, 0, 3, 100);
  SetAlign(TAlign::alLeft);
}

// Example: a left-aligned 3 by 100 splitter set to alTop reads its thickness 3 from the width
// under the old alignment and takes it as its new height.
void TSplitter::SetAlign(TAlign a) {
  // The thickness (3 pixels across the drag) follows the orientation.
  bool wasHorizontal = Align() == TAlign::alTop || Align() == TAlign::alBottom;
  int thickness = wasHorizontal ? Height() : Width();
  TControl::SetAlign(a);
  if (a == TAlign::alTop || a == TAlign::alBottom) SetHeight(thickness);
  else if (a == TAlign::alLeft || a == TAlign::alRight) SetWidth(thickness);
}

// The control resized is the first visible sibling with the same alignment that touches the
// splitter on the side it is aligned to: for alLeft, the one whose right edge is the splitter's
// left edge. Returns null with no parent or no such sibling.
TControl* TSplitter::ResizeControl() const {
  TWinControl* p = Parent();
  if (!p) return nullptr;
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (c == this || c->Align() != Align() || !c->Visible()) continue;
    switch (Align()) {
      case TAlign::alLeft: if (c->Left() + c->Width() == Left()) return c; break;
      case TAlign::alRight: if (c->Left() == Left() + Width()) return c; break;
      case TAlign::alTop: if (c->Top() + c->Height() == Top()) return c; break;
      case TAlign::alBottom: if (c->Top() == Top() + Height()) return c; break;
      default: break;
    }
  }
  return nullptr;
}

void TSplitter::MoveBy(int delta) {
  TControl* c = ResizeControl();
  // Nothing happens without such a control or for zero movement.
  if (!c || delta == 0) return;
  TWinControl* p = Parent();
  // The rest of the parent keeps at least MinSize as well.
  bool vertical = Align() == TAlign::alLeft || Align() == TAlign::alRight;
  int room = vertical ? p->ClientWidth() : p->ClientHeight();
  int thickness = vertical ? Width() : Height();
  // A size is clamped to at least minSize_ and at most the room minus minSize_ and the splitter
  // thickness, the upper bound never below minSize_: room 400, MinSize 30 and thickness 3 allow 30
  // to 367.
  auto fit = [&](int size) { return std::clamp(size, minSize_, std::max(minSize_, room - minSize_ - thickness)); };
  switch (Align()) {
    // For alRight and alBottom the control lies after the splitter, so moving the splitter forward
    // shrinks it.
    case TAlign::alLeft: c->SetWidth(fit(c->Width() + delta)); break;
    case TAlign::alRight: c->SetWidth(fit(c->Width() - delta)); break;
    case TAlign::alTop: c->SetHeight(fit(c->Height() + delta)); break;
    case TAlign::alBottom: c->SetHeight(fit(c->Height() - delta)); break;
    default: return;
  }
  // Realign lets the parent lay out the splitter and its siblings again after the size change.
  p->Realign();
}

bool TSplitter::WidgetEvent(QEvent* e) {
  bool horizontal = Align() == TAlign::alTop || Align() == TAlign::alBottom;
  switch (e->type()) {
    case QEvent::Enter:
      // A top or bottom splitter gets the vertical split cursor, a left or right one the
      // horizontal.
      Widget()->setCursor(horizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
      return false;
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) break;
      dragging_ = true;
      // Parent coordinates: the splitter itself moves while dragged.
      QPoint g = Widget()->mapToParent(m->position().toPoint());
      dragStart_ = horizontal ? g.y() : g.x();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) break;
      auto* m = static_cast<QMouseEvent*>(e);
      QPoint g = Widget()->mapToParent(m->position().toPoint());
      // Each move applies only the distance since the last event and makes the current position
      // the new start, so the steps add up to the drag.
      int now = horizontal ? g.y() : g.x();
      MoveBy(now - dragStart_);
      dragStart_ = now;
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) break;
      dragging_ = false;
      // OnMoved fires once per drag, on release, not for each move.
      Fire(OnMoved, this);
      return true;
    default: break;
  }
  return TControl::WidgetEvent(e);
}

// --- tree view -----------------------------------------------------------------------

namespace {
// item_ is held as void* and is always a QTreeWidgetItem made in TTreeView::AddChild.
QTreeWidgetItem* Row(void* item) { return static_cast<QTreeWidgetItem*>(item); }
}  // namespace

void TTreeNode::SetText(std::string_view t) {
  text_ = std::string(t);
  Row(item_)->setText(0, QStr(t));
}
bool TTreeNode::Expanded() const { return Row(item_)->isExpanded(); }
void TTreeNode::Expand(bool recurse) {
  Row(item_)->setExpanded(true);
  // With recurse every descendant is expanded too.
  if (recurse)
    for (TTreeNode* c : children_) c->Expand(true);
}
void TTreeNode::Collapse() { Row(item_)->setExpanded(false); }
// Joins texts from the top node down: "A" with child "B" and separator "/" gives "A/B".
std::string TTreeNode::Path(std::string_view sep) const {
  return parent_ ? parent_->Path(sep) + std::string(sep) + text_ : text_;
}

const TClassInfo& TTreeView::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TTreeView;
    TClassInfo ci = Derived("TTreeView", TWinControl::StaticClassInfo());
    ci.Props = {UI_BOOL(C, ReadOnly), UI_BOOL(C, HideSelection), props::Stored("Indent", TPropKind::Integer),
                props::Stored("ShowLines", TPropKind::Boolean), props::Stored("ShowRoot", TPropKind::Boolean),
                props::Stored("ShowButtons", TPropKind::Boolean)};
    // Nodes written in form text: refused data leaves the tree as it was.
    for (const bool wide : {false, true}) {
      // Items.Data and Items.NodeData carry nodes in two encodings with their own decoders; data
      // that fails to decode returns false before Clear, so the tree stays as it was, and accepted
      // bytes are stored so the getter returns them unchanged.
      const std::string name = wide ? "Items.NodeData" : "Items.Data";
      ci.Props.push_back(TPropInfo{name, TPropKind::Binary, [name](const TComponent& c) { return c.StoredProp(name); },
                                   [name, wide](TComponent& c, std::string_view bytes) {
                                     std::vector<TTreeNodeData> nodes;
                                     if (!(wide ? DecodeTreeNodeData(bytes, nodes) : DecodeTreeItemsData(bytes, nodes)))
                                       return false;
                                     static_cast<C&>(c).LoadNodes(nodes);
                                     c.SetStoredProp(name, bytes);
                                     return true;
                                   }});
    }
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TTreeView(o); };
    return ci;
  }();
  return info;
}

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner, new QTreeWidget) {
  auto* t = static_cast<QTreeWidget*>(Widget());
  // A single column with no header.
  t->setHeaderHidden(true);
  t->setColumnCount(1);
  fillsBackground_ = true;
  TControl::SetColor(clWindow);
  ApplyFont();
  SetBounds(0, 0, 121, 97);
  // clearing_ hides the current-item changes that QTreeWidget::clear causes, so Clear fires no
  // OnChange.
  QObject::connect(t, &QTreeWidget::currentItemChanged, t, [this] {
    if (!Destroying() && !clearing_) Fire(OnChange, this);
  });
}

TTreeView::~TTreeView() {
  BeginDestroy();
  // Signals are blocked so the item deletion while the widget is torn down reaches no handler.
  Widget()->blockSignals(true);
}

TTreeNode* TTreeView::AddChild(TTreeNode* parent, std::string_view text) {
  // all_ owns every node; top_ and each children_ list only point into it, in insertion order.
  auto node = std::make_unique<TTreeNode>();
  node->tree_ = this;
  node->parent_ = parent;
  node->text_ = std::string(text);
  // The Qt item is owned by its parent item or, for a top node, by the widget.
  QTreeWidgetItem* item = parent ? new QTreeWidgetItem(Row(parent->item_))
                                 : new QTreeWidgetItem(static_cast<QTreeWidget*>(Widget()));
  item->setText(0, QStr(text));
  // The node's address is stored on the item so Selected and NodeAt can map an item back to its
  // node.
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.get())));
  node->item_ = item;
  TTreeNode* raw = node.get();
  (parent ? parent->children_ : top_).push_back(raw);
  all_.push_back(std::move(node));
  return raw;
}

void TTreeView::LoadNodes(const std::vector<TTreeNodeData>& nodes) {
  // Loading replaces the whole tree; nodes are added depth-first in list order.
  Clear();
  std::function<void(TTreeNode*, const std::vector<TTreeNodeData>&)> add = [&](TTreeNode* parent,
                                                                               const std::vector<TTreeNodeData>& list) {
    for (const TTreeNodeData& d : list) {
      TTreeNode* n = AddChild(parent, d.text);
      n->SetImageIndex(d.imageIndex);
      // A disabled node keeps its place in the tree, but its item loses ItemIsEnabled.
      if (!d.enabled) Row(n->item_)->setFlags(Row(n->item_)->flags() & ~Qt::ItemIsEnabled);
      add(n, d.children);
    }
  };
  add(nullptr, nodes);
}

void TTreeView::Clear() {
  clearing_ = true;
  // Items are deleted before the nodes, so no item outlives the node whose address it holds.
  static_cast<QTreeWidget*>(Widget())->clear();
  clearing_ = false;
  top_.clear();
  all_.clear();
}

TTreeNode* TTreeView::Selected() const {
  QTreeWidgetItem* item = static_cast<QTreeWidget*>(Widget())->currentItem();
  // Reads back the address stored by AddChild; no current item gives null.
  return item ? reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void TTreeView::SetSelected(TTreeNode* n) {
  static_cast<QTreeWidget*>(Widget())->setCurrentItem(n ? Row(n->item_) : nullptr);
}

void TTreeView::FullExpand() {
  for (TTreeNode* n : top_) n->Expand(true);
}

void TTreeView::SetReadOnly(bool v) {
  readOnly_ = v;
  // Read-only removes all edit triggers; otherwise only the edit key starts editing.
  static_cast<QTreeWidget*>(Widget())->setEditTriggers(v ? QAbstractItemView::NoEditTriggers
                                                         : QAbstractItemView::EditKeyPressed);
}

TTreeNode* TTreeView::NodeAt(int x, int y) const {
  // itemAt takes viewport coordinates, and a point on no item gives null.
  QTreeWidgetItem* item = static_cast<QTreeWidget*>(Widget())->itemAt(x, y);
  return item ? reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

}  // namespace ui
