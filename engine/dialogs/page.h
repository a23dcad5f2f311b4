// The page template every wizard page is read into, and the engine's own
// page components (the Flash pane and the glass frame).
//
// A page's root object in its form text may carry any class name: the text
// is read into a TPoolTemplate, so every page gets the same window
// behaviour whatever its designer called it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/dialogs/rules.h"
#include "platform/ui/forms.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

namespace engine::dialogs {

class TPoolTemplate : public ui::TForm {
 public:
  explicit TPoolTemplate(ui::TComponent* owner = nullptr);
  ~TPoolTemplate() override;
  static const ui::TClassInfo& StaticClassInfo();
  const ui::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Pending result: -1 while the page waits for the user.
  int pendingResult = -1;
  std::string customResult;
  std::vector<std::string> ruleLines;
  std::vector<PageRule> rules;
  bool closePermitted = false;
  bool modeless = false;
  ui::TTimer* timer = nullptr;       // one second, enabled
  ui::TTimer* metaTimer = nullptr;   // meta refresh, disabled
  ui::TMemo* watchedMemo = nullptr;  // read-to-end watches
  ui::TRichEdit* watchedRich = nullptr;
  std::string metaDocument;          // the document the refresh belongs to
  std::string metaTarget;            // host path loaded when it fires
  std::string selectedComponent;
  // TARGETDIR (expanded, single backslashes) when the page was prepared.
  std::string targetAtShow;
  bool prepared = false;
  // Asked when the user tries to close the page and it may not close.
  std::function<void()> OnRefusedClose;
  std::function<void()> OnMinimized;
  std::function<void()> OnAbout;

 protected:
  bool WidgetEvent(QEvent* e) override;
};

// A borderless panel that would host a Flash player; there is none here,
// so it shows the engine's "cannot play" message.
class TFlashFrame : public ui::TPanel {
 public:
  explicit TFlashFrame(ui::TComponent* owner);
  static const ui::TClassInfo& StaticClassInfo();
  const ui::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// The glass-frame settings of a page: kept as published; there is no glass
// frame on this desktop, so a page counts as having none.
class TVistaGlass : public ui::TComponent {
 public:
  explicit TVistaGlass(ui::TComponent* owner);
  static const ui::TClassInfo& StaticClassInfo();
  const ui::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  bool glassEnabled = false, sheetOfGlass = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Registers the page classes: TPoolTemplate, TFlashFrame, TVistaGlass and
// the Raize names (TRzCheckBox, TRzRadioButton) of the standard controls.
void RegisterPageClasses();

// The 39 class names a page may use.
const std::vector<std::string>& PageControlKinds();

}  // namespace engine::dialogs
