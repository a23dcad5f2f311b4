// Registers the standard classes with the class registry, so that the
// form-text reader can create them by name.
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

namespace ui {

// Registers each class in the braced list with RegisterClass, one by one in list order. The list
// holds form, label, edit, button, box, panel, picture, page, bar, tree and dialog classes. A
// class missing from it cannot be created from form text by name, even if its StaticClassInfo
// exists.
void RegisterStandardClasses() {
  for (const TClassInfo* c : {
           &TForm::StaticClassInfo(), &TTimer::StaticClassInfo(), &TLabel::StaticClassInfo(),
           &TStaticText::StaticClassInfo(), &TEdit::StaticClassInfo(), &TMaskEdit::StaticClassInfo(),
           &TMemo::StaticClassInfo(), &TButton::StaticClassInfo(), &TBitBtn::StaticClassInfo(),
           &TCheckBox::StaticClassInfo(), &TRadioButton::StaticClassInfo(), &TComboBox::StaticClassInfo(),
           &TListBox::StaticClassInfo(), &TCheckListBox::StaticClassInfo(), &TSpeedButton::StaticClassInfo(), &TGroupBox::StaticClassInfo(), &TRadioGroup::StaticClassInfo(),
           &TPanel::StaticClassInfo(), &TImage::StaticClassInfo(), &TBevel::StaticClassInfo(),
           &TShape::StaticClassInfo(), &TPageControl::StaticClassInfo(), &TTabSheet::StaticClassInfo(),
           &TStatusBar::StaticClassInfo(), &TProgressBar::StaticClassInfo(), &TGauge::StaticClassInfo(),
           &TSpinEdit::StaticClassInfo(), &TTrackBar::StaticClassInfo(), &TTreeView::StaticClassInfo(), &TSplitter::StaticClassInfo(),
           &TOpenDialog::StaticClassInfo(), &TSaveDialog::StaticClassInfo()})
    RegisterClass(*c);
  // Adds the classes declared in pagectrls.h. Several of them, such as TRichEdit on TMemo and
  // TDirectoryListBox on TListBox, derive from classes registered in the loop above.
  RegisterPageControlClasses();
}

}  // namespace ui
