// TOffLineView: the history page of the main window ("ts_OffLineView").
//
// The list of record databases on disk, one graph per device of the
// selected database, export of a database to CSV, and import of a CSV file
// or of the logger's memory into a new database.  The data work (listing,
// naming, CSV, logger lines, the graph settings inside a ".rdc") is done by
// monitor/history; this page shows it, asks for file names and reports.
//
// Page layout, from the top: the control area (database list, import group
// at the right, device buttons and export group under the list), a
// splitter, and the graph area with the page's graph panel.
//
// Rules:
//  1. Every step catches its own errors: the message of its key is
//     formatted with the error's argument, shown in the status line for
//     4 s and logged; the page stays usable.
//  2. Listing and viewing never write to a database: databases are opened
//     read-only, and a damaged one is listed as damaged, never deleted.
//  3. Export and both imports run on a worker thread; progress, status
//     texts and the result are posted to the user-interface thread, so the
//     window stays responsive, the gauge moves and Cancel() is honoured.
//     Only one runs at a time; while it runs the page's list and buttons
//     are disabled.  The page's destructor cancels and joins a running one.
//  4. File dialogs go through OpenFileHook / SaveFileHook, which tests
//     replace; an empty answer means the user cancelled.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/comm/logger_config.h"
#include "monitor/graph/graph_panel.h"
#include "monitor/history/history_store.h"
#include "monitor/storage/frx_database.h"
#include "monitor/ui/language.h"
#include "monitor/ui/paths.h"
#include "monitor/ui/pbex_listview.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/stdctrls.h"

class QObject;

namespace kv90::app {

constexpr int kOffLineColumns = 6;
constexpr int kOffLineDevices = 16;

// What the page needs of the main window.
struct TOffLineHost {
  // Status line (text, duration in ms: -1 until replaced); also logged.
  std::function<void(const std::string& text, int durationMs)> ShowAndLog;
  // The same without the log (running counts).
  std::function<void(const std::string& text, int durationMs)> Show;
  // Progress gauge: position, maximum, visible.
  std::function<void(std::int64_t pos, std::int64_t max, bool visible)> Gauge;
  // The main window's busy flag (set while a long operation runs or the
  // page waits for the logger); optional.
  std::function<void(bool)> SetBusy;
  // true while the logger may be read (link open, logger answering).
  std::function<bool()> DeviceAccess;
  // true while the logger's memory is being read for the page.
  std::function<bool()> LoggerBusy;
  // The on-line graph settings file of device n (1..16).
  std::function<std::string(int n)> OnlineGraphSettingsFile;
};

// A file dialog: (title, filter, default extension, initial folder, file
// name) -> the chosen path, or empty when cancelled.
using TFileDialogHook = std::function<std::string(const std::string& title, const std::string& filter,
                                                  const std::string& ext, const std::string& initialDir,
                                                  const std::string& fileName)>;

class TOffLineView : public ui::TTabSheet {
 public:
  TOffLineView(ui::TComponent* owner, ui::TPageControl* pages, const TLanguage& messages, TOffLineHost host);
  ~TOffLineView() override;

  // ---- operations of the main window ----
  void SetPaths(const TAppPaths& paths);
  void RestoreLayout();
  // Captions from section "ts_OffLineView" of a language file; keys that are
  // missing keep the built-in Czech captions.
  void ApplyTexts(const TLanguage& file);
  // Texts of the graph settings dialog (section "Graph"): handed on to
  // OnGraphDialogTexts, which the owner of the dialog connects.
  void SetGraphDialogTexts(const TLanguage& file);
  std::function<void(const TLanguage&)> OnGraphDialogTexts;
  void EnableControls();
  void RefreshDatabaseList(bool selectLast);
  // The logger's lines of a finished download, with its configuration.
  void StoreLoggerData(const LoggerConfig& config, const std::vector<std::string>& lines, int intervalMinutes);
  // The on-line database was archived with this ".rdc": the on-line graph
  // settings of its devices go into it, so the archive looks as it did.
  void StoreArchivedGraphSettings(const std::string& rdcPath);
  // The main window's layout changed (page resized).
  void LayoutPage();

  // ---- events ----
  // The data-logger import button, after the page disabled its controls and
  // set the busy flag; the main window then reads the logger.
  std::function<void()> OnDataloggerImport;
  // Graph settings / time range buttons of the page's graph.  The dialogs
  // live with the graph; whoever shows them calls GraphSettingsAccepted /
  // GraphSettingsDefault / ApplyTimeStart afterwards.
  ui::TNotifyEvent OnGraphSettingClick, OnTimeSettingClick;
  TFileDialogHook OpenFileHook, SaveFileHook;

  // ---- graph settings hooks (dialog closed) ----
  // The panel holds the accepted settings: window ends at the newest record,
  // the device's settings are saved and written back into the ".rdc".
  void GraphSettingsAccepted();
  // The dialog's defaults button: the device's settings file is deleted and
  // the graph gets the page defaults.
  void GraphSettingsDefault();
  void ApplyTimeStart(double timeStart);

  // ---- the user's commands (also reachable from tests) ----
  void lv_DBListClick(ui::TComponent* Sender);
  void btn_GrClick(ui::TComponent* Sender);
  void btn_LeftClick(ui::TComponent* Sender);
  void btn_RightClick(ui::TComponent* Sender);
  void bt_OffLineExportClick(ui::TComponent* Sender);
  void btn_OffLineImportFromCSVClick(ui::TComponent* Sender);
  void btn_OffLineImportFromDataloggerClick(ui::TComponent* Sender);
  void gp_OffLineGraphNeedData(ui::TComponent* Sender);
  // Asks a running export or import to stop.
  void Cancel();
  bool Running() const { return worker_.joinable(); }
  // The page asked for the logger's memory and waits for StoreLoggerData.
  bool AwaitingLogger() const { return awaitingLogger_; }

  // ---- state ----
  const LoggerConfig& Config() const { return cfg_; }
  int DeviceCount() const;
  int SelectedDevice() const { return selectedDevice_; }
  int FirstButton() const { return firstButton_; }
  double LastRecordTime() const { return lastRecordTime_; }
  const std::string& OpenPath() const { return dbPath_; }
  TFRXDatabase& Database() { return db_; }
  const std::vector<history::DatabaseEntry>& Entries() const { return entries_; }
  std::string OffLineSetFile(int n) const;  // n = 1..16
  // Opens a database as a click on its list entry does (tests, refresh).
  bool OpenDatabase(const history::DatabaseEntry& entry);
  // Page defaults of the graph: window ending (mode 0) or starting (mode 1) at t.
  void GraphDefaults(double t, int mode);
  // Curves of the selected device: fresh defaults or loaded settings, with
  // every value format taken from the device's Format.
  void PrepareGraph(int device, bool fresh);
  // Reports an error of a step (rule 1).
  void Report(const std::string& key, const std::string& argument);

  // ---- controls ----
  ui::TPanel *p_Control = nullptr, *p_GraphArea = nullptr;
  ui::TSplitter* sp_OffLine = nullptr;
  ui::TGroupBox *gb_OffLineDBList = nullptr, *gb_OffLineImport = nullptr, *gb_OffLineGraphCtrl = nullptr,
                *gb_OffLineExport = nullptr;
  TPBExListview* lv_DBList = nullptr;
  ui::TButton *btn_OffLineImportFromDatalogger = nullptr, *btn_OffLineImportFromCSV = nullptr,
              *bt_OffLineExport = nullptr, *btn_OffLineCancel = nullptr;
  ui::TCheckBox* chb_GraphSettings = nullptr;
  ui::TButton *btn_GrLeft = nullptr, *btn_GrRight = nullptr;
  std::array<ui::TSpeedButton*, kOffLineDevices> btn_Gr{};
  TGraphPanel* gp_OffLineGraph = nullptr;

 protected:
  void Resized() override;

 private:
  void BuildControls();
  void LayoutControlArea();
  void LayoutButtons();
  void SaveLayout();
  void SaveColumnWidth(int column, int width);
  void RestoreColumnWidths();
  void ExtractGraphSettings();
  void WriteSettingsBack();
  void SelectDevice(int device);
  int ChannelsOf(int device) const;
  int FirstChannelOf(int device) const;
  std::string ButtonCaption(int device) const;
  void DisableForWork();
  void CloseDatabase();
  std::string IniString(const char* section, const char* key, const std::string& def) const;
  void IniWrite(const char* section, const char* key, const std::string& value) const;
  history::GraphSettingsBlocks OnlineGraphSettings(int devices) const;
  void RefreshList(bool selectLast, const std::string& selectPath);
  std::string AskFile(bool save, const std::string& title, const std::string& filter, const std::string& dir,
                      const std::string& name);
  history::CsvOptions CsvOptionsFromSettings() const;

  // Runs `work` on the worker thread; `done` runs on the UI thread after it
  // with the error (key empty when it succeeded).
  struct TWorkError {
    bool Failed = false;
    std::string Key, Argument;  // Key empty: an error without a message key
  };
  void RunWork(std::function<void(const history::Progress&)> work, std::function<void(const TWorkError&)> done);
  void Post(std::function<void()> f);
  void ImportFinished(const TWorkError& e, const history::ImportResult& result, Msg endMessage);

  const TLanguage& msgs_;
  TOffLineHost host_;
  TAppPaths paths_;
  LoggerConfig cfg_;
  TFRXDatabase db_;
  std::string dbPath_;
  std::string openCaption_;
  std::vector<history::DatabaseEntry> entries_;
  int selectedDevice_ = 0;
  int firstButton_ = 0;
  double lastRecordTime_ = 0;
  int controlHeight_ = 260;
  bool layoutRestored_ = false;
  bool laying_ = false;
  bool awaitingLogger_ = false;
  std::string deviceGroupText_ = "Volba grafu";
  std::string damagedText_ = "Poškozená databáze";
  std::string skippedText_ = "(vynechané řádky: %s)";
  std::string cancelledText_ = "Operace byla přerušena";
  TCurves1DArray curves_;

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  QObject* context_ = nullptr;  // owns posted calls; gone with the page
};

}  // namespace kv90::app
