// The main window: pages, values panel, status bar, language, settings.
#include "monitor/ui/main_form.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QMetaObject>
#include <QWidget>

#include "monitor/comm/serial_port.h"
#include "monitor/ui/captions.h"
#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/ui/dialogs.h"

namespace fs = std::filesystem;

namespace kv90::app {
namespace {

// The box of the device in selected_ is painted kSelectedBox by LayoutValues; every other shown
// box gets kOtherBox, so the colour marks which device the on-line graph follows.
constexpr ui::TColor kSelectedBox = 0x90EE90;  // light green (BGR)
constexpr ui::TColor kOtherBox = 0xD3D3D3;     // light grey
// Grid of the values panel: each channel takes one row of kRow pixels, and a column is a label, a
// field and a 6-pixel gap, so kColumnWidth is 44 + 90 + 6 = 140.
constexpr int kRow = 33;
constexpr int kFieldWidth = 90;
constexpr int kFieldHeight = 30;
constexpr int kLabelWidth = 44;
constexpr int kColumnWidth = kLabelWidth + kFieldWidth + 6;
// A box is kBoxTop + rows * kRow + kBoxBottom high; three channels in three rows give 20 + 99 + 30
// = 149 pixels.
constexpr int kBoxTop = 20;     // caption of the box
constexpr int kBoxBottom = 30;  // the "Graph" button under the fields
// Items of cb_BaudRate in this order; bt_DiscardSettingsClick selects an item by the text of the
// rate, and bt_AcceptSettingsClick reads the rate back from the item text.
constexpr int kBaudRates[] = {9600, 19200, 38400, 57600, 115200};
// Day counts of the first five items of rg_BackupInterval; the sixth item takes its days from
// se_BackupInterval, and ShowBackupSettings maps any other stored interval to that sixth item.
constexpr int kIntervalDays[] = {0, 1, 5, 7, 30};
// Curve colours of the on-line graph, taken in turn (COLORREF).
constexpr std::uint32_t kCurvePalette[14] = {0x0000C0, 0xC00000, 0x008000, 0x0080FF, 0x800080, 0x808000, 0x000080,
                                             0xFF00FF, 0x008080, 0x404040, 0x00C0C0, 0x800000, 0x00FF00, 0xC08040};
// Graph times count in days, so 4.0 / 24 is four hours; gp_GraphNeedData also falls back to it
// when the panel's span is not positive or not finite.
constexpr double kDefaultGraphSpan = 4.0 / 24;  // four hours, without a logging period
// A new graph shows about 60 logging periods: one hour of a logger that
// stores a record a minute, 15 hours of one that stores every 15 minutes.
double DefaultSpanFor(int wrTimeMinutes) {
  // Example: a logger storing every 15 minutes gives 900 minutes, 900 / 1440 = 0.625 days, 15
  // hours; 200 minutes gives 12000, clamped to 10080 (seven days); zero or less takes the
  // four-hour default.
  if (wrTimeMinutes <= 0) return kDefaultGraphSpan;
  return std::clamp(60.0 * wrTimeMinutes, 60.0, 7 * 1440.0) / 1440.0;
}

// The database manager's ten-minute check on the event loop.
class TQtCheckTimer final : public TCheckTimer {
 public:
  // The timer has no owner and is a member, so it lives exactly as long as this object; it starts
  // disabled and each tick calls the base class's Fire().
  TQtCheckTimer() : timer_(nullptr) {
    timer_.SetEnabled(false);
    timer_.SetInterval(kIntervalMs);
    timer_.OnTimer = [this](ui::TComponent*) { Fire(); };
  }
  // Keeps the base class's flag and the event-loop timer in step, so the check only ticks while
  // the manager has it enabled.
  void SetEnabled(bool on) override {
    TCheckTimer::SetEnabled(on);
    timer_.SetEnabled(on);
  }

 private:
  ui::TTimer timer_;
};

// Creates a control with the given owner, places it in parent with the given bounds, sets the name
// only when non-empty and the caption only when given, and returns it for the form's fields.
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

}  // namespace

// Only the frame is set up here; FormCreate and FormResize are registered under their names and
// wired to OnCreate, OnResize and OnClose, and every control is built later by FormCreate.
TMainForm::TMainForm(TAppPaths paths) : ui::TForm(nullptr), paths_(std::move(paths)) {
  SetName("MainForm");
  SetClientWidth(1000);
  SetClientHeight(620);
  RegisterMethod("FormCreate", [this](ui::TComponent* s) { FormCreate(s); });
  RegisterMethod("FormResize", [this](ui::TComponent* s) { FormResize(s); });
  OnCreate = [this](ui::TComponent* s) { FormCreate(s); };
  OnResize = [this](ui::TComponent* s) { FormResize(s); };
  OnClose = [this](ui::TComponent* s, ui::TCloseAction& a) { FormClose(s, a); };
}

// When the form is destroyed without having been closed, FormClose still runs so the view is saved
// and acquisition stopped before the members go; closing_ keeps it from running twice.
TMainForm::~TMainForm() {
  if (!closing_) {
    ui::TCloseAction a = ui::TCloseAction::caFree;
    FormClose(this, a);
  }
}

// ------------------------------------------------------------------ start

void TMainForm::FormCreate(ui::TComponent*) {
  // The order matters: status_ needs lang_, the messages must be loaded before the first log line
  // so "app was run" is in the chosen language, and settings_ must be loaded before the pages
  // because BuildOnLinePage reads settings_.View.
  status_ = std::make_unique<TStatusLog>(lang_, comm::MakeQtTimer);
  status_->SetLogFile(paths_.LogFile());
  LoadMessages();                                       // 1
  SetCaption(kAppCaption);                              // 2
  ui::Application().SetTitle(kAppCaption);
  status_->Log(lang_.Text(Msg::AppWasRun));             // 3
  settings_ = TMonitorSettings::Load(paths_.SettingsFile());  // 4
  // The first shown device box comes back from the saved panel position.
  firstShown_ = settings_.View.ValuesPanelPos;

  // The page control leaves 22 pixels for the status bar, then fills the client area once aligned.
  PageControl1 = Make<ui::TPageControl>(this, this, "PageControl1", 0, 0, ClientWidth(), ClientHeight() - 22);
  BuildStatusBar();
  PageControl1->SetAlign(ui::TAlign::alClient);
  BuildOnLinePage();                                    // 5
  BuildOffLinePage();                                   // 6
  BuildDBManagerPage();
  BuildSettingsPage();
  PageControl1->OnChanging = [this](ui::TComponent* s, bool& allow) { PageControl1Changing(s, allow); };
  PageControl1->OnChange = [this](ui::TComponent* s) { PageControl1Change(s); };
  PageControl1->SetActivePage(ts_OnLineView);

  // Panel 0 of the status bar mirrors whatever the status log currently shows.
  status_->OnChange = [this](const std::string& text) { sb_Status->SetPanelText(0, text); };

  // Acquisition is created only after all pages exist, because its event handlers reach the values
  // panel, the graph and the off-line page.
  acq_ = std::make_unique<TAcquisition>(paths_, lang_, *status_);
  acq_->Events.OnValues = [this] { ShowValues(); };
  // A changed logger layout re-lays the value boxes and may move the graph to another device or
  // channel count.
  acq_->Events.OnLayout = [this] {
    LayoutValues();
    EnsureGraphDevice();
  };
  acq_->Events.OnSampleStored = [this] { ReloadOnlineGraph(); };
  acq_->Events.OnConfigPanels = [this] { UpdateConfigPanels(); };
  acq_->Events.OnGauge = [this] { UpdateGauge(); };
  acq_->Events.OnDatabaseReopened = [this] { CreateDBManager(); };
  acq_->Events.OnLoggerLines = [this](const LoggerConfig& cfg, const std::vector<std::string>& lines) {
    ts_OffLineView->StoreLoggerData(cfg, lines, cfg.WrTime);
  };
  acq_->Events.OnArchived = [this](const std::string& rdc) { ts_OffLineView->StoreArchivedGraphSettings(rdc); };
  // Queued: a failed download clears its flag only after telling the page.
  acq_->Events.OnHistoryRefresh = [this] {
    // Posting to the off-line page's widget makes EnableControls run on a later pass of the event
    // loop, after the handler that raised the event has returned.
    QMetaObject::invokeMethod(
        ts_OffLineView->Widget(), [this] { ts_OffLineView->EnableControls(); }, Qt::QueuedConnection);
  };
  // Interval 0 stops automatic backups while suspended; resuming reloads the saved settings from
  // the manager rather than a remembered interval; the event is ignored while no manager exists.
  acq_->Events.OnBackupSuspend = [this](bool suspend) {
    if (!dbman_) return;
    if (suspend) dbman_->SetBackupInterval(0);
    else dbman_->LoadBackupSettings();
  };

  // Fills the settings page from the file; acquisition has not started yet, so port and rate come
  // from the settings file, and settings_ is reloaded before the language is applied from it.
  bt_DiscardSettingsClick(this);                        // 9
  ApplyLanguage(base::JoinPath(paths_.LangDir, settings_.Lang));

  // Same coding as SaveViewSettings: 1 minimised, 2 maximised, anything else normal.
  switch (settings_.View.WindowState) {
    case 1: SetWindowState(ui::TWindowState::wsMinimized); break;
    case 2: SetWindowState(ui::TWindowState::wsMaximized); break;
    default: break;
  }
  // Sizes the status panels and lays out the value boxes before acquisition starts sending events.
  FormResize(this);
  ts_OffLineView->RestoreLayout();
  // The database manager may already have been made by OnDatabaseReopened during Start; it is
  // created here only when that did not happen.
  acq_->Start();                                        // 7, 11, 12
  EnsureGraphDevice();
  if (!dbman_) CreateDBManager();                       // 13
  ShowBackupSettings();
  ts_OffLineView->EnableControls();
}

void TMainForm::CreateDBManager() {
  // n is the value count of the open database, or 0 when there is no acquisition or the database
  // is closed; a new manager replaces any previous one together with its check timer.
  const int n = acq_ && acq_->Database().DatabaseOpen() ? acq_->Database().DatabaseDataValuesCount() : 0;
  dbman_ = std::make_unique<TDB_Manager>(paths_.SettingsFile(), paths_.Root, n, paths_.OnlineDb(),
                                         std::make_unique<TQtCheckTimer>());
  dbman_->OnAfterBackup = [this](const void* sender) {
    FillRestorePoints();
    // The sender picks the text: the manager's own check timer means an automatic backup,
    // btn_Backup (passed on by btn_BackupClick) a manual one, anything else an unknown one.
    const Msg m = sender == &dbman_->CheckTimer() ? Msg::AutomaticDBBackupWasEnd
                  : sender == btn_Backup          ? Msg::ManualDBBackupWasEnd
                                                  : Msg::UnknownDBBackupWasEnd;
    status_->ShowAndLog(lang_.Text(m), 4000);
  };
  dbman_->OnConfirmRestore = [](const std::string& text, const std::string& caption) {
    // MB_DEFBUTTON2 makes "No" the default, so pressing Enter does not start a restore.
    return ui::MessageBox(text, caption, ui::MB_YESNO | ui::MB_ICONWARNING | ui::MB_DEFBUTTON2) == ui::IDYES;
  };
  dbman_->OnBackupError = [this](const std::string& message) { status_->ShowAndLog(message, -1); };
  dbman_->LoadBackupSettings();
  // Backup becomes possible once the manager exists; restore stays disabled until a restore point
  // is clicked, which FillRestorePoints also enforces.
  btn_Backup->SetEnabled(true);
  FillRestorePoints();
}

void TMainForm::BuildStatusBar() {
  // Six panels: 0 the status text, 1 to 4 the panels from acquisition, 5 the place of the progress
  // bar; FormResize sets their widths.
  sb_Status = Make<ui::TStatusBar>(this, this, "sb_Status", 0, ClientHeight() - 22, ClientWidth(), 22);
  sb_Status->SetAlign(ui::TAlign::alBottom);
  for (int i = 0; i < 6; ++i) sb_Status->AddPanel(100);
  sb_Status->OnResize = [this](ui::TComponent* s) { sb_StatusResize(s); };
  // The progress bar is a child of the status bar, hidden until a gauge is shown, and
  // sb_StatusResize lays it over panel 5.
  pb_Gauge = Make<ui::TProgressBar>(this, sb_Status, "pb_Gauge", 0, 2, 100, 18);
  pb_Gauge->SetBackgroundColor(ui::clWhite);
  pb_Gauge->SetBarColor(ui::clBlue);
  pb_Gauge->SetVisible(false);
}

void TMainForm::BuildOnLinePage() {
  // Values panel height: the saved height when the splitter is shown and a height was saved, else
  // 45 % of the page; a 400-pixel page gives 180.
  ts_OnLineView = new ui::TTabSheet(this);
  ts_OnLineView->SetName("ts_OnLineView");
  ts_OnLineView->SetPageControl(PageControl1);
  ts_OnLineView->SetCaption("On-line zobrazení");

  const int pageH = std::max(200, ts_OnLineView->ClientHeight());
  const int h = settings_.View.ShowSplitter && settings_.View.ValuesPanelHeight > 0 ? settings_.View.ValuesPanelHeight
                                                                                  : pageH * 45 / 100;
  p_Values = Make<ui::TPanel>(this, ts_OnLineView, "p_Values", 0, 0, ts_OnLineView->ClientWidth(), h);
  p_Values->SetAlign(ui::TAlign::alTop);
  p_Values->SetBevelOuter(ui::TBevelCut::bvNone);
  p_Values->OnResize = [this](ui::TComponent* s) { p_ValuesResize(s); };
  // Splitter and graph panel are stacked under p_Values by their alignment; moving the splitter
  // saves the new height and re-lays the boxes.
  Splitter1 = Make<ui::TSplitter>(this, ts_OnLineView, "Splitter1", 0, h, ts_OnLineView->ClientWidth(), 4);
  Splitter1->SetAlign(ui::TAlign::alTop);
  Splitter1->SetVisible(settings_.View.ShowSplitter);
  Splitter1->OnMoved = [this](ui::TComponent*) { SaveViewSettings(); LayoutValues(); };
  p_Graph = Make<ui::TPanel>(this, ts_OnLineView, "p_Graph", 0, h + 4, ts_OnLineView->ClientWidth(), 100);
  p_Graph->SetAlign(ui::TAlign::alClient);
  p_Graph->SetBevelOuter(ui::TBevelCut::bvLowered);
  gp_Graph = Make<TGraphPanel>(this, p_Graph, "gp_Graph", 0, 0, 100, 100);
  gp_Graph->SetAlign(ui::TAlign::alClient);
  gp_Graph->OnGraphNeedData = [this](ui::TComponent* s) { gp_GraphNeedData(s); };
  // Every appearance change of the graph is written at once to the settings file of the graph's
  // device.
  gp_Graph->OnAppearanceChanged = [this](ui::TComponent*) { SaveGraphSettings(); };
  BuildGraphDialogs();

  bbtn_ValuesLeft = Make<ui::TButton>(this, p_Values, "bbtn_ValuesLeft", 3, 5, 22, 60, "<");
  bbtn_ValuesLeft->OnClick = [this](ui::TComponent* s) { bbtn_ValuesLeftClick(s); };
  // The right arrow's position is provisional; LayoutValues moves it to the right edge of the
  // panel.
  bbtn_ValuesRight = Make<ui::TButton>(this, p_Values, "bbtn_ValuesRight", 100, 5, 22, 60, ">");
  bbtn_ValuesRight->OnClick = [this](ui::TComponent* s) { bbtn_ValuesRightClick(s); };
  btn_ExportData = Make<ui::TButton>(this, p_Values, "btn_ExportData", 0, 0, 80, 22, "Export dat");
  btn_ExportData->SetVisible(false);

  // One box for each possible device, each with its caption label and a graph button whose tag
  // holds the device index that btn_GrClick reads.
  for (int d = 0; d < kDeviceBoxes; ++d) {
    auto* box = Make<ui::TPanel>(this, p_Values, ("gb_Dev" + std::to_string(d)).c_str(), 30, 5, 150, 100);
    box->SetVisible(false);
    box->SetCaption("");
    box->SetBevelOuter(ui::TBevelCut::bvRaised);
    box->SetBevelInner(ui::TBevelCut::bvLowered);
    box->SetColor(kOtherBox);
    gb_Dev[static_cast<std::size_t>(d)] = box;
    auto* cap = Make<ui::TLabel>(this, box, ("l_DevCaption" + std::to_string(d)).c_str(), 6, 4, 140, 16);
    cap->SetTransparent(true);
    l_DevCaption[static_cast<std::size_t>(d)] = cap;
    auto* b = Make<ui::TButton>(this, box, ("btn_Gr" + std::to_string(d)).c_str(), 5, 70, 70, 22, "Graf");
    b->SetTag(d);
    b->OnClick = [this](ui::TComponent* s) { btn_GrClick(s); };
    btn_Gr[static_cast<std::size_t>(d)] = b;
  }
  ui::TFont big;
  big.Height = -18;
  big.Style = ui::fsBold;
  big.Name = "Sans Serif";
  // A shared pool of kValueFields fields and labels, created in the first box; LayoutValues moves
  // them into the boxes of the shown devices, numbering them by channel across all devices in
  // order.
  for (int i = 0; i < kValueFields; ++i) {
    auto* e = Make<ui::TEdit>(this, gb_Dev[0], ("ed_Value" + std::to_string(i)).c_str(), 0, 0, kFieldWidth, kFieldHeight);
    e->SetReadOnly(true);
    e->SetTabStop(false);
    e->SetParentFont(false);
    e->SetFont(big);
    e->SetVisible(false);
    ed_Value[static_cast<std::size_t>(i)] = e;
    auto* l = Make<ui::TLabel>(this, gb_Dev[0], ("l_Value" + std::to_string(i)).c_str(), 0, 0, kLabelWidth, 16);
    l->SetVisible(false);
    l_Value[static_cast<std::size_t>(i)] = l;
  }
}

void TMainForm::BuildOffLinePage() {
  // The host callbacks give the off-line page the status line, the gauge and the logger's state;
  // DeviceAccess is true only when acquisition runs, the port is open, the logger is detected, its
  // configuration is known with at least one device, and no download is running.
  TOffLineHost host;
  host.ShowAndLog = [this](const std::string& text, int ms) {
    if (status_) status_->ShowAndLog(text, ms);
  };
  host.Show = [this](const std::string& text, int ms) {
    if (status_) status_->Show(text, ms);
  };
  host.Gauge = [this](std::int64_t pos, std::int64_t max, bool visible) { ShowGauge(pos, max, visible); };
  host.DeviceAccess = [this] {
    return acq_ && acq_->Started() && acq_->Engine().CommOpen() && acq_->LoggerDetected() && acq_->Config().Known() &&
           acq_->Config().DeviceCount > 0 && !acq_->DownloadInProgress();
  };
  host.LoggerBusy = [this] { return acq_ && acq_->DownloadInProgress(); };
  host.OnlineGraphSettingsFile = [this](int n) { return paths_.DevSetFile(n); };
  ts_OffLineView = new TOffLineView(this, PageControl1, lang_, std::move(host));
  ts_OffLineView->SetPaths(paths_);
  // Without running acquisition the download request is dropped, and the page is told to re-enable
  // its controls so it does not stay waiting.
  ts_OffLineView->OnDataloggerImport = [this] {
    if (acq_ && acq_->Started()) acq_->RequestLoggerDownload();
    else ts_OffLineView->EnableControls();
  };
  BuildOffLineGraphDialogs();
}

void TMainForm::ShowGauge(std::int64_t pos, std::int64_t max, bool visible) {
  // The bar counts in thousandths so that record counts of any size fit.
  const int scaled = max > 0 ? static_cast<int>(std::clamp<std::int64_t>(pos, 0, max) * 1000 / max) : 0;
  pb_Gauge->SetMax(1000);
  pb_Gauge->SetPosition(scaled);
  pb_Gauge->SetVisible(visible);
  sb_StatusResize(sb_Status);
}

void TMainForm::BuildDBManagerPage() {
  ts_DBManager = new ui::TTabSheet(this);
  ts_DBManager->SetName("ts_DBManager");
  ts_DBManager->SetPageControl(PageControl1);
  ts_DBManager->SetCaption("Správa databáze");

  gb_Backup = Make<ui::TGroupBox>(this, ts_DBManager, "gb_Backup", 8, 8, 560, 420, "Zálohování databáze");
  gb_BackupFileName = Make<ui::TGroupBox>(this, gb_Backup, "gb_BackupFileName", 10, 22, 540, 56,
                                          "Cesta a název zálohovacího souboru");
  ed_BackupFileName = Make<ui::TEdit>(this, gb_BackupFileName, "ed_BackupFileName", 10, 22, 430, 24);
  bt_BackupBrowse = Make<ui::TButton>(this, gb_BackupFileName, "bt_BackupBrowse", 450, 21, 80, 26, "Najít");
  bt_BackupBrowse->OnClick = [this](ui::TComponent* s) { bt_BackupBrowseClick(s); };
  gb_BackupList = Make<ui::TGroupBox>(this, gb_Backup, "gb_BackupList", 10, 86, 330, 280, "Body odnovy databáze");
  lb_BackupList = Make<ui::TListBox>(this, gb_BackupList, "lb_BackupList", 10, 22, 310, 248);
  lb_BackupList->OnClick = [this](ui::TComponent*) {
    btn_Restore->SetEnabled(dbman_ && lb_BackupList->ItemIndex() >= 0);
  };
  rg_BackupInterval = Make<ui::TRadioGroup>(this, gb_Backup, "rg_BackupInterval", 350, 86, 200, 200,
                                            "Automatické zálohování");
  // The item order must match kIntervalDays for items 0 to 4, with item 5 as the entered number of
  // days.
  for (const char* item : {"Vypnuto", "1 den", "5 dnů", "7 dnů", "30 dnů", "Zadat"}) rg_BackupInterval->Items().Add(item);
  rg_BackupInterval->OnClick = [this](ui::TComponent* s) { rg_BackupIntervalClick(s); };
  // An entered interval ranges from 1 to 3650 days.
  se_BackupInterval = Make<ui::TSpinEdit>(this, gb_Backup, "se_BackupInterval", 440, 292, 110, 24);
  se_BackupInterval->SetMinValue(1);
  se_BackupInterval->SetMaxValue(3650);
  btn_Backup = Make<ui::TButton>(this, gb_Backup, "btn_Backup", 10, 378, 130, 28, "Provést zálohu");
  btn_Restore = Make<ui::TButton>(this, gb_Backup, "btn_Restore", 150, 378, 130, 28, "Obnovit ze zálohy");
  bt_BackupSet = Make<ui::TButton>(this, gb_Backup, "bt_BackupSet", 290, 378, 125, 28, "Potvrdit nastavení");
  bt_BackupSet->OnClick = [this](ui::TComponent* s) { bt_BackupSetClick(s); };
  bt_BackupCancel = Make<ui::TButton>(this, gb_Backup, "bt_BackupCancel", 425, 378, 125, 28, "Zrušit nastavení");
  bt_BackupCancel->OnClick = [this](ui::TComponent* s) { bt_BackupCancelClick(s); };
  // Both need the database manager, which exists once the database is open.
  btn_Backup->SetEnabled(false);
  btn_Restore->SetEnabled(false);
  btn_Backup->OnClick = [this](ui::TComponent* s) { btn_BackupClick(s); };
  btn_Restore->OnClick = [this](ui::TComponent* s) { btn_RestoreClick(s); };

  gb_OnLineExport = Make<ui::TGroupBox>(this, ts_DBManager, "gb_OnLineExport", 580, 8, 320, 190,
                                        "Export databázových hodnot");
  gb_OnLineExportDateTimes = Make<ui::TGroupBox>(this, gb_OnLineExport, "gb_OnLineExportDateTimes", 10, 22, 300, 120,
                                                 "Časové značky exportu dat");
  l_OnLineExportStartDateTime = Make<ui::TLabel>(this, gb_OnLineExportDateTimes, "l_OnLineExportStartDateTime", 10, 30,
                                                 120, 16, "Začátek exportu");
  me_ExportStart = Make<ui::TMaskEdit>(this, gb_OnLineExportDateTimes, "me_ExportStart", 135, 26, 150, 24);
  // bt_ExportClick only checks that each of these masked texts holds at least one digit.
  me_ExportStart->SetEditMask("!99/99/0000 !90:00:00;1;_");
  l_OnLineExportStopDateTime = Make<ui::TLabel>(this, gb_OnLineExportDateTimes, "l_OnLineExportStopDateTime", 10, 72,
                                                120, 16, "Konec exportu");
  me_ExportStop = Make<ui::TMaskEdit>(this, gb_OnLineExportDateTimes, "me_ExportStop", 135, 68, 150, 24);
  me_ExportStop->SetEditMask("!99/99/0000 !90:00:00;1;_");
  bt_Export = Make<ui::TButton>(this, gb_OnLineExport, "bt_Export", 10, 150, 100, 28, "Export");
  bt_Export->OnClick = [this](ui::TComponent* s) { bt_ExportClick(s); };
}

void TMainForm::BuildSettingsPage() {
  ts_Nastaveni = new ui::TTabSheet(this);
  ts_Nastaveni->SetName("ts_Nastaveni");
  ts_Nastaveni->SetPageControl(PageControl1);
  ts_Nastaveni->SetCaption("Nastavení");

  gb_CommSettings = Make<ui::TGroupBox>(this, ts_Nastaveni, "gb_CommSettings", 8, 8, 480, 140, "Nastavení komunikace");
  l_CommPort = Make<ui::TLabel>(this, gb_CommSettings, "l_CommPort", 10, 30, 150, 16, "Komunikační port");
  cb_CommPort = Make<ui::TComboBox>(this, gb_CommSettings, "cb_CommPort", 200, 26, 270, 24);
  cb_CommPort->SetStyle(ui::TComboBoxStyle::csDropDownList);
  // "COM7 (/dev/ttyUSB0)": the device each name stands for on this machine.
  for (int i = 1; i <= 40; ++i) cb_CommPort->Items().Add(comm::PortCaption("COM" + std::to_string(i), paths_.SettingsFile()));
  l_BaudRate = Make<ui::TLabel>(this, gb_CommSettings, "l_BaudRate", 10, 66, 150, 16, "Přenosová rychlost");
  cb_BaudRate = Make<ui::TComboBox>(this, gb_CommSettings, "cb_BaudRate", 200, 62, 150, 24);
  cb_BaudRate->SetStyle(ui::TComboBoxStyle::csDropDownList);
  for (int b : kBaudRates) cb_BaudRate->Items().Add(std::to_string(b));
  l_CommAddr = Make<ui::TLabel>(this, gb_CommSettings, "l_CommAddr", 10, 102, 150, 16, "Adresa dataloggeru");
  se_CommAddr = Make<ui::TSpinEdit>(this, gb_CommSettings, "se_CommAddr", 200, 98, 150, 24);
  // The address range 1 to 255 matches the clamp in bt_AcceptSettingsClick.
  se_CommAddr->SetMinValue(1);
  se_CommAddr->SetMaxValue(255);

  gb_SetDBBackup = Make<ui::TGroupBox>(this, ts_Nastaveni, "gb_SetDBBackup", 8, 156, 480, 60, "Záloha databáze");
  chb_MoveDBBackupFiles = Make<ui::TCheckBox>(this, gb_SetDBBackup, "chb_MoveDBBackupFiles", 10, 26, 460, 22,
                                              "Při změně konfigurace ponechat zálohy databáze");
  gb_Lang = Make<ui::TGroupBox>(this, ts_Nastaveni, "gb_Lang", 8, 224, 480, 60, "Jazyk");
  cb_Lang = Make<ui::TComboBox>(this, gb_Lang, "cb_Lang", 10, 24, 340, 24);
  cb_Lang->SetStyle(ui::TComboBoxStyle::csDropDownList);

  bt_AcceptSettings = Make<ui::TButton>(this, ts_Nastaveni, "bt_AcceptSettings", 8, 296, 160, 28, "Potvrdit nastavení");
  bt_AcceptSettings->OnClick = [this](ui::TComponent* s) { bt_AcceptSettingsClick(s); };
  bt_DiscardSettings = Make<ui::TButton>(this, ts_Nastaveni, "bt_DiscardSettings", 178, 296, 160, 28, "Zrušit nastavení");
  bt_DiscardSettings->OnClick = [this](ui::TComponent* s) { bt_DiscardSettingsClick(s); };
}

// ------------------------------------------------------------------ language

void TMainForm::LoadMessages() {
  // Only section "Messages" is read, from the language file that the settings file names;
  // LanguageFileFor refuses names that point outside the Lang folder.
  lang_.LoadMessages(LanguageFileFor(paths_.SettingsFile(), paths_.LangDir));
}

void TMainForm::ApplyLanguage(const std::string& langFile) {
  // Messages come from the file named in the settings file, captions from langFile; the captions
  // are read into a local TLanguage, so none of them stays in the form after this call.
  LoadMessages();
  TLanguage file;
  file.LoadFile(langFile);
  // Each binding finds its control by name; an item of 0 or more addresses a radio-group item,
  // otherwise the control's caption is set, and bindings without a control name are skipped.
  for (const auto& b : kCaptionBindings) {
    if (!*b.control) continue;
    const std::string text = file.Caption(b.section, b.key);
    // A key missing from the file keeps the built-in caption.
    if (text.empty()) continue;
    auto* c = FindComponent(b.control);
    if (!c) continue;
    if (b.item >= 0) {
      if (auto* rg = dynamic_cast<ui::TRadioGroup*>(c); rg && b.item < rg->Items().Count()) rg->Items().Set(b.item, text);
    } else if (auto* ctl = dynamic_cast<ui::TControl*>(c)) {
      ctl->SetCaption(text);
    }
  }
  ApplyGraphDialogTexts(file);
  if (ts_OffLineView) {
    ts_OffLineView->ApplyTexts(file);
    ts_OffLineView->SetGraphDialogTexts(file);
  }
  // The graph caption applies to the button of every device box at once.
  graphCaption_ = file.Caption("ts_OnLineView", "btn_Graph");
  if (!graphCaption_.empty())
    for (auto* b : btn_Gr) b->SetCaption(graphCaption_);
  UpdateConfigPanels();
}

void TMainForm::ListLanguages() {
  // When the saved language is not among the files of the folder, IndexOf finds nothing and the
  // combo is left without a selection.
  cb_Lang->Items().Clear();
  for (const auto& n : kv90::app::ListLanguages(paths_.LangDir)) cb_Lang->Items().Add(n);
  int i = cb_Lang->Items().IndexOf(settings_.Lang);
  cb_Lang->SetItemIndex(i);
}

// ------------------------------------------------------------------ values panel

void TMainForm::LayoutValues() {
  // Out-of-range positions after a configuration change are reset to the first device.
  if (!acq_ || !p_Values) return;
  const int devices = acq_->ShownDevices();
  if (selected_ >= devices || firstShown_ >= std::max(devices, 1)) {
    if (selected_ >= devices) selected_ = 0;
    if (firstShown_ >= devices) firstShown_ = 0;
  }
  const int panelW = p_Values->ClientWidth();
  const int panelH = p_Values->ClientHeight();
  // Rows fit the panel height: 180 pixels give (180 - 10 - 20 - 30) / 33 = 3 rows, and never fewer
  // than one.
  const int rows = std::max(1, (panelH - 10 - kBoxTop - kBoxBottom) / kRow);
  const LoggerConfig& cfg = acq_->Config();

  for (auto* e : ed_Value) e->SetVisible(false);
  for (auto* l : l_Value) l->SetVisible(false);
  for (auto* b : gb_Dev) b->SetVisible(false);

  int field = 0;
  // Fields are numbered from the first device on, so each device keeps its own field slots in
  // FieldTexts even when earlier devices are scrolled away.
  for (int d = 0; d < firstShown_ && d < devices; ++d) field += ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]);
  int x = 30;
  bool overflow = false;
  for (int d = firstShown_; d < devices; ++d) {
    const int ch = ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]);
    // Channels that do not fit the rows open new columns: seven channels in three rows give three
    // columns, a box 10 + 3 * 140 = 430 wide and 20 + 99 + 30 = 149 high.
    const int cols = std::max(1, (ch + rows - 1) / rows);
    const int usedRows = std::min(rows, std::max(ch, 1));
    const int w = std::max(100, 10 + cols * kColumnWidth);
    const int h = kBoxTop + usedRows * kRow + kBoxBottom;
    auto* box = gb_Dev[static_cast<std::size_t>(d)];
    // The first box that would reach into the 30 pixels kept for the right arrow ends the loop,
    // and the arrow is then shown.
    if (x + w > panelW - 30) {
      overflow = true;
      break;
    }
    box->SetBounds(x, 5, w, h);
    l_DevCaption[static_cast<std::size_t>(d)]->SetBounds(6, 3, w - 12, 16);
    l_DevCaption[static_cast<std::size_t>(d)]->SetCaption(acq_->DeviceCaption(d));
    box->SetColor(d == selected_ ? kSelectedBox : kOtherBox);
    // Channels beyond kValueFields get no field; the label sits 8 pixels lower than its field.
    for (int c = 0; c < ch && field < kValueFields; ++c, ++field) {
      const int col = c / rows, row = c % rows;
      auto* l = l_Value[static_cast<std::size_t>(field)];
      auto* e = ed_Value[static_cast<std::size_t>(field)];
      l->SetParent(box);
      e->SetParent(box);
      l->SetBounds(6 + col * kColumnWidth, kBoxTop + row * kRow + 8, kLabelWidth, 16);
      l->SetTransparent(true);
      l->SetCaption(acq_->ChannelName(d, c));
      e->SetBounds(6 + col * kColumnWidth + kLabelWidth, kBoxTop + row * kRow, kFieldWidth, kFieldHeight);
      l->SetVisible(true);
      e->SetVisible(true);
    }
    auto* b = btn_Gr[static_cast<std::size_t>(d)];
    // The graph button sits in the strip kept under the rows.
    b->SetBounds(6, h - kBoxBottom + 4, 70, 22);
    box->SetVisible(true);
    x += w + 4;
  }
  bbtn_ValuesLeft->SetVisible(firstShown_ != 0);
  bbtn_ValuesRight->SetBounds(panelW - 26, 5, 22, 60);
  bbtn_ValuesRight->SetVisible(overflow);
  ShowValues();
}

void TMainForm::ShowValues() {
  // Only fields whose text has changed are written, so a sample that repeats a value does not
  // touch that field.
  if (!acq_) return;
  const auto& texts = acq_->FieldTexts();
  for (int i = 0; i < kValueFields; ++i) {
    auto* e = ed_Value[static_cast<std::size_t>(i)];
    const std::string& t = texts[static_cast<std::size_t>(i)];
    if (e->GetText() != t) e->SetText(t);
  }
}

void TMainForm::p_ValuesResize(ui::TComponent*) { LayoutValues(); }

void TMainForm::bbtn_ValuesLeftClick(ui::TComponent*) {
  // The left arrow stops at the first device.
  if (firstShown_ > 0) --firstShown_;
  SaveViewSettings();
  LayoutValues();
}

void TMainForm::bbtn_ValuesRightClick(ui::TComponent*) {
  // The right arrow stops so that at least one device stays shown.
  if (acq_ && firstShown_ + 1 < acq_->ShownDevices()) ++firstShown_;
  SaveViewSettings();
  LayoutValues();
}

void TMainForm::btn_GrClick(ui::TComponent* Sender) {
  // The button's tag is the device index; without a sender device 0 is taken, the boxes are
  // recoloured and the graph switches to that device.
  selected_ = Sender ? Sender->Tag() : 0;
  LayoutValues();
  LoadGraphForDevice(selected_);
}

// ------------------------------------------------------------------ on-line graph

namespace {
// Sum of the channels of the devices before d, capped at kMaxDevices: devices with 4, 2 and 3
// channels put device 2's first channel at 6.
int FirstChannelOf(const LoggerConfig& cfg, int d) {
  int first = 0;
  for (int i = 0; i < d && i < kMaxDevices; ++i) first += ChannelCount(cfg.Devices[static_cast<std::size_t>(i)]);
  return first;
}
}  // namespace

void TMainForm::DefaultGraphSettings(int d) {
  // Device -1 gives no curves and an empty title. The options are set twice, first with no axes or
  // curves to reset them, then with one axis and a curve per channel; ChartLock is held across
  // both so gp_GraphNeedData does not run mid-change.
  const LoggerConfig& cfg = acq_->Config();
  const int channels = d >= 0 && d < kMaxDevices ? ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]) : 0;
  const unsigned format = d >= 0 && d < kMaxDevices ? cfg.Devices[static_cast<std::size_t>(d)].Format : 0;
  TGraphOptions o;
  o.TimeSpan = DefaultSpanFor(acq_->ConfigFields().WrTime);
  o.TimeEnd = base::Now();
  o.TimeStart = o.TimeEnd - o.TimeSpan;
  o.TimeDivisions = 7;
  o.YAxisCount = 0;  // reset the axes to their defaults below
  o.CurveCount = 0;
  o.Title.Text = d >= 0 ? acq_->DeviceCaption(d) : std::string();
  for (auto& f : o.Fonts) {
    f.Name = "Sans Serif";
    f.Size = 8;
  }
  o.Fonts[kFontTitle].Size = 10;
  gp_Graph->ChartLock = true;
  gp_Graph->SetOptions(o);
  o.YAxisCount = 1;
  o.CurveCount = channels;
  TCurveValueFormat vf;
  // Format 1 or 5 gives one decimal, 2 or 6 two, 3 or 7 three, 0 or 4 none; formats above 7 get an
  // all-zero value format.
  if (format <= 7) {
    vf.Decimals = format == 1 || format == 5 ? 1 : format == 2 || format == 6 ? 2 : format == 3 || format == 7 ? 3 : 0;
    vf.Scaled = 1;
    vf.ScaledDivide = 0;
  } else {
    vf = {0, 0, 0};
  }
  o.ValueFormats.assign(static_cast<std::size_t>(channels), vf);
  gp_Graph->SetOptions(o);
  TYAxisData a = gp_Graph->GetYAxis(0);
  // The axis name comes from message "Axis" with argument "1", falling back to "Osa1" when the
  // language file has no text.
  a.Name = lang_.Format(Msg::Axis, {"1"});
  if (a.Name.empty()) a.Name = "Osa1";
  a.Caption = a.Name;
  gp_Graph->SetYAxis(gp_Graph, a, 0);
  for (int c = 0; c < channels; ++c) {
    TCurve k;
    k.Name = acq_->ChannelName(d, c);
    // Colours repeat every 14 channels, so channel 14 takes the colour of channel 0.
    k.Color = kCurvePalette[c % 14];
    gp_Graph->SetCurve(gp_Graph, k, c);
  }
  gp_Graph->ChartLock = false;
}

void TMainForm::LoadGraphForDevice(int d) {
  // graphChannels_ is 0 for a device not among the shown ones; defaults are set first, so a
  // settings file that cannot be read leaves them in place, and a failure without error text is
  // passed over silently.
  if (!acq_ || !gp_Graph) return;
  graphDevice_ = d;
  const LoggerConfig& cfg = acq_->Config();
  graphChannels_ = d >= 0 && d < kMaxDevices && d < acq_->ShownDevices()
                       ? ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]) : 0;
  DefaultGraphSettings(d);
  // Settings files are numbered from 1, so device 0 uses file 1.
  const std::string file = paths_.DevSetFile(d + 1);
  std::string err;
  if (gp_Graph->LoadSettings(file, &err)) {
    // After a successful load, a curve count other than the device's channels means the file
    // belongs to another layout; the defaults are set again and the file is named in the status
    // line.
    if (gp_Graph->CurveCount() != graphChannels_) {
      // Settings of another layout: not this device's channels.
      status_->ShowAndLog(lang_.Format(Msg::ErrorOnRdCfgFileForOnLineGraphWith, {file, "CurveCount"}), 8000);
      DefaultGraphSettings(d);
    }
  } else if (!err.empty()) {
    status_->ShowAndLog(lang_.Format(Msg::ErrorOnRdCfgFileForOnLineGraphWith, {file, err}), 8000);
    DefaultGraphSettings(d);
  }
  // The graph then asks for data ending now.
  TGraphDataRequest r;
  r.EndAt = base::Now();
  gp_Graph->SetDataRequest(r);
}

void TMainForm::EnsureGraphDevice() {
  // With no shown devices the graph is reset once to an empty default; otherwise it reloads only
  // when the selected device or its channel count changed, so repeated layout events keep the
  // user's current view.
  if (!acq_ || !gp_Graph) return;
  const int devices = acq_->ShownDevices();
  if (devices <= 0) {
    if (graphDevice_ != -1) {
      graphDevice_ = -1;
      graphChannels_ = 0;
      DefaultGraphSettings(-1);
      gp_Graph->GraphPaint();
    }
    return;
  }
  const int d = std::clamp(selected_, 0, devices - 1);
  const int channels = ChannelCount(acq_->Config().Devices[static_cast<std::size_t>(d)]);
  if (d != graphDevice_ || channels != graphChannels_) LoadGraphForDevice(d);
}

void TMainForm::SaveGraphSettings() {
  // Settings are saved only while the graph follows a device; the file is numbered from 1 like in
  // LoadGraphForDevice.
  if (!gp_Graph || graphDevice_ < 0) return;
  const std::string file = paths_.DevSetFile(graphDevice_ + 1);
  std::string err;
  if (!gp_Graph->SaveSettings(file, &err)) status_->ShowAndLog(file, 4000);
}

void TMainForm::ReloadOnlineGraph() {
  // After each stored sample the graph asks again for data ending now, but not in history mode or
  // while another page is active; PageControl1Change makes up for that on returning to the page.
  if (!gp_Graph || graphDevice_ < 0 || gp_Graph->History()) return;
  if (PageControl1 && PageControl1->ActivePage() != ts_OnLineView) return;
  TGraphDataRequest r;
  r.EndAt = base::Now();
  gp_Graph->SetDataRequest(r);
}

void TMainForm::gp_GraphNeedData(ui::TComponent*) {
  // The request fields are tried in this order: FromId, ToId, StartAt, EndAt, BackFrom,
  // ForwardFrom, where -1 means unset; nothing runs while ChartLock is held.
  if (!acq_ || !gp_Graph || gp_Graph->ChartLock) return;
  TFRXDatabase& db = acq_->Database();
  const TGraphOptions o = gp_Graph->GetOptions();
  const double span = o.TimeSpan > 0 && std::isfinite(o.TimeSpan) ? o.TimeSpan : kDefaultGraphSpan;
  const TGraphDataRequest r = gp_Graph->DataRequest();
  const std::int64_t records = db.DatabaseOpen() ? db.RecordCount() : 0;
  TFile_Data rec;
  auto read = [&](std::int64_t id) {
    if (records <= 0) return false;
    // A record id outside the database is clamped to the first or last record; read and nearest
    // turn an exception into false, which leaves the time window unchanged.
    id = std::clamp<std::int64_t>(id, 0, records - 1);
    try {
      return db.ReadRecord(static_cast<std::int32_t>(id), rec) == 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  auto nearest = [&](int direction, double t) {
    try {
      return records > 0 && db.FindNearest(direction, rec, t) >= 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (r.FromId >= 0) {
    if (read(r.FromId)) gp_Graph->SetTimeFromStart(span, rec.Time);
  } else if (r.ToId >= 0) {
    if (read(r.ToId)) gp_Graph->SetTimeToEnd(span, rec.Time);
  } else if (r.StartAt != -1) {
    gp_Graph->SetTimeFromStart(span, r.StartAt);
  } else if (r.EndAt != -1) {
    gp_Graph->SetTimeToEnd(span, r.EndAt);
  } else if (r.BackFrom != -1) {
    if (nearest(0, r.BackFrom)) gp_Graph->SetTimeFromStart(span, rec.Time);
  } else if (r.ForwardFrom != -1) {
    if (nearest(1, r.ForwardFrom)) gp_Graph->SetTimeToEnd(span, rec.Time);
  }
  // The selected device's channels among all channels of the database.
  const int channels = db.DatabaseOpen() ? db.DatabaseDataValuesCount() : 0;
  const int first = FirstChannelOf(acq_->Config(), graphDevice_);
  TBooleanArray sel(static_cast<std::size_t>(std::max(channels, 0)), false);
  int selected = 0;
  for (int c = first; c < first + graphChannels_ && c < channels; ++c, ++selected) sel[static_cast<std::size_t>(c)] = true;
  const TGraphOptions now = gp_Graph->GetOptions();
  int rc = -1;
  if (selected > 0) {
    try {
      rc = db.LoadCurves(sel, graphCurves_, now.TimeEnd, now.TimeStart);
    } catch (const std::exception& e) {
      status_->ShowAndLog(e.what(), 4000);
    }
  }
  // Any non-zero result, including the -1 left by an exception or by an empty mask, empties the
  // curves so the graph shows no stale data.
  if (rc != 0) graphCurves_.clear();
  // Data is taken from the loaded curves by position, but name, colour, line, width, axis and
  // visibility are copied from the panel's own curve, so loading never overrides the user's
  // appearance; curves without loaded data are cleared.
  for (int i = 0; i < gp_Graph->CurveCount(); ++i) {
    TCurve c;
    if (i < static_cast<int>(graphCurves_.size())) c = graphCurves_[static_cast<std::size_t>(i)];
    else c.ClearData();
    const TCurve* look = gp_Graph->CurveRef(i);
    c.Name = look->Name;
    c.HideLine = look->HideLine;
    c.Reserved1 = look->Reserved1;
    c.Color = look->Color;
    c.PenWidth = look->PenWidth;
    c.Reserved2 = look->Reserved2;
    c.AxisIndex = look->AxisIndex;
    c.Reserved3 = look->Reserved3;
    c.Visible = look->Visible;
    gp_Graph->SetCurve(gp_Graph, c, i);
  }
}

// ------------------------------------------------------------------ graph dialogs

void TMainForm::BuildGraphDialogs() {
  // These dialogs serve the on-line graph only; the off-line page gets its own pair in
  // BuildOffLineGraphDialogs.
  GraphSettingDlg = new TGraphSettingDlg(this);
  GraphSettingDlg->SetName("GraphSettingDlg");
  TimeDefForm = new TTimeDefForm(this);
  TimeDefForm->SetName("TimeDefForm");
  gp_Graph->OnGraphSettingClick = [this](ui::TComponent* s) { gp_GraphSettingClick(s); };
  gp_Graph->OnTimeSettingClick = [this](ui::TComponent* s) { gp_GraphTimeClick(s); };
  GraphSettingDlg->OnDialogShow = [this](ui::TComponent*) { GraphSettingDlg->LoadFromPanel(*gp_Graph); };
  GraphSettingDlg->OnDialogClose = [this](ui::TComponent*) {
    // The window ends at the last stored sample (now without one).
    double end = base::Now();
    TFRXDatabase& db = acq_->Database();
    TFile_Data rec;
    try {
      if (db.DatabaseOpen() && db.RecordCount() > 0 &&
          db.ReadRecord(static_cast<std::int32_t>(db.RecordCount() - 1), rec) == 0)
        end = rec.Time;
    } catch (const std::exception&) {
    }
    // ChartLock is held while curves, axes and options are applied and then restored to its
    // earlier state; the window runs back by the chosen span from the newest record's time.
    const bool lock = gp_Graph->ChartLock;
    gp_Graph->ChartLock = true;
    GraphSettingDlg->ApplyCurvesAndAxes(*gp_Graph);
    TGraphOptions o = GraphSettingDlg->GetOptions();
    o.TimeEnd = end;
    o.TimeStart = end - o.TimeSpan;
    gp_Graph->SetOptions(o);
    gp_Graph->ChartLock = lock;
    TGraphDataRequest r;
    r.EndAt = end;
    gp_Graph->SetDataRequest(r);
    // The new look is saved for the device and the value boxes are laid out again.
    SaveGraphSettings();
    LayoutValues();
  };
  GraphSettingDlg->OnDefaultClick = [this](ui::TComponent*) {
    // The device's settings file is removed with errors ignored, so the defaults also hold after
    // the next start.
    if (graphDevice_ >= 0) {
      std::error_code ec;
      fs::remove(paths_.DevSetFile(graphDevice_ + 1), ec);
    }
    DefaultGraphSettings(graphDevice_);
    GraphSettingDlg->Close();
    TGraphDataRequest r;
    r.EndAt = base::Now();
    gp_Graph->SetDataRequest(r);
  };
}

void TMainForm::BuildOffLineGraphDialogs() {
  // g is the off-line page's graph panel; all handlers capture it directly, and the dialog texts
  // come from section "Graph" of the language file like those of the on-line dialog.
  TGraphPanel* g = ts_OffLineView->gp_OffLineGraph;
  OffLineGraphSettingDlg = new TGraphSettingDlg(this);
  OffLineGraphSettingDlg->SetName("OffLineGraphSettingDlg");
  OffLineTimeDefForm = new TTimeDefForm(this);
  OffLineTimeDefForm->SetName("OffLineTimeDefForm");
  ts_OffLineView->OnGraphDialogTexts = [this](const TLanguage& file) {
    OffLineGraphSettingDlg->SetGraphDialogTexts(
        GraphSettingDlgTextFrom([&](std::string_view key) { return file.Caption("Graph", key); }));
  };
  ts_OffLineView->OnGraphSettingClick = [this, g](ui::TComponent*) {
    OffLineGraphSettingDlg->SetUsedByGraphPanel(g);
    OffLineGraphSettingDlg->Execute();
  };
  OffLineGraphSettingDlg->OnDialogShow = [this, g](ui::TComponent*) {
    OffLineGraphSettingDlg->LoadFromPanel(*g);
    OffLineGraphSettingDlg->SetCaptionSuffix(g->GetOptions().Title.Text);
  };
  OffLineGraphSettingDlg->OnDialogClose = [this, g](ui::TComponent*) {
    // The page ends the window at its newest record, saves the device's
    // settings and writes them back into the database's ".rdc".
    const bool lock = g->ChartLock;
    g->ChartLock = true;
    OffLineGraphSettingDlg->ApplyCurvesAndAxes(*g);
    g->SetOptions(OffLineGraphSettingDlg->GetOptions());
    g->ChartLock = lock;
    ts_OffLineView->GraphSettingsAccepted();
  };
  OffLineGraphSettingDlg->OnDefaultClick = [this](ui::TComponent*) {
    // The dialog closes before the page restores its defaults.
    OffLineGraphSettingDlg->Close();
    ts_OffLineView->GraphSettingsDefault();
  };
  ts_OffLineView->OnTimeSettingClick = [this, g](ui::TComponent*) {
    // A cancelled time dialog changes nothing; otherwise the page takes the new start and the
    // table or the graph is redrawn, whichever the panel shows.
    OffLineTimeDefForm->DateTime = g->GetOptions().TimeStart;
    if (!OffLineTimeDefForm->Execute()) return;
    ts_OffLineView->ApplyTimeStart(OffLineTimeDefForm->DateTime);
    if (g->Table()) g->RefreshTable();
    else g->GraphPaint();
  };
}

void TMainForm::ApplyGraphDialogTexts(const TLanguage& file) {
  // Does nothing until BuildGraphDialogs has made the dialog.
  if (!GraphSettingDlg) return;
  GraphSettingDlg->SetGraphDialogTexts(
      GraphSettingDlgTextFrom([&](std::string_view key) { return file.Caption("Graph", key); }));
}

void TMainForm::gp_GraphSettingClick(ui::TComponent*) {
  // Ignored once acquisition is gone, as after FormClose.
  if (!acq_ || !GraphSettingDlg) return;
  GraphSettingDlg->SetUsedByGraphPanel(gp_Graph);
  GraphSettingDlg->Execute();
}

void TMainForm::gp_GraphTimeClick(ui::TComponent*) {
  if (!acq_ || !TimeDefForm) return;
  TGraphOptions o = gp_Graph->GetOptions();
  TimeDefForm->DateTime = o.TimeStart;
  if (!TimeDefForm->Execute()) return;
  o.TimeStart = TimeDefForm->DateTime;
  gp_Graph->SetOptions(o);  // a new start requests its data
  if (gp_Graph->Table()) gp_Graph->RefreshTable();
  else gp_Graph->GraphPaint();
}

// ------------------------------------------------------------------ status bar

void TMainForm::UpdateConfigPanels() {
  // Panels 1 to 4 take their texts from acquisition, and the bar's maximum is kept at least 1.
  if (!acq_ || !sb_Status) return;
  for (int i = 1; i <= 4; ++i) sb_Status->SetPanelText(i, acq_->StatusPanel(i));
  pb_Gauge->SetMax(std::max(1, acq_->GaugeMax()));
}

void TMainForm::UpdateGauge() {
  // The position is capped at the maximum and the bar moved onto panel 5 again.
  pb_Gauge->SetMax(std::max(1, acq_->GaugeMax()));
  pb_Gauge->SetPosition(std::min(acq_->GaugePos(), pb_Gauge->Max()));
  pb_Gauge->SetVisible(acq_->GaugeVisible());
  sb_StatusResize(sb_Status);
}

void TMainForm::sb_StatusResize(ui::TComponent*) {
  // The bar lies 1 to 2 pixels inside panel 5 and is never smaller than 10 by 6 pixels.
  if (!sb_Status || sb_Status->PanelCount() < 6) return;
  const ui::TRect r = sb_Status->PanelRect(5);
  pb_Gauge->SetBounds(r.Left + 1, r.Top + 2, std::max(10, r.Width() - 2), std::max(6, r.Height() - 4));
}

void TMainForm::FormResize(ui::TComponent*) {
  // The percentages add up to 100: a width of 1000 gives 500, 100, 50, 50, 100 and 200 pixels;
  // with the splitter hidden, the values panel follows the window at 45 % of the page, at least
  // 120 pixels.
  if (!sb_Status) return;
  const int w = ClientWidth();
  const int pct[6] = {50, 10, 5, 5, 10, 20};
  for (int i = 0; i < 6; ++i) sb_Status->SetPanelWidth(i, w * pct[i] / 100);
  if (Splitter1 && !Splitter1->Visible() && ts_OnLineView)
    p_Values->SetHeight(std::max(120, ts_OnLineView->ClientHeight() * 45 / 100));
  sb_StatusResize(sb_Status);
  SaveViewSettings();
  LayoutValues();
  if (ts_OffLineView) ts_OffLineView->LayoutPage();
}

void TMainForm::SaveViewSettings() {
  // The four view values are compared with settings_; the file is written only when one changed,
  // so repeated resizes do not rewrite it, and only the view part is saved.
  if (!p_Values) return;
  TMonitorSettings s = settings_;
  const auto ws = WindowState();
  s.View.WindowState = ws == ui::TWindowState::wsMinimized ? 1 : ws == ui::TWindowState::wsMaximized ? 2 : 0;
  s.View.ValuesPanelHeight = p_Values->Height();
  s.View.ValuesPanelPos = firstShown_;
  s.View.ShowSplitter = Splitter1 && Splitter1->Visible();
  if (s.View.WindowState == settings_.View.WindowState && s.View.ValuesPanelHeight == settings_.View.ValuesPanelHeight &&
      s.View.ValuesPanelPos == settings_.View.ValuesPanelPos && s.View.ShowSplitter == settings_.View.ShowSplitter)
    return;
  settings_.View = s.View;
  s.SaveView(paths_.SettingsFile());
}

// ------------------------------------------------------------------ settings page

void TMainForm::bt_DiscardSettingsClick(ui::TComponent*) {
  // Unaccepted edits on the page are dropped. Port and rate come from the running link when
  // acquisition has started, else from section SerialComm with COM1 and 9600 as defaults.
  settings_ = TMonitorSettings::Load(paths_.SettingsFile());
  std::string port = "COM1";
  int baud = 9600;
  if (acq_ && acq_->Started()) {
    port = comm::BarePortName(acq_->Engine().CommOptions().CommPort);
    baud = acq_->Engine().CommOptions().BaudRate;
  } else {
    base::TMemIniFile ini(paths_.SettingsFile());
    port = comm::BarePortName(comm::NormalisePortName(ini.ReadString("SerialComm", "CommPort", "COM1")));
    baud = static_cast<int>(ini.ReadInteger("SerialComm", "BaudRate", 9600));
  }
  // Captions follow PortMap, which the user may have edited meanwhile.
  for (int i = 0; i < cb_CommPort->Items().Count(); ++i)
    cb_CommPort->Items().Set(i, comm::PortCaption("COM" + std::to_string(i + 1), paths_.SettingsFile()));
  // "COM12" selects item 11; names other than COM1 to COM40 leave the port combo without a
  // selection.
  int portIndex = -1;
  if (base::StartsText("COM", port)) {
    auto n = base::ParseInt(port.substr(3));
    if (n && *n >= 1 && *n <= 40) portIndex = static_cast<int>(*n - 1);
  }
  cb_CommPort->SetItemIndex(portIndex);
  cb_BaudRate->SetItemIndex(cb_BaudRate->Items().IndexOf(std::to_string(baud)));
  se_CommAddr->SetValue(settings_.LoggerAddress);
  chb_MoveDBBackupFiles->SetChecked(settings_.MoveBackupFiles);
  ListLanguages();
}

void TMainForm::bt_AcceptSettingsClick(ui::TComponent*) {
  // Starts from the file so other settings stay as they are, then overwrites address, backup
  // moving and language; a failed save shows the settings file's path.
  TMonitorSettings s = TMonitorSettings::Load(paths_.SettingsFile());
  s.MoveBackupFiles = chb_MoveDBBackupFiles->Checked();
  s.LoggerAddress = std::clamp(se_CommAddr->Value(), 1, 255);
  if (cb_Lang->ItemIndex() >= 0) s.Lang = cb_Lang->Items()[cb_Lang->ItemIndex()];
  if (!s.SaveAcquisition(paths_.SettingsFile())) status_->Show(paths_.SettingsFile(), 4000);
  settings_.MoveBackupFiles = s.MoveBackupFiles;
  settings_.LoggerAddress = s.LoggerAddress;
  settings_.Lang = s.Lang;
  // Without a chosen item the running link's port is kept; a rate without a chosen item or with an
  // unreadable text becomes 9600.
  const std::string port = cb_CommPort->ItemIndex() >= 0 ? "COM" + std::to_string(cb_CommPort->ItemIndex() + 1)
                                                         : comm::BarePortName(acq_->Engine().CommOptions().CommPort);
  const int baud = cb_BaudRate->ItemIndex() >= 0
                       ? static_cast<int>(base::StrToIntDef(cb_BaudRate->Items()[cb_BaudRate->ItemIndex()], 9600))
                       : 9600;
  acq_->ApplyLinkSettings(port, baud, s.LoggerAddress, s.MoveBackupFiles);
  // LoadMessages inside ApplyLanguage reads the language name from the settings file, so it sees
  // the new choice only after SaveAcquisition has written it.
  ApplyLanguage(base::JoinPath(paths_.LangDir, s.Lang));
}

// ------------------------------------------------------------------ pages

void TMainForm::PageControl1Changing(ui::TComponent*, bool& AllowChange) {
  // The page cannot be left while an export runs or the off-line page is busy.
  if (exportRunning_ || (ts_OffLineView && ts_OffLineView->Running())) AllowChange = false;
}

void TMainForm::PageControl1Change(ui::TComponent*) {
  // Each page refreshes on entry: the settings page reloads its controls, the database page its
  // backup settings, the off-line page its database list, and the on-line page its boxes and graph
  // data.
  auto* page = PageControl1->ActivePage();
  if (page == ts_Nastaveni) bt_DiscardSettingsClick(this);
  else if (page == ts_DBManager) ShowBackupSettings();
  else if (page == ts_OffLineView) ts_OffLineView->RefreshDatabaseList(false);
  else if (page == ts_OnLineView) {
    LayoutValues();
    ReloadOnlineGraph();
  }
}

// ------------------------------------------------------------------ database page

void TMainForm::ShowBackupSettings() {
  // Settings are reloaded from the manager first. Examples: 7 days selects item 3 with the spin
  // showing 1 and disabled; 14 selects item 5 with 14; 5000 selects item 5 with 3650.
  if (!dbman_) return;
  dbman_->LoadBackupSettings();
  ed_BackupFileName->SetText(dbman_->BackupFileName());
  const int v = dbman_->BackupInterval();
  int item = 5;
  for (int i = 0; i < 5; ++i)
    if (kIntervalDays[i] == v) item = i;
  rg_BackupInterval->SetItemIndex(item);
  se_BackupInterval->SetValue(item == 5 ? std::clamp(v, 1, 3650) : 1);
  se_BackupInterval->SetEnabled(item == 5);
  FillRestorePoints();
}

// The spin edit is usable only for the entered-days item.
void TMainForm::rg_BackupIntervalClick(ui::TComponent*) { se_BackupInterval->SetEnabled(rg_BackupInterval->ItemIndex() == 5); }

void TMainForm::bt_BackupSetClick(ui::TComponent*) {
  // Items 0 to 4 give their fixed days; the entered item or no selection takes the spin value, at
  // least 1. The type is always set to stamped before saving, then the page is shown again.
  if (!dbman_) return;
  const int item = rg_BackupInterval->ItemIndex();
  const int days = item >= 0 && item < 5 ? kIntervalDays[item] : std::max(1, se_BackupInterval->Value());
  dbman_->SetBackupFileName(ed_BackupFileName->GetText());
  dbman_->SetBackupInterval(days);
  dbman_->SetBackupType(TDBManBackupType::Stamped);
  dbman_->SaveBackupSettings();
  ShowBackupSettings();
}

// Cancelling just shows the manager's saved settings again.
void TMainForm::bt_BackupCancelClick(ui::TComponent*) { ShowBackupSettings(); }

void TMainForm::bt_BackupBrowseClick(ui::TComponent*) {
  // The dialog starts in the folder of the current entry, or in the program folder when the entry
  // is empty; only a confirmed choice replaces the entry.
  ui::TSaveDialog dlg(nullptr);
  dlg.Title = lang_.Text(Msg::InputBackupPathFileName);
  dlg.DefaultExt = "bak";
  dlg.Filter = lang_.Text(Msg::SaveBackupFilter);
  const std::string current = ed_BackupFileName->GetText();
  dlg.InitialDir = current.empty() ? paths_.ProgramDir : base::ExtractFileDir(current);
  dlg.FileName = current;
  if (dlg.Execute()) ed_BackupFileName->SetText(dlg.FileName);
}

void TMainForm::FillRestorePoints() {
  // An exception while listing is shown and logged, leaving the list empty or partial; restore
  // stays disabled until an item is clicked.
  if (!lb_BackupList) return;
  lb_BackupList->Items().Clear();
  if (dbman_) {
    try {
      for (const auto& n : dbman_->FillRestorePoints()) lb_BackupList->Items().Add(n);
    } catch (const std::exception& e) {
      status_->ShowAndLog(e.what(), -1);
    }
  }
  btn_Restore->SetEnabled(false);
}

void TMainForm::btn_BackupClick(ui::TComponent* Sender) {
  // Ignored while the manager is busy; the sender is passed on so OnAfterBackup reports a manual
  // backup.
  if (!dbman_ || dbman_->DataBazeWait()) return;
  status_->ShowAndLog(lang_.Text(Msg::DBBackuping), -1);
  try {
    dbman_->Backup(Sender);
  } catch (const std::exception& e) {
    status_->ShowAndLog(e.what(), -1);
  }
}

void TMainForm::btn_RestoreClick(ui::TComponent*) {
  // Needs a chosen restore point and an idle manager. The database is closed before the restore
  // and AfterRestore runs even when the restore threw.
  const int i = lb_BackupList->ItemIndex();
  if (!dbman_ || dbman_->DataBazeWait() || i < 0) return;
  const std::string point = lb_BackupList->Items()[i];
  acq_->CloseDatabase();
  status_->ShowAndLog(lang_.Text(Msg::DBRestore), -1);
  int channels = 0;
  try {
    dbman_->Restore(point, channels);
  } catch (const std::exception& e) {
    status_->ShowAndLog(e.what(), -1);
  }
  acq_->AfterRestore();
}

void TMainForm::bt_ExportClick(ui::TComponent*) {
  // A masked text counts as blank when it holds no digit at all, so the mask's placeholders alone
  // are not taken as a time.
  auto blank = [](const std::string& t) {
    for (char c : t)
      if (std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (blank(me_ExportStart->GetText())) { status_->ShowAndLog(lang_.Text(Msg::EnterStartDateTimeOfExport), 4000); return; }
  if (blank(me_ExportStop->GetText())) { status_->ShowAndLog(lang_.Text(Msg::EnterStopDateTimeOfExport), 4000); return; }
  // The CSV writer belongs to the history view, which is not part of this build.
}

// ------------------------------------------------------------------ close

void TMainForm::FormClose(ui::TComponent*, ui::TCloseAction&) {
  // Runs once, from OnClose or the destructor: the view is saved while the controls still exist,
  // the off-line job is cancelled, and acquisition is stopped and destroyed so no more events
  // reach the form before the close is logged.
  if (closing_) return;
  closing_ = true;
  SaveViewSettings();
  if (ts_OffLineView) ts_OffLineView->Cancel();
  if (acq_) acq_->Stop();
  acq_.reset();
  if (status_) status_->Log(lang_.Text(Msg::AppWasClose));
}

}  // namespace kv90::app
