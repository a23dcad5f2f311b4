// The history page: layout, the database list, the device buttons, the
// graph fed from the open database, and the long operations on a worker.
#include "monitor/ui/offline_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "monitor/comm/logger_blocks.h"
#include "monitor/graph/graph_model.h"
#include "monitor/storage/device_config_file.h"
#include "platform/base/datetime.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/ui/dialogs.h"

namespace fs = std::filesystem;

namespace kv90::app {
namespace {

// Background colour shared by the control panel and the graph area.
constexpr ui::TColor kPageColor = 0x00E3E6F0;
// Width of the import and export group boxes, which LayoutControlArea keeps on the right edge of
// the control panel.
constexpr int kImportWidth = 220;
constexpr int kButtonHeight = 25;
// Height of the device-button group and of the export group; LayoutButtons and the export button's
// position are derived from it.
constexpr int kGroupHeight = 60;
// Minimum size of the splitter; LayoutPage also uses it as the graph area's least height.
constexpr int kSplitterMin = 220;
// Time span the graph falls back to when its own span is zero, negative or not finite.
constexpr double kDefaultSpan = 4.0 / 24;
// Curve colours of the page defaults, by curve index modulo 9 (COLORREF).
constexpr std::uint32_t kPalette[9] = {0x0000FF, 0x008000, 0xFF0000, 0x008080, 0xFFFF00,
                                       0xFF00FF, 0xC0C0C0, 0x00FF00, 0x808000};

// One column of the database list: the language key that ApplyTexts looks up, the built-in
// caption, and the default width. The column order matches the sub-items that RefreshList adds.
struct TColumnDef {
  const char* key;  // language key, empty for the hidden path column
  const char* caption;
  int width;
};
// Six columns. ApplyTexts translates only the first five, and the last one holds the entry's
// folder, kept at width zero.
constexpr TColumnDef kColumns[kOffLineColumns] = {
    {"lv_Name", "Název", 200},          {"lv_StartDateTime", "Záznam od", 130},
    {"lv_StopDateTime", "Záznam do", 130}, {"lv_DevCnt", "Počet zařízení", 100},
    {"lv_RecCnt", "Počet záznamů", 150}, {"", "Cesta k databázi", 150},
};

// Creates a control of type T, owned by `owner` and placed on `parent` with the given bounds. The
// name is set only when it is non-empty, and the caption only when one is given.
template <class T>
T* Make(ui::TComponent* owner, ui::TWinControl* parent, const char* name, int l, int t, int w, int h,
        const char* caption = nullptr) {
  auto* c = new T(owner);
  if (name && *name) c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(l, t, w, h);
  if (caption) c->SetCaption(caption);
  return c;
}

// Swaps the extension for the device-configuration file that sits next to a database, so
// "x/db1.dat" gives "x/db1.rdc"; a path without an extension gets ".rdc" appended.
std::string RdcPathFor(const std::string& dat) {
  fs::path p(dat);
  p.replace_extension(".rdc");
  return p.string();
}

// `ok` is false when the file cannot be opened or a read error sets badbit. An empty file gives ok
// true and an empty string, which ButtonCaption treats as absent.
std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string s((std::istreambuf_iterator<char>(in)), {});
  ok = !in.bad();
  return s;
}

// The message of a key of section "Messages", or -1.
int MsgIndex(const std::string& key) {
  // Linear search over every message key; the first exact, case-sensitive match wins.
  for (int i = 0; i < kMsgCount; ++i)
    if (key == MsgKey(static_cast<Msg>(i))) return i;
  return -1;
}

// The caption of a device button's name: "BTN_GR0" ... "BTN_GR14" (any
// case) give 0 ... 14, any other name 15.
int DeviceOfButtonName(const std::string& name) {
  // Upper-casing lets the page's own names "btn_Gr0", "btn_Gr1"... match; for example "btn_Gr3"
  // becomes "BTN_GR3" and gives 3.
  std::string up = name;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only 0 to 14 are tested; btn_GrClick clamps the 15 that any other name gives to the last
  // device present.
  for (int i = 0; i < 15; ++i)
    if (up == "BTN_GR" + std::to_string(i)) return i;
  return 15;
}

}  // namespace

// ------------------------------------------------------------------ create

TOffLineView::TOffLineView(ui::TComponent* owner, ui::TPageControl* pages, const TLanguage& messages,
                           TOffLineHost host)
    : ui::TTabSheet(owner), msgs_(messages), host_(std::move(host)) {
  SetName("ts_OffLineView");
  // Puts the sheet into the main form's page control.
  SetPageControl(pages);
  SetCaption("Databáze - OffLine");
  // Parentless object created on the constructing thread; Post queues the worker's calls onto it
  // so they run there.
  context_ = new QObject;
  BuildControls();
  // The graph starts with default settings over a window that ends now, disabled until a database
  // is opened.
  GraphDefaults(base::Now(), 0);
  gp_OffLineGraph->SetEnabled(false);
  // Stands in as the "last record" time until OpenDatabase reads one from a database.
  lastRecordTime_ = base::Now();
}

TOffLineView::~TOffLineView() {
  // The worker polls cancel_ through Progress.Cancelled, so setting it first lets a running import
  // or export stop before the join.
  cancel_ = true;
  // The worker must be finished before context_ goes, because it posts calls to that object.
  if (worker_.joinable()) worker_.join();
  delete context_;  // drops calls the worker posted and nobody ran
  context_ = nullptr;
  db_.Close();
}

void TOffLineView::BuildControls() {
  // The control panel is at least 600 pixels wide at creation; alTop then stretches it, and its
  // height comes from controlHeight_.
  p_Control = Make<ui::TPanel>(this, this, "p_OffLineControl", 0, 0, std::max(ClientWidth(), 600), controlHeight_);
  p_Control->SetAlign(ui::TAlign::alTop);
  p_Control->SetBevelOuter(ui::TBevelCut::bvNone);
  p_Control->SetColor(kPageColor);
  p_Control->SetCaption("");
  // Aligned top after the panel, so the splitter sits just below it and dragging it resizes the
  // panel.
  sp_OffLine = Make<ui::TSplitter>(this, this, "sp_OffLine", 0, controlHeight_, ClientWidth(), 2);
  sp_OffLine->SetAlign(ui::TAlign::alTop);
  sp_OffLine->SetHeight(2);
  sp_OffLine->SetMinSize(kSplitterMin);
  // After a drag the panel's new height becomes controlHeight_, the groups are laid out again, and
  // the height is stored.
  sp_OffLine->OnMoved = [this](ui::TComponent*) {
    controlHeight_ = p_Control->Height();
    LayoutControlArea();
    SaveLayout();
  };
  p_GraphArea = Make<ui::TPanel>(this, this, "p_OffLineGraph", 0, controlHeight_ + 2, ClientWidth(), 200);
  // The graph area takes whatever the control panel and the splitter leave.
  p_GraphArea->SetAlign(ui::TAlign::alClient);
  p_GraphArea->SetBevelOuter(ui::TBevelCut::bvNone);
  p_GraphArea->SetColor(kPageColor);
  p_GraphArea->SetCaption("");
  gp_OffLineGraph = Make<TGraphPanel>(this, p_GraphArea, "gp_OffLineGraph", 0, 0, 400, 200);
  gp_OffLineGraph->SetAlign(ui::TAlign::alClient);
  // Data requests are served here from the open database. The settings and time buttons are
  // forwarded to the page's own events, which the main form binds to the history page's dialogs.
  gp_OffLineGraph->OnGraphNeedData = [this](ui::TComponent* s) { gp_OffLineGraphNeedData(s); };
  gp_OffLineGraph->OnGraphSettingClick = [this](ui::TComponent* s) { ui::Fire(OnGraphSettingClick, s); };
  gp_OffLineGraph->OnTimeSettingClick = [this](ui::TComponent* s) { ui::Fire(OnTimeSettingClick, s); };

  gb_OffLineDBList = Make<ui::TGroupBox>(this, p_Control, "gb_OffLineDBList", 5, 5, 500, 180, "OffLine databáze");
  lv_DBList = Make<TPBExListview>(this, gb_OffLineDBList, "lv_DBList", 10, 20, 480, 150);
  // Columns are added in kColumns order, so column i matches kColumns[i].
  for (const auto& c : kColumns) lv_DBList->AddColumn(c.caption, c.width);
  // The hidden folder column cannot be dragged open.
  lv_DBList->Header()->setSectionResizeMode(kOffLineColumns - 1, QHeaderView::Fixed);
  // Each width the user drags is stored under OffLineList/Column<i>.
  lv_DBList->OnEndColumnResize = [this](ui::TComponent*, int column, int width) { SaveColumnWidth(column, width); };
  lv_DBList->OnChange = [this](ui::TComponent* s) {
    // RefreshList sets laying_ while it rebuilds the items, so selection changes made then open
    // nothing; it calls lv_DBListClick once itself when it is done.
    if (!laying_) lv_DBListClick(s);
  };

  gb_OffLineImport = Make<ui::TGroupBox>(this, p_Control, "gb_OffLineImport", 520, 5, kImportWidth, 180, "Import dat");
  btn_OffLineImportFromDatalogger = Make<ui::TButton>(this, gb_OffLineImport, "btn_OffLineImportFromDatalogger", 10,
                                                      22, 200, kButtonHeight, "Načtení dat z dataloggeru");
  btn_OffLineImportFromDatalogger->OnClick = [this](ui::TComponent* s) { btn_OffLineImportFromDataloggerClick(s); };
  btn_OffLineImportFromCSV = Make<ui::TButton>(this, gb_OffLineImport, "btn_OffLineImportFromCSV", 10,
                                               22 + kButtonHeight + 10, 200, kButtonHeight, "Načtení dat z CSV");
  btn_OffLineImportFromCSV->OnClick = [this](ui::TComponent* s) { btn_OffLineImportFromCSVClick(s); };
  // When checked, a CSV import copies the on-line graph settings of all devices into the new
  // database; see btn_OffLineImportFromCSVClick.
  chb_GraphSettings = Make<ui::TCheckBox>(this, gb_OffLineImport, "chb_GraphSettings", 10, 92, 200, 22,
                                          "Nastavení z OnLine grafů");
  chb_GraphSettings->SetChecked(false);
  // Shown only while work runs (RunWork and EnableControls). It only raises cancel_; the work
  // decides when to stop.
  btn_OffLineCancel = Make<ui::TButton>(this, gb_OffLineImport, "btn_OffLineCancel", 10, 120, 200, kButtonHeight,
                                        "Přerušit");
  btn_OffLineCancel->OnClick = [this](ui::TComponent*) { Cancel(); };
  btn_OffLineCancel->SetVisible(false);

  // The group's caption is deviceGroupText_, with the open database's name appended once one is
  // open.
  gb_OffLineGraphCtrl = Make<ui::TGroupBox>(this, p_Control, "gb_OffLineGraphCtrl", 5, 190, 500, kGroupHeight,
                                            deviceGroupText_.c_str());
  // The scroll arrows stay hidden until LayoutButtons finds a reason to show them.
  btn_GrLeft = Make<ui::TButton>(this, gb_OffLineGraphCtrl, "btn_GrLeft", 5, 25, 20, kButtonHeight, "<");
  btn_GrLeft->OnClick = [this](ui::TComponent* s) { btn_LeftClick(s); };
  btn_GrRight = Make<ui::TButton>(this, gb_OffLineGraphCtrl, "btn_GrRight", 475, 25, 20, kButtonHeight, ">");
  btn_GrRight->OnClick = [this](ui::TComponent* s) { btn_RightClick(s); };
  btn_GrLeft->SetVisible(false);
  btn_GrRight->SetVisible(false);
  ui::TFont bold;
  bold.Name = "Arial";
  bold.SetSize(10);
  bold.Style = ui::fsBold;
  // One speed button per possible device. All start hidden at the same place, and LayoutButtons
  // sizes, places and shows those that fit.
  for (int i = 0; i < kOffLineDevices; ++i) {
    auto* b = Make<ui::TSpeedButton>(this, gb_OffLineGraphCtrl, ("btn_Gr" + std::to_string(i)).c_str(), 30, 25, 60,
                                     kButtonHeight);
    b->SetGroupIndex(1);
    b->SetParentFont(false);
    b->SetFont(bold);
    b->SetVisible(false);
    // btn_GrClick finds the device from the button's name, not from this tag.
    b->SetTag(i);
    b->OnClick = [this](ui::TComponent* s) { btn_GrClick(s); };
    btn_Gr[static_cast<std::size_t>(i)] = b;
  }

  gb_OffLineExport = Make<ui::TGroupBox>(this, p_Control, "gb_OffLineExport", 520, 190, kImportWidth, kGroupHeight,
                                         "Export dat do CSV");
  // Centred in the group: left = (220 - 110) / 2 = 55, top = 60 / 2 + 8 - 12 = 26.
  bt_OffLineExport = Make<ui::TButton>(this, gb_OffLineExport, "bt_OffLineExport", (kImportWidth - 110) / 2,
                                       kGroupHeight / 2 + 8 - kButtonHeight / 2, 110, kButtonHeight, "Export");
  bt_OffLineExport->OnClick = [this](ui::TComponent* s) { bt_OffLineExportClick(s); };
  // Export stays off until a database is open (OpenDatabase, EnableControls).
  bt_OffLineExport->SetEnabled(false);
}

// Until paths are set, Root is empty: IniString returns its defaults and IniWrite does nothing.
void TOffLineView::SetPaths(const TAppPaths& paths) { paths_ = paths; }

// ------------------------------------------------------------------ settings file

std::string TOffLineView::IniString(const char* section, const char* key, const std::string& def) const {
  // Without a root there is no settings file, so the caller's default is used.
  if (paths_.Root.empty()) return def;
  // The whole settings file is read again on every call.
  base::TMemIniFile ini(paths_.SettingsFile());
  return ini.ReadString(section, key, def);
}

void TOffLineView::IniWrite(const char* section, const char* key, const std::string& value) const {
  if (paths_.Root.empty()) return;
  base::TMemIniFile ini(paths_.SettingsFile());
  // A default that no ordinary value matches makes a missing key count as different, so the file
  // is rewritten only when the value really changes.
  if (ini.ReadString(section, key, "\x01") == value) return;
  ini.WriteString(section, key, value);
  ini.UpdateFile();
}

// The numbering is 1-based: device 0 uses OffLineDev_1.set in the settings folder.
std::string TOffLineView::OffLineSetFile(int n) const {
  return paths_.SettingsDir() + "/OffLineDev_" + std::to_string(n) + ".set";
}

// ------------------------------------------------------------------ layout

void TOffLineView::RestoreLayout() {
  // The page height is taken as at least 300 for the default, so an unsized page still gets a
  // usable control height.
  const int pageH = std::max(ClientHeight(), 300);
  // With no stored value the default is 45 % of the page; a 600-pixel page gives 270.
  const long long h = base::StrToIntDef(IniString("OffLine", "ControlPanelHeight", ""), pageH * 45 / 100);
  // Stored heights are clamped to 120 to 4000 before use.
  controlHeight_ = static_cast<int>(std::clamp<long long>(h, 120, 4000));
  // The stored first-button index is clamped to 0 to kOffLineDevices - 1. LayoutButtons clamps it
  // again to the devices actually present.
  firstButton_ = static_cast<int>(std::clamp<long long>(
      base::StrToIntDef(IniString("OffLine", "OffLineGraphBtnPos", "0"), 0), 0, kOffLineDevices - 1));
  // From here on LayoutPage may shrink the panel and save the layout. Before this, the defaults
  // would have overwritten stored values not yet read.
  layoutRestored_ = true;
  RestoreColumnWidths();
  // The height is applied before LayoutPage, so it measures the restored panel.
  p_Control->SetHeight(controlHeight_);
  LayoutPage();
}

void TOffLineView::Resized() {
  ui::TTabSheet::Resized();
  LayoutPage();
}

void TOffLineView::LayoutPage() {
  // Skipped before BuildControls has run and while RefreshList is rebuilding the list.
  if (!p_Control || laying_) return;
  const int pageH = ClientHeight();
  // The page has not been sized yet.
  if (pageH <= 0) return;
  // The graph keeps at least the splitter's minimum.
  if (pageH - controlHeight_ - 2 < kSplitterMin && layoutRestored_) controlHeight_ = pageH * 45 / 100;
  // The panel is never below 140, even when that leaves the graph less than kSplitterMin on a very
  // low page.
  controlHeight_ = std::max(controlHeight_, 140);
  if (p_Control->Height() != controlHeight_) p_Control->SetHeight(controlHeight_);
  LayoutControlArea();
  if (layoutRestored_) SaveLayout();
}

void TOffLineView::LayoutControlArea() {
  const int w = std::max(p_Control->ClientWidth(), 480);
  const int h = p_Control->ClientHeight();
  // The upper groups take all but 75 pixels, which hold the device row and the export row; a
  // 270-pixel panel gives 195, and the result is never below 60.
  const int gh = std::max(60, h - 75);
  // The import group is pinned to the right edge; the list group takes the remaining width minus a
  // 15-pixel gap.
  gb_OffLineImport->SetBounds(w - kImportWidth - 5, 5, kImportWidth, gh);
  gb_OffLineDBList->SetBounds(5, 5, std::max(100, w - kImportWidth - 15), gh);
  lv_DBList->SetBounds(10, 20, std::max(50, gb_OffLineDBList->Width() - 20), std::max(20, gh - 25 - 5));
  // For a panel 800 wide, the device group is 560 wide and the export group starts at 575, leaving
  // a 10-pixel gap.
  gb_OffLineGraphCtrl->SetBounds(5, gh + 10, std::max(100, w - 235 - 5), kGroupHeight);
  gb_OffLineExport->SetBounds(w - kImportWidth - 5, gh + 10, kImportWidth, kGroupHeight);
  // The device group's width changed, so the buttons must be fitted again.
  LayoutButtons();
}

void TOffLineView::SaveLayout() {
  IniWrite("OffLine", "ControlPanelHeight", std::to_string(controlHeight_));
  IniWrite("OffLine", "OffLineGraphBtnPos", std::to_string(firstButton_));
}

std::string TOffLineView::ButtonCaption(int device) const {
  // Captions come from the device's OffLineDev_<device+1>.set.
  const std::string file = OffLineSetFile(device + 1);
  // The lookup ignores its int and reads the captured file. It returns false when the file is
  // missing or empty, when ReadGraphSettings rejects it, or when the title is empty; otherwise it
  // gives the title and every curve name.
  GraphSettingsLookup lookup = [&file](int, GraphNames& out) {
    bool ok = false;
    const std::string bytes = ReadWholeFile(file, ok);
    if (!ok || bytes.empty()) return false;
    graph::TGraphSettingsData d;
    if (graph::ReadGraphSettings(bytes, d) != graph::SettingsError::None || d.Options.Title.Text.empty()) return false;
    out.Title = d.Options.Title.Text;
    for (const auto& c : d.Curves) out.Curves.push_back(c.Name);
    return true;
  };
  return DeviceCaption(cfg_, device, true, lookup);
}

void TOffLineView::LayoutButtons() {
  // DeviceCount is -1 without a known configuration, so n is then negative and every button is
  // hidden.
  const int n = std::min(DeviceCount(), kOffLineDevices);
  const int groupW = gb_OffLineGraphCtrl->Width();
  // Vertical position inside the group: (60 - 25) / 2 + 8 = 25.
  const int top = (kGroupHeight - kButtonHeight) / 2 + 8;
  // Keeps the first shown button within the devices present. Example: 3 devices and an index of 5
  // give 2; with no devices the index becomes 0.
  if (firstButton_ >= std::max(n, 1)) firstButton_ = std::max(0, n - 1);
  int x = 30;
  bool overflow = false;
  for (int i = 0; i < kOffLineDevices; ++i) {
    auto* b = btn_Gr[static_cast<std::size_t>(i)];
    if (i >= n) {
      b->SetVisible(false);
      continue;
    }
    // Captions are refreshed for every present device, scrolled-off ones included, so they are
    // current when scrolled into view.
    const std::string text = ButtonCaption(i);
    if (b->Caption() != text) b->SetCaption(text);
    // Buttons before the scroll position, and all buttons after the first one that did not fit,
    // are hidden.
    if (i < firstButton_ || overflow) {
      b->SetVisible(false);
      continue;
    }
    // The width follows the caption's pixel advance in the button's font, plus 15 pixels of
    // padding.
    const int w = QFontMetrics(b->Widget()->font()).horizontalAdvance(QString::fromStdString(text)) + 15;
    // The last 25 pixels are kept for the right arrow. The first button that would cross them ends
    // the row.
    if (x + w > groupW - 25) {
      overflow = true;
      b->SetVisible(false);
      continue;
    }
    b->SetBounds(x, top, w, kButtonHeight);
    b->SetVisible(true);
    x += w + 5;
  }
  btn_GrLeft->SetBounds(5, top, 20, kButtonHeight);
  // The left arrow appears only when the row is scrolled.
  btn_GrLeft->SetVisible(firstButton_ > 0);
  btn_GrRight->SetBounds(groupW - 23, top, 20, kButtonHeight);
  // The right arrow appears only when some device button did not fit.
  btn_GrRight->SetVisible(overflow);
}

void TOffLineView::btn_LeftClick(ui::TComponent*) {
  // The scroll position moves by one button and is saved to the settings file.
  if (firstButton_ > 0) --firstButton_;
  LayoutButtons();
  SaveLayout();
}

void TOffLineView::btn_RightClick(ui::TComponent*) {
  // The limit is the device count, not whether the row overflows, so the row can be scrolled until
  // only the last device is first.
  if (firstButton_ + 1 < DeviceCount()) ++firstButton_;
  LayoutButtons();
  SaveLayout();
}

// ------------------------------------------------------------------ texts

void TOffLineView::ApplyTexts(const TLanguage& file) {
  // A missing translation or a null control leaves the built-in text in place.
  auto put = [&file](ui::TControl* c, const char* key) {
    const std::string t = file.Caption("ts_OffLineView", key);
    if (!t.empty() && c) c->SetCaption(t);
  };
  put(this, "Caption");
  put(gb_OffLineDBList, "gb_OffLineDBList");
  // Only the first five columns have keys; the hidden path column keeps its caption.
  for (int i = 0; i < 5; ++i) {
    const std::string t = file.Caption("ts_OffLineView", kColumns[i].key);
    if (!t.empty()) lv_DBList->SetColumnCaption(i, t);
  }
  put(gb_OffLineImport, "gb_OffLineImport");
  put(btn_OffLineImportFromDatalogger, "btn_OffLineImportFromDatalogger");
  put(btn_OffLineImportFromCSV, "btn_OffLineImportFromCSV");
  put(gb_OffLineExport, "gb_OffLineExport");
  put(bt_OffLineExport, "bt_OffLineExport");
  put(chb_GraphSettings, "chb_GraphSettings");
  put(btn_OffLineCancel, "btn_OffLineCancel");
  // These texts are kept for later use: the group caption, the marker for damaged rows, the
  // cancellation message and the skipped-lines format.
  const std::string group = file.Caption("ts_OffLineView", "gb_OffLineGraphCtrl");
  if (!group.empty()) deviceGroupText_ = group;
  const std::string damaged = file.Caption("ts_OffLineView", "lv_Damaged");
  if (!damaged.empty()) damagedText_ = damaged;
  const std::string cancelledText = file.Caption("ts_OffLineView", "msg_Cancelled");
  if (!cancelledText.empty()) cancelledText_ = cancelledText;
  const std::string skipped = file.Caption("ts_OffLineView", "msg_SkippedLines");
  if (!skipped.empty()) skippedText_ = skipped;
  // Re-applies the group caption, with the open database's name if any.
  gb_OffLineGraphCtrl->SetCaption(openCaption_.empty() ? deviceGroupText_ : deviceGroupText_ + " " + openCaption_);
}

// The page has no dialogs of its own; whoever is bound to OnGraphDialogTexts translates them.
void TOffLineView::SetGraphDialogTexts(const TLanguage& file) { ui::Fire(OnGraphDialogTexts, file); }

// ------------------------------------------------------------------ state of the controls

void TOffLineView::EnableControls() {
  // A logger download for the page keeps it busy until its lines arrive or
  // the download ends without them.
  if (awaitingLogger_ && !(host_.LoggerBusy && host_.LoggerBusy())) awaitingLogger_ = false;
  // Idle means no worker is running and no logger download is pending.
  const bool idle = !Running() && !awaitingLogger_;
  // The list's group stays enabled; only the list itself follows `idle`.
  gb_OffLineDBList->SetEnabled(true);
  lv_DBList->SetEnabled(idle);
  btn_OffLineImportFromCSV->SetEnabled(idle);
  // A logger import also needs the host to report device access.
  btn_OffLineImportFromDatalogger->SetEnabled(idle && host_.DeviceAccess && host_.DeviceAccess());
  // Export also needs an open database.
  bt_OffLineExport->SetEnabled(idle && db_.DatabaseOpen());
  gb_OffLineGraphCtrl->SetEnabled(idle);
  btn_OffLineCancel->SetVisible(!idle);
  // The host's busy state is released only once the page is fully idle.
  if (idle && host_.SetBusy) host_.SetBusy(false);
  if (idle && Showing() && lv_DBList->CanFocus()) lv_DBList->SetFocus();
}

void TOffLineView::DisableForWork() {
  // The device group and the cancel button are not touched here; StoreLoggerData disables the
  // group itself, and RunWork shows the cancel button.
  lv_DBList->SetEnabled(false);
  btn_OffLineImportFromCSV->SetEnabled(false);
  btn_OffLineImportFromDatalogger->SetEnabled(false);
  bt_OffLineExport->SetEnabled(false);
  if (host_.SetBusy) host_.SetBusy(true);
}

void TOffLineView::Report(const std::string& key, const std::string& argument) {
  // Maps the key to a message and uses its translated text as the format for the single argument.
  const int m = MsgIndex(key);
  const std::string format = m >= 0 ? msgs_.Text(static_cast<Msg>(m)) : std::string();
  std::string text = FormatText(format, {argument});
  // A language file without the key, or a text without a place for the
  // argument, still tells what went wrong.
  if (text.empty()) text = argument.empty() ? key : key + ": " + argument;
  else if (format.find('%') == std::string::npos && !argument.empty()) text += ": " + argument;
  // The 4000 passed here differs from the -1 that progress and start texts pass to the same
  // callback.
  if (host_.ShowAndLog) host_.ShowAndLog(text, 4000);
}

// ------------------------------------------------------------------ database list

void TOffLineView::RestoreColumnWidths() {
  // Widths are read from OffLineList/Column0 to Column5, default to the kColumns widths, and are
  // clamped to 0 to 2000.
  for (int i = 0; i < kOffLineColumns; ++i) {
    const std::string key = "Column" + std::to_string(i);
    const long long w = base::StrToIntDef(IniString("OffLineList", key.c_str(), ""), kColumns[i].width);
    lv_DBList->SetColumnWidth(i, static_cast<int>(std::clamp<long long>(w, 0, 2000)));
  }
  // The folder column is for the program, not the user.
  lv_DBList->SetColumnWidth(kOffLineColumns - 1, 0);
}

void TOffLineView::SaveColumnWidth(int column, int width) {
  // Out-of-range columns and negative widths are not stored.
  if (column < 0 || column >= kOffLineColumns || width < 0) return;
  const std::string key = "Column" + std::to_string(column);
  IniWrite("OffLineList", key.c_str(), std::to_string(width));
}

// Rebuilds the list, optionally selecting its last row, with no path to match.
void TOffLineView::RefreshDatabaseList(bool selectLast) { RefreshList(selectLast, std::string()); }

void TOffLineView::RefreshList(bool selectLast, const std::string& selectPath) {
  // Nothing is rebuilt while a worker runs.
  if (Running()) return;
  // Holds back the list's OnChange and LayoutPage until the rebuild is done.
  laying_ = true;
  RestoreColumnWidths();
  lv_DBList->Clear();
  // Items and entries_ share indices, so both are cleared together; if listing fails, both stay
  // empty.
  entries_.clear();
  try {
    entries_ = history::ListDatabases(paths_.DataDir());
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
  } catch (const std::exception& e) {
    Report("msg_ErrorOnRdInfoFromDBWith", paths_.DataDir() + ": " + e.what());
  }
  // A day-first, 24-hour date and time: the program's users read Czech
  // dates, and the 12-hour default of an unset locale did not fit the
  // column.
  const auto stamp = [](double t) { return base::FormatDateTime("d.m.yyyy hh:nn:ss", t); };
  for (const auto& e : entries_) {
    if (e.Damaged) {
      // A damaged row shows the damaged marker and its problem in the start column, leaves the
      // dates and counts empty, and still carries the folder.
      lv_DBList->AddItem(e.Name, {damagedText_ + (e.Problem.empty() ? "" : ": " + e.Problem), "", "", "", e.Folder});
    } else {
      lv_DBList->AddItem(e.Name, {stamp(e.FirstTime), stamp(e.LastTime),
                                  std::to_string(e.DeviceCount), std::to_string(e.RecordCount), e.Folder});
    }
  }
  const int count = lv_DBList->ItemCount();
  // The stored position is limited to the last row; on an empty list that is -1, so nothing is
  // selected. Example: a stored 7 with 5 rows gives 4.
  int index = static_cast<int>(base::StrToIntDef(IniString("OffLine", "DBListLastPos", "0"), 0));
  if (index >= count) index = count - 1;
  // selectLast overrides the stored position, and a matching path overrides both; the last match
  // wins.
  if (selectLast) index = count - 1;
  if (!selectPath.empty())
    for (int i = 0; i < count; ++i)
      if (entries_[static_cast<std::size_t>(i)].Path == selectPath) index = i;
  lv_DBList->SetItemIndex(index);
  laying_ = false;
  EnableControls();
  // OnChange was held back during the rebuild, so the selection is opened here.
  lv_DBListClick(lv_DBList);
}

void TOffLineView::lv_DBListClick(ui::TComponent*) {
  const int i = lv_DBList->ItemIndex();
  // The position is stored even with no selection, and then as 0.
  IniWrite("OffLine", "DBListLastPos", std::to_string(std::max(i, 0)));
  if (i < 0 || i >= static_cast<int>(entries_.size())) {
    // With nothing valid selected, export is switched off and the open database stays as it is.
    bt_OffLineExport->SetEnabled(false);
    return;
  }
  const auto& e = entries_[static_cast<std::size_t>(i)];
  // Already shown and unchanged (a refresh keeps the graph where it is).
  if (e.Path == dbPath_ && db_.DatabaseOpen() && (e.RecordCount == 0 || e.RecordCount == db_.RecordCount())) return;
  OpenDatabase(e);
}

// ------------------------------------------------------------------ opening a database

int TOffLineView::DeviceCount() const {
  // Returns -1 when no configuration is loaded, which callers check; otherwise the count is capped
  // at the number of device buttons.
  if (!cfg_.Known()) return -1;
  return std::min<int>(cfg_.DeviceCount, kOffLineDevices);
}

int TOffLineView::ChannelsOf(int device) const {
  // Unknown configurations and out-of-range devices give 0 channels.
  if (device < 0 || device >= DeviceCount()) return 0;
  return ChannelCount(cfg_.Devices[static_cast<std::size_t>(device)]);
}

int TOffLineView::FirstChannelOf(int device) const {
  // The first value column of a device is the sum of the channels of the devices before it: with
  // 4, 3 and 2 channels, device 2 starts at column 7.
  int first = 0;
  for (int d = 0; d < device && d < DeviceCount(); ++d) first += ChannelsOf(d);
  return first;
}

void TOffLineView::CloseDatabase() {
  // The graph shows nothing of a database that is no longer open.
  if (db_.DatabaseOpen()) {
    // Only an open database was shown, so only then is the graph reset, disabled and repainted.
    GraphDefaults(base::Now(), 0);
    gp_OffLineGraph->SetEnabled(false);
    gp_OffLineGraph->GraphPaint();
  }
  db_.Close();
  dbPath_.clear();
  openCaption_.clear();
  // An empty configuration makes DeviceCount -1, so LayoutButtons hides every device button.
  cfg_ = LoggerConfig{};
  gb_OffLineGraphCtrl->SetCaption(deviceGroupText_);
}

bool TOffLineView::OpenDatabase(const history::DatabaseEntry& entry) {
  // History mode is left with ChartLock set, so gp_OffLineGraphNeedData ignores any request the
  // mode change raises.
  if (gp_OffLineGraph->History()) {
    gp_OffLineGraph->ChartLock = true;
    gp_OffLineGraph->SetHistory(false);
    gp_OffLineGraph->ChartLock = false;
  }
  // The previous database is closed and its settings dropped before anything of the new one is
  // read.
  CloseDatabase();
  bt_OffLineExport->SetEnabled(false);
  // Damaged entries are only reported, never opened; LayoutButtons then hides the old buttons.
  if (entry.Damaged) {
    Report("msg_ErrorOnRdInfoFromDBWith", entry.Path + (entry.Problem.empty() ? "" : " (" + entry.Problem + ")"));
    LayoutButtons();
    return false;
  }
  LoggerConfig cfg;
  std::string err;
  // The device configuration comes from the .rdc file next to the database, and it must be known
  // before the database is opened.
  if (!ReadDeviceConfig(RdcPathFor(entry.Path), cfg, err) || !cfg.Known()) {
    Report("msg_ErrorOnRdInfoFromDBWith", entry.Path + (err.empty() ? "" : " (" + err + ")"));
    LayoutButtons();
    return false;
  }
  // Stored before Open, because TotalChannels and later DeviceCaption read cfg_.
  cfg_ = cfg;
  dbPath_ = entry.Path;
  openCaption_ = entry.Name;
  gb_OffLineGraphCtrl->SetCaption(deviceGroupText_ + " " + entry.Name);
  firstButton_ = 0;
  // Viewing never writes: a repair the open would make stays in memory.
  int rc = -1;
  try {
    // The database is opened for the total number of channels of all devices.
    rc = db_.Open(entry.Path, TotalChannels(cfg_), false);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (rc != 0) {
    // The database's own error text is preferred over the exception text. Closing again clears the
    // stored configuration and path.
    Report("msg_ErrorOnRdInfoFromDBWith", entry.Path + (db_.LastError().empty() ? err : " (" + db_.LastError() + ")"));
    CloseDatabase();
    LayoutButtons();
    return false;
  }
  // The last search block's end time marks the newest record; an empty search list falls back to
  // now.
  lastRecordTime_ = db_.SearchCount() > 0 ? db_.SearchData().back().LastTime : base::Now();
  ExtractGraphSettings();
  LayoutButtons();
  // Shows the first device straight away, as if its button were clicked.
  if (DeviceCount() > 0) btn_GrClick(btn_Gr[0]);
  bt_OffLineExport->SetEnabled(!Running());
  return true;
}

void TOffLineView::ExtractGraphSettings() {
  std::error_code ec;
  // Every OffLineDev file is removed first, so a device without a block in this database does not
  // inherit the previous database's settings. Errors are ignored.
  for (int n = 1; n <= kOffLineDevices; ++n) fs::remove(OffLineSetFile(n), ec);
  history::GraphSettingsBlocks blocks;
  try {
    blocks = history::ReadGraphSettingsBlocks(RdcPathFor(dbPath_));
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
    return;
  } catch (const std::exception& e) {
    Report("msg_ErrorOnCreatingCfgFileForOffLineGraphWith", e.what());
    return;
  }
  fs::create_directories(paths_.SettingsDir(), ec);
  // One file per non-empty block, at most one for each device button.
  for (std::size_t n = 0; n < blocks.size() && n < kOffLineDevices; ++n) {
    if (blocks[n].empty()) continue;
    const std::string file = OffLineSetFile(static_cast<int>(n) + 1);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(blocks[n].data(), static_cast<std::streamsize>(blocks[n].size()));
    out.close();
    // A file that failed to write is removed, so LoadSettings never reads a partial one.
    if (!out) {
      fs::remove(file, ec);
      Report("msg_ErrorOnCreatingCfgFileForOffLineGraphWith", file);
    }
  }
}

void TOffLineView::WriteSettingsBack() {
  // Only an open database has an .rdc file to write to.
  if (dbPath_.empty()) return;
  // A device whose file is missing or unreadable is written back as an empty block, clearing its
  // stored settings.
  history::GraphSettingsBlocks blocks(kOffLineDevices);
  for (int n = 0; n < DeviceCount(); ++n) {
    bool ok = false;
    std::string bytes = ReadWholeFile(OffLineSetFile(n + 1), ok);
    if (ok) blocks[static_cast<std::size_t>(n)] = std::move(bytes);
  }
  try {
    history::WriteGraphSettingsBlocks(RdcPathFor(dbPath_), blocks);
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
  } catch (const std::exception& e) {
    Report("msg_ErrorOnUpdatingCfgForOffLineGraphInRDCFile", e.what());
  }
}

void TOffLineView::StoreArchivedGraphSettings(const std::string& rdcPath) {
  // The device count for the blocks comes from the given .rdc's own configuration; without it
  // nothing is written.
  LoggerConfig cfg;
  std::string err;
  if (!ReadDeviceConfig(rdcPath, cfg, err) || !cfg.Known()) {
    Report("msg_ErrorOnSaveCfgForOffLineGraphInRDCFile", rdcPath + (err.empty() ? "" : " (" + err + ")"));
    return;
  }
  try {
    // Writes the current on-line graph settings files into the .rdc.
    history::WriteGraphSettingsBlocks(rdcPath, OnlineGraphSettings(cfg.DeviceCount));
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
  } catch (const std::exception& e) {
    Report("msg_ErrorOnSaveCfgForOffLineGraphInRDCFile", e.what());
  }
}

// ------------------------------------------------------------------ graph

void TOffLineView::GraphDefaults(double t, int mode) {
  // Mode 1 makes the window start at t; any other mode makes it end at t.
  TGraphPanel* g = gp_OffLineGraph;
  TGraphOptions o;
  o.TimeSpan = kDefaultSpan;
  if (mode == 1) {
    o.TimeStart = t;
    o.TimeEnd = t + o.TimeSpan;
  } else {
    o.TimeEnd = t;
    o.TimeStart = t - o.TimeSpan;
  }
  o.TimeDivisions = 11;
  o.Title.Text.clear();
  for (auto& f : o.Fonts) f.Size = 8;
  const bool lock = g->ChartLock;
  // The lock is set so that the option changes below request no data; the caller's lock state is
  // restored at the end.
  g->ChartLock = true;
  o.YAxisCount = 0;
  o.CurveCount = 0;
  g->SetOptions(o);  // drops the old axes and curves
  // Five value axes and one curve.
  o.YAxisCount = 5;
  o.CurveCount = 1;
  o.ValueFormats.assign(1, TCurveValueFormat{0, 0, 0});
  g->SetOptions(o);
  // Axis names come from Msg::Axis with the 1-based number, falling back to "Osa" plus the number.
  // Each axis covers 0 to 1000 in steps of 100, and only the first is shown.
  for (int a = 0; a < 5; ++a) {
    TYAxisData y = g->GetYAxis(a);
    y.Name = msgs_.Format(Msg::Axis, {std::to_string(a + 1)});
    if (y.Name.empty()) y.Name = "Osa" + std::to_string(a + 1);
    y.Caption = y.Name;
    y.Units.clear();
    y.RangeFrom = 0;
    y.RangeTo = 1000;
    y.Increment = 100;
    y.Show = a == 0 ? 1 : 0;
    g->SetYAxis(g, y, a);
  }
  // A single placeholder curve on axis 0, in the first palette colour.
  TCurve c;
  c.Name = "P0";
  c.PenWidth = 2;
  c.Visible = 1;
  c.AxisIndex = 0;
  c.Color = kPalette[0];
  g->SetCurve(g, c, 0);
  g->SetGraphTimeFormat(TTimeFormat::tfShort);
  g->RefreshGraphSettings();
  g->ChartLock = lock;
}

void TOffLineView::PrepareGraph(int device, bool fresh) {
  TGraphPanel* g = gp_OffLineGraph;
  // An unknown device gives 0 channels and format 0.
  const int channels = ChannelsOf(device);
  const unsigned format = device >= 0 && device < DeviceCount() ? cfg_.Devices[static_cast<std::size_t>(device)].Format : 0;
  TCurveValueFormat vf{0, 0, 0};
  // Formats 0 to 7 set the decimals from FormatDecimals (a negative value becomes 0) and mark
  // values as scaled; other formats keep an all-zero value format.
  if (format <= 7) {
    vf.Decimals = static_cast<std::uint8_t>(std::max(0, FormatDecimals(static_cast<int>(format))));
    vf.Scaled = 1;
    vf.ScaledDivide = 0;
  }
  const bool lock = g->ChartLock;
  g->ChartLock = true;
  TGraphOptions o = g->GetOptions();
  // The curve count of settings loaded from a file.
  const int before = g->CurveCount();
  // Settings of another layout than the device's channels are cut or filled.
  o.CurveCount = fresh || before != channels ? channels : before;
  // Only fresh settings get the device caption as title; loaded settings keep their own.
  if (fresh) o.Title.Text = DeviceCaption(cfg_, device);
  // Every curve gets the device's value format, replacing whatever the loaded settings had.
  o.ValueFormats.assign(static_cast<std::size_t>(o.CurveCount), vf);
  g->SetOptions(o);
  // Fresh settings rebuild every curve; loaded settings keep their first `before` curves and get
  // new ones only when the device has more channels. A new curve c takes palette colour c % 9, so
  // curve 10 takes the second colour.
  for (int c = 0; c < channels; ++c) {
    if (!fresh && c < before) continue;
    TCurve k;
    k.Name = ChannelName(cfg_, device, c);
    k.Color = kPalette[c % 9];
    k.PenWidth = 2;
    k.Visible = 1;
    k.AxisIndex = 0;
    g->SetCurve(g, k, c);
  }
  g->RefreshGraphSettings();
  g->ChartLock = lock;
}

void TOffLineView::btn_GrClick(ui::TComponent* Sender) {
  const int devices = DeviceCount();
  // Needs an open database and a configuration with at least one device.
  if (!db_.DatabaseOpen() || devices == 0 || devices == -1 || !Sender) return;
  // The cast is null when the sender is not a speed button; the device is still taken from its
  // name.
  auto* button = dynamic_cast<ui::TSpeedButton*>(Sender);
  TGraphPanel* g = gp_OffLineGraph;
  g->SetEnabled(true);
  // A wait cursor is shown while loading; it is restored at the end of the method.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (button) button->SetDown(true);
  // Example: with 3 devices, a name outside "btn_Gr0" to "btn_Gr14" gives 15, which is clamped to
  // device 2.
  selectedDevice_ = std::min(DeviceOfButtonName(Sender->Name()), devices - 1);
  // The window start and cursor are kept so that history mode stays at the same place when another
  // device is shown.
  const TGraphOptions before = g->GetOptions();
  const double keptStart = before.TimeStart;
  const int keptCursor = g->GetCursorIndex();
  lastRecordTime_ = db_.SearchCount() > 0 ? db_.SearchData().back().LastTime : lastRecordTime_;

  // The lock is held while settings are loaded, so no data request is served with half-set
  // options.
  g->ChartLock = true;
  std::string err;
  // Saved settings are used when the device's file loads; PrepareGraph then fits their curves to
  // the channel count.
  if (g->LoadSettings(OffLineSetFile(selectedDevice_ + 1), &err)) {
    PrepareGraph(selectedDevice_, false);
  } else {
    // Reported only when LoadSettings gave an error text. The defaults start at the kept window
    // start, with fresh curves.
    if (!err.empty()) Report("msg_ErrorOnRdCfgFileForOffLineGraphWith", err);
    GraphDefaults(keptStart, 1);
    PrepareGraph(selectedDevice_, true);
  }
  // Unlocked before the data request, so gp_OffLineGraphNeedData serves it.
  g->ChartLock = false;
  const double span = g->GetOptions().TimeSpan > 0 ? g->GetOptions().TimeSpan : kDefaultSpan;
  TGraphDataRequest r;
  // History mode keeps its start time; live mode shows the window ending at the newest record.
  if (g->History()) {
    g->SetTimeFromStart(span, keptStart);
    r.StartAt = keptStart;
  } else {
    g->SetTimeToEnd(span, lastRecordTime_);
    r.EndAt = lastRecordTime_;
  }
  g->SetDataRequest(r);
  // The cursor is set back only in history mode, after the request.
  if (g->History()) g->SetCursorIndex(keptCursor);
  QApplication::restoreOverrideCursor();
}

void TOffLineView::gp_OffLineGraphNeedData(ui::TComponent*) {
  TGraphPanel* g = gp_OffLineGraph;
  // No data while the graph is locked or no database is open.
  if (!db_.DatabaseOpen() || g->ChartLock) return;
  const int channels = db_.DatabaseDataValuesCount();
  const int first = FirstChannelOf(selectedDevice_);
  const int count = g->CurveCount();
  // Selects the value columns first to first + count - 1 within the database's columns: with first
  // 7, two curves and 9 columns, columns 7 and 8.
  TBooleanArray sel(static_cast<std::size_t>(std::max(channels, 0)), false);
  int selected = 0;
  for (int c = first; c < first + count && c < channels; ++c, ++selected) sel[static_cast<std::size_t>(c)] = true;
  if (selected == 0) return;

  const TGraphDataRequest r = g->DataRequest();
  // Falls back to kDefaultSpan when the graph's span is not positive or not finite.
  const double span = g->GetOptions().TimeSpan > 0 && std::isfinite(g->GetOptions().TimeSpan) ? g->GetOptions().TimeSpan
                                                                                               : kDefaultSpan;
  TCurves1DArray curves;
  bool loaded = false;
  TFile_Data rec;
  try {
    // Loads the selected columns for the window the graph has after the preceding SetTime call;
    // `loaded` is true only when LoadCurves returns 0.
    auto load = [&] {
      const TGraphOptions o = g->GetOptions();
      curves.clear();
      loaded = db_.LoadCurves(sel, curves, o.TimeEnd, o.TimeStart) == 0;
    };
    // Each request field that is not -1 moves the window and loads. When several are set they run
    // in this order and the last load wins; a failed record lookup stops the rest. The return
    // value is not used.
    auto serve = [&]() -> bool {
      if (r.FromId != -1) {
        if (db_.ReadRecord(r.FromId, rec) != 0) return false;
        g->SetTimeFromStart(span, rec.Time);
        load();
      }
      if (r.ToId != -1) {
        if (db_.ReadRecord(r.ToId, rec) != 0) return false;
        g->SetTimeToEnd(span, rec.Time);
        load();
      }
      if (r.StartAt != -1) {
        if (db_.ReadRecord(0, rec) != 0) return false;
        // The window never starts before the first record. If it would pass the newest record, it
        // ends there instead: span 0.5, newest 10.0 and start 9.8 give a window from 9.5 to 10.0.
        const double start = std::max(r.StartAt, rec.Time);
        if (lastRecordTime_ != 0 && start + span > lastRecordTime_) g->SetTimeToEnd(span, lastRecordTime_);
        else g->SetTimeFromStart(span, start);
        load();
      }
      if (r.EndAt != -1) {
        // The end time is capped at the newest record when one is known.
        g->SetTimeToEnd(span, lastRecordTime_ != 0 ? std::min(r.EndAt, lastRecordTime_) : r.EndAt);
        load();
      }
      if (r.BackFrom != -1) {
        // The window starts at the record that FindNearest with direction 0 finds from BackFrom;
        // ForwardFrom below uses direction 1 and ends the window there.
        if (db_.FindNearest(0, rec, r.BackFrom) < 0) return false;
        g->SetTimeFromStart(span, rec.Time);
        load();
      }
      if (r.ForwardFrom != -1) {
        if (db_.FindNearest(1, rec, r.ForwardFrom) < 0) return false;
        g->SetTimeToEnd(span, rec.Time);
        load();
      }
      return true;
    };
    serve();
  } catch (const std::exception& e) {
    Report("msg_ErrorOnRdInfoFromDBWith", dbPath_ + " (" + e.what() + ")");
    return;
  }
  // When nothing loaded, the graph keeps the curves it had.
  if (!loaded) return;
  // Curve i gets loaded values (an empty curve when fewer were loaded) but keeps the graph's name,
  // colour, pen, axis, visibility and reserved fields, so new data never changes how a curve
  // looks.
  for (int i = 0; i < count; ++i) {
    TCurve c;
    if (i < static_cast<int>(curves.size())) c = std::move(curves[static_cast<std::size_t>(i)]);
    const TCurve* look = g->CurveRef(i);
    c.Name = look->Name;
    c.HideLine = look->HideLine;
    c.Reserved1 = look->Reserved1;
    c.Color = look->Color;
    c.PenWidth = look->PenWidth;
    c.Reserved2 = look->Reserved2;
    c.AxisIndex = look->AxisIndex;
    c.Reserved3 = look->Reserved3;
    c.Visible = look->Visible;
    g->SetCurve(g, c, i);
  }
}

void TOffLineView::GraphSettingsAccepted() {
  TGraphPanel* g = gp_OffLineGraph;
  TGraphOptions o = g->GetOptions();
  // Accepted settings show the window that ends at the newest record, with the new span.
  o.TimeEnd = lastRecordTime_;
  o.TimeStart = o.TimeEnd - o.TimeSpan;
  const bool lock = g->ChartLock;
  g->ChartLock = false;
  g->SetOptions(o);
  g->RefreshGraphSettings();
  g->GraphPaint();
  if (db_.DatabaseOpen()) {
    std::string err;
    std::error_code ec;
    fs::create_directories(paths_.SettingsDir(), ec);
    // The settings are saved to the device's file first, and then every device file is written
    // back into the database's .rdc; if saving fails, nothing is written back.
    if (!g->SaveSettings(OffLineSetFile(selectedDevice_ + 1), &err))
      Report("msg_ErrorOnUpdatingCfgForOffLineGraphInRDCFile", err);
    else
      WriteSettingsBack();
  }
  g->ChartLock = lock;
  // A new title can change the button caption.
  LayoutButtons();
}

void TOffLineView::GraphSettingsDefault() {
  std::error_code ec;
  // With the device's file gone, the defaults apply and the write-back below stores an empty block
  // for this device.
  fs::remove(OffLineSetFile(selectedDevice_ + 1), ec);
  GraphDefaults(base::Now(), 0);
  if (db_.DatabaseOpen()) PrepareGraph(selectedDevice_, true);
  WriteSettingsBack();
  LayoutButtons();
}

void TOffLineView::ApplyTimeStart(double timeStart) {
  // A start-only request; gp_OffLineGraphNeedData clamps it between the first and the newest
  // record.
  TGraphDataRequest r;
  r.StartAt = timeStart;
  gp_OffLineGraph->SetDataRequest(r);
}

// ------------------------------------------------------------------ long operations

void TOffLineView::Post(std::function<void()> f) {
  // Queued to context_'s thread, the thread that built the page, so the functor runs there and
  // never on the worker.
  QMetaObject::invokeMethod(context_, std::move(f), Qt::QueuedConnection);
}

// Only sets the flag; the work stops when it next checks Progress.Cancelled.
void TOffLineView::Cancel() { cancel_ = true; }

void TOffLineView::RunWork(std::function<void(const history::Progress&)> work,
                           std::function<void(const TWorkError&)> done) {
  // Waits for a previous worker; its final posted call has done the join in the usual case.
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  // Shows the gauge empty before the work starts.
  if (host_.Gauge) host_.Gauge(0, 1, true);
  btn_OffLineCancel->SetVisible(true);
  worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last{};
    history::Progress p;
    // `last` lives in the thread's lambda, so Step is valid only while the work runs. Intermediate
    // steps within 40 ms of the last one are dropped, but a step with pos >= total is always
    // posted.
    p.Step = [this, &last](std::int64_t pos, std::int64_t total) {
      const auto now = Clock::now();
      if (pos < total && now - last < std::chrono::milliseconds(40)) return;
      last = now;
      Post([this, pos, total] {
        if (host_.Gauge) host_.Gauge(pos, total, true);
      });
    };
    // Read by the work to stop early after Cancel or the destructor.
    p.Cancelled = [this] { return cancel_.load(); };
    // Status texts: a new key is shown and logged; the same key with a new
    // argument (a running count) only replaces the text, at most every 40 ms.
    Clock::time_point lastStatus{};
    std::string lastKey;
    p.Status = [this, &lastStatus, &lastKey](const std::string& key, const std::string& argument) {
      const auto now = Clock::now();
      const bool fresh = key != lastKey;
      if (!fresh && now - lastStatus < std::chrono::milliseconds(40)) return;
      lastStatus = now;
      lastKey = key;
      Post([this, key, argument, fresh] {
        const int m = MsgIndex(key);
        // An unknown key is shown as itself, with the argument after a space.
        std::string text = m >= 0 ? msgs_.Text(static_cast<Msg>(m)) : key;
        if (!argument.empty()) text += " " + argument;
        if (fresh && host_.ShowAndLog) host_.ShowAndLog(text, -1);
        else if (host_.Show) host_.Show(text, -1);
      });
    };
    // Stays unset unless the work throws.
    TWorkError err;
    try {
      work(p);
    } catch (const history::HistoryError& e) {
      // A history error keeps its key. Other exceptions have no key, and the done handlers then
      // choose a default key.
      err = {true, e.Key, e.Argument};
    } catch (const std::exception& e) {
      err = {true, std::string(), e.what()};
    }
    // Runs on the page's thread after the work is over: it joins the worker, hides the gauge,
    // calls `done`, and only then re-enables the controls.
    Post([this, err, done = std::move(done)] {
      if (worker_.joinable()) worker_.join();
      if (host_.Gauge) host_.Gauge(0, 1, false);
      done(err);
      EnableControls();
    });
  });
}

history::GraphSettingsBlocks TOffLineView::OnlineGraphSettings(int devices) const {
  // Always one block per device button. Without the host's callback they all stay empty; device n
  // reads the on-line file n + 1, and unreadable files leave an empty block.
  history::GraphSettingsBlocks blocks(kOffLineDevices);
  if (!host_.OnlineGraphSettingsFile) return blocks;
  for (int n = 0; n < devices && n < kOffLineDevices; ++n) {
    bool ok = false;
    std::string bytes = ReadWholeFile(host_.OnlineGraphSettingsFile(n + 1), ok);
    if (ok) blocks[static_cast<std::size_t>(n)] = std::move(bytes);
  }
  return blocks;
}

std::string TOffLineView::AskFile(bool save, const std::string& title, const std::string& filter,
                                  const std::string& dir, const std::string& name) {
  // A set hook replaces the dialog and gets the same title, filter, "csv" extension, folder and
  // name.
  const TFileDialogHook& hook = save ? SaveFileHook : OpenFileHook;
  if (hook) return hook(title, filter, "csv", dir, name);
  if (save) {
    ui::TSaveDialog dlg(nullptr);
    dlg.Title = title;
    dlg.Filter = filter;
    dlg.DefaultExt = "csv";
    dlg.InitialDir = dir;
    dlg.FileName = name;
    // The save dialog asks before overwriting. Both dialogs give an empty string when closed
    // without a choice.
    dlg.Options |= ui::ofOverwritePrompt;
    return dlg.Execute() ? dlg.FileName : std::string();
  }
  ui::TOpenDialog dlg(nullptr);
  dlg.Title = title;
  dlg.Filter = filter;
  dlg.DefaultExt = "csv";
  dlg.InitialDir = dir;
  return dlg.Execute() ? dlg.FileName : std::string();
}

history::CsvOptions TOffLineView::CsvOptionsFromSettings() const {
  history::CsvOptions o;
  // The code page comes from OffLine/CsvCodePage, defaulting to CsvOptions' own value.
  o.CodePage = IniString("OffLine", "CsvCodePage", o.CodePage);
  return o;
}

void TOffLineView::bt_OffLineExportClick(ui::TComponent*) {
  if (Running() || !db_.DatabaseOpen() || db_.RecordCount() == 0) return;
  // The controls are disabled before the file dialog; every early return below re-enables them.
  DisableForWork();
  const std::string base = fs::path(openCaption_).stem().string();
  std::string decoded = DeviceNameText(cfg_.DevName);
  // The logger's name is the user's text: nothing in it may leave the folder.
  for (char& c : decoded)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == ':') c = '_';
  while (!decoded.empty() && (decoded.back() == ' ' || decoded.back() == '.')) decoded.pop_back();
  const std::string name = (decoded.empty() ? base : decoded + "_" + base) + ".csv";
  // The dialog opens in the last export folder, or in the root folder the first time.
  const std::string dir = IniString("Export", "ExportDir", paths_.Root);
  const std::string file = AskFile(true, msgs_.Text(Msg::InputExportFileName), msgs_.Text(Msg::SaveExportFilter), dir,
                                   name);
  if (file.empty()) {
    EnableControls();
    return;
  }
  IniWrite("Export", "ExportDir", fs::path(file).parent_path().string());
  if (host_.ShowAndLog) host_.ShowAndLog(msgs_.Format(Msg::ExportDataToFile, {file}), -1);
  // The worker gets its own copies of the path and options, so later changes on the page do not
  // reach it.
  const std::string db = dbPath_;
  const history::CsvOptions opts = CsvOptionsFromSettings();
  RunWork([db, file, opts](const history::Progress& p) { history::ExportCsv(db, file, opts, p); },
          [this](const TWorkError& e) {
            // Cancellation is checked before failure, so a cancelled export never reports an
            // error.
            if (cancel_.load()) {
              // Cancelled: the file was never written; say so, not "finished".
              if (host_.ShowAndLog) host_.ShowAndLog(cancelledText_, 4000);
            } else if (e.Failed) {
              // A failure without a key is reported under the disk-full message.
              Report(e.Key.empty() ? "msg_ErrorOnWriteDiskFull" : e.Key, e.Argument);
            } else if (host_.ShowAndLog) {
              host_.ShowAndLog(msgs_.Text(Msg::ExportWasEnd), 4000);
            }
          });
}

void TOffLineView::ImportFinished(const TWorkError& e, const history::ImportResult& result, Msg endMessage) {
  // A failure is reported only when it was not cancelled; nothing is refreshed then.
  if (e.Failed && !cancel_.load()) {
    Report(e.Key.empty() ? "msg_ErrorOnImportFromCSV" : e.Key, e.Argument);
    return;
  }
  const bool cancelled = cancel_.load();
  if (cancelled) {
    if (host_.ShowAndLog) host_.ShowAndLog(cancelledText_, 4000);
    return;
  }
  std::string text = msgs_.Text(endMessage);
  if (!result.SkippedLines.empty()) {
    std::string lines;
    // At most 20 skipped line numbers are listed; with 22 the text ends in ", ...".
    for (std::size_t i = 0; i < result.SkippedLines.size() && i < 20; ++i)
      lines += (i ? ", " : "") + std::to_string(result.SkippedLines[i]);
    if (result.SkippedLines.size() > 20) lines += ", ...";
    text += " " + FormatText(skippedText_, {lines});
  }
  if (host_.ShowAndLog) host_.ShowAndLog(text, 4000);
  // The new database is listed and selected, which opens it through lv_DBListClick.
  if (!result.DatabasePath.empty()) RefreshList(false, result.DatabasePath);
}

void TOffLineView::btn_OffLineImportFromCSVClick(ui::TComponent*) {
  if (Running()) return;
  DisableForWork();
  // The file dialog opens in the last import folder, or in the root folder the first time.
  const std::string dir = IniString("Import", "ImportDir", paths_.Root);
  const std::string file = AskFile(false, msgs_.Text(Msg::InputImportFileName), msgs_.Text(Msg::SaveExportFilter),
                                   dir, "");
  if (file.empty()) {
    EnableControls();
    return;
  }
  IniWrite("Import", "ImportDir", fs::path(file).parent_path().string());
  std::string target;
  try {
    // The target is a new database path in the data folder, built from the current time; a failure
    // here re-enables the controls.
    target = history::NewDatabasePath(paths_.DataDir(), base::Now());
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
    EnableControls();
    return;
  } catch (const std::exception& e) {
    Report("msg_ErrorOnImportFromCSV", e.what());
    EnableControls();
    return;
  }
  if (host_.ShowAndLog) host_.ShowAndLog(msgs_.Format(Msg::ImportDataFromFileWasStart, {file}), -1);
  // The checkbox decides whether the new database gets the on-line graph settings or empty blocks.
  const history::GraphSettingsBlocks settings =
      chb_GraphSettings->Checked() ? OnlineGraphSettings(kOffLineDevices) : history::GraphSettingsBlocks(kOffLineDevices);
  const history::CsvOptions opts = CsvOptionsFromSettings();
  // Shared by both lambdas: the worker fills it, and `done` reads it on the page's thread after
  // the join.
  auto result = std::make_shared<history::ImportResult>();
  RunWork(
      [file, target, opts, settings, result](const history::Progress& p) {
        *result = history::ImportCsv(file, target, opts, settings, p);
      },
      [this, result](const TWorkError& e) { ImportFinished(e, *result, Msg::ImportDataWasEnd); });
}

void TOffLineView::btn_OffLineImportFromDataloggerClick(ui::TComponent*) {
  if (Running()) return;
  DisableForWork();
  // Keeps the page busy until StoreLoggerData delivers the lines or EnableControls sees that the
  // logger is no longer busy.
  awaitingLogger_ = true;
  if (OnDataloggerImport) OnDataloggerImport();
  // If the handler started no download, the controls come back at once.
  if (!(host_.LoggerBusy && host_.LoggerBusy())) EnableControls();
}

void TOffLineView::StoreLoggerData(const LoggerConfig& config, const std::vector<std::string>& lines,
                                   int intervalMinutes) {
  // The awaited download has ended; no lines, or a worker already running, only re-enables the
  // controls.
  awaitingLogger_ = false;
  if (lines.empty() || Running()) {
    EnableControls();
    return;
  }
  DisableForWork();
  // The device buttons are also locked during this import; EnableControls turns them on again.
  gb_OffLineGraphCtrl->SetEnabled(false);
  std::string target;
  try {
    target = history::NewDatabasePath(paths_.DataDir(), base::Now());
  } catch (const history::HistoryError& e) {
    Report(e.Key, e.Argument);
    EnableControls();
    return;
  } catch (const std::exception& e) {
    Report("msg_ErrorOnImportFromCSV", e.what());
    EnableControls();
    return;
  }
  if (host_.ShowAndLog) host_.ShowAndLog(msgs_.Text(Msg::ImportingRecord), -1);
  // The settings blocks cover the configuration's device count, or no device when the
  // configuration is unknown.
  const history::GraphSettingsBlocks settings = OnlineGraphSettings(config.Known() ? config.DeviceCount : 0);
  auto result = std::make_shared<history::ImportResult>();
  RunWork(
      [lines, config, intervalMinutes, target, settings, result](const history::Progress& p) {
        *result = history::ImportLoggerLines(lines, config, intervalMinutes, target, settings, p);
      },
      [this, result](const TWorkError& e) { ImportFinished(e, *result, Msg::ImportToOffLineDBWasEnd); });
}

}  // namespace kv90::app
