// Message boxes and file dialogs on QMessageBox and QFileDialog, each with
// its hook.
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/base/text.h"
#include "platform/ui/forms.h"
#include "platform/ui/prop_helpers.h"
#include "platform/ui/qt_util.h"

namespace ui {

namespace {

// The hook slot is a function-local static, so it is built on first use and shared by every
// caller. An empty std::function means no hook is set, and callers test it with operator bool.
TMessageHook& MsgHook() {
  static TMessageHook h;
  return h;
}
TFileDialogHook& FileHook() {
  static TFileDialogHook h;
  return h;
}

// Ties one button bit to the mr code it returns and to its caption, where '&' marks the mnemonic
// letter.
struct ButtonInfo {
  TMsgDlgBtn bit;
  int result;
  const char* caption;
};
// The row order sets the order in which buttons are added to the box and the default that
// MessageDlg picks. mbHelp maps to mrNone, so it is never chosen as default, and clicking it
// returns mrNone.
const ButtonInfo kButtons[] = {
    {mbYes, mrYes, "&Yes"}, {mbNo, mrNo, "&No"}, {mbOK, mrOk, "OK"}, {mbCancel, mrCancel, "Cancel"},
    {mbAbort, mrAbort, "&Abort"}, {mbRetry, mrRetry, "&Retry"}, {mbIgnore, mrIgnore, "&Ignore"},
    {mbAll, mrAll, "&All"}, {mbNoToAll, mrNoToAll, "N&o to All"}, {mbYesToAll, mrYesToAll, "Yes to &All"},
    {mbHelp, mrNone, "&Help"},
};

// When a message hook is set, the request goes to it untouched and its answer is returned as is.
// Otherwise a modal QMessageBox is built. An empty Caption falls back to the application title,
// and mtCustom leaves the box without an icon.
int ShowMessageRequest(const TMessageRequest& r) {
  if (MsgHook()) return MsgHook()(r);
  QMessageBox box;
  box.setWindowTitle(QStr(r.Caption.empty() ? Application().Title() : r.Caption));
  box.setText(QStr(r.Text));
  switch (r.Type) {
    case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
    case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
    case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
    case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
    default: break;
  }
  // Pairs each added Qt button with its mr code, so the clicked button can be turned back into a
  // result after exec returns.
  std::vector<std::pair<QAbstractButton*, int>> map;
  for (const ButtonInfo& b : kButtons)
    if (r.Buttons & b.bit) {
      // Cancel and No act as rejecting buttons; every other shown button, Help included, is
      // accepting.
      QMessageBox::ButtonRole role = b.result == mrCancel || b.result == mrNo ? QMessageBox::RejectRole
                                                                               : QMessageBox::AcceptRole;
      QPushButton* pb = box.addButton(QStr(b.caption), role);
      map.emplace_back(pb, b.result);
      if (b.result == r.DefaultResult) box.setDefaultButton(pb);
      // Escape maps to Cancel, or to No only when Cancel is absent. For example, mbYesNoCancel
      // escapes to Cancel, while mbYes|mbNo escapes to No.
      if (b.result == mrCancel || (b.result == mrNo && !(r.Buttons & mbCancel))) box.setEscapeButton(pb);
    }
  box.exec();
  // A clicked button that matches none of the mapped ones, such as a null clickedButton, falls
  // through to mrCancel.
  for (auto& [button, result] : map)
    if (box.clickedButton() == button) return result;
  return mrCancel;
}

}  // namespace

void SetMessageHook(TMessageHook hook) { MsgHook() = std::move(hook); }
void SetFileDialogHook(TFileDialogHook hook) { FileHook() = std::move(hook); }
bool FileDialogHooked() { return static_cast<bool>(FileHook()); }

// The caption comes from indexing captions by the enum value, so the array must follow TMsgDlgType
// order. mtCustom hits the empty entry and takes the application title. Zero buttons means OK. The
// default is the first shown button in kButtons order, so mbYesNoCancel gives mrYes and mbOKCancel
// gives mrOk.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  TMessageRequest r;
  r.Text = text;
  static const char* captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  r.Caption = captions[static_cast<int>(type)];
  if (r.Caption.empty()) r.Caption = Application().Title();
  r.Type = type;
  r.Buttons = buttons ? buttons : mbOK;
  for (const ButtonInfo& b : kButtons)
    if ((r.Buttons & b.bit) && b.result != mrNone) {
      r.DefaultResult = b.result;
      break;
    }
  return ShowMessageRequest(r);
}

// The low nibble picks the button set, and values above 5 fall back to OK. Bits 8–11 index
// order[kind], whose missing entries are zero. For example, 0x103 gives kind 3 and index 1, so
// mrNo. MB_OK|MB_DEFBUTTON3 reads the zero at order[0][2] and falls back to mrOk. Icon bits 0xF0
// choose the type; anything unlisted becomes mtCustom.
int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  TMessageRequest r;
  r.Text = text;
  r.Caption = caption;
  static const TMsgDlgButtons sets[] = {mbOK, mbOKCancel, mbAbortRetryIgnore, mbYesNoCancel, mbYes | mbNo,
                                        mbRetry | mbCancel};
  static const int order[][3] = {{mrOk}, {mrOk, mrCancel}, {mrAbort, mrRetry, mrIgnore},
                                 {mrYes, mrNo, mrCancel}, {mrYes, mrNo}, {mrRetry, mrCancel}};
  unsigned kind = flags & 0xF;
  if (kind > 5) kind = 0;
  r.Buttons = sets[kind];
  unsigned def = (flags >> 8) & 0xF;
  int d = def < 3 ? order[kind][def] : 0;
  r.DefaultResult = d ? d : order[kind][0];
  switch (flags & 0xF0) {
    case MB_ICONERROR: r.Type = TMsgDlgType::mtError; break;
    case MB_ICONQUESTION: r.Type = TMsgDlgType::mtConfirmation; break;
    case MB_ICONWARNING: r.Type = TMsgDlgType::mtWarning; break;
    case MB_ICONINFORMATION: r.Type = TMsgDlgType::mtInformation; break;
    default: r.Type = TMsgDlgType::mtCustom; break;
  }
  return ShowMessageRequest(r);
}

// Keeps the request's default OK button and default result, and discards the answer.
void ShowMessage(const std::string& text) {
  TMessageRequest r;
  r.Text = text;
  r.Caption = Application().Title();
  r.Type = TMsgDlgType::mtCustom;
  ShowMessageRequest(r);
}

// A dot counts as an extension only after the last slash or backslash. "C:\a.b\file" with "txt"
// gives "C:\a.b\file.txt", and ".txt" loses its leading dot first. "x.doc" stays as it is.
std::string WithDefaultExt(const std::string& name, const std::string& defaultExt) {
  if (defaultExt.empty() || name.empty()) return name;
  std::size_t slash = name.find_last_of("/\\");
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + "." + (defaultExt[0] == '.' ? defaultExt.substr(1) : defaultExt);
}

// Fields are consumed in pairs, and a trailing unpaired field is dropped.
// "Text|*.txt;*.text|All|*.*" becomes "Text (*.txt *.text);;All (*.*)".
std::string FilterToQt(const std::string& filter) {
  std::vector<std::string> parts = base::Split(filter, '|');
  std::string r;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (!r.empty()) r += ";;";
    r += parts[i] + " (" + base::ReplaceAll(parts[i + 1], ";", " ") + ")";
  }
  return r;
}

namespace {

// A set file hook answers alone and fills chosen. FilterIndex is 1-based; an out-of-range value
// preselects no filter. Only ofOverwritePrompt and ofAllowMultiSelect are read here. Folder mode
// ignores the filter and the options, and DefaultExt is left to the caller.
bool RunFileDialog(const TFileDialogRequest& r, std::vector<std::string>& chosen) {
  if (FileHook()) return FileHook()(r, chosen);
  QStringList names;
  QString filter = QStr(FilterToQt(r.Filter));
  QStringList filters = filter.split(";;");
  QString selected = r.FilterIndex >= 1 && r.FilterIndex <= filters.size() ? filters[r.FilterIndex - 1] : QString();
  QString start = QStr(r.InitialDir);
  // The start location joins InitialDir and FileName with '/'; either one alone is used as is.
  if (!r.FileName.empty()) start = start.isEmpty() ? QStr(r.FileName) : start + "/" + QStr(r.FileName);
  QFileDialog::Options opts;
  if (!(r.Options & ofOverwritePrompt)) opts |= QFileDialog::DontConfirmOverwrite;
  switch (r.Kind) {
    case TFileDialogKind::Open:
      if (r.Options & ofAllowMultiSelect) names = QFileDialog::getOpenFileNames(nullptr, QStr(r.Title), start, filter, &selected, opts);
      else if (QString n = QFileDialog::getOpenFileName(nullptr, QStr(r.Title), start, filter, &selected, opts); !n.isEmpty()) names << n;
      break;
    case TFileDialogKind::Save:
      if (QString n = QFileDialog::getSaveFileName(nullptr, QStr(r.Title), start, filter, &selected, opts); !n.isEmpty()) names << n;
      break;
    case TFileDialogKind::Folder:
      if (QString n = QFileDialog::getExistingDirectory(nullptr, QStr(r.Title), start); !n.isEmpty()) names << n;
      break;
  }
  for (const QString& n : names) chosen.push_back(StdStr(n));
  // Cancel in any Qt dialog yields no names, so the result is false.
  return !chosen.empty();
}

}  // namespace

// Built once on first call. The str lambda turns a string member pointer into a getter/setter
// pair. Options is registered only through props::Stored, with no accessor.
const TClassInfo& TOpenDialog::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TOpenDialog;
    TClassInfo ci;
    ci.Name = "TOpenDialog";
    ci.Parent = &TComponent::StaticClassInfo();
    auto str = [](const char* name, std::string C::*m) {
      return props::Str<C>(name, [m](const C& c) { return c.*m; }, [m](C& c, std::string_view v) { c.*m = v; });
    };
    ci.Props = {str("FileName", &C::FileName), str("Filter", &C::Filter), str("InitialDir", &C::InitialDir),
                str("DefaultExt", &C::DefaultExt), str("Title", &C::Title),
                props::Int<C>("FilterIndex", [](const C& c) { return c.FilterIndex; },
                              [](C& c, int v) { c.FilterIndex = v; }),
                props::Stored("Options", TPropKind::Set)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TOpenDialog(o); };
    return ci;
  }();
  return info;
}

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

// Copies the public fields into a request, and kind_ selects open or save. A hook that returns
// true with no names still counts as cancel. On cancel, FileName and Files stay untouched.
// DefaultExt is applied to each returned name here, and FileName becomes the first of them.
bool TOpenDialog::Execute() {
  TFileDialogRequest r;
  r.Kind = kind_;
  r.Title = Title;
  r.InitialDir = InitialDir;
  r.FileName = FileName;
  r.Filter = Filter;
  r.FilterIndex = FilterIndex;
  r.DefaultExt = DefaultExt;
  r.Options = Options;
  std::vector<std::string> chosen;
  if (!RunFileDialog(r, chosen) || chosen.empty()) return false;
  Files.clear();
  for (const std::string& n : chosen) Files.push_back(WithDefaultExt(n, DefaultExt));
  FileName = Files.front();
  return true;
}

const TClassInfo& TSaveDialog::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci;
    ci.Name = "TSaveDialog";
    ci.Parent = &TOpenDialog::StaticClassInfo();
    ci.Create = [](TComponent* o) -> TComponent* { return new TSaveDialog(o); };
    return ci;
  }();
  return info;
}

// Differs from TOpenDialog only in kind_, which makes Execute show the save dialog.
TSaveDialog::TSaveDialog(TComponent* owner) : TOpenDialog(owner) { kind_ = TFileDialogKind::Save; }

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& folder) {
  TFileDialogRequest r;
  r.Kind = TFileDialogKind::Folder;
  r.Title = caption;
  // A non-empty folder wins over root as the start location. folder is overwritten only when a
  // name comes back.
  r.InitialDir = folder.empty() ? root : folder;
  std::vector<std::string> chosen;
  if (!RunFileDialog(r, chosen) || chosen.empty()) return false;
  folder = chosen.front();
  return true;
}

}  // namespace ui
