/*
 * Hosts the setup wizard's pages. Form text files are parsed into TPoolTemplate pages kept by key:
 * Load builds a page at once, and after Defer the page is built on its first lookup. Show prepares
 * a page by filling each control from the variable its hint names or from its recorded caption
 * template, then attaches handlers. From then on, user edits write back through WriteBack and
 * rerun the page's rules, until Release detaches the handlers again. A one-second timer on each
 * page feeds the worker progress variables into the displayed page, and component trees and check
 * lists edit the session's component tables. The HTML pane, read-to-end tracking of read-only
 * memos, and a tray icon with balloon notes complete the host, which Instance makes reachable
 * through one global pointer.
 */
#include "engine/dialogs/dialog_host.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/dialogs/folder_browser.h"
#include "engine/script/session.h"
#include "engine/script/script.h"
#include "engine/script/variables.h"
#include "engine/startup/messages.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form_reader.h"
#include "platform/ui/form_text.h"

namespace engine::dialogs {

namespace fs = std::filesystem;

namespace {

// The pointer Instance returns; SetInstance sets it, and the destructor clears it only while it
// still names the host being destroyed.
DialogHost* g_instance = nullptr;

// A slot of the engine message table; its English text while the table
// holds none for it.
std::string MessageText(int slot) {
  const std::string& t = Message(static_cast<Msg>(slot));
  if (!t.empty()) return t;
  // Slots 6 to 8 are the size units the static texts pass to FormatSize, 40 is the Cancel
  // question, 112 is what a Flash frame shows, and 113 to 115 are the component menu's three
  // entries; any other empty slot stays empty.
  switch (slot) {
    case 6: return "bytes";
    case 7: return "KB";
    case 8: return "MB";
    case 40: return "Are you sure you want to cancel?";
    case 112: return "Unable to play Flash movie";
    case 113: return "Will be &installed on local hard drive";
    case 114: return "&Entire feature will be installed on local hard drive";
    case 115: return "Entire feature will be &unavailable";
    default: return "";
  }
}
// The largest int, set as a read-only memo's MaxLength to mark that its text has been seen to the
// end. CheckReadToEnd stops testing a memo once it carries this value, and the page's rules run
// each time it is set.
constexpr int kReadToEnd = 2147483647;

// A dynamic_cast, so every test is a run-time type check that yields null for any other class; the
// order of these tests in PrepareControl, AttachHandlers and Changed decides which branch a
// control takes.
template <class T>
T* As(ui::TComponent* c) {
  return dynamic_cast<T*>(c);
}

std::string SingleBackslashes(std::string_view s) {
  // Doubled backslashes made single; a leading pair (UNC) is kept.
  std::string out;
  std::size_t i = 0;
  // A leading pair is copied whole, so the loop below does not fold a UNC prefix into one
  // backslash.
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    out = "\\\\";
    i = 2;
  }
  for (; i < s.size(); ++i) {
    if (s[i] == '\\' && !out.empty() && out.back() == '\\' && out.size() > 2) continue;
    if (s[i] == '\\' && out.size() == 1 && out[0] == '\\') continue;
    out += s[i];
  }
  return out;
}

// Adds one trailing backslash unless the text is empty or already ends in one, so an empty folder
// stays empty instead of becoming a root.
std::string WithBackslash(std::string s) {
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

// Reads a text file for the pages as UTF-8. A failed read gives an empty string, a UTF-8
// byte-order mark is dropped, and bytes that are not valid UTF-8 are taken as Windows-1252 and
// converted.
std::string ReadFileText(const std::string& host) {
  auto read = base::ReadFileBytes(host);
  if (!read) return {};
  std::string bytes = std::move(*read);
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    bytes.erase(0, 3);
  return base::IsValidUtf8(bytes) ? bytes : base::Cp1252ToUtf8(bytes);
}

// Draws the 16 by 16 state icon: a light box with a green tick when selected, a grey box with a
// red cross otherwise. The tray icon also uses the selected form.
QIcon ComponentIcon(bool selected) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(selected ? QColor(250, 250, 250) : QColor(220, 220, 220));
  p.drawRoundedRect(1, 2, 13, 11, 2, 2);
  if (selected) {
    p.setPen(QPen(QColor(0, 120, 0), 2));
    p.drawLine(4, 8, 7, 11);
    p.drawLine(7, 11, 12, 4);
  } else {
    p.setPen(QPen(QColor(190, 0, 0), 2));
    p.drawLine(4, 5, 11, 11);
    p.drawLine(11, 5, 4, 11);
  }
  return QIcon(pm);
}

// Finds the tree row for a node by scanning every row and comparing the node pointer each row
// keeps in its UserRole data; null when no row carries it.
QTreeWidgetItem* ItemOf(ui::TTreeView* tree, ui::TTreeNode* node) {
  auto* w = static_cast<QTreeWidget*>(tree->Widget());
  for (QTreeWidgetItemIterator it(w); *it; ++it)
    if (reinterpret_cast<ui::TTreeNode*>((*it)->data(0, Qt::UserRole).value<quintptr>()) == node) return *it;
  return nullptr;
}

// Watches a component tree's viewport for clicks on a node's icon and for
// the context-menu key.
class TreeFilter : public QObject {
 public:
  // Called with viewport coordinates when a mouse button is released over the icon strip of a row.
  std::function<void(int x, int y)> onIcon;
  // Called on the context-menu key; that key press is then consumed and does not reach the tree.
  std::function<void()> onMenuKey;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && onIcon) {
      auto* me = static_cast<QMouseEvent*>(e);
      // Mouse positions are in viewport coordinates, so the view is taken as the watched object's
      // parent; an object whose parent is no tree view is ignored.
      auto* view = qobject_cast<QTreeWidget*>(o->parent());
      if (view) {
        QPoint p = me->position().toPoint();
        QModelIndex idx = view->indexAt(p);
        if (idx.isValid()) {
          QRect r = view->visualRect(idx);
          // The clickable strip runs from the row's left edge across the icon width plus 4 pixels.
          // With 16-pixel icons that is x from r.left() to r.left()+19.
          const int icon = view->iconSize().isValid() ? view->iconSize().width() : 16;
          if (p.x() >= r.left() && p.x() < r.left() + icon + 4) onIcon(p.x(), p.y());
        }
      }
    } else if (e->type() == QEvent::KeyPress && onMenuKey) {
      auto* ke = static_cast<QKeyEvent*>(e);
      if (ke->key() == Qt::Key_Menu) {
        onMenuKey();
        return true;
      }
    }
    // Returning false lets the tree handle the click as well, so selection still moves.
    return false;
  }
};

}  // namespace

// --- free helpers ------------------------------------------------------------------------

std::string RtfToText(std::string_view rtf) {
  // Converts RTF to plain text in one pass. Each opening brace pushes the skip state and each
  // closing brace restores it, so a skipped destination ends with its group. For {\rtf1 Hello\par
  // World} the result is Hello, CRLF, World: rtf1 and the space after it are consumed as a control
  // word, and par becomes CRLF.
  std::string out;
  std::vector<bool> skipStack;
  bool skip = false;
  for (std::size_t i = 0; i < rtf.size();) {
    char ch = rtf[i];
    if (ch == '{') {
      skipStack.push_back(skip);
      ++i;
      // A group opened by {\* is an optional destination; its text is dropped until the group
      // closes.
      if (i + 1 < rtf.size() && rtf[i] == '\\' && rtf[i + 1] == '*') skip = true;
      continue;
    }
    if (ch == '}') {
      // An unbalanced closing brace is ignored rather than popping an empty stack.
      if (!skipStack.empty()) {
        skip = skipStack.back();
        skipStack.pop_back();
      }
      ++i;
      continue;
    }
    if (ch == '\\') {
      ++i;
      if (i >= rtf.size()) break;
      char n = rtf[i];
      // An escaped backslash or brace is a literal character.
      if (n == '\\' || n == '{' || n == '}') {
        if (!skip) out += n;
        ++i;
        continue;
      }
      // \'hh is one byte in hex, taken as Windows-1252 and converted to UTF-8. The index always
      // moves past the two digits, and digits that do not parse as hex add nothing.
      if (n == '\'') {
        if (i + 2 < rtf.size() + 0 && i + 2 <= rtf.size() - 1 + 1) {
          std::string hex(rtf.substr(i + 1, 2));
          char* end = nullptr;
          long v = std::strtol(hex.c_str(), &end, 16);
          if (!skip && end && *end == '\0') out += base::Cp1252ToUtf8(std::string(1, static_cast<char>(v)));
        }
        i += 3;
        continue;
      }
      // Any other control word: its letters, then an optional numeric parameter and one delimiting
      // space, are consumed.
      std::string word;
      while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) word += rtf[i++];
      if (i < rtf.size() && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i])))) {
        ++i;
        while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i]))) ++i;
      }
      if (i < rtf.size() && rtf[i] == ' ') ++i;
      // These destinations hold no body text. skip stays set until the enclosing group's closing
      // brace restores the pushed state.
      if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" || word == "pict" ||
          word == "header" || word == "footer")
        skip = true;
      else if (!skip && (word == "par" || word == "line"))
        out += "\r\n";
      else if (!skip && word == "tab")
        out += '\t';
      continue;
    }
    // Raw line breaks in RTF source are not text; only \par and \line produce CRLF.
    if (ch == '\r' || ch == '\n') {
      ++i;
      continue;
    }
    if (!skip) out += ch;
    ++i;
  }
  return out;
}

std::string MetaRefreshPath(std::string_view url) {
  std::string s;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      s += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      s += url[i];
    }
  }
  // Only a URL containing slashes is treated as a file URL. The file: prefix goes, | becomes the
  // drive colon and slashes become backslashes, so the example ends as C:\Setup\next page.htm; a
  // bare name such as next.htm is returned unchanged.
  if (s.find('/') != std::string::npos) {
    if (base::StartsText("file:///", s)) s.erase(0, 8);
    else if (base::StartsText("file://", s)) s.erase(0, 7);
    std::replace(s.begin(), s.end(), '|', ':');
    std::replace(s.begin(), s.end(), '/', '\\');
  }
  return s;
}

bool FindMetaRefresh(std::string_view html, int& seconds, std::string& url) {
  // Tags are searched in a lower-cased copy, while the content value is cut from the original at
  // the same offsets, so the URL keeps its case.
  const std::string lower = base::LowerCase(html);
  std::size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string::npos) {
    const std::size_t end = lower.find('>', at);
    // A tag with no closing > ends the search with no result.
    if (end == std::string::npos) return false;
    const std::string tag = lower.substr(at, end - at);
    if (tag.find("refresh") != std::string::npos) {
      std::size_t c = tag.find("content");
      if (c != std::string::npos) {
        std::size_t q = tag.find_first_of("\"'", c);
        if (q != std::string::npos) {
          std::size_t q2 = tag.find(tag[q], q + 1);
          // An unclosed quote runs the value to the end of the tag.
          std::string content(html.substr(at + q + 1, (q2 == std::string::npos ? tag.size() : q2) - q - 1));
          // The delay is the integer before the first semicolon, 0 when it does not parse. For
          // content="5; URL=next.htm" seconds is 5 and url is next.htm.
          seconds = static_cast<int>(base::StrToIntDef(base::Trim(content.substr(0, content.find(';'))), 0));
          std::size_t u = base::LowerCase(content).find("url=");
          if (u != std::string::npos) {
            url = base::Trim(content.substr(u + 4));
            // An empty URL gives false, although seconds has already been written.
            return !url.empty();
          }
        }
      }
    }
    // The search resumes after this tag; tags without refresh or without a quoted content value
    // are passed over.
    at = end;
  }
  return false;
}

// --- the host ------------------------------------------------------------------------------

DialogHost::DialogHost() = default;

// Drops the global pointer only if it still names this host, so destroying another host leaves the
// one in use reachable.
DialogHost::~DialogHost() {
  if (g_instance == this) g_instance = nullptr;
  FreePages();
}

DialogHost* DialogHost::Instance() { return g_instance; }
void DialogHost::SetInstance(DialogHost* host) { g_instance = host; }

// Registers the page classes and installs the path map the form controls use. Windows paths go to
// host paths and back through the current machine, and the drives offered are C and Z.
void DialogHost::Init(const std::string& supportFolder) {
  supportFolder_ = supportFolder;
  RegisterPageClasses();
  machine::Machine& m = machine::Machine::Current();
  ui::SetFileSystemMap({[&m](const std::string& w) { return m.ToHost(w); },
                        [&m](const std::string& h) { return m.ToWindows(h); },
                        [] { return std::vector<char>{'C', 'Z'}; }});
}

// Only pointers are kept, so the variables, session and script must outlive their use here. Before
// Attach, Silent, Expand and most of the page code take their fallbacks or return early.
void DialogHost::Attach(Variables& vars, Session& session, Script& script) {
  vars_ = &vars;
  session_ = &session;
  script_ = &script;
}

namespace {

// Reads and parses the form text at `path`; false, with the reason in
// *error, when it is missing or does not parse.
bool CheckFormText(const std::string& path, ui::TFormParseResult& parsed, std::string* error) {
  std::error_code ec;
  std::string why;
  if (!fs::is_regular_file(path, ec)) {
    why = "the page file " + path + " is missing";
  } else {
    parsed = ui::ParseFormText(ReadFileText(path));
    if (!parsed.ok) why = "the page file " + path + " is damaged (" + parsed.error + ")";
  }
  if (why.empty()) return true;
  if (error) *error = why;
  return false;
}

}  // namespace

// Forgets a key entirely, both its deferred path and its built page. Every host pointer naming the
// page is cleared before the erase so none is left dangling. closePermitted lets Hide pass the
// page's close guard, and pending events are processed once the page is gone.
void DialogHost::Drop(const std::string& key) {
  deferred_.erase(key);
  auto it = pages_.find(key);
  if (it == pages_.end()) return;
  if (it->second.get() == displayed_) displayed_ = nullptr;
  if (it->second.get() == lastModal_) lastModal_ = nullptr;
  if (it->second.get() == lastReleased_) lastReleased_ = nullptr;
  if (it->second.get() == trayPage_) trayPage_ = nullptr;
  it->second->closePermitted = true;
  it->second->Hide();
  pages_.erase(it);
  ui::ProcessMessages();
}

// Checks the form text now but builds the page only on its first lookup. Any earlier page under
// the key is dropped, even when the check fails.
bool DialogHost::Defer(const std::string& key, const std::string& dfmHostPath, std::string* error) {
  Drop(key);
  ui::TFormParseResult parsed;
  if (!CheckFormText(dfmHostPath, parsed, error)) return false;
  deferred_[key] = dfmHostPath;
  return true;
}

TPoolTemplate* DialogHost::BuildDeferred(std::string_view key) {
  auto it = deferred_.find(key);
  if (it == deferred_.end()) return nullptr;
  // Key and path are copied before the erase invalidates the iterator. Erasing first also means a
  // failed build is not retried on the next lookup.
  const std::string k = it->first, path = it->second;
  deferred_.erase(it);
  std::string why;
  // Load drops the key again, which finds nothing left to remove.
  if (!Load(k, path, &why)) {
    if (session_) session_->Trace("      page " + k + " could not be built: " + why);
    return nullptr;
  }
  auto built = pages_.find(k);
  return built == pages_.end() ? nullptr : built->second.get();
}

bool DialogHost::Load(const std::string& key, const std::string& dfmHostPath, std::string* error) {
  RegisterPageClasses();
  // A key loaded again replaces its page.
  Drop(key);
  std::error_code ec;
  ui::TFormParseResult parsed;
  if (!CheckFormText(dfmHostPath, parsed, error)) return false;

  // Relative references inside the form text resolve beside it.
  const fs::path previous = fs::current_path(ec);
  fs::current_path(fs::path(dfmHostPath).parent_path(), ec);
  auto page = std::make_unique<TPoolTemplate>(nullptr);
  std::vector<std::string> problems;
  ui::ReadForm(*page, parsed.root, &problems);
  if (!previous.empty()) fs::current_path(previous, ec);
  // Problems do not fail the load. They are traced and, when error is given, returned one per
  // line, while Load still returns true.
  for (const std::string& p : problems)
    if (session_) session_->Trace("      page " + key + ": " + p);
  if (error && !problems.empty()) {
    *error = "";
    for (const std::string& p : problems) *error += p + "\n";
  }
  page->Hide();
  // The form file's name becomes the page hint, which prefixes every caption template key for the
  // page, for example welcome.dfm.Label1.
  page->SetHint(fs::path(dfmHostPath).filename().string());
  page->timer = new ui::TTimer(page.get());
  page->timer->SetInterval(1000);
  TPoolTemplate* raw = page.get();
  // Only the displayed page ticks, and not in silent runs. The timer is off during PageTick, so a
  // tick that pumps messages cannot start another one.
  page->timer->OnTimer = [this, raw](ui::TComponent*) {
    if (raw != displayed_ || Silent()) return;
    raw->timer->SetEnabled(false);
    PageTick(*raw);
    raw->timer->SetEnabled(true);
  };
  page->timer->SetEnabled(true);
  // The timer for a meta refresh in the HTML pane; HtmlLoaded arms it.
  page->metaTimer = new ui::TTimer(page.get());
  page->metaTimer->SetEnabled(false);
  // Called when a close is refused: the page comes back from the tray, or is shown, raised and
  // activated where it is.
  page->OnRefusedClose = [this, raw] {
    if (trayShown_ && hiddenToTray_) {
      RestoreFromTray();
    } else {
      raw->Widget()->show();
      raw->Widget()->raise();
      raw->Widget()->showNormal();
      raw->Widget()->activateWindow();
    }
  };
  page->OnMinimized = [this, raw] {
    // With a tray icon the page goes to the tray; without one it stays an
    // ordinary minimised window the taskbar can bring back.
    if (TrayVisible()) {
      trayPage_ = raw;
      hiddenToTray_ = true;
      // The page is hidden on the next turn of the event loop rather than inside the minimise
      // handling.
      QTimer::singleShot(0, raw->Widget(), [raw] { raw->Widget()->hide(); });
    }
  };
  page->OnAbout = [this, raw] {
    machine::ShowMessageBox("Corvane Wizard",
                            "Corvane Wizard\r\rPages built from form text at run time.\rPart of the Corvane setup "
                            "engine.",
                            machine::MB_OK | machine::MB_ICONINFORMATION, raw->Widget());
  };
  // The rule file.
  base::TStringList ruleLines;
  // Rules come from a file beside the form, named by appending .qelf to the form's full name; with
  // no such file the page has no rule lines.
  const std::string qelf = dfmHostPath + ".qelf";
  if (fs::exists(qelf, ec)) {
    if (!ruleLines.LoadFromFile(qelf) && session_) session_->Trace("      page " + key + ": rule file unreadable");
  }
  page->ruleLines = ruleLines.Items();
  // Each line the rule parser cannot use is traced with its number and skipped; the remaining
  // lines become the page's rules.
  page->rules = ParseRules(page->ruleLines, [&](int line, const std::string& l) {
    if (session_) session_->Trace("      page " + key + ": rule line " + std::to_string(line) + " skipped: " + l);
  });
  pages_[key] = std::move(page);
  return true;
}

// Built pages come first. A deferred key is built on demand, and a failed build returns null and
// leaves the key unknown afterwards.
TPoolTemplate* DialogHost::Find(std::string_view key) const {
  auto it = pages_.find(key);
  if (it != pages_.end()) return it->second.get();
  if (deferred_.find(key) == deferred_.end()) return nullptr;
  // Building a deferred page changes what the host holds, never what it
  // shows: looking a page up stays a query for the callers.
  return const_cast<DialogHost*>(this)->BuildDeferred(key);
}

// The page of the Show in progress, or of the last non-modal Show; a modal Show clears the key
// when it returns, and so does Hide.
TPoolTemplate* DialogHost::Current() const { return currentKey_.empty() ? nullptr : Find(currentKey_); }

// Silent when the variables or the session say so; with neither attached the host is not silent.
bool DialogHost::Silent() const {
  return (vars_ && vars_->Silent()) || (session_ && session_->silent);
}

std::string DialogHost::Expand(std::string_view s) const { return vars_ ? vars_->Expand(s) : std::string(s); }

// StripReference reduces the hint to a variable name. exists must point to a flag; it becomes
// false when there is no name, no variable store or no such variable, and the value is then empty.
std::string DialogHost::VarValue(std::string_view hint, bool* exists) const {
  std::string name = Variables::StripReference(hint);
  *exists = !name.empty() && vars_ && vars_->Exists(name);
  return *exists ? vars_->Get(name) : std::string();
}

// The host path of a file in the support folder; an empty file name gives the folder itself.
std::string DialogHost::SupportHost(std::string_view file) const {
  return machine::Machine::Current().ToHost(supportFolder_ + std::string(file));
}

std::string DialogHost::LanguageName() const { return vars_ ? vars_->Get("LANGUAGE") : std::string(); }

// Dereferences the session and script without a check, so callers test them first.
ComponentList DialogHost::Components() {
  return ComponentList(session_->components, script_->componentSizes, descriptions_);
}

std::string DialogHost::CaptionTemplate(TPoolTemplate& page, ui::TComponent* c, const std::string& current) {
  const std::string key = page.Hint() + "." + c->Name();
  auto it = captionTemplates_.find(key);
  // The first preparation keeps the form's own text; the translation is
  // looked up afresh for the language active now, so a page shown after a
  // change of LANGUAGE speaks the new language (a key the new tables lack
  // falls back to the form's text, not to the old language).
  if (it == captionTemplates_.end()) it = captionTemplates_.emplace(key, current).first;
  // With no translator or an empty LANGUAGE, the text recorded at the first preparation is used.
  if (captionTranslator_ && !LanguageName().empty())
    if (auto t = captionTranslator_(key)) return *t;
  return it->second;
}

// --- showing -------------------------------------------------------------------------------

PageResult DialogHost::Show(std::string_view key, std::string_view dialogName, bool modal) {
  PageResult r;
  // A Cancel confirmed on an earlier page is forgotten here, so PageTick does not pass it on
  // again.
  cancelRequested_ = false;
  currentKey_ = std::string(key);
  // A silent Show answers Next without the page, so a deferred page stays
  // unbuilt; any other Show builds it here.
  const bool silentDeferred = Silent() && deferred_.find(key) != deferred_.end();
  TPoolTemplate* page = silentDeferred ? nullptr : Find(key);
  if (!page && !silentDeferred) {
    // A page that could not be built at start-up: the run cannot go on
    // through it, so it answers as Cancel would.
    if (session_) session_->Trace("      page " + std::string(key) + " (" + std::string(dialogName) + ") was not built");
    currentKey_.clear();
    // A modeless Show of a missing page reports not-modal, so only modal callers see Cancel.
    r.code = modal ? kPageCancel : kPageNotModal;
    return r;
  }
  // Silent runs answer Next at once, whether or not the page was built.
  if (Silent()) {
    currentKey_.clear();
    r.code = kPageNext;
    return r;
  }
  // The previous modal page loses its handlers but stays in lastReleased_, and BringUp hides it
  // before the new page appears.
  if (lastModal_ && lastModal_ != page) {
    Release(*lastModal_);
    lastReleased_ = lastModal_;
  }
  lastModal_ = nullptr;
  // The result is cleared before the page can be seen: a click handled
  // while it comes up must not be lost.
  page->pendingResult = -1;
  Prepare(*page);
  page->modeless = !modal;
  BringUp(*page);
  if (!modal) {
    r.code = kPageNotModal;
    // The window value is the page pointer. SystemTray finds a page by comparing WINDOWHANDLE with
    // this number written in decimal.
    r.window = reinterpret_cast<std::uintptr_t>(page);
    return r;
  }
  lastModal_ = page;
  // The modal wait blocks in the event loop until a click sets pendingResult or the run turns
  // silent. Deferred deletes are sent explicitly on each pass of this nested loop.
  while (page->pendingResult == -1 && !Silent()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A run that turns silent during the wait answers Next.
  if (Silent() && page->pendingResult == -1) page->pendingResult = kPageNext;
  r.code = page->pendingResult;
  // Only a custom result carries text: the name of the control that was clicked.
  if (r.code == kPageCustom) r.text = page->customResult;
  currentKey_.clear();
  // The position is kept so the next page comes up where this one was left.
  lastLeft_ = page->Widget()->x();
  lastTop_ = page->Widget()->y();
  return r;
}

void DialogHost::BringUp(TPoolTemplate& page) {
  QWidget* w = page.Widget();
  const int width = page.Width(), height = page.Height();
  // The remembered position is reset to the screen centre only when the page size differs from the
  // last one shown. With 1920 by 1040 available at the origin and a 500 by 380 window, left is 710
  // and top is 330.
  if (width != lastW_ || height != lastH_) {
    QScreen* s = QGuiApplication::primaryScreen();
    QRect g = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    lastLeft_ = g.x() + (g.width() - w->width()) / 2;
    lastTop_ = g.y() + (g.height() - w->height()) / 2;
    lastW_ = width;
    lastH_ = height;
  }
  // The page shown before and the released modal page are hidden with close permitted only for the
  // Hide, then guarded again.
  if (displayed_ && displayed_ != &page) {
    displayed_->closePermitted = true;
    displayed_->Hide();
    displayed_->closePermitted = false;
  }
  if (lastReleased_ && lastReleased_ != &page) {
    lastReleased_->closePermitted = true;
    lastReleased_->Hide();
    lastReleased_->closePermitted = false;
  }
  ui::ProcessMessages();
  page.SetPosition(ui::TPosition::poDesigned);
  w->move(lastLeft_, lastTop_);
  page.Show();
  w->raise();
  w->activateWindow();
  // The page now shown is also the one the tray restores.
  displayed_ = &page;
  trayPage_ = &page;
  ui::ProcessMessages();
  // Fits-without-scrolling is only known once the page is laid out.
  if (page.watchedMemo) CheckReadToEnd(page, page.watchedMemo);
  if (page.watchedRich) CheckReadToEnd(page, page.watchedRich);
}

// Keeps the page's position for the next BringUp. With no page shown, only the current key is
// cleared.
void DialogHost::Hide() {
  TPoolTemplate* page = displayed_;
  if (!page) {
    currentKey_.clear();
    return;
  }
  page->closePermitted = true;
  lastLeft_ = page->Widget()->x();
  lastTop_ = page->Widget()->y();
  page->Hide();
  page->closePermitted = false;
  ui::ProcessMessages();
  displayed_ = nullptr;
  currentKey_.clear();
}

// The tray icon and balloon note go first. All page pointers are cleared before the pages are
// destroyed, and each page is hidden with close permitted.
void DialogHost::FreePages() {
  if (tray_) tray_->hide();
  trayShown_ = false;
  balloonFallback_.reset();
  displayed_ = lastModal_ = lastReleased_ = trayPage_ = nullptr;
  for (auto& [k, p] : pages_) {
    p->closePermitted = true;
    p->Hide();
  }
  pages_.clear();
  deferred_.clear();
  currentKey_.clear();
}

// Stamps the time of this pump, so KeepResponsive can skip pumps that come too soon.
void DialogHost::ProcessMessages() {
  lastProcessMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
  ui::ProcessMessages();
}

// busy_ also makes Clicked refuse every button tag except Cancel.
void DialogHost::SetBusy(bool busy) {
  busy_ = busy;
  if (!displayed_) return;
  QWidget* w = displayed_->Widget();
  // The pointer with an hourglass: the page still takes Cancel.
  if (busy) w->setCursor(Qt::BusyCursor);
  else w->unsetCursor();
}

// Pumps only when intervalMs have passed since the last pump. With an interval of 100 and the last
// pump at 1000 ms, a call at 1050 does nothing and one at 1100 pumps.
void DialogHost::KeepResponsive(int intervalMs) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - lastProcessMs_ >= intervalMs) ProcessMessages();
}

void DialogHost::UpdateProgress(std::string_view text, int percent) {
  if (!vars_) return;
  // Published like a worker's progress: the page shows it at once and at
  // every tick.
  vars_->Put("ZEKO_thProgressText", text);
  vars_->Put("ZEKO_thMin", "0");
  vars_->Put("ZEKO_thMax", "100");
  vars_->Put("ZEKO_thProgress", std::to_string(percent));
  // Silent runs only publish the variables; the controls are left alone.
  if (displayed_ && !Silent())
    UpdateProgressControls(*displayed_, percent, 0, 100, std::string(text));
}

// --- preparation and release ---------------------------------------------------------------

void DialogHost::Prepare(TPoolTemplate& page) {
  // Nothing is prepared in silent runs.
  if (Silent()) return;
  // While values are filled in, control setters trigger no write-back. Handlers are attached only
  // after every control has its value.
  suppressed_ = true;
  // The nearest existing folder of TARGETDIR.
  const std::string target = SingleBackslashes(Expand(vars_ ? vars_->Get("TARGETDIR") : ""));
  page.targetAtShow = target;
  page.watchedMemo = nullptr;
  page.watchedRich = nullptr;
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    // The designer component is neither filled nor wired.
    if (base::SameText(c->Name(), "cmpFormDesigner")) continue;
    PrepareControl(page, c);
  }
  // A page with a hint also gets a caption template for its own title, keyed by the hint and the
  // page's name.
  if (!page.Hint().empty()) page.SetText(Expand(CaptionTemplate(page, &page, page.Caption())));
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    if (base::SameText(c->Name(), "cmpFormDesigner")) continue;
    AttachHandlers(page, c);
  }
  // Read-only memos are picked for read-to-end tracking after filling, so their text is already
  // final.
  WatchReadToEnd(page);
  suppressed_ = false;
  // prepared lets the component tree's icon clicks and menu key open the state menu.
  page.prepared = true;
  RefreshStaticTexts(page);
  RunRules(page);
  // One simulated change of every tree and check list writes its present
  // selection back.
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    // A tree with tag 1 also names its selected component for the static texts through this
    // change.
    if (auto* t = As<ui::TTreeView>(c)) Changed(page, t);
    else if (auto* cl = As<ui::TCheckListBox>(c); cl && cl->Tag() != 1) Changed(page, cl);
  }
}

// Undoes Prepare's wiring. Handlers and read-to-end tracking go, trees become read-only and the
// component menu stops opening; then the static texts and rules run again for the unprepared page.
void DialogHost::Release(TPoolTemplate& page) {
  if (Silent()) return;
  DetachHandlers(page);
  for (int i = 0; i < page.ComponentCount(); ++i)
    if (auto* t = As<ui::TTreeView>(page.Components(i))) t->SetReadOnly(true);
  page.watchedMemo = nullptr;
  page.watchedRich = nullptr;
  page.prepared = false;
  RefreshStaticTexts(page);
  RunRules(page);
}

namespace {

// Walks up from the target until a folder exists. At a path whose parent is itself it stops and
// returns that path, even when it does not exist; an empty target gives an empty result.
std::string NearestExisting(const std::string& target) {
  std::string p = ui::WinExcludeTrailingBackslash(target);
  while (!p.empty() && !ui::WinDirectoryExists(p)) {
    std::string parent = ui::WinParentFolder(p);
    if (parent == p) break;
    p = parent;
  }
  return p;
}

// Looks for the text in the support folder, language-specific names first and, for rich controls,
// RTF before plain text. For readme in language ENGLISH the order is readme.ENGLISH.rtf,
// readme.rtf, readme.ENGLISH.txt, readme.txt. An RTF file found is reduced to plain text. When
// none exists the result is empty and the placeholder lists the files to add.
std::string TextFileFor(const std::string& support, const std::string& base, const std::string& lang,
                        bool rich, std::string* shownPlaceholder) {
  machine::Machine& m = machine::Machine::Current();
  std::vector<std::string> names;
  if (rich) {
    names = {base + "." + lang + ".rtf", base + ".rtf", base + "." + lang + ".txt", base + ".txt"};
  } else {
    names = {base + "." + lang + ".txt", base + ".txt"};
  }
  for (const std::string& n : names) {
    if (n.find("..") != std::string::npos && lang.empty() && n.find(base + "..") == 0) continue;
    const std::string host = m.ToHost(support + n);
    if (!host.empty() && base::FileExists(host)) {
      std::string text = ReadFileText(host);
      if (base::EndsText(".rtf", n)) text = RtfToText(text);
      return text;
    }
  }
  if (rich)
    *shownPlaceholder = "Add a " + base + "." + lang + ".rtf or " + base + ".rtf, or " + base + "." + lang +
                        ".txt or " + base + ".txt file to your project as a support file/creative to display it here.";
  else
    *shownPlaceholder = "Add a " + base + "." + lang + ".txt or " + base +
                        ".txt file to your project as a support file/creative to display it here.";
  return {};
}

}  // namespace

// Fills one control for display according to its type, with the tag choosing special content.
// Where a type supports it, the hinted variable's value overrides the form's text; otherwise the
// form's text, recorded as a caption template, is expanded and shown.
void DialogHost::PrepareControl(TPoolTemplate& page, ui::TComponent* c) {
  bool exists = false;
  auto* ctl = As<ui::TControl>(c);
  const std::string hint = ctl ? ctl->Hint() : std::string();
  const std::string value = hint.empty() ? std::string() : VarValue(hint, &exists);
  const int tag = c->Tag();
  const std::string nearest = NearestExisting(page.targetAtShow);

  // A static text with tag 1 is the progress text: its template is recorded, but it shows
  // PROGRESSTEXT and the progress ticks keep it current.
  if (auto* st = As<ui::TStaticText>(c); st && tag == 1) {
    CaptionTemplate(page, c, st->Caption());
    st->SetCaption(vars_ ? vars_->Get("PROGRESSTEXT") : "");
    return;
  }
  if (As<ui::TLabel>(c) || As<ui::TPanel>(c) || As<ui::TGroupBox>(c) || As<ui::TTabSheet>(c) ||
      As<ui::TButton>(c) || As<ui::TSpeedButton>(c)) {
    // A Flash frame among these controls shows only the message that the movie cannot be played.
    if (As<TFlashFrame>(c)) {
      ctl->SetCaption(MessageText(112));
      return;
    }
    ctl->SetCaption(Expand(CaptionTemplate(page, c, ctl->Caption())));
    return;
  }
  if (auto* e = As<ui::TEdit>(c)) {  // also TMaskEdit
    std::string text = CaptionTemplate(page, c, e->GetText());
    // A value from the hinted variable wins over the form's text.
    if (exists) text = SingleBackslashes(vars_->Expand(value));
    // An empty edit falls back by tag: 1 the start menu, 2 the target folder, 3 the user name, 4
    // the company. Each is written as a variable reference and then expanded.
    if (text.empty()) {
      switch (tag) {
        case 1: text = "$STARTMENU$"; break;
        case 2: text = "$TARGETDIR$"; break;
        case 3: text = "$USERNAME$"; break;
        case 4: text = "$USERCOMPANY$"; break;
        default: break;
      }
      text = SingleBackslashes(Expand(text));
    }
    e->SetText(text);
    return;
  }
  if (auto* m = As<ui::TMemo>(c)) {  // also TRichEdit
    const bool rich = As<ui::TRichEdit>(c) != nullptr;
    std::string tmpl = CaptionTemplate(page, c, m->GetText());
    std::string text;
    // Tag 1 shows the readme and tag 2 the license from the support folder, or a placeholder when
    // the file is missing. Other memos show the variable's value, else the form's text, with
    // $NEWLINE$ turned into line breaks.
    if (tag == 1 || tag == 2) {
      std::string placeholder;
      text = TextFileFor(supportFolder_, tag == 1 ? "readme" : "license", LanguageName(), rich, &placeholder);
      if (text.empty()) text = placeholder;
    } else if (exists) {
      text = SingleBackslashes(base::ReplaceAll(value, "$NEWLINE$", "\r\n"));
    } else {
      text = base::ReplaceAll(Expand(tmpl), "$NEWLINE$", "\r\n");
    }
    m->SetText(text);
    if (rich) m->SetScrollBars(ui::TScrollStyle::ssBoth);
    return;
  }
  if (auto* cl = As<ui::TCheckListBox>(c)) {
    // Tag 1 is the component check list, filled from the component tables.
    if (tag == 1) {
      FillComponentCheckList(page, cl);
      return;
    }
    // Items are the form's lines after expansion, with blank lines dropped. Each line of the
    // variable's value checks every item equal to it, so duplicate items are all checked.
    std::string tmpl = CaptionTemplate(page, c, cl->Items().Text());
    base::TStringList items;
    for (const std::string& line : base::SplitLines(Expand(tmpl)))
      if (!line.empty()) items.Add(line);
    cl->Items().Assign(items);
    if (exists) {
      for (const std::string& line : base::SplitLines(base::ReplaceAll(value, "$NEWLINE$", "\n")))
        for (int i = 0; i < cl->Items().Count(); ++i)
          if (cl->Items()[i] == line) cl->SetChecked(i, true);
    }
    return;
  }
  if (auto* dl = As<ui::TDirectoryListBox>(c)) {  // also TPTShellTree
    // Tag 1 opens at the nearest existing folder of the target; otherwise the list opens at the
    // variable's folder, but only when that folder exists.
    if (tag == 1) dl->SetDirectory(nearest);
    else if (exists && ui::WinDirectoryExists(SingleBackslashes(Expand(value)))) dl->SetDirectory(SingleBackslashes(Expand(value)));
    return;
  }
  if (auto* fl = As<ui::TFileListBox>(c)) {  // also TPTShellList
    const std::string v = SingleBackslashes(Expand(value));
    if (tag == 1) fl->SetDirectory(nearest);
    else if (exists && ui::WinDirectoryExists(ui::WinParentFolder(v))) fl->SetFileName(v);
    return;
  }
  if (auto* dc = As<ui::TDriveComboBox>(c)) {
    const std::string v = tag == 1 ? nearest : SingleBackslashes(Expand(value));
    // Only the drive letter, the first character of the path, is used.
    if ((tag == 1 || exists) && !v.empty() && ui::WinDirectoryExists(v)) dc->SetDrive(v[0]);
    return;
  }
  if (auto* sc = As<ui::TPTShellCombo>(c)) {
    const std::string v = tag == 1 ? nearest : SingleBackslashes(Expand(value));
    if ((tag == 1 || exists) && ui::WinDirectoryExists(v)) sc->SetPath(v);
    return;
  }
  // Filter combos keep what the form gave them; this test precedes the list and combo branches
  // below.
  if (As<ui::TFilterComboBox>(c)) return;
  if (auto* lb = As<ui::TListBox>(c)) {
    std::string tmpl = CaptionTemplate(page, c, lb->Items().Text());
    base::TStringList items;
    for (const std::string& line : base::SplitLines(Expand(tmpl)))
      if (!line.empty()) items.Add(line);
    lb->Items().Assign(items);
    if (exists) {
      // A multi-select list selects exactly the items named in the value; a single-select list
      // ends on the last named item.
      std::vector<std::string> wanted = base::SplitLines(base::ReplaceAll(value, "$NEWLINE$", "\n"));
      for (int i = 0; i < lb->Items().Count(); ++i) {
        bool sel = std::find(wanted.begin(), wanted.end(), lb->Items()[i]) != wanted.end();
        if (lb->MultiSelect()) lb->SetSelected(i, sel);
        else if (sel) lb->SetItemIndex(i);
      }
    }
    return;
  }
  if (auto* cb = As<ui::TComboBox>(c)) {
    std::string tmpl = CaptionTemplate(page, c, cb->Items().Text());
    base::TStringList items;
    for (const std::string& line : base::SplitLines(Expand(tmpl)))
      if (!line.empty()) items.Add(line);
    cb->Items().Assign(items);
    if (exists) {
      // A drop-down list selects the item equal to the value, ignoring case; an editable combo
      // takes the value as its text.
      if (cb->Style() == ui::TComboBoxStyle::csDropDownList) {
        for (int i = 0; i < cb->Items().Count(); ++i)
          if (base::SameText(cb->Items()[i], value)) cb->SetItemIndex(i);
      } else {
        cb->SetText(value);
      }
    }
    return;
  }
  if (auto* cbx = As<ui::TCheckBox>(c)) {
    cbx->SetCaption(Expand(CaptionTemplate(page, c, cbx->Caption())));
    // Without a variable, the form's checked state stays.
    if (exists) cbx->SetChecked(base::IsTrueText(value));
    return;
  }
  if (auto* rb = As<ui::TRadioButton>(c)) {
    rb->SetCaption(Expand(CaptionTemplate(page, c, rb->Caption())));
    if (exists) rb->SetChecked(base::IsTrueText(value));
    return;
  }
  if (auto* tb = As<ui::TTrackBar>(c)) {
    // A value that does not parse keeps the current position.
    if (exists) tb->SetPosition(static_cast<int>(base::StrToIntDef(value, tb->Position())));
    return;
  }
  if (auto* pb = As<ui::TProgressBar>(c)) {  // also TGauge
    if (tag == 1) {
      // Tag 1 follows PROGRESS, clamped to 0..100, and shows 100 when it does not parse: 150 gives
      // 100, -5 gives 0, an empty value 100.
      auto v = base::ParseInt(vars_ ? vars_->Get("PROGRESS") : "");
      long long p = v ? std::clamp<long long>(*v, 0, 100) : 100;
      pb->SetMin(0);
      pb->SetMax(100);
      pb->SetPosition(static_cast<int>(p));
    }
    return;
  }
  if (auto* tv = As<ui::TTreeView>(c)) {
    // Trees are read-only and keep showing their selection when unfocused.
    tv->SetReadOnly(true);
    tv->SetHideSelection(false);
    // Tag 1 lists the components.
    if (tag == 1) {
      FillComponentTree(page, tv);
    } else {
      // Every node's text is expanded, from the text the form gave it (kept
      // on the row at the first preparation), so a later show follows the
      // variables' changes.
      auto* w = static_cast<QTreeWidget*>(tv->Widget());
      for (QTreeWidgetItemIterator it(w); *it; ++it) {
        auto* node = reinterpret_cast<ui::TTreeNode*>((*it)->data(0, Qt::UserRole).value<quintptr>());
        if (!node) continue;
        QVariant form = (*it)->data(0, Qt::UserRole + 1);
        if (!form.isValid()) {
          form = QString::fromStdString(node->Text());
          (*it)->setData(0, Qt::UserRole + 1, form);
        }
        node->SetText(Expand(form.toString().toStdString()));
      }
    }
    return;
  }
  if (auto* hv = As<ui::THTMLViewer>(c)) {
    PrepareHtml(page, hv);
    return;
  }
  if (auto* an = As<ui::TAnimate>(c)) {
    // Animations start each time the page is prepared.
    an->SetActive(true);
    return;
  }
}

// --- handlers --------------------------------------------------------------------------------

void DialogHost::AttachHandlers(TPoolTemplate& page, ui::TComponent* c) {
  // Wires user edits to Changed and clicks to Clicked; each lambda holds the host and the page
  // pointer.
  TPoolTemplate* p = &page;
  auto changed = [this, p](ui::TComponent* s) { Changed(*p, s); };
  auto clicked = [this, p](ui::TComponent* s) { Clicked(*p, s); };
  if (auto* e = As<ui::TEdit>(c)) {
    e->OnChange = changed;
    // A mask edit moves focus to the next control once its mask is complete and nothing is
    // selected.
    if (auto* me = As<ui::TMaskEdit>(c)) {
      me->OnKeyUp = [p, me](ui::TComponent*, int&, ui::TShiftState) {
        if (me->SelLength() == 0 && me->MaskComplete() && !me->EditMask().empty()) {
          if (auto* next = p->FindNextControl(me, true)) next->SetFocus();
        }
      };
    }
  } else if (auto* m = As<ui::TMemo>(c)) {
    m->OnChange = changed;
  } else if (auto* cb = As<ui::TCheckBox>(c)) {
    cb->OnClick = changed;
  } else if (auto* rb = As<ui::TRadioButton>(c)) {
    rb->OnClick = changed;
  } else if (auto* dl = As<ui::TDirectoryListBox>(c)) {
    dl->OnChange = changed;
  } else if (auto* fl = As<ui::TFileListBox>(c)) {
    fl->OnChange = changed;
  } else if (auto* cl = As<ui::TCheckListBox>(c)) {
    cl->OnClickCheck = changed;
    if (cl->Tag() == 1) {
      // A click names the component the static texts describe.
      cl->OnClick = [this, p, cl](ui::TComponent*) {
        if (suppressed_ || cl->ItemIndex() < 0) return;
        p->selectedComponent = cl->Items()[cl->ItemIndex()];
        RefreshStaticTexts(*p);
        RunRules(*p);
      };
    }
  } else if (auto* lb = As<ui::TListBox>(c)) {
    lb->OnClick = changed;
  } else if (auto* dc = As<ui::TDriveComboBox>(c)) {
    dc->OnChange = changed;
  } else if (auto* sc = As<ui::TPTShellCombo>(c)) {
    sc->OnChange = changed;
  } else if (auto* co = As<ui::TComboBox>(c)) {
    co->OnChange = changed;
    // Picking from the list writes back as well, but only for a combo with a hint.
    if (!co->Hint().empty()) co->OnSelect = changed;
  } else if (auto* tb = As<ui::TTrackBar>(c)) {
    tb->OnChange = changed;
  } else if (auto* tv = As<ui::TTreeView>(c)) {
    tv->OnChange = changed;
  } else if (auto* sh = As<ui::TShape>(c)) {
    // A shape is wired through mouse-up, which then counts as a click.
    sh->OnMouseUp = [clicked](ui::TComponent* s, ui::TMouseButton, ui::TShiftState, int, int) { clicked(s); };
  } else if (As<ui::TLabel>(c) || As<ui::TButton>(c) || As<ui::TSpeedButton>(c) || As<ui::TImage>(c)) {
    As<ui::TControl>(c)->OnClick = clicked;
  }
}

// Clears handlers with independent tests, so a control matching several types loses all of them.
// OnClick is cleared for every control, including the component check list's.
void DialogHost::DetachHandlers(TPoolTemplate& page) {
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    if (auto* e = As<ui::TEdit>(c)) e->OnChange = nullptr, e->OnKeyUp = nullptr;
    if (auto* m = As<ui::TMemo>(c)) m->OnChange = nullptr, m->OnScroll = nullptr;
    if (auto* cl = As<ui::TCheckListBox>(c)) cl->OnClickCheck = nullptr;
    if (auto* dl = As<ui::TDirectoryListBox>(c)) dl->OnChange = nullptr;
    if (auto* fl = As<ui::TFileListBox>(c)) fl->OnChange = nullptr;
    if (auto* co = As<ui::TComboBox>(c)) co->OnChange = nullptr, co->OnSelect = nullptr;
    if (auto* tb = As<ui::TTrackBar>(c)) tb->OnChange = nullptr;
    if (auto* tv = As<ui::TTreeView>(c)) tv->OnChange = nullptr;
    if (auto* sh = As<ui::TShape>(c)) sh->OnMouseUp = nullptr;
    if (auto* ctl = As<ui::TControl>(c)) ctl->OnClick = nullptr;
  }
}

// The variable name is the hint's reference, upper-cased. An existing variable is set and a new
// one defined, with source passed to the store as the origin of the change.
void DialogHost::WriteBack(ui::TComponent* c, const std::string& value, const char* source) {
  auto* ctl = As<ui::TControl>(c);
  if (!ctl || !vars_) return;
  const std::string name = base::UpperCase(Variables::StripReference(ctl->Hint()));
  if (name.empty()) return;
  if (vars_->Exists(name)) vars_->Set(name, value, source);
  else vars_->Define(name, value, source);
}

namespace {
// Items joined by $NEWLINE$: A and B give A$NEWLINE$B, and no items give an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "$NEWLINE$" : "") + items[i];
  return out;
}
// CRLF is first made LF, so each line break becomes exactly one marker: a CRLF b LF c gives
// a$NEWLINE$b$NEWLINE$c.
std::string NewlinesEncoded(const std::string& text) {
  std::string t = base::ReplaceAll(text, "\r\n", "\n");
  return base::ReplaceAll(t, "\n", "$NEWLINE$");
}
}  // namespace

void DialogHost::Changed(TPoolTemplate& page, ui::TComponent* c) {
  // Ignored while the host fills controls itself.
  if (suppressed_) return;
  // Mask edits are tested before plain edits, which they also are.
  if (auto* me = As<ui::TMaskEdit>(c)) {
    WriteBack(c, me->GetText(), "MaskEdit1Change");
    RefreshStaticTexts(page);
    RefreshTag100(page);
  } else if (auto* e = As<ui::TEdit>(c)) {
    const std::string text = e->GetText();
    WriteBack(c, text, "Edit1Change");
    RefreshStaticTexts(page);
    RefreshTag100(page);
    RunRules(page);
    // Focus moves on once the edit is full.
    const QString q = QString::fromStdString(text);
    // MaxLength counts characters, so the length is taken as a QString rather than in UTF-8 bytes.
    // Focus goes to the focusable sibling with the next tab order.
    if (e->MaxLength() > 0 && q.size() == e->MaxLength()) {
      for (int i = 0; i < page.ComponentCount(); ++i) {
        auto* w = As<ui::TWinControl>(page.Components(i));
        if (w && w->Parent() == e->Parent() && w->TabOrder() == e->TabOrder() + 1 && w->CanFocus()) {
          w->SetFocus();
          break;
        }
      }
    }
    // The rules have already run for the edit, so the common RunRules below is skipped.
    return;
  } else if (auto* re = As<ui::TRichEdit>(c)) {
    WriteBack(c, NewlinesEncoded(re->GetText()), "RichEdit1Change");
    RefreshStaticTexts(page);
  } else if (auto* m = As<ui::TMemo>(c)) {
    WriteBack(c, NewlinesEncoded(m->GetText()), "Memo1Change");
    RefreshStaticTexts(page);
  } else if (auto* cb = As<ui::TCheckBox>(c)) {
    WriteBack(c, base::BoolText(cb->Checked()), "CheckBox1Click");
  } else if (As<ui::TRadioButton>(c)) {
    // One click can uncheck another button, so every hinted radio button on the page writes its
    // state.
    for (int i = 0; i < page.ComponentCount(); ++i)
      if (auto* rb = As<ui::TRadioButton>(page.Components(i)); rb && !rb->Hint().empty())
        WriteBack(rb, base::BoolText(rb->Checked()), "RadioButton1Click");
  } else if (auto* dl = As<ui::TDirectoryListBox>(c)) {
    const std::string dir = dl->Directory();
    WriteBack(c, dir, As<ui::TPTShellTree>(c) ? "PTShellTree1Change" : "DirectoryListBox1Change");
    RefreshTag100(page);
    // A folder list with tag 1 also rewrites the target edits through FolderChosen.
    if (c->Tag() == 1) FolderChosen(page, dir);
  } else if (auto* fl = As<ui::TFileListBox>(c)) {
    const std::string file = fl->FileName();
    // A shell list with no file chosen writes nothing.
    if (As<ui::TPTShellList>(c) && file.empty()) return;
    WriteBack(c, As<ui::TPTShellList>(c) ? file : file, As<ui::TPTShellList>(c) ? "PTShellList1Change" : "FileListBox1Change");
    RefreshTag100(page);
    // The folder passed on is the chosen file's folder, or the list's own folder when no file is
    // chosen.
    if (c->Tag() == 1) FolderChosen(page, file.empty() ? fl->Directory() : ui::WinParentFolder(file));
  } else if (auto* cl = As<ui::TCheckListBox>(c)) {
    if (cl->Tag() == 1) {
      // The component check list.
      ComponentList comps = Components();
      // Only the last toggled row is applied.
      int i = cl->LastToggled();
      if (i >= 0 && i < cl->Items().Count()) {
        const std::string item = cl->Items()[i];
        const bool on = cl->Checked(i);
        ComponentTables& t = comps.Tables();
        for (int k = 0; k < t.names.Count(); ++k) {
          const std::string& n = t.names[k];
          // The toggle reaches the component and every name below it: item Docs matches Docs and
          // Docs\Manual but not Docsets. Components that are locked, or sit under a locked
          // ancestor, keep their state.
          const bool match = base::SameText(n, item) || (n.size() > item.size() && base::StartsText(item + "\\", n));
          if (match && !comps.LockedOrAncestor(n)) comps.SetState(n, on);
        }
        page.selectedComponent = item;
        // The list is rebuilt from the tables, so its checks show the states now stored.
        FillComponentCheckList(page, cl);
      }
      RefreshStaticTexts(page);
    } else {
      std::vector<std::string> checked;
      for (int i = 0; i < cl->Items().Count(); ++i)
        if (cl->Checked(i)) checked.push_back(cl->Items()[i]);
      WriteBack(c, Joined(checked), "CheckListBox1ClickCheck");
    }
  } else if (auto* lb = As<ui::TListBox>(c)) {
    std::vector<std::string> sel;
    for (int i = 0; i < lb->Items().Count(); ++i)
      if (lb->Selected(i)) sel.push_back(lb->Items()[i]);
    WriteBack(c, Joined(sel), "ListBox1Click");
  } else if (auto* dc = As<ui::TDriveComboBox>(c)) {
    const std::string root = std::string(1, dc->Drive()) + ":\\";
    WriteBack(c, root, "DriveComboBox1Change");
    RefreshTag100(page);
    if (c->Tag() == 1) FolderChosen(page, root);
  } else if (auto* sc = As<ui::TPTShellCombo>(c)) {
    WriteBack(c, sc->Path(), "PTShellCombo1Change");
    RefreshTag100(page);
    if (c->Tag() == 1) FolderChosen(page, sc->Path());
  } else if (auto* co = As<ui::TComboBox>(c)) {
    WriteBack(c, co->GetText(), "ComboBox1Change");
  } else if (auto* tb = As<ui::TTrackBar>(c)) {
    WriteBack(c, std::to_string(tb->Position()), "TrackBar1Change");
  } else if (auto* tv = As<ui::TTreeView>(c)) {
    ui::TTreeNode* n = tv->Selected();
    WriteBack(c, n ? n->Text() : std::string(), "TreeView1Change");
    if (tv->Tag() == 1) {
      // The node's backslash path is the component name the static texts describe.
      page.selectedComponent = n ? n->Path("\\") : std::string();
      RefreshStaticTexts(page);
    }
  } else {
    return;
  }
  // Rules run after every handled change; controls of other types return before this.
  RunRules(page);
}

void DialogHost::Clicked(TPoolTemplate& page, ui::TComponent* c) {
  if (suppressed_) return;
  const int tag = c->Tag();
  // While busy, Next, Back, browse and custom buttons are refused and traced; Cancel, tag 3, stays
  // available.
  if (busy_ && tag >= 1 && tag <= 6 && tag != 3) {
    // The script waits for a worker, not for the page: a result or a
    // folder chosen now would be lost or act on a half-done step.
    if (session_) session_->Trace("      page busy: " + c->Name() + " refused");
    return;
  }
  // Tags: 1 Next, 2 Back, 3 Cancel after a Yes/No question that defaults to No, 4 and 6 browse for
  // a folder, 5 a custom result named after the control.
  page.pendingResult = -1;
  switch (tag) {
    case 1: page.pendingResult = kPageNext; break;
    case 2: page.pendingResult = kPageBack; break;
    case 3: {
      const std::string question = MessageText(40);
      const std::string caption = session_ ? session_->Caption() : "Corvane Wizard";
      const int answer = machine::ShowMessageBox(caption, question,
                                                 machine::MB_YESNO | machine::MB_ICONQUESTION | machine::MB_DEFBUTTON2,
                                                 page.Widget());
      if (answer == machine::IDYES) {
        // Recorded for PageTick, which hands it to the worker. The button is disabled so it cannot
        // be confirmed twice, and a modeless page gets only the flag, no result.
        cancelRequested_ = true;
        if (auto* ctl = As<ui::TControl>(c)) ctl->SetEnabled(false);
        if (!page.modeless) page.pendingResult = kPageCancel;
      }
      break;
    }
    case 4:
    case 6: {
      std::string win;
      // The browser starts at the nearest existing folder of the target; a cancelled or empty
      // choice changes nothing.
      if (BrowseForFolder(page.Widget(), NearestExisting(page.targetAtShow), win) && !win.empty()) {
        if (tag == 4) {
          FolderChosen(page, win);
        } else if (vars_) {
          // Tag 6 stores the folder in a variable named after the button, upper-cased, not after
          // its hint.
          const std::string name = base::UpperCase(c->Name());
          const std::string v = SingleBackslashes(win);
          if (vars_->Exists(name)) vars_->Set(name, v, "SetCustomDirectoryEditText");
          else vars_->Define(name, v, "SetCustomDirectoryEditText");
          RefreshStaticTexts(page);
          RefreshTag100(page);
        }
      }
      break;
    }
    case 5:
      page.pendingResult = kPageCustom;
      page.customResult = c->Name();
      break;
    default: break;
  }
  RunRules(page);
}

// Rebuilds the target under a chosen folder, keeping the part of the target that does not exist
// yet. With target D:\Apps\Foo\Bar and only D:\Apps existing, the tail is Foo\Bar, and choosing
// E:\Tools gives E:\Tools\Foo\Bar. A target that already starts with the chosen folder is kept
// whole, and an empty folder empties the edits.
void DialogHost::FolderChosen(TPoolTemplate& page, const std::string& folder) {
  const std::string t = page.targetAtShow;
  const std::string nearest = NearestExisting(t);
  std::string tail;
  if (!nearest.empty() && t.size() > nearest.size()) {
    tail = t.substr(WithBackslash(nearest).size() <= t.size() ? WithBackslash(nearest).size() : t.size());
  }
  std::string text;
  if (!folder.empty()) {
    if (base::StartsText(folder, t)) text = t;
    else text = WithBackslash(folder) + tail;
  }
  for (int i = 0; i < page.ComponentCount(); ++i) {
    auto* e = As<ui::TEdit>(page.Components(i));
    if (e && !As<ui::TMaskEdit>(e) && e->Tag() == 2) e->SetText(text);  // its change handler writes it back
  }
}

// Controls tagged 100 mirror their hinted variables on every tick and after folder changes. Writes
// are suppressed so the refresh writes nothing back, and the earlier state is restored so nested
// calls keep theirs.
void DialogHost::RefreshTag100(TPoolTemplate& page) {
  const bool was = suppressed_;
  suppressed_ = true;
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    if (c->Tag() != 100) continue;
    auto* ctl = As<ui::TControl>(c);
    bool exists = false;
    const std::string v = SingleBackslashes(Expand(VarValue(ctl ? ctl->Hint() : "", &exists)));
    if (!exists) continue;
    if (auto* e = As<ui::TEdit>(c)) e->SetText(v);
    else if (auto* fl = As<ui::TFileListBox>(c)) {
      // A file name is taken when the file exists, or at least its folder does.
      if (ui::WinFileExists(v) || ui::WinDirectoryExists(ui::WinParentFolder(v))) fl->SetFileName(v);
    } else if (auto* dl = As<ui::TDirectoryListBox>(c)) {
      if (ui::WinDirectoryExists(v)) dl->SetDirectory(v);
    } else if (auto* sc = As<ui::TPTShellCombo>(c)) {
      if (ui::WinDirectoryExists(v)) sc->SetPath(v);
    } else if (auto* dc = As<ui::TDriveComboBox>(c)) {
      if (!v.empty() && ui::WinDirectoryExists(std::string(1, v[0]) + ":\\")) dc->SetDrive(v[0]);
    } else if (auto* pb = As<ui::TProgressBar>(c)) {
      auto n = base::ParseInt(v);
      int pos = n ? static_cast<int>(std::clamp<long long>(*n, 0, 100)) : 100;
      pb->SetMin(0);
      pb->SetMax(100);
      // An unparsable value shows 100; the position is set only when it changes.
      if (pb->Position() != pos) pb->SetPosition(pos);
    }
  }
  suppressed_ = was;
}

void DialogHost::RunRules(TPoolTemplate& page) {
  const bool was = suppressed_;
  // Rules may set controls; the caller's suppression state is put back afterwards.
  rules_.Run(page, page.rules);
  suppressed_ = was;
}

// Static texts tagged 2 to 6 describe the components: 2 the selected component's description, 3
// its size, 4 the space required, 5 the free space on TARGETDIR's drive, 6 free minus required.
// Sizes are shown in the message table's units.
void DialogHost::RefreshStaticTexts(TPoolTemplate& page) {
  if (!session_ || !script_) return;
  ComponentList comps = Components();
  const std::string sel = page.selectedComponent;
  const std::string unitB = MessageText(6), unitK = MessageText(7),
                    unitM = MessageText(8);
  for (int i = 0; i < page.ComponentCount(); ++i) {
    auto* st = As<ui::TStaticText>(page.Components(i));
    if (!st || st->Tag() < 2 || st->Tag() > 6) continue;
    std::string text;
    // The required space subtracts what a maintenance run already has installed.
    const std::int64_t required = comps.RequiredSpace(InstalledSpace());
    std::int64_t freeSpace = 0;
    if (st->Tag() >= 5) {
      unsigned long long free = 0, total = 0;
      const std::string target = vars_ ? Expand(vars_->Get("TARGETDIR")) : "";
      if (target.size() >= 2 && machine::Machine::Current().DiskSpace(target.substr(0, 3), free, total))
        freeSpace = static_cast<std::int64_t>(free);
    }
    switch (st->Tag()) {
      case 2: text = base::ReplaceAll(comps.Description(sel), "$NEWLINE$", "\r\n"); break;
      // Empty while no component is selected.
      case 3: text = sel.empty() ? "" : FormatSize(comps.Size(sel), unitB, unitK, unitM); break;
      case 4: text = FormatSize(required, unitB, unitK, unitM); break;
      case 5: text = FormatSize(freeSpace, unitB, unitK, unitM); break;
      // This can go negative, and FormatSize then prints a minus sign.
      case 6: text = FormatSize(freeSpace - required, unitB, unitK, unitM); break;
      default: break;
    }
    st->SetCaption(text);
  }
}

// Re-expands the captions of labels, panels, buttons, tab sheets and speed buttons whose template
// has been recorded, so each tick follows changed variables and language. Flash frames and static
// texts tagged 1 to 6 are left to their own updates.
void DialogHost::ApplyCaptionTemplates(TPoolTemplate& page) {
  const bool was = suppressed_;
  suppressed_ = true;
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    if (As<TFlashFrame>(c)) continue;
    if (auto* st = As<ui::TStaticText>(c); st && st->Tag() >= 1 && st->Tag() <= 6) continue;
    if (As<ui::TLabel>(c) || As<ui::TPanel>(c) || As<ui::TButton>(c) || As<ui::TTabSheet>(c) ||
        As<ui::TSpeedButton>(c)) {
      auto* ctl = As<ui::TControl>(c);
      if (captionTemplates_.count(page.Hint() + "." + c->Name()))
        ctl->SetCaption(Expand(CaptionTemplate(page, c, ctl->Caption())));
    }
  }
  suppressed_ = was;
}

// --- progress ----------------------------------------------------------------------------

void DialogHost::Tick() {
  if (displayed_) PageTick(*displayed_);
}

void DialogHost::PageTick(TPoolTemplate& page) {
  if (!vars_) return;
  // A confirmed Cancel reaches the worker; a "TRUE" a worker wrote itself
  // is never turned back (each operation starts with "FALSE").
  if (cancelRequested_) vars_->Put("ZEKO_thCancelled", "TRUE");
  // Each variable is read by itself under the store's lock.
  const std::string text = vars_->Get("ZEKO_thProgressText");
  const long long pos = base::StrToIntDef(vars_->Get("ZEKO_thProgress"), 0);
  const long long max = base::StrToIntDef(vars_->Get("ZEKO_thMax"), 100);
  const long long min = base::StrToIntDef(vars_->Get("ZEKO_thMin"), 0);
  // Captions first, then the progress controls, then the mirrored tag 100 controls, and last the
  // rules, which see the refreshed values.
  ApplyCaptionTemplates(page);
  UpdateProgressControls(page, pos, min, max, text);
  RefreshTag100(page);
  RunRules(page);
}

void DialogHost::UpdateProgressControls(TPoolTemplate& page, long long pos, long long min, long long max,
                                        const std::string& text) {
  // PROGRESSMODE MARQUEE turns the tag 1 progress bars into a running marquee; gauges keep showing
  // numbers.
  const bool marquee = vars_ && vars_->Get("PROGRESSMODE") == "MARQUEE";
  ++marqueeTicks_;
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    // A tag 1 static text shows the progress text, with $NEWLINE$ turned into line breaks.
    if (auto* st = As<ui::TStaticText>(c); st && st->Tag() == 1) {
      st->SetCaption(base::ReplaceAll(text, "$NEWLINE$", "\r\n"));
      continue;
    }
    auto* pb = As<ui::TProgressBar>(c);
    if (!pb || pb->Tag() != 1) continue;
    if (As<ui::TGauge>(c)) {
      long long a = min, b = max, p = pos;
      while (b > 2147483647LL || a < -2147483647LL || p > 2147483647LL) a /= 1024, b /= 1024, p /= 1024;
      pb->SetMin(static_cast<int>(a));
      pb->SetMax(static_cast<int>(b));
      pb->SetPosition(static_cast<int>(p));
      continue;
    }
    if (marquee) {
      if (pb->Style() != ui::TProgressBarStyle::pbstMarquee) pb->SetStyle(ui::TProgressBarStyle::pbstMarquee);
      continue;
    }
    if (pb->Style() == ui::TProgressBarStyle::pbstMarquee) pb->SetStyle(ui::TProgressBarStyle::pbstNormal);
    // Totals past 31 bits are scaled down until they fit.
    long long a = min, b = max, p = pos;
    // For max 5,000,000,000 and position 2,500,000,000, one division gives 4,882,812 and
    // 2,441,406. The share stays the same because all three values are divided together.
    while (b > 2147483647LL || a < -2147483647LL || p > 2147483647LL || p < -2147483647LL)
      a /= 1024, b /= 1024, p /= 1024;
    // A max below min is raised to min, and the position is clamped into the range.
    if (b < a) b = a;
    pb->SetMin(static_cast<int>(a));
    pb->SetMax(static_cast<int>(b));
    pb->SetPosition(static_cast<int>(std::clamp(p, a, b)));
  }
}

// --- components on pages -------------------------------------------------------------------

void DialogHost::FillComponentTree(TPoolTemplate& page, ui::TTreeView* tree) {
  // Builds one node per path level from the component names, skipping the reserved component,
  // deleted components and those hidden themselves or through an ancestor.
  if (!session_ || !script_) return;
  ComponentList comps = Components();
  const ComponentTables& t = comps.Tables();
  tree->Clear();
  std::map<std::string, ui::TTreeNode*> byPath;  // upper-cased path -> node
  for (int i = 0; i < t.names.Count(); ++i) {
    const std::string& name = t.names[i];
    if (base::SameText(name, kReservedComponent) || comps.Deleted(name) || comps.HiddenOrAncestor(name)) continue;
    ui::TTreeNode* parent = nullptr;
    std::string path;
    for (const std::string& level : base::Split(name, '\\')) {
      path += (path.empty() ? "" : "\\") + level;
      // Levels match without regard to case, so Docs\Manual and docs\Samples share one top node,
      // spelt as first seen. A level with no component of its own still gets a node.
      const std::string key = base::UpperCase(path);
      auto it = byPath.find(key);
      if (it == byPath.end()) it = byPath.emplace(key, tree->AddChild(parent, level)).first;
      parent = it->second;
    }
  }
  RepaintComponentTree(tree);
  tree->FullExpand();
  // The first top node is selected without triggering Changed and becomes the selected component
  // for the static texts.
  if (tree->TopCount() > 0) {
    const bool was = suppressed_;
    suppressed_ = true;
    tree->SetSelected(tree->TopItem(0));
    suppressed_ = was;
    page.selectedComponent = tree->TopItem(0)->Path("\\");
  }
  auto* w = static_cast<QTreeWidget*>(tree->Widget());
  w->setIconSize(QSize(16, 16));
  // The filter is installed once per viewport, marked by a property, and is owned by the viewport;
  // its lambdas keep the page and tree of the first fill.
  if (!w->viewport()->property("componentFilter").toBool()) {
    auto* filter = new TreeFilter;
    filter->setParent(w->viewport());
    w->viewport()->installEventFilter(filter);
    w->installEventFilter(filter);
    w->viewport()->setProperty("componentFilter", true);
    TPoolTemplate* p = &page;
    filter->onIcon = [this, p, tree](int x, int y) {
      // Icon clicks open the state menu only while the page is prepared.
      if (p->prepared) ComponentMenu(*p, tree, x, y);
    };
    filter->onMenuKey = [this, p, tree] {
      ui::TTreeNode* n = tree->Selected();
      if (!n || !p->prepared) return;
      auto* view = static_cast<QTreeWidget*>(tree->Widget());
      QRect r = view->visualItemRect(ItemOf(tree, n));
      // The menu key opens the menu at the bottom-right corner of the selected row.
      ComponentMenu(*p, tree, r.right(), r.bottom());
    };
  }
}

void DialogHost::RepaintComponentTree(ui::TTreeView* tree) {
  ComponentList comps = Components();
  // The two icons are drawn once and shared by every tree.
  static const QIcon on = ComponentIcon(true), off = ComponentIcon(false);
  auto* w = static_cast<QTreeWidget*>(tree->Widget());
  for (QTreeWidgetItemIterator it(w); *it; ++it) {
    auto* node = reinterpret_cast<ui::TTreeNode*>((*it)->data(0, Qt::UserRole).value<quintptr>());
    if (!node) continue;
    // Each row's icon and image index follow the state stored for its path.
    const bool sel = comps.State(node->Path("\\"));
    node->SetImageIndex(sel ? 1 : 0);
    (*it)->setIcon(0, sel ? on : off);
  }
}

void DialogHost::ComponentMenu(TPoolTemplate& page, ui::TTreeView* tree, int x, int y) {
  auto* w = static_cast<QTreeWidget*>(tree->Widget());
  QTreeWidgetItem* item = w->itemAt(x, y);
  if (!item) return;
  auto* node = reinterpret_cast<ui::TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>());
  if (!node) return;
  ComponentList comps = Components();
  const std::string name = node->Path("\\");
  // Components that are locked, or sit under a locked ancestor, get no menu.
  if (comps.LockedOrAncestor(name)) return;
  QMenu menu(w);
  std::vector<std::string> texts;
  for (int slot : {113, 114, 115}) texts.push_back(MessageText(slot));
  QAction* a1 = menu.addAction(QString::fromStdString(texts[0]));
  QAction* a2 = menu.addAction(QString::fromStdString(texts[1]));
  QAction* a3 = menu.addAction(QString::fromStdString(texts[2]));
  QAction* chosen = nullptr;
  // A hook, when set, picks the entry by index 0 to 2 instead of showing the menu; any other index
  // chooses nothing.
  if (componentMenuHook_) {
    const int k = componentMenuHook_(texts);
    chosen = k == 0 ? a1 : k == 1 ? a2 : k == 2 ? a3 : nullptr;
  } else {
    chosen = menu.exec(w->viewport()->mapToGlobal(QPoint(x, y)));
  }
  if (!chosen) return;
  ComponentTables& t = comps.Tables();
  // Selects the component and every ancestor: A\B\C sets A\B\C, then A\B, then A. Locks are not
  // checked here.
  auto selectAncestors = [&](std::string n) {
    for (; !n.empty(); n = n.find('\\') == std::string::npos ? std::string() : n.substr(0, n.find_last_of('\\')))
      comps.SetState(n, true);
  };
  // Visits the component and every name below it, skipping those locked directly or through an
  // ancestor.
  auto descendants = [&](const std::function<void(const std::string&)>& f) {
    for (int i = 0; i < t.names.Count(); ++i) {
      const std::string& n = t.names[i];
      if (base::SameText(n, name) || base::StartsText(name + "\\", n))
        if (!comps.LockedOrAncestor(n)) f(n);
    }
  };
  // Entry one selects the component and its ancestors. Entry two also selects all its unlocked
  // descendants. Entry three unselects the component and its unlocked descendants and leaves the
  // ancestors as they are.
  if (chosen == a1) {
    selectAncestors(name);
  } else if (chosen == a2) {
    descendants([&](const std::string& n) { comps.SetState(n, true); });
    selectAncestors(name);
  } else if (chosen == a3) {
    descendants([&](const std::string& n) { comps.SetState(n, false); });
  }
  RepaintComponentTree(tree);
  page.selectedComponent = name;
  RefreshStaticTexts(page);
  RunRules(page);
}

void DialogHost::FillComponentCheckList(TPoolTemplate& page, ui::TCheckListBox* list) {
  if (!session_ || !script_) return;
  ComponentList comps = Components();
  const ComponentTables& t = comps.Tables();
  const bool was = suppressed_;
  // Filling and checking the list trigger no Changed.
  suppressed_ = true;
  // The highlighted row is restored after the refill when it is still in range.
  const int index = list->ItemIndex();
  base::TStringList items;
  std::vector<bool> states;
  for (int i = 0; i < t.names.Count(); ++i) {
    const std::string& n = t.names[i];
    // Only top-level components, names with no backslash, are listed; the names below them follow
    // through Changed.
    if (n.find('\\') != std::string::npos || base::SameText(n, kReservedComponent) || comps.Deleted(n) ||
        comps.HiddenOrAncestor(n))
      continue;
    items.Add(n);
    states.push_back(comps.State(n));
  }
  list->Items().Assign(items);
  for (int i = 0; i < items.Count(); ++i) list->SetChecked(i, states[static_cast<std::size_t>(i)]);
  if (index >= 0 && index < items.Count()) list->SetItemIndex(index);
  suppressed_ = was;
  (void)page;
}

// --- read to the end -------------------------------------------------------------------------

void DialogHost::WatchReadToEnd(TPoolTemplate& page) {
  // Watches the first read-only memo and the first read-only rich edit on the page.
  for (int i = 0; i < page.ComponentCount(); ++i) {
    ui::TComponent* c = page.Components(i);
    if (auto* re = As<ui::TRichEdit>(c)) {
      if (!page.watchedRich && re->ReadOnly()) page.watchedRich = re;
    } else if (auto* m = As<ui::TMemo>(c)) {
      if (!page.watchedMemo && m->ReadOnly()) page.watchedMemo = m;
    }
  }
  TPoolTemplate* p = &page;
  for (ui::TMemo* m : {static_cast<ui::TMemo*>(page.watchedMemo), static_cast<ui::TMemo*>(page.watchedRich)}) {
    if (!m) continue;
    // Every scroll checks again, and the check also runs at once for text that already fits.
    m->OnScroll = [this, p, m](ui::TComponent*) { CheckReadToEnd(*p, m); };
    CheckReadToEnd(page, m);
  }
}

void DialogHost::CheckReadToEnd(TPoolTemplate& page, ui::TMemo* m) {
  // A memo already marked is not tested again.
  if (m->MaxLength() == kReadToEnd) return;
  if (!m->HasVertScrollBar()) {
    // Nothing to scroll only counts once the memo is laid out on screen.
    if (m->Widget()->isVisible()) {
      m->SetMaxLength(kReadToEnd);
      RunRules(page);
    }
    return;
  }
  int min = 0, max = 0, pagesz = 0, pos = 0;
  m->VertScrollInfo(min, max, pagesz, pos);
  // The end counts as reached when what remains from the scroll position fits in one page: max
  // 500, position 420 and page 100 leave 80, which fits.
  if (max - pos < 0 || pagesz >= max - pos) {
    m->SetMaxLength(kReadToEnd);
    RunRules(page);
  }
}

// --- HTML pane -------------------------------------------------------------------------------

void DialogHost::PrepareHtml(TPoolTemplate& page, ui::THTMLViewer* v) {
  TPoolTemplate* p = &page;
  // Link clicks and loaded documents are handled for every HTML viewer; only a viewer with tag 1
  // loads the support folder's index page.
  v->OnHotSpotClick = [this, p, v](ui::TComponent*, const std::string& url, bool& handled) {
    HtmlLink(*p, v, url, handled);
  };
  v->OnDocumentLoaded = [this, p, v](ui::TComponent*) { HtmlLoaded(*p, v); };
  if (v->Tag() != 1) return;
  const std::string lang = LanguageName();
  // index.<language>.htm is tried before index.htm, and the empty-language name is skipped. A file
  // that exists but fails to load falls through to the next name, then to the placeholder.
  for (const std::string& name : {std::string("index.") + lang + ".htm", std::string("index.htm")}) {
    if (lang.empty() && name == "index..htm") continue;
    const std::string host = SupportHost(name);
    if (!host.empty() && base::FileExists(host) && v->LoadFromFile(host)) return;
  }
  v->LoadFromString(
      "Add an index.htm file to your project to display it here, along with any other additional support/linked "
      "files.");
}

void DialogHost::HtmlLink(TPoolTemplate& page, ui::THTMLViewer* v, const std::string& url, bool& handled) {
  (void)page;
  const std::string upper = base::UpperCase(url);
  const std::size_t colon = url.find(':');
  // A URL counts as local with no colon, a colon within its first two characters such as C:, or a
  // file: scheme anywhere in it.
  const bool local = colon == std::string::npos || colon < 2 || upper.find("FILE:") != std::string::npos;
  if (upper.find("MAILTO:") != std::string::npos || upper.find("HTTP:") != std::string::npos ||
      upper.find("HTTPS:") != std::string::npos) {
    // No browser or mail program is started from a setup page here; the
    // click counts as handled.
    if (session_) session_->Trace("      link not opened: " + url);
    handled = true;
    return;
  }
  // Other schemes are left to the viewer.
  if (!local) return;
  std::string target = url;
  if (base::StartsText("file:///", target)) target.erase(0, 8);
  else if (base::StartsText("file://", target)) target.erase(0, 7);
  else if (base::StartsText("file:", target)) target.erase(0, 5);
  // The file name ends at the first space or question mark; for an .EXE, the rest becomes the
  // arguments.
  const std::size_t cut = target.find_first_of(" ?");
  const std::string file = target.substr(0, cut);
  const std::string ext = base::UpperCase(fs::path(file).extension().string());
  if (ext != ".WAV" && ext != ".EXE") return;  // the viewer follows pages itself
  handled = true;
  // Only files inside the support folder are played or started, and never
  // through a shell.
  const std::string supportHost = fs::weakly_canonical(SupportHost("")).string();
  // Relative names resolve from the current document's folder, or from the support folder when no
  // document file is loaded.
  fs::path base = v->CurrentFile().empty() ? fs::path(supportHost) : fs::path(v->CurrentFile()).parent_path();
  std::error_code ec;
  fs::path full = fs::weakly_canonical(base / fs::path(base::ReplaceAll(file, "\\", "/")), ec);
  const std::string fullText = full.string();
  // The canonical path must start with the canonical support folder and name a regular file;
  // otherwise the click is traced and stays handled.
  if (ec || fullText.compare(0, supportHost.size(), supportHost) != 0 || !fs::is_regular_file(full, ec)) {
    if (session_) session_->Trace("      link outside the support folder refused: " + url);
    return;
  }
  if (ext == ".WAV") {
    // There is no sound output in this engine; the click is only traced.
    if (session_) session_->Trace("      sound not played: " + fullText);
  } else {
    std::string params = cut == std::string::npos ? "" : base::Trim(target.substr(cut + 1));
    QStringList args;
    for (const std::string& a : base::Split(params, ' '))
      if (!a.empty()) args << QString::fromStdString(a);
    // Arguments are split on spaces and passed as a list, so quotes group nothing.
    QProcess::startDetached(QString::fromStdString(fullText), args);
  }
}

void DialogHost::HtmlLoaded(TPoolTemplate& page, ui::THTMLViewer* v) {
  // Any refresh armed for the previous document stops before the new one is examined.
  page.metaTimer->SetEnabled(false);
  if (v->CurrentFile().empty()) return;
  // The raw file is read for the meta tag; a page loaded from a string has no file and so no
  // refresh.
  auto read = base::ReadFileBytes(v->CurrentFile());
  if (!read) return;
  const std::string html = std::move(*read);
  int seconds = 0;
  std::string url;
  if (!FindMetaRefresh(html, seconds, url)) return;
  const std::string rel = MetaRefreshPath(url);
  const std::string supportHost = fs::weakly_canonical(SupportHost("")).string();
  std::error_code ec;
  fs::path base = fs::path(v->CurrentFile()).parent_path();
  // The target resolves beside the current document and must lie in the support folder, like
  // linked files.
  fs::path full = fs::weakly_canonical(base / fs::path(base::ReplaceAll(rel, "\\", "/")), ec);
  if (ec || full.string().compare(0, supportHost.size(), supportHost) != 0 || !fs::is_regular_file(full, ec)) {
    if (session_) session_->Trace("      meta refresh outside the support folder refused: " + url);
    return;
  }
  page.metaDocument = v->CurrentFile();
  page.metaTarget = full.string();
  TPoolTemplate* p = &page;
  page.metaTimer->SetInterval(std::max(1, seconds * 1000));  // a timer of 0 ms never fires
  page.metaTimer->OnTimer = [p, v](ui::TComponent*) {
    p->metaTimer->SetEnabled(false);
    // Follows only while the viewer still shows the document that asked for the refresh; the page
    // title then becomes the new document's title.
    if (v->CurrentFile() != p->metaDocument) return;
    if (v->LoadFromFile(p->metaTarget)) p->SetText(v->DocumentTitle());
  };
  page.metaTimer->SetEnabled(true);
}

// --- tray ------------------------------------------------------------------------------------

void DialogHost::EnsureTray() {
  // Created once, and only when the desktop has a tray; activating it in any way restores the
  // page.
  if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setIcon(ComponentIcon(true));
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(), [this] { RestoreFromTray(); });
}

bool DialogHost::TrayVisible() const { return tray_ && tray_->isVisible(); }

void DialogHost::RestoreFromTray() {
  hiddenToTray_ = false;
  // The page sent to the tray, else the page shown.
  TPoolTemplate* page = trayPage_ ? trayPage_ : displayed_;
  if (!page) return;
  QWidget* w = page->Widget();
  w->show();
  w->showNormal();
  w->raise();
  w->activateWindow();
}

void DialogHost::SystemTray(bool minimise, bool show, bool restore, bool remove) {
  const bool silent = Silent();
  TPoolTemplate* target = nullptr;
  // The target is the page whose pointer, written in decimal, equals WINDOWHANDLE; with no match
  // only the tray icon itself changes.
  const std::string handle = vars_ ? vars_->Get("WINDOWHANDLE") : "0";
  for (auto& [k, p] : pages_)
    if (std::to_string(reinterpret_cast<std::uintptr_t>(p.get())) == handle) target = p.get();
  const std::string title = vars_ ? vars_->Get("TITLE") : "";
  // Minimise shows the tray icon with TITLE as its tooltip, except in silent runs, and hides the
  // page into it. Without a visible tray the page is minimised normally.
  if (minimise) {
    if (!silent) {
      EnsureTray();
      if (tray_) {
        tray_->setToolTip(QString::fromStdString(title));
        tray_->show();
      }
      // Marked as shown even when no tray icon could be created.
      trayShown_ = true;
    }
    if (target) {
      trayPage_ = target;
      if (TrayVisible()) {
        target->Widget()->hide();
        hiddenToTray_ = true;
      } else {
        // No tray to come back from: an ordinary minimise.
        target->Widget()->showMinimized();
      }
    }
  }
  if (show && !silent) {
    EnsureTray();
    if (tray_) {
      tray_->setToolTip(QString::fromStdString(title));
      tray_->show();
    }
    trayShown_ = true;
  }
  if (remove) {
    if (tray_) tray_->hide();
    trayShown_ = false;
  }
  // Restore and remove both bring the target page back.
  if ((restore || remove) && target) {
    trayPage_ = target;
    RestoreFromTray();
  }
}

void DialogHost::MessageBalloon(const std::string& title, const std::string& text, int icon, int timeoutSeconds) {
  if (Silent()) return;
  // The time-out is held to 10..30 seconds and the icon to 0..2 (information, warning, critical):
  // a time-out of 5 gives 10 s, and icon 7 gives critical.
  const int seconds = std::clamp(timeoutSeconds, 10, 30);
  // The last note's title and text are kept, whether or not it can be shown.
  lastBalloon_ = title + "\n" + text;
  EnsureTray();
  if (tray_) {
    tray_->setToolTip(QString::fromStdString(vars_ ? vars_->Get("TITLE") : ""));
    tray_->show();
    trayShown_ = true;
    const QSystemTrayIcon::MessageIcon kinds[] = {QSystemTrayIcon::Information, QSystemTrayIcon::Warning,
                                                  QSystemTrayIcon::Critical};
    tray_->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                       kinds[std::clamp(icon, 0, 2)], seconds * 1000);
    return;
  }
  // No tray on this desktop: a small note near the screen's corner that
  // closes itself after the time-out.
  auto* note = new QLabel;
  // A frameless tooltip-style window that stays on top; title and text are HTML-escaped before
  // display.
  note->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  note->setText("<b>" + QString::fromStdString(title).toHtmlEscaped() + "</b><br>" +
                QString::fromStdString(text).toHtmlEscaped());
  note->setStyleSheet("QLabel { background: #ffffe1; border: 1px solid #767676; padding: 8px; }");
  note->adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect g = s->availableGeometry();
    note->move(g.right() - note->width() - 16, g.bottom() - note->height() - 16);
  }
  note->show();
  // Holding the new note deletes any earlier one.
  balloonFallback_.reset(note);
  // The timer is tied to the note, so it cannot fire for a deleted note, and it releases the note
  // only while that note is still the one held.
  QTimer::singleShot(seconds * 1000, note, [this, note] {
    if (balloonFallback_.get() == note) balloonFallback_.reset();
  });
}

}  // namespace engine::dialogs
