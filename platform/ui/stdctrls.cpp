// The standard controls on their Qt widgets.
#include "platform/ui/stdctrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/forms.h"
#include "platform/ui/prop_helpers.h"
#include "platform/ui/qt_util.h"

namespace ui {

const TEnumNames kTextLayoutNames = {"tlTop", "tlCenter", "tlBottom"};
const TEnumNames kScrollStyleNames = {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"};
const TEnumNames kCheckBoxStateNames = {"cbUnchecked", "cbChecked", "cbGrayed"};
const TEnumNames kComboBoxStyleNames = {"csDropDown", "csSimple", "csDropDownList", "csOwnerDrawFixed",
                                        "csOwnerDrawVariable"};
const TEnumNames kBitBtnKindNames = {"bkCustom", "bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo",
                                     "bkClose", "bkAbort", "bkRetry", "bkIgnore", "bkAll"};
const TEnumNames kBevelCutNames = {"bvNone", "bvLowered", "bvRaised", "bvSpace"};
const TEnumNames kBorderStyle2Names = {"bsNone", "bsSingle"};
const TEnumNames kBevelShapeNames = {"bsBox", "bsFrame", "bsTopLine", "bsBottomLine", "bsLeftLine",
                                     "bsRightLine", "bsSpacer"};
const TEnumNames kBevelStyleNames = {"bsLowered", "bsRaised"};
const TEnumNames kShapeTypeNames = {"stRectangle", "stSquare", "stRoundRect", "stRoundSquare", "stEllipse",
                                    "stCircle"};

namespace {

// A string property that goes through GetText and SetText, so each control's own SetText override
// applies. Edits, memos and combo boxes pass "Text" as the name; the other controls use the
// default "Caption".
TPropInfo CaptionProp(const char* name = "Caption") {
  return props::Str<TControl>(name, [](const TControl& c) { return c.GetText(); },
                              [](TControl& c, std::string_view v) { c.SetText(v); });
}

// Only right and centre have their own case; taLeftJustify and any other value give left
// alignment.
Qt::Alignment HAlign(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return Qt::AlignRight;
    case TAlignment::taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

// Picture bytes of form text start with the picture class name as a short
// string ("\x07TBitmap"); bitmaps then carry their size as 4 bytes.
QImage ImageFromPictureData(const std::string& bytes) {
  QImage img;
  // Rejects offsets at or past the end, so an empty remainder never reaches loadFromData.
  auto tryLoad = [&](std::size_t off) {
    if (off >= bytes.size()) return false;
    return img.loadFromData(reinterpret_cast<const uchar*>(bytes.data() + off),
                            static_cast<int>(bytes.size() - off));
  };
  if (!bytes.empty()) {
    std::size_t n = static_cast<unsigned char>(bytes[0]);
    // The checks on n and size come first, so bytes[1] is read only when the buffer holds at least
    // two bytes.
    if (n > 0 && n < 64 && 1 + n <= bytes.size() && bytes[1] == 'T') {
      if (tryLoad(1 + n) || tryLoad(1 + n + 4)) return img;
    }
  }
  // A fallback for data without the class-name prefix. The boolean result is discarded; only img
  // matters.
  tryLoad(0) || tryLoad(4);
  return img;
}

// Only the name and the parent link are set here; each StaticClassInfo then fills in Props, Events
// and Create.
TClassInfo Derived(const char* name, const TClassInfo& parent) {
  TClassInfo ci;
  ci.Name = name;
  ci.Parent = &parent;
  return ci;
}

}  // namespace

// --- TLabel -------------------------------------------------------------------------

const TClassInfo& TLabel::StaticClassInfo() {
  // The lambda runs once, on the first call. Every later call returns the same static TClassInfo.
  static const TClassInfo info = [] {
    using C = TLabel;
    TClassInfo ci = Derived("TLabel", TControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_BOOL(C, AutoSize), UI_BOOL(C, WordWrap),
                UI_ENUM(C, TAlignment, Alignment, kAlignmentNames), UI_ENUM(C, TTextLayout, Layout, kTextLayoutNames),
                UI_BOOL(C, Transparent), UI_BOOL(C, ShowAccelChar), props::Stored("FocusControl")};
    ci.Create = [](TComponent* o) -> TComponent* { return new TLabel(o); };
    return ci;
  }();
  return info;
}

TLabel::TLabel(TComponent* owner) : TLabel(owner, new QLabel) {}

// Plain-text format keeps Qt from reading a caption that looks like markup as rich text. The
// default size is 65 by 13.
TLabel::TLabel(TComponent* owner, QLabel* widget) : TControl(owner, widget), label_(widget) {
  passiveMouse_ = true;
  parentColor_ = true;
  label_->setTextFormat(Qt::PlainText);
  UpdateAlignment();
  ApplyFont();
  SetBounds(0, 0, 65, 13);
}

void TLabel::SetText(std::string_view text) {
  TControl::SetText(text);
  UpdateText();
}

// With ShowAccelChar on, the caption passes through PlainCaption; otherwise it is shown as it
// stands. The size is then recomputed from the new text.
void TLabel::UpdateText() {
  std::string t = GetText();
  label_->setText(showAccel_ ? PlainCaption(t) : QStr(t));
  AdjustSize();
}

// Does nothing while AutoSize is off or the form is still loading. With word wrap, the width is
// kept and the height comes from heightForWidth, at least one line high. Otherwise the width is
// that of the widest line, and the height is the line height times the number of lines. For
// example, "Ab\nLonger" gets the advance of "Longer" as its width and two line heights as its
// height.
void TLabel::AdjustSize() {
  if (!autoSize_ || Loading()) return;
  QSize s;
  if (wordWrap_) {
    // std::max guards the zero width of a label that has not been sized yet.
    int h = label_->heightForWidth(std::max(1, Width()));
    s = QSize(Width(), std::max(h, label_->fontMetrics().height()));
  } else {
    QFontMetrics fm(label_->font());
    QString t = label_->text();
    int w = 0;
    for (const QString& line : t.split('\n')) w = std::max(w, fm.horizontalAdvance(line));
    s = QSize(w, fm.height() * std::max<qsizetype>(1, t.split('\n').size()));
  }
  // SetBounds is called only when the size really differs, which avoids needless resize work.
  if (s.width() != Width() || s.height() != Height()) SetBounds(Left(), Top(), s.width(), s.height());
}

// A new font changes the text metrics, so an auto-sized label has to be measured again.
void TLabel::ApplyFont() {
  TControl::ApplyFont();
  AdjustSize();
}

void TLabel::SetAutoSize(bool v) { autoSize_ = v; AdjustSize(); }
// Word wrap changes how the height is measured, so the size is recomputed after the Qt flag is
// set.
void TLabel::SetWordWrap(bool v) { wordWrap_ = v; label_->setWordWrap(v); AdjustSize(); }
void TLabel::SetAlignment(TAlignment a) { alignment_ = a; UpdateAlignment(); }
void TLabel::SetLayout(TTextLayout l) { layout_ = l; UpdateAlignment(); }
void TLabel::SetShowAccelChar(bool v) { showAccel_ = v; UpdateText(); }

void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  ApplyColor();
}

void TLabel::ApplyColor() {
  // A label shows its own colour unless it is transparent or takes its
  // parent's.
  fillsBackground_ = !transparent_ && !ParentColor();
  label_->setAutoFillBackground(fillsBackground_);
  TControl::ApplyColor();
}

// The vertical part comes from Layout: tlTop, and any other value, gives the top. The horizontal
// part comes from HAlign.
void TLabel::UpdateAlignment() {
  Qt::Alignment v = layout_ == TTextLayout::tlCenter ? Qt::AlignVCenter
                    : layout_ == TTextLayout::tlBottom ? Qt::AlignBottom : Qt::AlignTop;
  label_->setAlignment(HAlign(alignment_) | v);
}

const TClassInfo& TStaticText::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TStaticText;
    // The class adds a border and two stored tab properties; the caption and the other label
    // properties come from TLabel, which is the parent here.
    TClassInfo ci = Derived("TStaticText", TLabel::StaticClassInfo());
    ci.Props = {UI_ENUM(C, TBorderStyle, BorderStyle, kBorderStyle2Names), props::Stored("TabOrder", TPropKind::Integer),
                props::Stored("TabStop", TPropKind::Boolean)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TStaticText(o); };
    return ci;
  }();
  return info;
}

TStaticText::TStaticText(TComponent* owner) : TLabel(owner) {}

void TStaticText::SetBorderStyle(TBorderStyle s) {
  borderStyle_ = s;
  // bsSingle draws a plain box frame around the label; any other style removes the frame.
  label_->setFrameStyle(s == TBorderStyle::bsSingle ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
}

// --- TEdit / TMaskEdit ---------------------------------------------------------------

const TClassInfo& TEdit::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TEdit;
    TClassInfo ci = Derived("TEdit", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp("Text"), UI_INT(C, MaxLength), UI_BOOL(C, ReadOnly), UI_STR(C, PasswordChar),
                props::Stored("AutoSelect", TPropKind::Boolean), props::Stored("AutoSize", TPropKind::Boolean),
                props::Stored("BorderStyle", TPropKind::Enum), props::Stored("CharCase", TPropKind::Enum)};
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TEdit(o); };
    return ci;
  }();
  return info;
}

// The tagged constructor does the building, so TMaskEdit can call it as well.
TEdit::TEdit(TComponent* owner) : TEdit(owner, 0) {}

TEdit::TEdit(TComponent* owner, int) : TWinControl(owner, new QLineEdit) {
  edit_ = static_cast<QLineEdit*>(Widget());
  clicksFromMouse_ = true;
  fillsBackground_ = true;
  TControl::SetColor(clWindow);
  ApplyFont();
  SetBounds(0, 0, 121, 21);
  // QLineEdit's textChanged is emitted both for typing and for setText, so OnChange also fires
  // when the program changes the text.
  QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this] {
    if (!Destroying()) Fire(OnChange, this);
  });
}

std::string TEdit::GetText() const { return StdStr(edit_->text()); }
void TEdit::SetText(std::string_view text) {
  // Setting the same text is skipped, so it emits no textChanged and so no OnChange.
  if (edit_->text() != QStr(text)) edit_->setText(QStr(text));
}
// 32767 is QLineEdit's default limit and stands here for no limit. SetMaxLength(0) stores 32767,
// and MaxLength then reads back 0.
int TEdit::MaxLength() const { return edit_->maxLength() == 32767 ? 0 : edit_->maxLength(); }
void TEdit::SetMaxLength(int v) { edit_->setMaxLength(v > 0 ? v : 32767); }
bool TEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TEdit::SetReadOnly(bool v) { edit_->setReadOnly(v); }
void TEdit::SetPasswordChar(std::string_view c) {
  passwordChar_ = std::string(c);
  // Only the echo mode follows the value; the character itself is just stored, and Qt draws its
  // own mask character. An empty value or "#0" turns echoing back on.
  edit_->setEchoMode(c.empty() || c == "#0" ? QLineEdit::Normal : QLineEdit::Password);
}
void TEdit::SelectAll() { edit_->selectAll(); }
// Counts the selected text in UTF-16 code units, as QString::size does.
int TEdit::SelLength() const { return static_cast<int>(edit_->selectedText().size()); }

const TClassInfo& TMaskEdit::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TMaskEdit;
    TClassInfo ci = Derived("TMaskEdit", TEdit::StaticClassInfo());
    ci.Props = {props::Str<C>("EditMask", [](const C& c) { return c.EditMask(); },
                              [](C& c, std::string_view v) { c.SetEditMask(v); })};
    ci.Create = [](TComponent* o) -> TComponent* { return new TMaskEdit(o); };
    return ci;
  }();
  return info;
}

TMaskEdit::TMaskEdit(TComponent* owner) : TEdit(owner, 0) {}

// Converts a class-library edit mask into a QLineEdit input mask. The first unescaped ';' ends the
// mask body. The next field decides whether literals are saved ('0' means no), and the field after
// it gives the blank character. For example, "!999;0;_" gives the body "!999", saveLiterals false
// and blank '_'. The '!' is dropped and each '9' becomes Qt's optional digit '0', so the result is
// "000;_".
std::string MaskToQtInputMask(std::string_view mask, bool* saveLiterals) {
  // Fields after the mask: keep literals ('0' no), blank character.
  std::string body(mask);
  char blank = '_';
  bool keep = true;
  std::size_t semi = std::string::npos;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash skips the next character, so an escaped ';' stays in the body.
    if (body[i] == '\\') { ++i; continue; }
    if (body[i] == ';') { semi = i; break; }
  }
  if (semi != std::string::npos) {
    std::string rest = body.substr(semi + 1);
    body.resize(semi);
    std::size_t s2 = rest.find(';');
    std::string keepField = rest.substr(0, s2);
    if (!keepField.empty()) keep = keepField[0] != '0';
    // The blank character is read only when something follows the second ';'; otherwise it stays
    // '_'.
    if (s2 != std::string::npos && s2 + 1 < rest.size()) blank = rest[s2 + 1];
  }
  if (saveLiterals) *saveLiterals = keep;
  std::string q;
  // Characters that Qt reads as mask codes. When one of them stands as a literal in the source
  // mask, a backslash is put in front of it.
  static const char* qtSpecial = "AaNnXx90Dd#HhBb><!{}[]";
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    switch (c) {
      case '0': q += '9'; break;   // digit required
      case '9': q += '0'; break;   // digit optional
      case '#': q += '#'; break;   // digit or sign, optional
      case 'L': q += 'A'; break;   // letter required
      case 'l': q += 'a'; break;   // letter optional
      case 'A': q += 'N'; break;   // letter or digit required
      case 'a': q += 'n'; break;   // letter or digit optional
      case 'C': q += 'X'; break;   // any character required
      case 'c': q += 'x'; break;   // any character optional
      case '>':
        // The pair "><" becomes Qt's '!', which ends case conversion; a lone '>' is kept as
        // upper-casing.
        if (i + 1 < body.size() && body[i + 1] == '<') { q += '!'; ++i; }
        else q += '>';
        break;
      case '<': q += '<'; break;
      case '!': break;  // blank handling only
      case '\\':
        // Escaped characters keep their escape in the Qt mask. A trailing backslash with nothing
        // after it is dropped.
        if (i + 1 < body.size()) { q += '\\'; q += body[++i]; }
        break;
      default:
        // For example, a literal 'D' becomes "\D", while '-' or '/' passes through unchanged.
        if (std::strchr(qtSpecial, c)) q += '\\';
        q += c;
        break;
    }
  }
  // An empty body stays an empty string, which removes any input mask from the QLineEdit.
  if (!q.empty()) {
    q += ';';
    q += blank == ' ' ? ' ' : blank;
  }
  return q;
}

void TMaskEdit::SetEditMask(std::string_view mask) {
  mask_ = std::string(mask);
  // saveLiterals_ is updated from the mask's second field each time the mask is set.
  edit_->setInputMask(QStr(MaskToQtInputMask(mask, &saveLiterals_)));
}

std::string TMaskEdit::GetText() const { return StdStr(edit_->text()); }
// With no mask, the text always counts as complete. Otherwise Qt reports whether every required
// mask position is filled.
bool TMaskEdit::MaskComplete() const { return mask_.empty() || edit_->hasAcceptableInput(); }

// --- TMemo --------------------------------------------------------------------------

const TClassInfo& TMemo::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TMemo;
    TClassInfo ci = Derived("TMemo", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp("Text"), UI_BOOL(C, ReadOnly), UI_BOOL(C, WordWrap),
                UI_ENUM(C, TScrollStyle, ScrollBars, kScrollStyleNames), UI_INT(C, MaxLength),
                props::Stored("Alignment", TPropKind::Enum), props::Stored("BorderStyle", TPropKind::Enum),
                props::Stored("WantReturns", TPropKind::Boolean), props::Stored("WantTabs", TPropKind::Boolean)};
    props::Lines<C>(ci, "Lines", [](C& c) -> TItems& { return c.Lines(); });
    ci.Events = {UI_EVENT(C, OnChange), UI_EVENT(C, OnScroll)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TMemo(o); };
    return ci;
  }();
  return info;
}

// The constructor applies ssNone so the Qt scroll-bar policies match the stored style from the
// start.
TMemo::TMemo(TComponent* owner) : TWinControl(owner, new QPlainTextEdit) {
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  clicksFromMouse_ = true;
  fillsBackground_ = true;
  TControl::SetColor(clWindow);
  ApplyFont();
  SetBounds(0, 0, 185, 89);
  SetScrollBars(TScrollStyle::ssNone);
  // Pushes an edit of Lines into the widget as text joined by '\n'. pushing_ stops re-entry and
  // tells the textChanged handler that the change came from the program.
  lines_.OnChange = [this, e] {
    if (pushing_) return;
    pushing_ = true;
    std::string t;
    for (int i = 0; i < lines_.Count(); ++i) {
      if (i) t += '\n';
      t += lines_[i];
    }
    e->setPlainText(QStr(t));
    pushing_ = false;
  };
  // A change made by the user marks the Lines cache stale; SyncLines rebuilds it when it is next
  // read.
  QObject::connect(e, &QPlainTextEdit::textChanged, e, [this, e] {
    if (Destroying()) return;
    if (!pushing_) linesValid_ = false;
    // The undo happens only for user edits; text pushed from Lines or set by the program is not
    // cut to MaxLength. OnChange is not fired for the text that was undone.
    if (maxLength_ > 0 && e->toPlainText().size() > maxLength_ && !pushing_) {
      // Typing beyond MaxLength is undone.
      e->undo();
      return;
    }
    Fire(OnChange, this);
  });
  // OnScroll follows the vertical bar's value, whether the user or the program moves it.
  QObject::connect(e->verticalScrollBar(), &QScrollBar::valueChanged, e, [this] {
    if (!Destroying()) Fire(OnScroll, this);
  });
}

// Rebuilds lines_ from the widget text only when an edit has made it stale. Empty text gives zero
// lines rather than one empty line. pushing_ is set around Assign so that lines_.OnChange does not
// write the same text back into the widget. The const_cast is needed because the method is const
// and is reached through GetText-style reads.
void TMemo::SyncLines() const {
  if (linesValid_) return;
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  std::vector<std::string> v;
  QString t = e->toPlainText();
  if (!t.isEmpty())
    for (const QString& l : t.split('\n')) v.push_back(StdStr(l));
  auto* self = const_cast<TMemo*>(this);
  self->pushing_ = true;
  lines_.Assign(v);
  self->pushing_ = false;
  linesValid_ = true;
}

TItems& TMemo::Lines() {
  SyncLines();
  return lines_;
}

// The widget keeps '\n' line breaks; the text handed out uses "\r\n".
std::string TMemo::GetText() const {
  QString t = static_cast<QPlainTextEdit*>(Widget())->toPlainText();
  return StdStr(t.replace("\n", "\r\n"));
}

void TMemo::SetText(std::string_view text) {
  QString t = QStr(text);
  // CRLF and lone CR both become '\n'; for example "a\r\nb\rc" becomes "a\nb\nc". Equal text is
  // not set again, so no textChanged is emitted.
  t.replace("\r\n", "\n").replace('\r', '\n');
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  if (e->toPlainText() != t) e->setPlainText(t);
}

bool TMemo::ReadOnly() const { return static_cast<QPlainTextEdit*>(Widget())->isReadOnly(); }
void TMemo::SetReadOnly(bool v) { static_cast<QPlainTextEdit*>(Widget())->setReadOnly(v); }
void TMemo::SetWordWrap(bool v) {
  wordWrap_ = v;
  // With word wrap, lines wrap at the widget's width; without it, there is no wrapping at all.
  static_cast<QPlainTextEdit*>(Widget())->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
void TMemo::SetScrollBars(TScrollStyle s) {
  scrollBars_ = s;
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  // ssVertical and ssBoth show the vertical bar, ssHorizontal and ssBoth the horizontal one. Each
  // bar is either always shown or always hidden, never shown only when needed.
  bool v = s == TScrollStyle::ssVertical || s == TScrollStyle::ssBoth;
  bool h = s == TScrollStyle::ssHorizontal || s == TScrollStyle::ssBoth;
  e->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  e->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
// True only when the style allows a vertical bar and the content overflows the view, which makes
// the bar's maximum above zero.
bool TMemo::HasVertScrollBar() const {
  auto* sb = static_cast<QPlainTextEdit*>(Widget())->verticalScrollBar();
  return scrollBars_ != TScrollStyle::ssNone && scrollBars_ != TScrollStyle::ssHorizontal && sb->maximum() > 0;
}
void TMemo::VertScrollInfo(int& min, int& max, int& page, int& pos) const {
  auto* sb = static_cast<QPlainTextEdit*>(Widget())->verticalScrollBar();
  min = sb->minimum();
  page = sb->pageStep();
  // For example, a Qt maximum of 90 with a page step of 10 is reported as a max of 99.
  max = sb->maximum() + page - 1;  // the range a page covers, as scroll info counts it
  pos = sb->value();
}

// --- buttons ------------------------------------------------------------------------

const TClassInfo& TButton::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TButton;
    TClassInfo ci = Derived("TButton", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_BOOL(C, Default), UI_BOOL(C, Cancel), UI_INT(C, ModalResult)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TButton(o); };
    return ci;
  }();
  return info;
}

TButton::TButton(TComponent* owner) : TButton(owner, 0) {}

TButton::TButton(TComponent* owner, int) : TWinControl(owner, new QPushButton) {
  auto* b = static_cast<QPushButton*>(Widget());
  // Qt push buttons can turn default when they take focus; that is switched off, so only
  // SetDefault makes a button the default.
  b->setAutoDefault(false);
  ApplyFont();
  SetBounds(0, 0, 75, 25);
  QObject::connect(b, &QPushButton::clicked, b, [this] {
    if (!Destroying()) Click();
  });
}

void TButton::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QPushButton*>(Widget())->setText(QStr(text));
}

void TButton::SetDefault(bool v) {
  default_ = v;
  static_cast<QPushButton*>(Widget())->setDefault(v);
}

// A ModalResult other than mrNone is handed to the parent form before the base Click runs. A
// button outside any form only clicks.
void TButton::Click() {
  if (modalResult_ != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(modalResult_);
  TControl::Click();
}

const TClassInfo& TBitBtn::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TBitBtn;
    TClassInfo ci = Derived("TBitBtn", TButton::StaticClassInfo());
    ci.Props = {UI_ENUM(C, TBitBtnKind, Kind, kBitBtnKindNames), props::Stored("Layout", TPropKind::Enum),
                props::Stored("Spacing", TPropKind::Integer), props::Stored("Margin", TPropKind::Integer),
                props::Stored("NumGlyphs", TPropKind::Integer), props::Stored("Style", TPropKind::Enum)};
    // The getter is null, so the glyph can be set from form text but is not read back.
    TPropInfo glyph{"Glyph.Data", TPropKind::Binary, nullptr,
                    [](TComponent& c, std::string_view t) { return static_cast<C&>(c).SetGlyphData(std::string(t)); }};
    ci.Props.push_back(glyph);
    ci.Create = [](TComponent* o) -> TComponent* { return new TBitBtn(o); };
    return ci;
  }();
  return info;
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner, 0) {}

void TBitBtn::SetKind(TBitBtnKind k) {
  kind_ = k;
  // Both arrays follow the order of kBitBtnKindNames, bkCustom first, with 11 entries each. bkHelp
  // and bkClose give no modal result.
  static const char* captions[] = {"", "OK", "Cancel", "&Help", "&Yes", "&No", "&Close", "Abort", "&Retry", "&Ignore", "&All"};
  static const int results[] = {mrNone, mrOk, mrCancel, mrNone, mrYes, mrNo, mrNone, mrAbort, mrRetry, mrIgnore, mrAll};
  auto i = static_cast<std::size_t>(k);
  // bkCustom changes nothing. Other kinds set values but never clear Default or Cancel set by an
  // earlier kind.
  if (k != TBitBtnKind::bkCustom) {
    // A caption that is already set is kept; the kind only fills in an empty one. For example,
    // bkYes on an empty button sets "&Yes", mrYes and Default.
    if (GetText().empty()) SetText(captions[i]);
    SetModalResult(results[i]);
    if (k == TBitBtnKind::bkOK || k == TBitBtnKind::bkYes) SetDefault(true);
    if (k == TBitBtnKind::bkCancel || k == TBitBtnKind::bkNo) SetCancel(true);
  }
}

bool TBitBtn::SetGlyphData(const std::string& bytes) {
  QImage img = ImageFromPictureData(bytes);
  if (img.isNull()) return true;  // an unreadable glyph leaves the button without one
  static_cast<QPushButton*>(Widget())->setIcon(QIcon(QPixmap::fromImage(img)));
  return true;
}

// --- check boxes and radio buttons ---------------------------------------------------

const TClassInfo& TCheckBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TCheckBox;
    TClassInfo ci = Derived("TCheckBox", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_BOOL(C, Checked), UI_ENUM(C, TCheckBoxState, State, kCheckBoxStateNames),
                UI_BOOL(C, AllowGrayed), UI_ENUM(C, TAlignment, Alignment, kAlignmentNames)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TCheckBox(o); };
    return ci;
  }();
  return info;
}

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner, new QCheckBox) {
  auto* b = static_cast<QCheckBox*>(Widget());
  ApplyFont();
  SetBounds(0, 0, 97, 17);
  // stateChanged also follows SetState and SetChecked, so setting the state from the program fires
  // Click too.
  QObject::connect(b, &QCheckBox::stateChanged, b, [this] {
    if (!Destroying()) Click();
  });
}

void TCheckBox::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QCheckBox*>(Widget())->setText(QStr(text));
}

TCheckBoxState TCheckBox::State() const {
  switch (static_cast<QCheckBox*>(Widget())->checkState()) {
    case Qt::Checked: return TCheckBoxState::cbChecked;
    case Qt::PartiallyChecked: return TCheckBoxState::cbGrayed;
    default: return TCheckBoxState::cbUnchecked;
  }
}

void TCheckBox::SetState(TCheckBoxState s) {
  auto* b = static_cast<QCheckBox*>(Widget());
  // Grayed switches tristate on so the box can show it. The other states leave tristate as it was.
  if (s == TCheckBoxState::cbGrayed) b->setTristate(true);
  b->setCheckState(s == TCheckBoxState::cbChecked ? Qt::Checked
                   : s == TCheckBoxState::cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}

bool TCheckBox::AllowGrayed() const { return static_cast<QCheckBox*>(Widget())->isTristate(); }
void TCheckBox::SetAllowGrayed(bool v) { static_cast<QCheckBox*>(Widget())->setTristate(v); }
void TCheckBox::SetAlignment(TAlignment a) {
  alignment_ = a;
  // taLeftJustify puts the caption to the left of the box by flipping the layout direction; every
  // other value keeps the box on the left.
  Widget()->setLayoutDirection(a == TAlignment::taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

const TClassInfo& TRadioButton::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TRadioButton;
    TClassInfo ci = Derived("TRadioButton", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_BOOL(C, Checked), UI_ENUM(C, TAlignment, Alignment, kAlignmentNames)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TRadioButton(o); };
    return ci;
  }();
  return info;
}

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner, new QRadioButton) {
  auto* b = static_cast<QRadioButton*>(Widget());
  ApplyFont();
  SetBounds(0, 0, 113, 17);
  // Only the switch to checked clicks, so the button that another one unchecks fires nothing.
  QObject::connect(b, &QRadioButton::toggled, b, [this](bool on) {
    if (on && !Destroying()) Click();
  });
}

void TRadioButton::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QRadioButton*>(Widget())->setText(QStr(text));
}

bool TRadioButton::Checked() const { return static_cast<QRadioButton*>(Widget())->isChecked(); }

void TRadioButton::SetChecked(bool v) {
  auto* b = static_cast<QRadioButton*>(Widget());
  if (v) {
    b->setChecked(true);
  } else if (b->isChecked()) {
    // Qt keeps one exclusive button checked; the class library lets the
    // program clear it.
    b->setAutoExclusive(false);
    b->setChecked(false);
    b->setAutoExclusive(true);
  }
}

void TRadioButton::SetAlignment(TAlignment a) {
  alignment_ = a;
  Widget()->setLayoutDirection(a == TAlignment::taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

// --- combo box ----------------------------------------------------------------------

const TClassInfo& TComboBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TComboBox;
    TClassInfo ci = Derived("TComboBox", TWinControl::StaticClassInfo());
    ci.Props = {UI_ENUM(C, TComboBoxStyle, Style, kComboBoxStyleNames), CaptionProp("Text"), UI_INT(C, ItemIndex),
                UI_INT(C, DropDownCount), UI_BOOL(C, Sorted), UI_INT(C, MaxLength),
                props::Stored("ItemHeight", TPropKind::Integer), props::Stored("CharCase", TPropKind::Enum),
                props::Stored("AutoComplete", TPropKind::Boolean)};
    props::Lines<C>(ci, "Items", [](C& c) -> TItems& { return c.Items(); });
    ci.Events = {UI_EVENT(C, OnChange), UI_EVENT(C, OnSelect)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TComboBox(o); };
    return ci;
  }();
  return info;
}

// The box starts editable, and NoInsert keeps typed text from ever becoming a new item.
TComboBox::TComboBox(TComponent* owner) : TWinControl(owner, new QComboBox) {
  auto* b = static_cast<QComboBox*>(Widget());
  fillsBackground_ = false;
  TControl::SetColor(clWindow);
  b->setEditable(true);
  b->setInsertPolicy(QComboBox::NoInsert);
  ApplyFont();
  SetBounds(0, 0, 145, 21);
  items_.OnChange = [this] { ItemsChanged(); };
  // activated comes only from a choice made by the user, so the program's own index changes fire
  // none of these events. Destroying is checked again before OnChange because the OnSelect or
  // Click handlers may tear the control down.
  QObject::connect(b, QOverload<int>::of(&QComboBox::activated), b, [this] {
    if (Destroying() || updating_) return;
    Fire(OnSelect, this);
    Click();
    if (!Destroying()) Fire(OnChange, this);
  });
  // textEdited is emitted for typing only, not for setEditText, so programmatic text changes raise
  // no OnChange here.
  QObject::connect(b->lineEdit(), &QLineEdit::textEdited, b, [this] {
    if (!Destroying() && !updating_) Fire(OnChange, this);
  });
}

// Rebuilds the Qt list from items_, with updating_ set so that no events fire. Sorting is
// case-insensitive through base::CompareText, and stable, so equal names keep their order. With
// sorting on, an index refers to the sorted display row.
void TComboBox::ItemsChanged() {
  auto* b = static_cast<QComboBox*>(Widget());
  updating_ = true;
  QString text = b->currentText();
  int index = b->currentIndex();
  b->clear();
  std::vector<std::string> v = items_.List().Items();
  if (sorted_) std::stable_sort(v.begin(), v.end(), [](const std::string& x, const std::string& y) {
    return base::CompareText(x, y) < 0;
  });
  for (const std::string& s : v) b->addItem(QStr(s));
  // A new list keeps the index when it still exists; an editable box keeps
  // its text.  Qt would select the first item of a filled empty box.
  b->setCurrentIndex(index < b->count() ? index : -1);
  if (b->isEditable()) b->setEditText(index >= 0 && index < b->count() ? b->itemText(index) : text);
  updating_ = false;
}

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

// -2 marks that nothing is pending; -1 cannot be used for that because it is a real value meaning
// no selection.
void TComboBox::Loaded() {
  if (pendingIndex_ != -2) SetItemIndex(std::exchange(pendingIndex_, -2));
}

void TComboBox::SetItemIndex(int i) {
  // During loading the index is only kept, since the items may arrive later in form text; Loaded
  // applies it.
  if (Loading()) {
    pendingIndex_ = i;
    return;
  }
  auto* b = static_cast<QComboBox*>(Widget());
  updating_ = true;
  // An index out of range selects nothing and empties the edit text of an editable box.
  b->setCurrentIndex(i >= 0 && i < b->count() ? i : -1);
  if (b->isEditable() && b->currentIndex() < 0) b->setEditText(QString());
  updating_ = false;
}

std::string TComboBox::GetText() const { return StdStr(static_cast<QComboBox*>(Widget())->currentText()); }

void TComboBox::SetText(std::string_view text) {
  auto* b = static_cast<QComboBox*>(Widget());
  updating_ = true;
  if (b->isEditable()) {
    // An editable box selects only an exact, case-sensitive match, yet always shows the given
    // text. A drop-down list matches case-insensitively through base::SameText and selects nothing
    // when no item matches.
    int i = b->findText(QStr(text), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    b->setCurrentIndex(i);
    b->setEditText(QStr(text));
  } else {
    int i = -1;
    for (int k = 0; k < b->count(); ++k)
      if (base::SameText(StdStr(b->itemText(k)), text)) { i = k; break; }
    b->setCurrentIndex(i);
  }
  updating_ = false;
}

void TComboBox::SetStyle(TComboBoxStyle s) {
  auto* b = static_cast<QComboBox*>(Widget());
  style_ = s;
  updating_ = true;
  int index = b->currentIndex();
  // csDropDown and csSimple are editable; the two owner-draw styles and csDropDownList are not.
  bool editable = s == TComboBoxStyle::csDropDown || s == TComboBoxStyle::csSimple;
  b->setEditable(editable);
  if (editable) {
    b->setInsertPolicy(QComboBox::NoInsert);
    // Leaving and re-entering editable mode can replace the line edit, so textEdited and MaxLength
    // are attached again to the current one.
    QObject::connect(b->lineEdit(), &QLineEdit::textEdited, b, [this] {
      if (!Destroying() && !updating_) Fire(OnChange, this);
    }, Qt::UniqueConnection);
    if (maxLength_ > 0) b->lineEdit()->setMaxLength(maxLength_);
  }
  // The earlier index is restored because switching editability can move the current item.
  b->setCurrentIndex(index);
  updating_ = false;
}

int TComboBox::DropDownCount() const { return static_cast<QComboBox*>(Widget())->maxVisibleItems(); }
// The box always shows at least one row, so 0 or a negative count becomes 1.
void TComboBox::SetDropDownCount(int n) { static_cast<QComboBox*>(Widget())->setMaxVisibleItems(std::max(1, n)); }
void TComboBox::SetSorted(bool v) { sorted_ = v; ItemsChanged(); }
void TComboBox::SetMaxLength(int v) {
  maxLength_ = v;
  // A non-editable box has no line edit; the limit is then only stored, and SetStyle applies it
  // once the box becomes editable.
  if (auto* e = static_cast<QComboBox*>(Widget())->lineEdit()) e->setMaxLength(v > 0 ? v : 32767);
}

// --- list box -----------------------------------------------------------------------

const TClassInfo& TListBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TListBox;
    TClassInfo ci = Derived("TListBox", TWinControl::StaticClassInfo());
    ci.Props = {UI_BOOL(C, MultiSelect), UI_BOOL(C, ExtendedSelect), UI_BOOL(C, Sorted), UI_INT(C, ItemIndex),
                props::Stored("ItemHeight", TPropKind::Integer), props::Stored("Columns", TPropKind::Integer),
                props::Stored("IntegralHeight", TPropKind::Boolean), props::Stored("Style", TPropKind::Enum),
                props::Stored("BorderStyle", TPropKind::Enum)};
    props::Lines<C>(ci, "Items", [](C& c) -> TItems& { return c.Items(); });
    ci.Create = [](TComponent* o) -> TComponent* { return new TListBox(o); };
    return ci;
  }();
  return info;
}

TListBox::TListBox(TComponent* owner) : TWinControl(owner, new QListWidget) {
  auto* l = static_cast<QListWidget*>(Widget());
  fillsBackground_ = true;
  TControl::SetColor(clWindow);
  ApplyFont();
  SetBounds(0, 0, 121, 97);
  ApplySelectionMode();
  items_.OnChange = [this] { ItemsChanged(); };
  // Selection changes from the user click the control. Changes made inside ItemsChanged,
  // SetItemIndex and SetSelected are hidden by updating_.
  QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this] {
    if (!Destroying() && !updating_) Click();
  });
}

// After a rebuild, nothing is selected and the index is -1, whatever it was before.
void TListBox::ItemsChanged() {
  auto* l = static_cast<QListWidget*>(Widget());
  updating_ = true;
  l->clear();
  std::vector<std::string> v = items_.List().Items();
  if (sorted_) std::stable_sort(v.begin(), v.end(), [](const std::string& x, const std::string& y) {
    return base::CompareText(x, y) < 0;
  });
  for (const std::string& s : v) l->addItem(QStr(s));
  l->setCurrentRow(-1);
  updating_ = false;
}

// Without MultiSelect, one row at a time. MultiSelect with ExtendedSelect selects with Shift and
// Ctrl, as in Qt's ExtendedSelection; MultiSelect alone toggles each clicked row.
void TListBox::ApplySelectionMode() {
  auto* l = static_cast<QListWidget*>(Widget());
  l->setSelectionMode(!multiSelect_ ? QAbstractItemView::SingleSelection
                      : extendedSelect_ ? QAbstractItemView::ExtendedSelection
                                        : QAbstractItemView::MultiSelection);
}

int TListBox::ItemIndex() const { return static_cast<QListWidget*>(Widget())->currentRow(); }

void TListBox::Loaded() {
  if (pendingIndex_ != -2) SetItemIndex(std::exchange(pendingIndex_, -2));
}

void TListBox::SetItemIndex(int i) {
  if (Loading()) {
    pendingIndex_ = i;
    return;
  }
  auto* l = static_cast<QListWidget*>(Widget());
  updating_ = true;
  if (i < 0 || i >= l->count()) {
    l->clearSelection();
    l->setCurrentRow(-1);
  } else {
    // In multi-select the row is added to the selection and made current, while the other rows
    // stay selected. In single-select it replaces the selection.
    l->setCurrentRow(i, multiSelect_ ? QItemSelectionModel::Current | QItemSelectionModel::Select
                                     : QItemSelectionModel::ClearAndSelect);
  }
  updating_ = false;
}

void TListBox::SetMultiSelect(bool v) { multiSelect_ = v; ApplySelectionMode(); }
void TListBox::SetExtendedSelect(bool v) { extendedSelect_ = v; ApplySelectionMode(); }
bool TListBox::Selected(int i) const {
  auto* l = static_cast<QListWidget*>(Widget());
  return i >= 0 && i < l->count() && l->item(i)->isSelected();
}
void TListBox::SetSelected(int i, bool v) {
  auto* l = static_cast<QListWidget*>(Widget());
  if (i < 0 || i >= l->count()) return;
  updating_ = true;
  // In single-select, selecting a row moves the current row to it. Deselecting, and any change in
  // multi-select, touches only that item.
  if (!multiSelect_ && v) l->setCurrentRow(i);
  else l->item(i)->setSelected(v);
  updating_ = false;
}
int TListBox::SelCount() const {
  return static_cast<int>(static_cast<QListWidget*>(Widget())->selectedItems().size());
}
void TListBox::SetSorted(bool v) { sorted_ = v; ItemsChanged(); }

// --- check list box ---------------------------------------------------------------

const TClassInfo& TCheckListBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TCheckListBox;
    TClassInfo ci = Derived("TCheckListBox", TListBox::StaticClassInfo());
    ci.Props = {props::Stored("AllowGrayed", TPropKind::Boolean), props::Stored("Flat", TPropKind::Boolean)};
    ci.Events = {UI_EVENT(C, OnClickCheck)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TCheckListBox(o); };
    return ci;
  }();
  return info;
}

TCheckListBox::TCheckListBox(TComponent* owner) : TListBox(owner) {
  auto* l = static_cast<QListWidget*>(Widget());
  // itemChanged is also emitted for changes that are not check changes. Comparing against checked_
  // lets OnClickCheck fire only for a real toggle, with lastToggled_ holding the toggled row.
  QObject::connect(l, &QListWidget::itemChanged, l, [this, l](QListWidgetItem* item) {
    if (Destroying() || updating_) return;
    int i = l->row(item);
    if (i < 0 || i >= static_cast<int>(checked_.size())) return;
    bool now = item->checkState() == Qt::Checked;
    if (now == checked_[static_cast<std::size_t>(i)]) return;
    checked_[static_cast<std::size_t>(i)] = now;
    lastToggled_ = i;
    Fire(OnClickCheck, this);
  });
}

void TCheckListBox::ItemsChanged() {
  // The base rebuild comes first because it clears the widget; checks are then put back by row
  // number.
  TListBox::ItemsChanged();
  auto* l = static_cast<QListWidget*>(Widget());
  // New rows start unchecked. Existing rows keep their state by position, not by text, so sorting
  // or inserting can move a check to a different item.
  checked_.resize(static_cast<std::size_t>(l->count()), false);
  updating_ = true;
  for (int i = 0; i < l->count(); ++i) {
    QListWidgetItem* it = l->item(i);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(checked_[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
  }
  updating_ = false;
}

bool TCheckListBox::Checked(int i) const {
  return i >= 0 && i < static_cast<int>(checked_.size()) && checked_[static_cast<std::size_t>(i)];
}

// Changes the state without firing OnClickCheck, because updating_ hides the itemChanged that
// follows.
void TCheckListBox::SetChecked(int i, bool v) {
  auto* l = static_cast<QListWidget*>(Widget());
  if (i < 0 || i >= l->count() || i >= static_cast<int>(checked_.size())) return;
  checked_[static_cast<std::size_t>(i)] = v;
  updating_ = true;
  l->item(i)->setCheckState(v ? Qt::Checked : Qt::Unchecked);
  updating_ = false;
}

// --- speed button -------------------------------------------------------------------

const TClassInfo& TSpeedButton::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TSpeedButton;
    TClassInfo ci = Derived("TSpeedButton", TControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_BOOL(C, Flat), UI_INT(C, GroupIndex), UI_BOOL(C, Down), UI_BOOL(C, AllowAllUp),
                props::Stored("Layout", TPropKind::Enum), props::Stored("Spacing", TPropKind::Integer),
                props::Stored("Margin", TPropKind::Integer), props::Stored("NumGlyphs", TPropKind::Integer)};
    TPropInfo glyph{"Glyph.Data", TPropKind::Binary, nullptr,
                    [](TComponent& c, std::string_view t) { return static_cast<C&>(c).SetGlyphData(std::string(t)); }};
    ci.Props.push_back(glyph);
    ci.Create = [](TComponent* o) -> TComponent* { return new TSpeedButton(o); };
    return ci;
  }();
  return info;
}

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new QToolButton) {
  auto* b = static_cast<QToolButton*>(Widget());
  clicksFromMouse_ = false;
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // NoFocus keeps a click from taking keyboard focus away from the focused control.
  b->setFocusPolicy(Qt::NoFocus);
  ApplyFont();
  SetBounds(0, 0, 23, 22);
  QObject::connect(b, &QToolButton::clicked, b, [this, b] {
    if (Destroying()) return;
    // Qt toggles a checkable button on each click. A button that came up is forced down again
    // unless AllowAllUp is set. A button that is down goes through SetDown to raise the others.
    // Click fires in every case.
    if (groupIndex_ > 0) {
      // In a group the clicked button stays down and the others come up.
      if (!b->isChecked() && !allowAllUp_) b->setChecked(true);
      if (b->isChecked()) SetDown(true);
    }
    Click();
  });
}

void TSpeedButton::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QToolButton*>(Widget())->setText(QStr(text));
}

bool TSpeedButton::Flat() const { return static_cast<QToolButton*>(Widget())->autoRaise(); }
void TSpeedButton::SetFlat(bool v) { static_cast<QToolButton*>(Widget())->setAutoRaise(v); }

void TSpeedButton::SetGroupIndex(int g) {
  groupIndex_ = g;
  // Only a button with a GroupIndex above 0 can stay down.
  static_cast<QToolButton*>(Widget())->setCheckable(g > 0);
}

bool TSpeedButton::Down() const { return static_cast<QToolButton*>(Widget())->isChecked(); }

void TSpeedButton::SetDown(bool v) {
  auto* b = static_cast<QToolButton*>(Widget());
  // Outside a group, Down cannot be set.
  if (groupIndex_ <= 0) return;
  b->setChecked(v);
  if (!v || !Parent()) return;
  // Only buttons under the same parent with the same GroupIndex are raised; buttons elsewhere that
  // share the index are left alone.
  for (int i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* o = dynamic_cast<TSpeedButton*>(Parent()->Controls(i)); o && o != this && o->groupIndex_ == groupIndex_)
      static_cast<QToolButton*>(o->Widget())->setChecked(false);
}

bool TSpeedButton::SetGlyphData(const std::string& bytes) {
  QImage img = ImageFromPictureData(bytes);
  if (!img.isNull()) static_cast<QToolButton*>(Widget())->setIcon(QIcon(QPixmap::fromImage(img)));
  return true;
}

// --- group box and radio group ----------------------------------------------------------

const TClassInfo& TGroupBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("TGroupBox", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), props::Stored("ParentBackground", TPropKind::Boolean)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TGroupBox(o); };
    return ci;
  }();
  return info;
}

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {
  fillsBackground_ = true;  // a colour set on a box fills it
  ApplyFont();
  SetBounds(0, 0, 185, 105);
}

void TGroupBox::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QGroupBox*>(Widget())->setTitle(QStr(text));
}

const TClassInfo& TRadioGroup::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TRadioGroup;
    TClassInfo ci = Derived("TRadioGroup", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_INT(C, Columns)};
    props::Lines<C>(ci, "Items", [](C& c) -> TItems& { return c.Items(); });
    // After the items: form text gives ItemIndex later, the lookup finds it here.
    ci.Props.push_back(UI_INT(C, ItemIndex));
    ci.Create = [](TComponent* o) -> TComponent* { return new TRadioGroup(o); };
    return ci;
  }();
  return info;
}

TRadioGroup::TRadioGroup(TComponent* owner) : TWinControl(owner, new QGroupBox) {
  ApplyFont();
  SetBounds(0, 0, 185, 105);
  // Any change to Items recreates every radio button.
  items_.OnChange = [this] { Rebuild(); };
}

TRadioGroup::~TRadioGroup() {
  BeginDestroy();
  // Blocks the buttons' signals after BeginDestroy, so deleting them later sends no toggled into
  // this object.
  for (QWidget* b : buttons_) b->blockSignals(true);
}

void TRadioGroup::SetText(std::string_view text) {
  TControl::SetText(text);
  static_cast<QGroupBox*>(Widget())->setTitle(QStr(text));
}

// Deletes every button and creates one QRadioButton per item, each carrying its own index in its
// toggled handler. An index stored during loading that is still past the end becomes -1 here. A
// valid one checks its button while updating_ is set, so no Click fires.
void TRadioGroup::Rebuild() {
  updating_ = true;
  for (QWidget* b : buttons_) delete b;
  buttons_.clear();
  for (int i = 0; i < items_.Count(); ++i) {
    auto* b = new QRadioButton(QStr(items_[i]), Widget());
    b->setFont(Widget()->font());
    b->show();
    QObject::connect(b, &QRadioButton::toggled, b, [this, i](bool on) {
      if (on && !updating_ && !Destroying()) SetItemIndex(i);
    });
    buttons_.push_back(b);
  }
  if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
  if (itemIndex_ >= 0) static_cast<QRadioButton*>(buttons_[static_cast<std::size_t>(itemIndex_)])->setChecked(true);
  updating_ = false;
  Arrange();
}

// Fills columns top to bottom, then left to right. For example, 5 buttons in 2 columns, 190 by
// 105, with a font height of 13 give perCol 3, width 90 and height 29. The top margin is 14, so
// button 3 starts column 1 at (98, 14). Any height left over splits evenly above and below the
// buttons.
void TRadioGroup::Arrange() {
  if (buttons_.empty()) return;
  int count = static_cast<int>(buttons_.size());
  int cols = std::max(1, columns_);
  int perCol = (count + cols - 1) / cols;
  int bw = (Width() - 10) / cols;
  int th = QFontMetrics(Widget()->font()).height();
  int avail = Height() - th - 5;
  int bh = std::max(1, avail / perCol);
  int topMargin = th + 1 + (avail % perCol) / 2;
  for (int i = 0; i < count; ++i)
    buttons_[static_cast<std::size_t>(i)]->setGeometry((i / perCol) * bw + 8, (i % perCol) * bh + topMargin, bw, bh);
}

void TRadioGroup::SetItemIndex(int i) {
  // While loading, an index past the current items is kept as is, because the items may come
  // later; Rebuild checks it then.
  if (Loading() && i >= 0 && i >= items_.Count()) {
    itemIndex_ = i;  // the items follow in form text; Rebuild checks it
    return;
  }
  // Any other out-of-range value, including values below -1, becomes -1 and clears the choice.
  // Setting the current index again returns early without a Click.
  if (i < -1 || i >= items_.Count()) i = -1;
  if (i == itemIndex_) return;
  itemIndex_ = i;
  updating_ = true;
  for (std::size_t k = 0; k < buttons_.size(); ++k) {
    auto* b = static_cast<QRadioButton*>(buttons_[k]);
    if (static_cast<int>(k) == i) b->setChecked(true);
    else if (b->isChecked()) {
      b->setAutoExclusive(false);
      b->setChecked(false);
      b->setAutoExclusive(true);
    }
  }
  updating_ = false;
  if (!Loading()) Click();
}

void TRadioGroup::SetColumns(int n) {
  // For example, 0 becomes 1 and 20 becomes 16.
  columns_ = std::clamp(n, 1, 16);
  Arrange();
}

QWidget* TRadioGroup::ButtonWidget(int i) const {
  return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(i)] : nullptr;
}

void TRadioGroup::Resized() {
  Arrange();
  TWinControl::Resized();
}

void TRadioGroup::ApplyFont() {
  TWinControl::ApplyFont();
  // Each button got a copy of the font when it was made, so a font change is passed on to all of
  // them and the layout is redone.
  for (QWidget* b : buttons_) b->setFont(Widget()->font());
  Arrange();
}

// --- panel --------------------------------------------------------------------------

const TClassInfo& TPanel::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TPanel;
    TClassInfo ci = Derived("TPanel", TWinControl::StaticClassInfo());
    ci.Props = {CaptionProp(), UI_ENUM(C, TAlignment, Alignment, kAlignmentNames),
                UI_ENUM(C, TBevelCut, BevelOuter, kBevelCutNames), UI_ENUM(C, TBevelCut, BevelInner, kBevelCutNames),
                UI_INT(C, BevelWidth), UI_ENUM(C, TBorderStyle, BorderStyle, kBorderStyle2Names),
                props::Stored("ParentBackground", TPropKind::Boolean), props::Stored("FullRepaint", TPropKind::Boolean),
                props::Stored("BorderWidth", TPropKind::Integer)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TPanel(o); };
    return ci;
  }();
  return info;
}

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new QWidget) {
  passiveMouse_ = true;
  clicksFromMouse_ = true;
  fillsBackground_ = true;
  ApplyFont();
  ApplyColor();
  SetBounds(0, 0, 185, 41);
}

void TPanel::SetText(std::string_view text) {
  TControl::SetText(text);
  // The caption is drawn in WidgetEvent, not by a Qt widget, so a text change needs a repaint.
  Repaint();
}

namespace {
// Draws width nested rings and shrinks r by one pixel on each side per ring. The inner bevel and
// the caption then land inside. Raised lights the top and left edges; bvLowered swaps the colours;
// bvSpace only takes up room. For example, width 2 shrinks r by 2 on each side.
void DrawBevel(QPainter& p, QRect& r, TBevelCut cut, int width) {
  if (cut == TBevelCut::bvNone) return;
  QColor hi = ToQColor(clBtnHighlight), sh = ToQColor(clBtnShadow);
  if (cut == TBevelCut::bvLowered) std::swap(hi, sh);
  for (int i = 0; i < width; ++i) {
    if (cut != TBevelCut::bvSpace) {
      p.setPen(hi);
      p.drawLine(r.left(), r.top(), r.right(), r.top());
      p.drawLine(r.left(), r.top(), r.left(), r.bottom());
      p.setPen(sh);
      p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
      p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    }
    r.adjust(1, 1, -1, -1);
  }
}
}  // namespace

bool TPanel::WidgetEvent(QEvent* e) {
  if (e->type() == QEvent::Paint) {
    QPainter p(Widget());
    QRect r = Widget()->rect();
    // A single border is a one-pixel black frame drawn before the bevels, which then start one
    // pixel further in.
    if (borderStyle_ == TBorderStyle::bsSingle) {
      p.setPen(Qt::black);
      p.drawRect(r.adjusted(0, 0, -1, -1));
      r.adjust(1, 1, -1, -1);
    }
    DrawBevel(p, r, bevelOuter_, bevelWidth_);
    DrawBevel(p, r, bevelInner_, bevelWidth_);
    if (!GetText().empty()) {
      p.setFont(Widget()->font());
      p.setPen(ToQColor(Font().Color));
      // The caption is centred vertically in what remains inside the border and bevels; Alignment
      // sets only its horizontal place.
      p.drawText(r, static_cast<int>(HAlign(alignment_) | Qt::AlignVCenter), PlainCaption(GetText()));
    }
    return false;
  }
  return TWinControl::WidgetEvent(e);
}

// --- image, bevel, shape ------------------------------------------------------------------

const TClassInfo& TImage::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TImage;
    TClassInfo ci = Derived("TImage", TControl::StaticClassInfo());
    ci.Props = {UI_BOOL(C, Stretch), UI_BOOL(C, Center), UI_BOOL(C, Proportional), UI_BOOL(C, Transparent),
                UI_BOOL(C, AutoSize)};
    TPropInfo data{"Picture.Data", TPropKind::Binary, nullptr,
                   [](TComponent& c, std::string_view t) {
                     static_cast<C&>(c).LoadFromData(std::string(t));
                     // A failed load is still reported as success, so form reading goes on.
                     return true;  // an unreadable picture leaves the image empty
                   }};
    ci.Props.push_back(data);
    ci.Create = [](TComponent* o) -> TComponent* { return new TImage(o); };
    return ci;
  }();
  return info;
}

TImage::TImage(TComponent* owner) : TControl(owner, new QLabel) {
  passiveMouse_ = true;
  parentColor_ = true;
  static_cast<QLabel*>(Widget())->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetBounds(0, 0, 105, 105);
}

bool TImage::LoadFromFile(const std::string& hostPath) {
  QImage img(QStr(hostPath));
  // The host path goes straight to QImage, and a file it cannot read or decode leaves the picture
  // as it was.
  if (img.isNull()) return false;
  static_cast<QLabel*>(Widget())->setPixmap(QPixmap::fromImage(img));
  if (autoSize_) SetBounds(Left(), Top(), img.width(), img.height());
  return true;
}

bool TImage::LoadFromData(const std::string& bytes) {
  QImage img = ImageFromPictureData(bytes);
  if (img.isNull()) return false;
  static_cast<QLabel*>(Widget())->setPixmap(QPixmap::fromImage(img));
  if (autoSize_) SetBounds(Left(), Top(), img.width(), img.height());
  return true;
}

bool TImage::Empty() const { return static_cast<QLabel*>(Widget())->pixmap().isNull(); }

void TImage::SetStretch(bool v) {
  stretch_ = v;
  // Qt's own scaling is used only for plain Stretch; proportional drawing happens in WidgetEvent.
  static_cast<QLabel*>(Widget())->setScaledContents(v && !proportional_);
  Repaint();
}
void TImage::SetCenter(bool v) {
  center_ = v;
  static_cast<QLabel*>(Widget())->setAlignment(v ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}
void TImage::SetProportional(bool v) {
  proportional_ = v;
  SetStretch(stretch_);
}
void TImage::SetAutoSize(bool v) {
  autoSize_ = v;
  auto* l = static_cast<QLabel*>(Widget());
  // Turning AutoSize on fits the control to a picture that is already loaded; turning it off keeps
  // the current size.
  if (v && !l->pixmap().isNull()) SetBounds(Left(), Top(), l->pixmap().width(), l->pixmap().height());
}

bool TImage::WidgetEvent(QEvent* e) {
  auto* l = static_cast<QLabel*>(Widget());
  // Proportional mode paints the pixmap itself. A picture larger than the control, or any picture
  // with Stretch on, is scaled to fit with its aspect ratio kept. For example, 200 by 100 in a 100
  // by 100 control is drawn at 100 by 50, at y 25 when centred. A smaller picture without Stretch
  // keeps its size.
  if (e->type() == QEvent::Paint && proportional_ && !l->pixmap().isNull()) {
    // Scaled down (or, with Stretch, up) keeping the aspect ratio.
    QPixmap pm = l->pixmap();
    QSize s = pm.size();
    if (stretch_ || s.width() > Width() || s.height() > Height()) s.scale(Widget()->size(), Qt::KeepAspectRatio);
    QPainter p(l);
    int x = center_ ? (Width() - s.width()) / 2 : 0, y = center_ ? (Height() - s.height()) / 2 : 0;
    p.drawPixmap(QRect(QPoint(x, y), s), pm);
    return true;
  }
  return TControl::WidgetEvent(e);
}

const TClassInfo& TBevel::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TBevel;
    TClassInfo ci = Derived("TBevel", TControl::StaticClassInfo());
    ci.Props = {UI_ENUM(C, TBevelShape, Shape, kBevelShapeNames), UI_ENUM(C, TBevelStyle, Style, kBevelStyleNames)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TBevel(o); };
    return ci;
  }();
  return info;
}

TBevel::TBevel(TComponent* owner) : TControl(owner, new QWidget) {
  passiveMouse_ = true;
  SetBounds(0, 0, 50, 50);
}

bool TBevel::WidgetEvent(QEvent* e) {
  if (e->type() != QEvent::Paint) return TControl::WidgetEvent(e);
  QPainter p(Widget());
  // Lowered draws the shadow first and the highlight second; raised swaps the two.
  QColor c1 = ToQColor(clBtnShadow), c2 = ToQColor(clBtnHighlight);
  if (style_ == TBevelStyle::bsRaised) std::swap(c1, c2);
  int w = Width(), h = Height();
  // Draws a line in c1 and a parallel line in c2, offset by dx and dy, which gives the line a
  // two-pixel etched look.
  auto line2 = [&](int x1, int y1, int x2, int y2, int dx, int dy) {
    p.setPen(c1);
    p.drawLine(x1, y1, x2, y2);
    p.setPen(c2);
    p.drawLine(x1 + dx, y1 + dy, x2 + dx, y2 + dy);
  };
  switch (shape_) {
    case TBevelShape::bsBox:
      p.setPen(c1);
      p.drawLine(0, 0, w - 1, 0);
      p.drawLine(0, 0, 0, h - 1);
      p.setPen(c2);
      p.drawLine(0, h - 1, w - 1, h - 1);
      p.drawLine(w - 1, 0, w - 1, h - 1);
      break;
    // A frame is two outlines offset by one pixel, each w-2 by h-2, so both stay inside the
    // control.
    case TBevelShape::bsFrame:
      p.setPen(c1);
      p.drawRect(0, 0, w - 2, h - 2);
      p.setPen(c2);
      p.drawRect(1, 1, w - 2, h - 2);
      break;
    case TBevelShape::bsTopLine: line2(0, 0, w - 1, 0, 0, 1); break;
    // Bottom and right lines start one pixel in from the edge, so their second line lands on the
    // last row or column.
    case TBevelShape::bsBottomLine: line2(0, h - 2, w - 1, h - 2, 0, 1); break;
    case TBevelShape::bsLeftLine: line2(0, 0, 0, h - 1, 1, 0); break;
    case TBevelShape::bsRightLine: line2(w - 2, 0, w - 2, h - 1, 1, 0); break;
    case TBevelShape::bsSpacer: break;
  }
  return true;
}

const TClassInfo& TShape::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TShape;
    TClassInfo ci = Derived("TShape", TControl::StaticClassInfo());
    ci.Props = {UI_ENUM(C, TShapeType, Shape, kShapeTypeNames),
                props::Color<C>("Brush.Color", [](const C& c) { return c.BrushColor(); },
                                [](C& c, TColor v) { c.SetBrushColor(v); }),
                props::Color<C>("Pen.Color", [](const C& c) { return c.PenColor(); },
                                [](C& c, TColor v) { c.SetPenColor(v); }),
                props::Int<C>("Pen.Width", [](const C& c) { return c.PenWidth(); },
                              [](C& c, int v) { c.SetPenWidth(v); })};
    // Only two brush styles are known: "bsClear" (compared case-insensitively) gives no fill, and
    // any other name gives a solid fill.
    TPropInfo brushStyle{"Brush.Style", TPropKind::Enum,
                         [](const TComponent& c) { return static_cast<const C&>(c).BrushClear() ? "bsClear" : "bsSolid"; },
                         [](TComponent& c, std::string_view t) {
                           static_cast<C&>(c).SetBrushClear(base::SameText(t, "bsClear"));
                           return true;
                         }};
    ci.Props.push_back(brushStyle);
    ci.Create = [](TComponent* o) -> TComponent* { return new TShape(o); };
    return ci;
  }();
  return info;
}

TShape::TShape(TComponent* owner) : TControl(owner, new QWidget) {
  passiveMouse_ = true;
  SetBounds(0, 0, 65, 65);
}

bool TShape::WidgetEvent(QEvent* e) {
  if (e->type() != QEvent::Paint) return TControl::WidgetEvent(e);
  QPainter p(Widget());
  p.setRenderHint(QPainter::Antialiasing);
  // A pen width of 0 draws no outline.
  p.setPen(penWidth_ > 0 ? QPen(ToQColor(penColor_), penWidth_) : QPen(Qt::NoPen));
  p.setBrush(brushClear_ ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brushColor_)));
  int w = Width(), h = Height(), pw = std::max(1, penWidth_);
  // The rectangle is inset by half the pen width so the stroke stays inside the control. For
  // example, 65 by 65 with pen width 3 gives the rectangle (1, 1, 62, 62).
  QRect r(pw / 2, pw / 2, w - pw, h - pw);
  // The square and circle kinds use the largest square centred in that rectangle.
  if (shape_ == TShapeType::stSquare || shape_ == TShapeType::stRoundSquare || shape_ == TShapeType::stCircle) {
    int s = std::min(r.width(), r.height());
    r = QRect(r.x() + (r.width() - s) / 2, r.y() + (r.height() - s) / 2, s, s);
  }
  switch (shape_) {
    case TShapeType::stRoundRect:
    case TShapeType::stRoundSquare: {
      // The corner radius is a quarter of the shorter side.
      int rr = std::min(r.width(), r.height()) / 4;
      p.drawRoundedRect(r, rr, rr);
      break;
    }
    case TShapeType::stEllipse:
    case TShapeType::stCircle: p.drawEllipse(r); break;
    // stRectangle and stSquare both fall through to a plain rectangle.
    default: p.drawRect(r); break;
  }
  return true;
}

}  // namespace ui
