// The wizard pages of a run: the dialog table (one page per "Display
// Dialog" command, keyed by the command's index), the binding of controls to
// script variables, navigation results, the page timer that moves worker
// progress onto the page, and the tray icon.
//
// Page life (one "Display Dialog"):
//
//   state      | entered by                        | left by
//   -----------+-----------------------------------+-------------------------
//   loaded     | Load at start-up                  | Prepare
//   prepared   | Prepare (handlers on, values in)  | Show
//   modal      | Show(modal)                       | a result other than -1
//   modeless   | Show(!modal)                      | another Show, Hide
//   released   | the next Show releases it         | hidden by that Show
//
// Invariants:
//  1. Controls are touched on the interpreter's thread only; workers talk
//     through the ZEKO_th* variables, read under the variable store's lock
//     by the page timer once a second (never one message per publication).
//  2. While the engine itself fills controls the handlers-suppressed flag
//     is on, so nothing the engine writes is written back as a user change.
//  3. A missing or unreadable form text or rule file never crashes start-up:
//     Load reports it (a trace line) and a Show of that key answers as a
//     Cancel would, with the reason traced.
//  4. The modal wait ends only through a result set by a control, or silent
//     mode; closing the window is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dialogs/components.h"
#include "engine/dialogs/page.h"
#include "engine/script/pages.h"
#include "platform/ui/comctrls.h"

class QSystemTrayIcon;
class QWidget;

namespace engine {
class Variables;
struct Session;
struct Script;
}  // namespace engine

namespace engine::dialogs {

class DialogHost : public PageHost {
 public:
  DialogHost();
  ~DialogHost() override;
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // Start-up: the support folder (Windows form) the pages come from.
  void Init(const std::string& supportFolder);
  // Builds the page of `key` from the form text at `dfmHostPath` (and its
  // ".qelf" rules).  False, with the reason in *error, when the text is
  // missing or does not parse; problems of single properties are traced.
  bool Load(const std::string& key, const std::string& dfmHostPath, std::string* error = nullptr);
  // Checks the page of `key` as Load does (the form text is there and
  // parses; false with the reason otherwise) and builds it only when it is
  // first needed: Find, or a Show while the run is not silent.  A silent
  // Show of a checked page answers Next without building it, so a silent
  // run never pays for widgets nobody sees.
  bool Defer(const std::string& key, const std::string& dfmHostPath, std::string* error = nullptr);
  // Whether the page of `key` has its widgets (a deferred one has not yet).
  bool Built(std::string_view key) const { return pages_.find(key) != pages_.end(); }
  // The run's values (before the first Show).
  void Attach(Variables& vars, Session& session, Script& script);

  // PageHost.
  PageResult Show(std::string_view key, std::string_view dialogName, bool modal) override;
  void Hide() override;
  void UpdateProgress(std::string_view text, int percent) override;
  void FreePages() override;
  void ProcessMessages() override;
  bool CancelRequested() const override { return cancelRequested_; }
  // While busy the page on screen shows the busy cursor and refuses Next,
  // Back, custom results and folder browsing (traced); Cancel still asks
  // and, confirmed, requests the cancel the waiting command passes on.
  void SetBusy(bool busy) override;
  bool Busy() const { return busy_; }

  // Between commands: handles pending window messages when the last round
  // is more than `intervalMs` old, so a tight loop of commands never
  // freezes a page.  Cheap when called for every command.
  void KeepResponsive(int intervalMs = 50);

  // The page of `key`, built now when it was deferred (null when it cannot be).
  TPoolTemplate* Find(std::string_view key) const;
  TPoolTemplate* Current() const;
  int PageCount() const { return static_cast<int>(pages_.size() + deferred_.size()); }
  // Runs one tick of the page timer on the page shown (tests).
  void Tick();

  // "System Tray" flags 1 to 4 and "MessageBalloon".
  void SystemTray(bool minimise, bool show, bool restore, bool remove);
  void MessageBalloon(const std::string& title, const std::string& text, int icon, int timeoutSeconds);
  bool TrayVisible() const;
  // The balloon last shown (title, text), also when no tray exists.
  const std::string& LastBalloon() const { return lastBalloon_; }

  // Answers the component menu without a window (tests): given the three
  // entries' texts, returns the index chosen or -1.
  void SetComponentMenuHook(std::function<int(const std::vector<std::string>&)> hook) {
    componentMenuHook_ = std::move(hook);
  }

  // The translation of a page text while a language is active: given the
  // key (the page's Hint, ".", the control's Name), the translated text or
  // nullopt.  The language tables install it; without one, form texts are
  // the templates.  It is asked at every preparation, so a page shown after
  // a change of LANGUAGE takes the new language's texts.
  void SetCaptionTranslator(std::function<std::optional<std::string>(const std::string& key)> t) {
    captionTranslator_ = std::move(t);
  }

  // The installed space of a maintenance run (the engine cache computes it
  // at its bootstrap); the required space the pages and "Get Component
  // Space" show is the selected sizes minus it.  Without one it is 0.
  void SetInstalledSpace(std::function<std::int64_t()> installed) { installedSpace_ = std::move(installed); }
  std::int64_t InstalledSpace() const { return installedSpace_ ? installedSpace_() : 0; }

  // Component descriptions of the run (the component commands fill them).
  std::vector<std::string>& Descriptions() { return descriptions_; }

  // The engine's host (set by start-up), for the family runners.
  static DialogHost* Instance();
  static void SetInstance(DialogHost* host);

 private:
  struct Binding;
  void Drop(const std::string& key);
  TPoolTemplate* BuildDeferred(std::string_view key);
  void Prepare(TPoolTemplate& page);
  void Release(TPoolTemplate& page);
  void PrepareControl(TPoolTemplate& page, ui::TComponent* c);
  void AttachHandlers(TPoolTemplate& page, ui::TComponent* c);
  void DetachHandlers(TPoolTemplate& page);
  void Clicked(TPoolTemplate& page, ui::TComponent* c);
  void Changed(TPoolTemplate& page, ui::TComponent* c);
  void WriteBack(ui::TComponent* c, const std::string& value, const char* source);
  void RunRules(TPoolTemplate& page);
  void RefreshStaticTexts(TPoolTemplate& page);
  void RefreshTag100(TPoolTemplate& page);
  void FolderChosen(TPoolTemplate& page, const std::string& folder);
  void ApplyCaptionTemplates(TPoolTemplate& page);
  void PageTick(TPoolTemplate& page);
  void UpdateProgressControls(TPoolTemplate& page, long long pos, long long min, long long max,
                              const std::string& text);
  void FillComponentTree(TPoolTemplate& page, ui::TTreeView* tree);
  void FillComponentCheckList(TPoolTemplate& page, ui::TCheckListBox* list);
  void ComponentMenu(TPoolTemplate& page, ui::TTreeView* tree, int x, int y);
  void RepaintComponentTree(ui::TTreeView* tree);
  void WatchReadToEnd(TPoolTemplate& page);
  void CheckReadToEnd(TPoolTemplate& page, ui::TMemo* memo);
  void PrepareHtml(TPoolTemplate& page, ui::THTMLViewer* v);
  void HtmlLink(TPoolTemplate& page, ui::THTMLViewer* v, const std::string& url, bool& handled);
  void HtmlLoaded(TPoolTemplate& page, ui::THTMLViewer* v);
  void BringUp(TPoolTemplate& page);
  void RestoreFromTray();
  void EnsureTray();
  std::string Expand(std::string_view s) const;
  std::string VarValue(std::string_view hint, bool* exists) const;
  std::string CaptionTemplate(TPoolTemplate& page, ui::TComponent* c, const std::string& current);
  bool Silent() const;
  ComponentList Components();
  std::string SupportHost(std::string_view file) const;
  std::string LanguageName() const;

  std::string supportFolder_;
  Variables* vars_ = nullptr;
  Session* session_ = nullptr;
  Script* script_ = nullptr;
  std::map<std::string, std::unique_ptr<TPoolTemplate>, std::less<>> pages_;
  std::map<std::string, std::string, std::less<>> deferred_;  // key -> form text checked, not built
  std::map<std::string, std::string> captionTemplates_;  // Hint.Name -> the form's own text
  std::vector<std::string> descriptions_;
  std::string currentKey_;
  TPoolTemplate* displayed_ = nullptr;      // the page on screen
  TPoolTemplate* lastModal_ = nullptr;      // to release by the next Show
  TPoolTemplate* lastReleased_ = nullptr;
  TPoolTemplate* trayPage_ = nullptr;       // the page to restore from the tray
  bool hiddenToTray_ = false;
  bool cancelRequested_ = false;
  bool busy_ = false;                       // a plug-in or file search runs
  bool suppressed_ = false;                 // handlers-suppressed flag
  RuleRunner rules_;
  int lastW_ = -1, lastH_ = -1, lastLeft_ = 0, lastTop_ = 0;
  int marqueeTicks_ = 0;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool trayShown_ = false;                  // shown (or, with no tray, would be)
  std::string lastBalloon_;
  std::unique_ptr<QWidget> balloonFallback_;
  std::int64_t lastProcessMs_ = 0;
  std::function<int(const std::vector<std::string>&)> componentMenuHook_;
  std::function<std::optional<std::string>(const std::string&)> captionTranslator_;
  std::function<std::int64_t()> installedSpace_;
};

// Plain text of an RTF document: control words dropped, \par and \line as
// line breaks, \'hh as a Windows-1252 character, groups of destinations
// (font and colour tables, \* groups) skipped.
std::string RtfToText(std::string_view rtf);

// Turns a meta-refresh URL into a relative local path ("%XX" decoded,
// "file://" dropped, "|" -> ":", "/" -> "\").
std::string MetaRefreshPath(std::string_view url);

// The seconds and URL of a "refresh" meta element in an HTML text.
bool FindMetaRefresh(std::string_view html, int& seconds, std::string& url);

}  // namespace engine::dialogs
