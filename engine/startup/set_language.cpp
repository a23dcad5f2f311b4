// TSetLanguage: see set_language.h.
#include "engine/startup/set_language.h"

#include <QApplication>
#include <QBuffer>
#include <QStyle>

#include "engine/startup/messages.h"

namespace engine {
namespace {

// Constructs the control with the form, names it, makes the form its parent and places it at (l,
// t) with size w by h in client pixels.
template <class T>
T* Make(ui::TForm* form, const char* name, int l, int t, int w, int h) {
  auto* c = new T(form);
  c->SetName(name);
  c->SetParent(form);
  c->SetBounds(l, t, w, h);
  return c;
}

// The button text without its accelerator mark, as a bitmap button shows it.
std::string ButtonText(Msg slot) {
  // Drops an '&' that is followed by another character other than '&'. "&OK" gives "OK". In "A&&B"
  // the first '&' is kept because an '&' follows it, and the second is dropped before 'B', giving
  // "A&B". A trailing '&' is kept.
  std::string s = Message(slot);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
    out += s[i];
  }
  return out;
}

// The question icon of the style as PNG bytes, for the two 32 x 32 images.
std::string IconBytes(QStyle::StandardPixmap which) {
  // Renders the style's standard icon at 32 by 32 into an in-memory PNG, which
  // TImage::LoadFromData then reads.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QApplication::style()->standardIcon(which).pixmap(32, 32).save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

// Both images share one position, and newStyle makes exactly one of them visible. The texts are
// left for FormShow.
TSetLanguage::TSetLanguage(bool newStyle) {
  SetName("SetLanguage");
  SetBorderStyle(ui::TFormBorderStyle::bsDialog);
  SetBorderIcons(0);
  SetPosition(ui::TPosition::poScreenCenter);
  SetClientWidth(241);
  SetClientHeight(127);
  Label1 = Make<ui::TLabel>(this, "Label1", 56, 12, 169, 39);
  Label1->SetAutoSize(false);
  Label1->SetWordWrap(true);
  Image1 = Make<ui::TImage>(this, "Image1", 12, 12, 32, 32);
  Image2 = Make<ui::TImage>(this, "Image2", 12, 12, 32, 32);
  Image1->LoadFromData(IconBytes(QStyle::SP_MessageBoxQuestion));
  Image2->LoadFromData(IconBytes(QStyle::SP_MessageBoxInformation));
  Image1->SetVisible(newStyle);
  Image2->SetVisible(!newStyle);
  LangCombo = Make<ui::TComboBox>(this, "LangCombo", 56, 56, 169, 21);
  LangCombo->SetStyle(ui::TComboBoxStyle::csDropDownList);
  BitBtn1 = Make<ui::TBitBtn>(this, "BitBtn1", 70, 92, 75, 25);
  BitBtn1->SetDefault(true);
  BitBtn1->SetModalResult(ui::mrOk);
  BitBtn2 = Make<ui::TBitBtn>(this, "BitBtn2", 150, 92, 75, 25);
  BitBtn2->SetCancel(true);
  BitBtn2->SetModalResult(ui::mrCancel);
  // The captions are filled on show, so they use the message table as it stands when the dialog
  // appears, not when it was built.
  OnShow = [this](ui::TComponent*) { FormShow(); };
  DoCreate();
}

void TSetLanguage::FormShow() {
  SetCaption(Message(Msg::SelectLanguageCaption));
  Label1->SetCaption(Message(Msg::SelectLanguageText));
  BitBtn1->SetCaption(ButtonText(Msg::ButtonOK));
  BitBtn2->SetCaption(ButtonText(Msg::ButtonCancel));
}

// The form is local, so its controls exist only for this call. Any modal result other than mrOk
// gives nullopt; otherwise the combo box's current index is returned.
std::optional<int> ChooseLanguage(const std::vector<std::string>& names, int selected, bool newStyle) {
  TSetLanguage form(newStyle);
  form.LangCombo->Items().Assign(names);
  form.LangCombo->SetItemIndex(selected);
  if (form.ShowModal() != ui::mrOk) return std::nullopt;
  return form.LangCombo->ItemIndex();
}

}  // namespace engine
