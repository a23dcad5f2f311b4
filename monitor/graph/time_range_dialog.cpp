// The time-range form: six fields, "Ok" and "Zruš".
#include "monitor/graph/time_range_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <cstdio>

#include "monitor/graph/dialog_position.h"
#include "platform/ui/dialogs.h"

namespace kv90 {

namespace {

// Spin edits take digits; editing and navigation keys pass.
class TDigitFilter final : public QObject {
 public:
  using QObject::QObject;
  // Returning true swallows the key press. Shortcuts with Ctrl, Alt or Meta pass, as do keys with
  // no text such as arrows. Control characters below 32 (Backspace is 8), DEL (127) and digits
  // pass; any other printable character, such as '-' or '.', is dropped.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString t = k->text();
    if (t.isEmpty()) return false;
    const char16_t c = t.at(0).unicode();
    return !(c < 32 || c == 127 || (c >= '0' && c <= '9'));
  }
};

// Lowest and highest value of each field, in the order year, month, day, hour, minute, second;
// Prepare clamps shown values into these ranges and gives hidden fields their kMin value.
constexpr int kMin[6] = {2000, 1, 1, 0, 0, 0};
constexpr int kMax[6] = {2200, 12, 31, 23, 59, 59};

}  // namespace

// Built once on the first call; every caller gets the same object.
const TTimeDefTexts& DefaultTimeDefTexts() {
  static const TTimeDefTexts t = {"Čas historie od:", "Rok:", "Měsíc:", "Den:", "Hodina:",
                                  "Minuta:", "Sekunda:", "Ok", "Zruš"};
  return t;
}

// texts_ is filled before the widgets exist, and SetTexts is applied only at the end, because it
// lays out the Labels and Fields built in the loop.
TTimeDefForm::TTimeDefForm(ui::TComponent* owner) : ui::TComponent(owner), texts_(DefaultTimeDefTexts()) {
  Form = new ui::TForm(this);
  Form->SetName("TimeDefForm");
  Form->SetBorderStyle(ui::TFormBorderStyle::bsToolWindow);
  Form->SetFormStyle(ui::TFormStyle::fsStayOnTop);
  Form->SetPosition(ui::TPosition::poOwnerFormCenter);
  Form->SetClientWidth(181);
  Form->SetClientHeight(234);
  const char* labelNames[6] = {"l_Year", "l_Month", "l_Day", "l_Hour", "l_Minute", "l_Second"};
  const char* fieldNames[6] = {"se_Year", "se_Month", "se_Day", "se_Hour", "se_Minute", "se_Second"};
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    auto* l = new ui::TLabel(this);
    l->SetName(labelNames[i]);
    l->SetParent(Form);
    // Rows are 32 px apart, and each label sits 3 px lower than its 22 px high field. The last row
    // (i = 5) starts at 168, above the buttons at 200.
    l->SetBounds(8, 11 + 32 * i, 46, 13);  // sized to its caption
    Labels[k] = l;
    auto* s = new ui::TSpinEdit(this);
    s->SetName(fieldNames[i]);
    s->SetParent(Form);
    s->SetBounds(56, 8 + 32 * i, 121, 22);
    s->SetMinValue(kMin[i]);
    s->SetMaxValue(kMax[i]);
    // The filter goes on both the spin widget and its inner line edit, because typed keys reach
    // whichever of them has focus.
    auto* f = new TDigitFilter(s->Widget());
    s->Widget()->installEventFilter(f);
    if (auto* e = s->Widget()->findChild<QLineEdit*>()) e->installEventFilter(f);
    Fields[k] = s;
  }
  bt_Ok = new ui::TButton(this);
  bt_Ok->SetName("bt_Ok");
  bt_Ok->SetParent(Form);
  bt_Ok->SetBounds(20, 200, 60, 25);
  bt_Ok->SetDefault(true);
  // Ok sets no modal result of its own: OkClick sets it only after the date is valid.
  bt_Ok->OnClick = [this](ui::TComponent*) { OkClick(); };
  bt_Cancel = new ui::TButton(this);
  bt_Cancel->SetName("bt_Cancel");
  bt_Cancel->SetParent(Form);
  bt_Cancel->SetBounds(100, 200, 60, 25);
  bt_Cancel->SetCancel(true);
  // Cancel closes with mrCancel and leaves committed_ false, so Execute returns false.
  bt_Cancel->SetModalResult(ui::mrCancel);
  SetTexts(texts_);
}

void TTimeDefForm::SetTexts(const TTimeDefTexts& t) {
  texts_ = t;
  Form->SetCaption(t[tdCaption]);
  // Label i takes text tdYear + i, matching the field order; the layout is redone because the
  // field start depends on label widths.
  for (int i = 0; i < 6; ++i) Labels[static_cast<std::size_t>(i)]->SetCaption(t[static_cast<std::size_t>(tdYear + i)]);
  LayoutFields();
  bt_Ok->SetCaption(t[tdOk]);
  bt_Cancel->SetCaption(t[tdCancel]);
}

void TTimeDefForm::Prepare() {
  const base::DateParts d = base::DecodeDate(DateTime);
  const base::TimeParts t = base::DecodeTime(DateTime);
  const int parts[6] = {d.year, d.month, d.day, t.hour, t.minute, t.second};
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Bit i of FormView is field i (fvYear = 1 is bit 0, fvSeconds = 32 is bit 5). With the
    // default view, seconds are hidden and set to 0.
    const bool on = (FormView >> i) & 1u;
    Labels[k]->SetVisible(on);
    Fields[k]->SetVisible(on);
    // For example, a stored year 1999 is shown as 2000.
    Fields[k]->SetValue(on ? std::clamp(parts[i], kMin[i], kMax[i]) : kMin[i]);
  }
  LayoutFields();
}

void TTimeDefForm::LayoutFields() {
  // The fields start at 56 unless a shown label is longer than that room:
  // then they start 4 pixels after it, keeping their right edge.
  int left = 56;
  for (int i = 0; i < 6; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Only visible labels count. A label at left 8 with width 60 moves the fields to 72, giving
    // them a width of 105.
    if ((FormView >> i) & 1u) left = std::max(left, Labels[k]->Left() + Labels[k]->Width() + 4);
  }
  // The cap keeps every field at least 57 px wide (177 - 120).
  left = std::min(left, 120);
  for (auto* f : Fields) f->SetBounds(left, f->Top(), 177 - left, f->Height());
}

bool TTimeDefForm::Execute() {
  // A second call while the form is already shown returns false at once. committed_ is reset so an
  // earlier Ok is not reported again.
  if (Form->Modal()) return false;
  committed_ = false;
  Prepare();
  graph::CenterOnOwnerForm(Form, Owner());
  Form->ShowModal();
  return committed_;
}

void TTimeDefForm::OkClick() {
  int v[6];
  // Hidden fields are read as well, and they hold their kMin values.
  for (int i = 0; i < 6; ++i) v[i] = Fields[static_cast<std::size_t>(i)]->Value();
  base::TDateTime out = 0;
  if (!base::TryEncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], 0, out)) {
    char date[32];
    // The date is shown day.month.year, e.g. "31.2.2021".
    std::snprintf(date, sizeof date, "%d.%d.%d", v[2], v[1], v[0]);
    ui::ShowMessage(InvalidDateText + " " + date);
    return;  // the form stays open
  }
  // DateTime and committed_ are set before the modal result, which ends ShowModal in Execute.
  DateTime = out;
  committed_ = true;
  Form->SetModalResult(ui::mrOk);
}

}  // namespace kv90
