// TTimeDefForm: asks for one instant (year, month, day, hour, minute,
// second) and returns it as DateTime.  A component that owns a small form
// built in code; the graph owners use it to choose where the shown time
// window starts.
//
//   TTimeDefForm t(form);
//   t.DateTime = panel->GetOptions().TimeStart;
//   if (t.Execute()) { o.TimeStart = t.DateTime; panel->SetOptions(o); }
//
// Invariants:
//  1. DateTime changes only through "Ok" with a valid date; an impossible
//     date (31 February) is reported and the form stays open.
//  2. A field outside FormView is hidden with its label and counts with its
//     lowest value (2000, 1, 1, 0, 0, 0); milliseconds are always 0.
#pragma once

#include <array>
#include <string>

#include "platform/base/datetime.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace kv90 {

enum TFormViewPart : unsigned { fvYear = 1, fvMonth = 2, fvDay = 4, fvHour = 8, fvMinits = 16, fvSeconds = 32 };
using TFormView = unsigned;

// Caption, the six labels, "Ok", "Zruš".
enum TTimeDefText : int { tdCaption, tdYear, tdMonth, tdDay, tdHour, tdMinute, tdSecond, tdOk, tdCancel, tdTextCount };
using TTimeDefTexts = std::array<std::string, tdTextCount>;
const TTimeDefTexts& DefaultTimeDefTexts();

class TTimeDefForm : public ui::TComponent {
 public:
  explicit TTimeDefForm(ui::TComponent* owner);

  base::TDateTime DateTime = 0;
  TFormView FormView = fvYear | fvMonth | fvDay | fvHour | fvMinits;

  const TTimeDefTexts& Texts() const { return texts_; }
  void SetTexts(const TTimeDefTexts& t);
  // The message shown for an impossible date (the date follows it).
  std::string InvalidDateText = "Neplatné datum:";

  // Shows the form modally; true when "Ok" set DateTime.
  bool Execute();

  ui::TForm* Form = nullptr;
  std::array<ui::TLabel*, 6> Labels{};
  std::array<ui::TSpinEdit*, 6> Fields{};  // year, month, day, hour, minute, second
  ui::TButton *bt_Ok = nullptr, *bt_Cancel = nullptr;

 private:
  void Prepare();
  void LayoutFields();
  void OkClick();
  TTimeDefTexts texts_;
  bool committed_ = false;
};

}  // namespace kv90
