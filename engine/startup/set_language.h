// TSetLanguage: the fixed language dialog shown before the first command
// when the setup offers several languages.  241 x 127 client pixels,
// centred on the screen; its texts come from the message table (caption and
// label: slots 89 and 90; buttons: the localised OK and Cancel).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace engine {

class TSetLanguage : public ui::TForm {
 public:
  // `newStyle`: Image1 (Windows XP and later) instead of Image2.
  explicit TSetLanguage(bool newStyle = true);

  ui::TLabel* Label1;
  ui::TImage* Image1;
  ui::TImage* Image2;
  ui::TComboBox* LangCombo;
  ui::TBitBtn* BitBtn1;
  ui::TBitBtn* BitBtn2;

 private:
  void FormShow();
};

// Fills the dialog with the names, selects `selected` and shows it modally;
// the chosen index, nullopt for Cancel.
std::optional<int> ChooseLanguage(const std::vector<std::string>& names, int selected, bool newStyle);

}  // namespace engine
