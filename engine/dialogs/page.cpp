/*
 * Defines three component classes for the form loader. Each class publishes a class-info record
 * with its name, parent, property accessors and factory. RegisterPageClasses enters all three,
 * plus two aliases that build stock check box and radio button classes under other names.
 * TPoolTemplate is the page form: its close query follows closePermitted and reports each refusal.
 * Its widget events turn minimising and context menus into callbacks. PageControlKinds lists the
 * class names that count as page controls.
 */
#include "engine/dialogs/page.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "platform/ui/comctrls.h"

namespace engine::dialogs {

namespace {

// Exposes an int member of TVistaGlass as an Integer property. The getter formats it with
// to_string. The setter parses with ui::TextToInt and returns false on bad text, leaving the field
// unchanged. Both casts treat the component as a TVistaGlass.
ui::TPropInfo IntField(const char* name, int TVistaGlass::*field) {
  return {name, ui::TPropKind::Integer,
          [field](const ui::TComponent& c) { return std::to_string(static_cast<const TVistaGlass&>(c).*field); },
          [field](ui::TComponent& c, std::string_view t) {
            auto v = ui::TextToInt(t);
            if (!v) return false;
            static_cast<TVistaGlass&>(c).*field = static_cast<int>(*v);
            return true;
          }};
}

// The Boolean counterpart: text is converted with ui::BoolToText and ui::TextToBool, and text that
// cannot be parsed is refused without touching the field.
ui::TPropInfo BoolField(const char* name, bool TVistaGlass::*field) {
  return {name, ui::TPropKind::Boolean,
          [field](const ui::TComponent& c) { return ui::BoolToText(static_cast<const TVistaGlass&>(c).*field); },
          [field](ui::TComponent& c, std::string_view t) {
            auto v = ui::TextToBool(t);
            if (!v) return false;
            static_cast<TVistaGlass&>(c).*field = *v;
            return true;
          }};
}

}  // namespace

const ui::TClassInfo& TPoolTemplate::StaticClassInfo() {
  // The record is built once, on the first call, and every later call returns the same instance.
  static const ui::TClassInfo info = [] {
    ui::TClassInfo ci;
    ci.Name = "TPoolTemplate";
    ci.Parent = &ui::TForm::StaticClassInfo();
    ci.Create = [](ui::TComponent* o) -> ui::TComponent* { return new TPoolTemplate(o); };
    return ci;
  }();
  return info;
}

TPoolTemplate::TPoolTemplate(ui::TComponent* owner) : ui::TForm(owner) {
  SetText("PoolTemplate");
  SetBorderStyle(ui::TFormBorderStyle::bsDialog);
  SetClientWidth(462);
  SetClientHeight(181);
  SetPosition(ui::TPosition::poScreenCenter);
  // A refused close calls OnRefusedClose when it is set, so the host learns of each attempt that
  // closePermitted blocked.
  OnCloseQuery = [this](ui::TComponent*, bool& canClose) {
    canClose = closePermitted;
    if (!canClose && OnRefusedClose) OnRefusedClose();
  };
}

TPoolTemplate::~TPoolTemplate() = default;

bool TPoolTemplate::WidgetEvent(QEvent* e) {
  // Minimising calls OnMinimized, but the event still reaches the base handler. A context menu is
  // consumed only when OnAbout is set; otherwise it also falls through.
  if (e->type() == QEvent::WindowStateChange && Widget()->isMinimized() && OnMinimized) {
    OnMinimized();
  } else if (e->type() == QEvent::ContextMenu && OnAbout) {
    // The page's own menu: the about item the title bar's menu carries
    // elsewhere.
    QMenu menu(Widget());
    QAction* about = menu.addAction("About Corvane Wizard...");
    // exec blocks until the menu closes, and OnAbout runs only when the about item was the one
    // chosen.
    if (menu.exec(static_cast<QContextMenuEvent*>(e)->globalPos()) == about) OnAbout();
    return true;
  }
  return ui::TForm::WidgetEvent(e);
}

const ui::TClassInfo& TFlashFrame::StaticClassInfo() {
  static const ui::TClassInfo info = [] {
    ui::TClassInfo ci;
    ci.Name = "TFlashFrame";
    ci.Parent = &ui::TPanel::StaticClassInfo();
    // Movie is kept as stored text under the same name; its setter accepts any value.
    ci.Props = {ui::TPropInfo{"Movie", ui::TPropKind::String,
                              [](const ui::TComponent& c) { return c.StoredProp("Movie"); },
                              [](ui::TComponent& c, std::string_view t) {
                                c.SetStoredProp("Movie", t);
                                return true;
                              }}};
    ci.Create = [](ui::TComponent* o) -> ui::TComponent* { return new TFlashFrame(o); };
    return ci;
  }();
  return info;
}

TFlashFrame::TFlashFrame(ui::TComponent* owner) : ui::TPanel(owner) { SetBevelOuter(ui::TBevelCut::bvNone); }

const ui::TClassInfo& TVistaGlass::StaticClassInfo() {
  static const ui::TClassInfo info = [] {
    ui::TClassInfo ci;
    ci.Name = "TVistaGlass";
    ci.Parent = &ui::TComponent::StaticClassInfo();
    // Six form properties mapped onto fields: two Boolean (GlassEnabled, SheetofGlass) and four
    // Integer edges.
    ci.Props = {BoolField("GlassEnabled", &TVistaGlass::glassEnabled), IntField("GlassLeft", &TVistaGlass::left),
                IntField("GlassTop", &TVistaGlass::top), IntField("GlassRight", &TVistaGlass::right),
                IntField("GlassBottom", &TVistaGlass::bottom),
                BoolField("SheetofGlass", &TVistaGlass::sheetOfGlass)};
    ci.Create = [](ui::TComponent* o) -> ui::TComponent* { return new TVistaGlass(o); };
    return ci;
  }();
  return info;
}

TVistaGlass::TVistaGlass(ui::TComponent* owner) : ui::TComponent(owner) {}

void RegisterPageClasses() {
  ui::RegisterClass(TPoolTemplate::StaticClassInfo());
  ui::RegisterClass(TFlashFrame::StaticClassInfo());
  ui::RegisterClass(TVistaGlass::StaticClassInfo());
  // With these aliases, forms naming TRzCheckBox or TRzRadioButton build the stock TCheckBox or
  // TRadioButton.
  ui::RegisterClassAlias("TRzCheckBox", ui::TCheckBox::StaticClassInfo());
  ui::RegisterClassAlias("TRzRadioButton", ui::TRadioButton::StaticClassInfo());
}

const std::vector<std::string>& PageControlKinds() {
  // The list includes the alias names and TVistaGlass, which derives from TComponent rather than
  // from a panel or form.
  static const std::vector<std::string> kinds = {
      "TLabel", "TEdit", "TMemo", "TButton", "TRzCheckBox", "TRzRadioButton", "TListBox", "TComboBox",
      "TGroupBox", "TPanel", "TBitBtn", "TSpeedButton", "TMaskEdit", "TImage", "TShape", "TBevel",
      "TStaticText", "TGauge", "TPageControl", "TTabSheet", "TRichEdit", "TTrackBar", "TProgressBar",
      "TUpDown", "TAnimate", "TCheckListBox", "TTreeView", "THTMLViewer", "TFileListBox", "TDirectoryListBox",
      "TDriveComboBox", "TFilterComboBox", "TPTShellTree", "TPTShellList", "TPTShellCombo", "TFlashFrame",
      "TRzFormShape", "TRzBmpButton", "TVistaGlass"};
  return kinds;
}

}  // namespace engine::dialogs
