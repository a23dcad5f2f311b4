// The further control kinds of wizard pages on their Qt widgets.
#include "platform/ui/pagectrls.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QListWidget>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "platform/base/string_list.h"
#include "platform/base/text.h"
#include "platform/ui/forms.h"
#include "platform/ui/prop_helpers.h"
#include "platform/ui/qt_util.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

// Only the name and the parent link are filled; each caller adds its own Props, Events and Create.
TClassInfo Derived(const char* name, const TClassInfo& parent) {
  TClassInfo ci;
  ci.Name = name;
  ci.Parent = &parent;
  return ci;
}

// Process-wide path mapping, empty until SetFileSystemMap. Without toHost, ToHost passes
// Windows-form paths through unchanged, and an empty mapped result means no host path exists.
TFileSystemMap& Map() {
  static TFileSystemMap m;
  return m;
}

std::string ToHost(const std::string& win) {
  return Map().toHost ? Map().toHost(win) : win;
}

// Sub-folders (or files matching `mask`) of a Windows-form folder, sorted
// without regard to case.
std::vector<std::string> Entries(const std::string& winDir, bool folders, std::string_view mask = "*.*") {
  // An empty host path yields no entries.
  std::vector<std::string> out;
  const std::string host = ToHost(winDir);
  if (host.empty()) return out;
  std::error_code ec;
  QString qmask = QStr(mask);
  // "*.*" becomes "*" so that names without any dot also match. The case-insensitive regex is
  // applied to files only; folders ignore the mask.
  if (qmask == "*.*") qmask = "*";
  QRegularExpression re(QRegularExpression::wildcardToRegularExpression(qmask),
                        QRegularExpression::CaseInsensitiveOption);
  // An iteration error ends the listing quietly, and what was gathered so far is still returned.
  // An entry whose type query fails counts as a file.
  for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const bool isDir = it->is_directory(e2);
    if (isDir != folders) continue;
    std::string name = it->path().filename().string();
    if (!folders && !re.match(QStr(name)).hasMatch()) continue;
    out.push_back(name);
  }
  // base::CompareText orders the names, so the sort does not depend on the host's directory order.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return base::CompareText(a, b) < 0;
  });
  return out;
}

// Adds one backslash unless dir already ends in one: "C:\" + "A" gives "C:\A", "C:\A" + "B" gives
// "C:\A\B", and an empty dir gives just the name.
std::string Join(std::string_view dir, std::string_view name) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\') d += '\\';
  return d + std::string(name);
}

// The ancestors of a folder, root first ("C:\", "C:\A", "C:\A\B").
std::vector<std::string> Chain(const std::string& dir) {
  // Walks up through WinParentFolder, which returns "" at a drive root or for a path with no
  // backslash, so the loop ends there. The parent == p check stops any path that maps to itself.
  std::vector<std::string> chain;
  std::string p = WinExcludeTrailingBackslash(dir);
  while (!p.empty()) {
    chain.push_back(p);
    std::string parent = WinParentFolder(p);
    if (parent == p) break;
    p = parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// A drive root keeps its full "C:\" form; otherwise the text after the last backslash is returned,
// so "C:\A\B" gives "B".
std::string LastLevel(const std::string& p) {
  std::string s = WinExcludeTrailingBackslash(p);
  if (s.size() <= 3 && s.size() >= 2 && s[1] == ':') return s;
  auto k = s.find_last_of('\\');
  return k == std::string::npos ? s : s.substr(k + 1);
}

}  // namespace

void SetFileSystemMap(TFileSystemMap map) { Map() = std::move(map); }
const TFileSystemMap& FileSystemMap() { return Map(); }

// Both existence checks use the error_code overloads, so a missing or unreadable path gives false
// instead of throwing.
bool WinDirectoryExists(const std::string& windowsPath) {
  const std::string h = ToHost(windowsPath);
  std::error_code ec;
  return !h.empty() && fs::is_directory(h, ec);
}

bool WinFileExists(const std::string& windowsPath) {
  const std::string h = ToHost(windowsPath);
  std::error_code ec;
  return !h.empty() && fs::is_regular_file(h, ec);
}

std::string WinExcludeTrailingBackslash(std::string_view p) {
  // A drive root's own backslash is kept and a bare "C:" gains one. "C:\A\\" gives "C:\A", "C:"
  // gives "C:\", and "\\" shrinks to "\".
  std::string s(p);
  while (s.size() > 1 && s.back() == '\\' && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  if (s.size() == 2 && s[1] == ':') s += '\\';
  return s;
}

// "C:\A" cuts to "C:" and is returned as "C:\". A root, or a name with no backslash, has no parent
// and gives "".
std::string WinParentFolder(std::string_view p) {
  std::string s = WinExcludeTrailingBackslash(p);
  if (s.size() == 3 && s[1] == ':') return "";
  auto k = s.find_last_of('\\');
  if (k == std::string::npos) return "";
  std::string parent = s.substr(0, k);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

// --- TRichEdit -----------------------------------------------------------------------

const TClassInfo& TRichEdit::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TRichEdit;
    // Parent is the TMemo class info, so the class info lists only PlainText, HideScrollBars and
    // HideSelection.
    TClassInfo ci = Derived("TRichEdit", TMemo::StaticClassInfo());
    ci.Props = {UI_BOOL(C, PlainText), props::Stored("HideScrollBars", TPropKind::Boolean),
                props::Stored("HideSelection", TPropKind::Boolean)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TRichEdit(o); };
    return ci;
  }();
  return info;
}

// Both scroll bars are switched on as the starting state.
TRichEdit::TRichEdit(TComponent* owner) : TMemo(owner) { SetScrollBars(TScrollStyle::ssBoth); }

// --- TUpDown -------------------------------------------------------------------------

const TClassInfo& TUpDown::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TUpDown;
    TClassInfo ci = Derived("TUpDown", TWinControl::StaticClassInfo());
    ci.Props = {UI_INT(C, Min), UI_INT(C, Max), UI_INT(C, Position), UI_INT(C, Increment),
                props::Stored("Associate"), props::Stored("Orientation", TPropKind::Enum),
                props::Stored("Wrap", TPropKind::Boolean), props::Stored("ArrowKeys", TPropKind::Boolean),
                props::Stored("Thousands", TPropKind::Boolean), props::Stored("AlignButton", TPropKind::Enum)};
    ci.Events = {UI_EVENT(C, OnChanging), UI_EVENT(C, OnClick)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TUpDown(o); };
    return ci;
  }();
  return info;
}

// The QSpinBox starts at range 0–100 with a 17×21 size. valueChanged is emitted on both user and
// setValue changes, so SetPosition also fires OnChanging. The Destroying check keeps it silent
// during teardown.
TUpDown::TUpDown(TComponent* owner) : TWinControl(owner, new QSpinBox) {
  auto* s = static_cast<QSpinBox*>(Widget());
  s->setRange(0, 100);
  SetBounds(0, 0, 17, 21);
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), s, [this] {
    if (!Destroying()) Fire(OnChanging, this);
  });
}

int TUpDown::Min() const { return static_cast<QSpinBox*>(Widget())->minimum(); }
void TUpDown::SetMin(int v) { static_cast<QSpinBox*>(Widget())->setMinimum(v); }
int TUpDown::Max() const { return static_cast<QSpinBox*>(Widget())->maximum(); }
void TUpDown::SetMax(int v) { static_cast<QSpinBox*>(Widget())->setMaximum(v); }
int TUpDown::Position() const { return static_cast<QSpinBox*>(Widget())->value(); }
void TUpDown::SetPosition(int v) { static_cast<QSpinBox*>(Widget())->setValue(v); }
int TUpDown::Increment() const { return static_cast<QSpinBox*>(Widget())->singleStep(); }
void TUpDown::SetIncrement(int v) { static_cast<QSpinBox*>(Widget())->setSingleStep(v); }

// --- TAnimate ------------------------------------------------------------------------

const TClassInfo& TAnimate::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TAnimate;
    TClassInfo ci = Derived("TAnimate", TControl::StaticClassInfo());
    ci.Props = {UI_BOOL(C, Active), props::Stored("CommonAVI", TPropKind::Enum), props::Stored("FileName"),
                props::Stored("Center", TPropKind::Boolean), props::Stored("Transparent", TPropKind::Boolean),
                props::Stored("Repetitions", TPropKind::Integer), props::Stored("StartFrame", TPropKind::Integer),
                props::Stored("StopFrame", TPropKind::Integer), props::Stored("AutoSize", TPropKind::Boolean),
                props::Stored("Timers", TPropKind::Boolean)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TAnimate(o); };
    return ci;
  }();
  return info;
}

TAnimate::TAnimate(TComponent* owner) : TControl(owner, new QWidget) {
  // A plain QWidget with no playback; the properties other than Active are only stored.
  passiveMouse_ = true;
  SetBounds(0, 0, 100, 80);
}

// --- TDirectoryListBox -------------------------------------------------------------

const TClassInfo& TDirectoryListBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TDirectoryListBox;
    TClassInfo ci = Derived("TDirectoryListBox", TListBox::StaticClassInfo());
    ci.Props = {UI_STR(C, Directory), props::Stored("DirLabel"), props::Stored("FileList")};
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TDirectoryListBox(o); };
    return ci;
  }();
  return info;
}

TDirectoryListBox::TDirectoryListBox(TComponent* owner) : TListBox(owner) {
  // Navigation replaces OnClick. Both a single click and activation move into the folder of that
  // row, and clicks that arrive while Fill rebuilds the list are ignored.
  OnClick = nullptr;
  auto* l = static_cast<QListWidget*>(Widget());
  QObject::connect(l, &QListWidget::itemActivated, l, [this, l](QListWidgetItem* item) {
    if (Destroying() || filling_) return;
    int i = l->row(item);
    // The row is checked against paths_, which Fill keeps parallel to the visible rows.
    if (i >= 0 && i < static_cast<int>(paths_.size())) SetDirectory(paths_[static_cast<std::size_t>(i)]);
  });
  QObject::connect(l, &QListWidget::itemClicked, l, [this, l](QListWidgetItem* item) {
    if (Destroying() || filling_) return;
    int i = l->row(item);
    if (i >= 0 && i < static_cast<int>(paths_.size())) SetDirectory(paths_[static_cast<std::size_t>(i)]);
  });
}

void TDirectoryListBox::SetDirectory(std::string_view dir) {
  std::string d = WinExcludeTrailingBackslash(dir);
  // The same folder is skipped only once the list has been filled, so the first call always fills
  // even for the starting value. OnChange is held back while loading.
  if (d == directory_ && !paths_.empty()) return;
  directory_ = d;
  Fill();
  if (!Loading()) Fire(OnChange, this);
}

// For "C:\A" the rows read "C:\", "  A", and then the subfolders of A indented by four spaces.
// paths_[i] holds the full path of row i, and the current folder's row is selected.
void TDirectoryListBox::Fill() {
  filling_ = true;
  paths_.clear();
  base::TStringList lines;
  std::vector<std::string> chain = Chain(directory_);
  int depth = 0;
  for (const std::string& p : chain) {
    lines.Add(std::string(static_cast<std::size_t>(depth) * 2, ' ') + LastLevel(p));
    paths_.push_back(p);
    ++depth;
  }
  // An empty directory_ gives an empty chain and no subfolder listing, so the list ends up empty.
  if (!directory_.empty()) {
    for (const std::string& name : Entries(directory_, true)) {
      lines.Add(std::string(static_cast<std::size_t>(depth) * 2, ' ') + name);
      paths_.push_back(Join(directory_, name));
    }
  }
  Items().Assign(lines);
  if (!chain.empty()) SetItemIndex(static_cast<int>(chain.size()) - 1);
  filling_ = false;
}

// --- TFileListBox ------------------------------------------------------------------

const TClassInfo& TFileListBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TFileListBox;
    TClassInfo ci = Derived("TFileListBox", TListBox::StaticClassInfo());
    ci.Props = {UI_STR(C, Directory), UI_STR(C, Mask), UI_STR(C, FileName),
                props::Stored("ShowGlyphs", TPropKind::Boolean), props::Stored("FileType", TPropKind::Set),
                props::Stored("FileEdit")};
    ci.Events = {UI_EVENT(C, OnChange)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TFileListBox(o); };
    return ci;
  }();
  return info;
}

TFileListBox::TFileListBox(TComponent* owner) : TListBox(owner) {
  auto* l = static_cast<QListWidget*>(Widget());
  // OnChange fires on row changes except while the list is being refilled or updated.
  QObject::connect(l, &QListWidget::currentRowChanged, l, [this] {
    if (!Destroying() && !filling_ && !updating_) Fire(OnChange, this);
  });
}

// Unlike TDirectoryListBox, there is no same-folder check; every call re-reads the folder.
void TFileListBox::SetDirectory(std::string_view dir) {
  directory_ = WinExcludeTrailingBackslash(dir);
  Fill();
  if (!Loading()) Fire(OnChange, this);
}

void TFileListBox::SetMask(std::string_view m) {
  // An empty mask means every file. Without a directory the mask is only stored, and it is applied
  // by the next Fill.
  mask_ = m.empty() ? "*.*" : std::string(m);
  if (!directory_.empty()) Fill();
}

std::string TFileListBox::FileName() const {
  // The result is the current folder joined with the selected row's text, or "" when nothing is
  // selected.
  int i = ItemIndex();
  if (i < 0 || i >= Items().Count()) return "";
  return Join(directory_, Items()[i]);
}

void TFileListBox::SetFileName(std::string_view path) {
  std::string p(path);
  // The folder is everything before the last backslash and the name is what follows it. A bare
  // name has no folder, so it is looked up in the current listing.
  std::string dir = WinParentFolder(p);
  std::string name = p.substr(p.find_last_of('\\') == std::string::npos ? 0 : p.find_last_of('\\') + 1);
  // The listing is refilled only when the folder differs, ignoring case.
  if (!dir.empty() && !base::SameText(dir, directory_)) {
    directory_ = WinExcludeTrailingBackslash(dir);
    Fill();
  }
  // filling_ suppresses the row-change OnChange, so only the single OnChange below fires. With
  // several case-insensitive matches the last one wins, and no match clears the selection to -1.
  filling_ = true;
  int found = -1;
  for (int i = 0; i < Items().Count(); ++i)
    if (base::SameText(Items()[i], name)) found = i;
  SetItemIndex(found);
  filling_ = false;
  if (!Loading()) Fire(OnChange, this);
}

// Lists the files in directory_ that match mask_; the current selection is not restored.
void TFileListBox::Fill() {
  filling_ = true;
  base::TStringList lines;
  for (const std::string& n : Entries(directory_, false, mask_)) lines.Add(n);
  Items().Assign(lines);
  filling_ = false;
}

// --- TDriveComboBox ----------------------------------------------------------------

const TClassInfo& TDriveComboBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TDriveComboBox;
    TClassInfo ci = Derived("TDriveComboBox", TComboBox::StaticClassInfo());
    // The Drive property is one character; the setter uses the first character of the value and
    // ignores an empty value.
    ci.Props = {props::Str<C>("Drive", [](const C& c) { return std::string(1, c.Drive()); },
                              [](C& c, std::string_view v) { if (!v.empty()) c.SetDrive(v[0]); }),
                props::Stored("DirList"), props::Stored("TextCase", TPropKind::Enum)};
    ci.Create = [](TComponent* o) -> TComponent* { return new TDriveComboBox(o); };
    return ci;
  }();
  return info;
}

TDriveComboBox::TDriveComboBox(TComponent* owner) : TComboBox(owner) {
  SetStyle(TComboBoxStyle::csDropDownList);
  Fill();
  auto* b = static_cast<QComboBox*>(Widget());
  QObject::connect(b, QOverload<int>::of(&QComboBox::activated), b, [this](int i) {
    // Picking a drive from the list only updates drive_; it neither refills nor fires OnChange.
    if (!Destroying() && i >= 0 && i < static_cast<int>(drives_.size())) drive_ = drives_[static_cast<std::size_t>(i)];
  });
}

void TDriveComboBox::Fill() {
  // Without a drives callback the list is just C. Items show as lowercase "c:", while drive_ is
  // matched against each entry ignoring case, and no match leaves the selection at -1.
  drives_ = Map().drives ? Map().drives() : std::vector<char>{'C'};
  base::TStringList lines;
  int sel = -1;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    char d = static_cast<char>(std::tolower(static_cast<unsigned char>(drives_[i])));
    lines.Add(std::string(1, d) + ":");
    if (std::toupper(static_cast<unsigned char>(drive_)) == std::toupper(static_cast<unsigned char>(drives_[i])))
      sel = static_cast<int>(i);
  }
  Items().Assign(lines);
  SetItemIndex(sel);
}

void TDriveComboBox::SetDrive(char d) {
  // Stores the drive in uppercase, then refills so the selection follows.
  drive_ = static_cast<char>(std::toupper(static_cast<unsigned char>(d)));
  Fill();
  if (!Loading()) Fire(OnChange, this);
}

void TDriveComboBox::Loaded() {
  TComboBox::Loaded();
  // Refills after streaming so that the items and selection match drive_ and the mapping as they
  // stand once loading ends.
  Fill();
}

// --- TFilterComboBox ---------------------------------------------------------------

const TClassInfo& TFilterComboBox::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TFilterComboBox;
    TClassInfo ci = Derived("TFilterComboBox", TComboBox::StaticClassInfo());
    ci.Props = {UI_STR(C, Filter), props::Stored("FileList")};
    ci.Create = [](TComponent* o) -> TComponent* { return new TFilterComboBox(o); };
    return ci;
  }();
  return info;
}

TFilterComboBox::TFilterComboBox(TComponent* owner) : TComboBox(owner) {
  SetStyle(TComboBoxStyle::csDropDownList);
  SetFilter("All files (*.*)|*.*");
}

// Splits on every '|' and keeps empty fields, then pairs the fields as caption and mask with any
// odd field dropped. "Text|*.txt|All|*.*" lists "Text" and "All" with masks "*.txt" and "*.*", and
// selects the first pair.
void TFilterComboBox::SetFilter(std::string_view f) {
  filter_ = f;
  masks_.clear();
  base::TStringList lines;
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : filter_) {
    if (ch == '|') { parts.push_back(cur); cur.clear(); } else cur += ch;
  }
  parts.push_back(cur);
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    lines.Add(parts[i]);
    masks_.push_back(parts[i + 1]);
  }
  Items().Assign(lines);
  SetItemIndex(masks_.empty() ? -1 : 0);
}

std::string TFilterComboBox::Mask() const {
  int i = ItemIndex();
  // With no valid selection, the mask falls back to "*.*".
  return i >= 0 && i < static_cast<int>(masks_.size()) ? masks_[static_cast<std::size_t>(i)] : "*.*";
}

// --- THTMLViewer ---------------------------------------------------------------------

const TClassInfo& THTMLViewer::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("THTMLViewer", TWinControl::StaticClassInfo());
    // These viewer settings are only stored for round-tripping and have no effect on the
    // QTextBrowser.
    for (const char* n : {"DefFontName", "DefPreFontName", "DefHotSpotColor", "DefBackground", "DefFontColor",
                          "ViewImages", "Encoding", "MarginHeight", "MarginWidth", "NoSelect", "BorderStyle",
                          "CharSet", "ScrollBars", "PrintMarginBottom", "PrintMarginLeft", "PrintMarginRight",
                          "PrintMarginTop", "PrintScale", "HistoryMaxCount", "DefFontSize", "QuirksMode",
                          "htOptions", "VisitedMaxCount", "DefOverLinkColor", "DefVisitedLinkColor"})
      ci.Props.push_back(props::Stored(n));
    ci.Events = {props::Other("OnHotSpotClick"), props::Other("OnMetaRefresh")};
    ci.Create = [](TComponent* o) -> TComponent* { return new THTMLViewer(o); };
    return ci;
  }();
  return info;
}

THTMLViewer::THTMLViewer(TComponent* owner) : TWinControl(owner, new QTextBrowser) {
  auto* b = static_cast<QTextBrowser*>(Widget());
  // Link opening is turned off so that QTextBrowser never navigates by itself; every click goes
  // through anchorClicked below.
  b->setOpenLinks(false);
  b->setOpenExternalLinks(false);
  fillsBackground_ = true;
  TControl::SetColor(clWindow);
  SetBounds(0, 0, 150, 150);
  QObject::connect(b, &QTextBrowser::anchorClicked, b, [this](const QUrl& url) {
    if (Destroying()) return;
    const std::string target = StdStr(url.toString());
    bool handled = false;
    // OnHotSpotClick can set handled to stop the built-in navigation.
    if (OnHotSpotClick) OnHotSpotClick(this, target, handled);
    if (handled) return;
    // Only local pages are followed.
    if (url.isRelative() || url.isLocalFile()) {
      QString file = url.isLocalFile() ? url.toLocalFile() : url.path();
      // A relative link resolves against the folder of the loaded file. After LoadFromString,
      // currentFile_ is empty and the path is used as given.
      if (!currentFile_.empty() && QDir::isRelativePath(file))
        file = QFileInfo(QStr(currentFile_)).absoluteDir().filePath(file);
      const QString suffix = QFileInfo(file).suffix().toLower();
      // Only .htm, .html and .txt files that exist are loaded, with the suffix compared in
      // lowercase.
      if ((suffix == "htm" || suffix == "html" || suffix == "txt") && QFileInfo::exists(file))
        LoadFromFile(StdStr(file));
    }
  });
}

bool THTMLViewer::LoadFromFile(const std::string& hostPath) {
  QFile f(QStr(hostPath));
  // When the file cannot be opened, false is returned with the document, currentFile_ and any
  // event left untouched.
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  auto* b = static_cast<QTextBrowser*>(Widget());
  // Base URL and search path point at the file's folder so that relative images and links inside
  // the page resolve. The bytes are decoded as UTF-8.
  b->document()->setBaseUrl(QUrl::fromLocalFile(QFileInfo(QStr(hostPath)).absolutePath() + "/"));
  b->setSearchPaths({QFileInfo(QStr(hostPath)).absolutePath()});
  b->setHtml(QString::fromUtf8(bytes));
  currentFile_ = hostPath;
  Fire(OnDocumentLoaded, this);
  return true;
}

void THTMLViewer::LoadFromString(std::string_view html) {
  static_cast<QTextBrowser*>(Widget())->setHtml(QStr(html));
  // Clearing currentFile_ leaves later relative links without a base folder.
  currentFile_.clear();
  Fire(OnDocumentLoaded, this);
}

std::string THTMLViewer::DocumentTitle() const {
  return StdStr(static_cast<QTextBrowser*>(Widget())->documentTitle());
}

std::string THTMLViewer::PlainText() const {
  return StdStr(static_cast<QTextBrowser*>(Widget())->toPlainText());
}

// --- shell controls ------------------------------------------------------------------

const TClassInfo& TPTShellTree::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("TPTShellTree", TDirectoryListBox::StaticClassInfo());
    for (const char* n : {"ShellList", "ShellCombo", "ShowFiles", "Root", "Options", "ObjectTypes", "AutoExpand",
                          "HideSelection", "Indent", "ShowLines", "ShowRoot", "ShowButtons", "RightClickSelect"})
      ci.Props.push_back(props::Stored(n));
    // Path reads and writes the Directory inherited from TDirectoryListBox; the other names are
    // only stored.
    ci.Props.push_back(props::Str<TPTShellTree>("Path", [](const TPTShellTree& c) { return c.Directory(); },
                                                [](TPTShellTree& c, std::string_view v) { c.SetDirectory(v); }));
    ci.Create = [](TComponent* o) -> TComponent* { return new TPTShellTree(o); };
    return ci;
  }();
  return info;
}
TPTShellTree::TPTShellTree(TComponent* owner) : TDirectoryListBox(owner) {}

const TClassInfo& TPTShellList::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("TPTShellList", TFileListBox::StaticClassInfo());
    for (const char* n : {"ShellTree", "ShellCombo", "Options", "ObjectTypes", "ViewStyle", "Filter", "Root",
                          "AutoNavigate", "ColumnClick", "HideSelection", "ReadOnly", "RowSelect"})
      ci.Props.push_back(props::Stored(n));
    // Path reads and writes the Directory inherited from TFileListBox.
    ci.Props.push_back(props::Str<TPTShellList>("Path", [](const TPTShellList& c) { return c.Directory(); },
                                                [](TPTShellList& c, std::string_view v) { c.SetDirectory(v); }));
    ci.Create = [](TComponent* o) -> TComponent* { return new TPTShellList(o); };
    return ci;
  }();
  return info;
}
TPTShellList::TPTShellList(TComponent* owner) : TFileListBox(owner) {}

const TClassInfo& TPTShellCombo::StaticClassInfo() {
  static const TClassInfo info = [] {
    using C = TPTShellCombo;
    TClassInfo ci = Derived("TPTShellCombo", TComboBox::StaticClassInfo());
    ci.Props = {UI_STR(C, Path), props::Stored("ShellTree"), props::Stored("ShellList"), props::Stored("Root"),
                props::Stored("Options")};
    ci.Create = [](TComponent* o) -> TComponent* { return new TPTShellCombo(o); };
    return ci;
  }();
  return info;
}

TPTShellCombo::TPTShellCombo(TComponent* owner) : TComboBox(owner) {
  SetStyle(TComboBoxStyle::csDropDownList);
  auto* b = static_cast<QComboBox*>(Widget());
  QObject::connect(b, QOverload<int>::of(&QComboBox::activated), b, [this](int i) {
    // Picking an entry only updates path_; it neither refills nor fires OnChange.
    if (!Destroying() && i >= 0 && i < static_cast<int>(paths_.size())) path_ = paths_[static_cast<std::size_t>(i)];
  });
}

void TPTShellCombo::SetPath(std::string_view p) {
  path_ = WinExcludeTrailingBackslash(p);
  Fill();
  if (!Loading()) Fire(OnChange, this);
}

void TPTShellCombo::Fill() {
  // Lists the ancestors of path_, indented by depth, and selects the last one, which is path_
  // itself. An empty path selects -1.
  paths_ = Chain(path_);
  base::TStringList lines;
  int depth = 0;
  for (const std::string& p : paths_) lines.Add(std::string(static_cast<std::size_t>(depth++) * 2, ' ') + LastLevel(p));
  Items().Assign(lines);
  SetItemIndex(static_cast<int>(paths_.size()) - 1);
}

// --- TRzFormShape, TRzBmpButton ------------------------------------------------------

const TClassInfo& TRzFormShape::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("TRzFormShape", TControl::StaticClassInfo());
    ci.Create = [](TComponent* o) -> TComponent* { return new TRzFormShape(o); };
    return ci;
  }();
  return info;
}

TRzFormShape::TRzFormShape(TComponent* owner) : TControl(owner, new QWidget) {
  passiveMouse_ = true;
  SetBounds(0, 0, 100, 100);
}

// Pressing any button inside this control starts dragging the whole top-level window while keeping
// the grab offset. With the window at (100,50) and a press at (130,70), the offset is (30,20);
// moving to (200,100) puts the window at (170,80). Moves are consumed while dragging; every other
// event goes to TControl.
bool TRzFormShape::WidgetEvent(QEvent* e) {
  QWidget* w = Widget();
  QWidget* top = w->window();
  if (e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    dragging_ = true;
    QPoint g = m->globalPosition().toPoint();
    dx_ = g.x() - top->x();
    dy_ = g.y() - top->y();
  } else if (e->type() == QEvent::MouseMove && dragging_) {
    QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
    top->move(g.x() - dx_, g.y() - dy_);
    return true;
  } else if (e->type() == QEvent::MouseButtonRelease) {
    dragging_ = false;
  }
  return TControl::WidgetEvent(e);
}

const TClassInfo& TRzBmpButton::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo ci = Derived("TRzBmpButton", TBitBtn::StaticClassInfo());
    // The bitmap data is kept only as stored binary properties; the button itself behaves as a
    // TBitBtn.
    for (const char* n : {"Bitmaps.Up.Data", "Bitmaps.Down.Data", "Bitmaps.Disabled.Data", "Bitmaps.Hot.Data",
                          "Bitmaps.StayDown.Data", "Bitmaps.TransparentColor"})
      ci.Props.push_back(props::Stored(n, TPropKind::Binary));
    ci.Props.push_back(props::Stored("GroupIndex", TPropKind::Integer));
    ci.Props.push_back(props::Stored("Down", TPropKind::Boolean));
    ci.Props.push_back(props::Stored("ButtonSize", TPropKind::Enum));
    ci.Create = [](TComponent* o) -> TComponent* { return new TRzBmpButton(o); };
    return ci;
  }();
  return info;
}

TRzBmpButton::TRzBmpButton(TComponent* owner) : TBitBtn(owner) {}

void RegisterPageControlClasses() {
  // Calling each StaticClassInfo builds that class info on first use before it is registered.
  for (const TClassInfo* c :
       {&TRichEdit::StaticClassInfo(), &TUpDown::StaticClassInfo(), &TAnimate::StaticClassInfo(),
        &TDirectoryListBox::StaticClassInfo(), &TFileListBox::StaticClassInfo(), &TDriveComboBox::StaticClassInfo(),
        &TFilterComboBox::StaticClassInfo(), &THTMLViewer::StaticClassInfo(), &TPTShellTree::StaticClassInfo(),
        &TPTShellList::StaticClassInfo(), &TPTShellCombo::StaticClassInfo(), &TRzFormShape::StaticClassInfo(),
        &TRzBmpButton::StaticClassInfo()})
    RegisterClass(*c);
}

}  // namespace ui
