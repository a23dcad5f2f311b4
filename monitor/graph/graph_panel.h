// TGraphPanel: the monitor's time-series chart, a panel of the component
// layer that draws every band itself with QPainter.
//
// The owner hands it curves (SetCurve) and answers its data requests
// (OnGraphNeedData); the panel never reads a file of data or a device.
// Layout, from the top: toolbar (five buttons), title band, then the value
// axes on the left, the chart, the legend on the right, and the time axis at
// the bottom; in table mode a grid replaces everything under the title.
//
// Invariants:
//  1. Nothing divides by a zero time window, value range, increment or
//     division count: such a chart is drawn empty, labels fall back to the
//     range ends (graph_model.h).
//  2. Curves are drawn from a per-column reduction cached per curve until the
//     curve's data, the chart size, the time window, its axis range or its
//     value format change (curve_path.h), so a paint costs in proportion to
//     the chart's width, not the points.
//  3. The legend's hit test and its paint step through the same lines, so a
//     click toggles the curve whose check box is drawn under it.
//  4. Records go in and out as whole copies; sizes after the last paint are
//     reported by GetOptions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/graph/curve_path.h"
#include "monitor/graph/graph_model.h"
#include "monitor/graph/graph_types.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class QPainter;
class QPrinter;
class QScrollBar;

namespace kv90 {

class TGraphSurface;
class TGraphGrid;

// The six navigation buttons and the four table buttons, by position.
enum THistoryButton { hbStart = 0, hbPageBack, hbStepBack, hbStepForward, hbPageForward, hbEnd };
enum TTableButton { tbPageUp = 0, tbStepUp, tbStepDown, tbPageDown };

class TGraphPanel : public ui::TPanel {
 public:
  explicit TGraphPanel(ui::TComponent* owner);
  ~TGraphPanel() override;
  // Published: History, Table, ChartLock, GraphTimeFormat, BtnImagePath,
  // GraphSettingsVerison and the notification events by name.
  static const ui::TClassInfo& StaticClassInfo();
  const ui::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // ---- records ----
  TGraphOptions GetOptions() const;
  void SetOptions(const TGraphOptions& o);
  TCurve GetCurve(int index) const;
  int SetCurve(ui::TComponent* sender, const TCurve& c, int index);
  int CurveCount() const { return static_cast<int>(curves_.size()); }
  // Read-only view of a curve without a copy.
  const TCurve* CurveRef(int index) const;
  TYAxisData GetYAxis(int index, const TYAxisData& passed = {}) const;
  int SetYAxis(ui::TComponent* sender, const TYAxisData& a, int index);
  int AxisCount() const { return static_cast<int>(axes_.size()); }
  const TGraphExtraSettings& Extra() const { return extra_; }
  void SetExtra(const TGraphExtraSettings& e) { extra_ = e; }

  void SetTimeFromStart(double span, double start);
  void SetTimeToEnd(double span, double end);
  void RefreshGraphSettings();
  void GraphPaint();
  void RequestData(bool refresh);
  void SetDataRequest(const TGraphDataRequest& r);
  const TGraphDataRequest& DataRequest() const { return request_; }
  void RefreshTable();

  // false when the file does not exist, or (with `error` set) when it is
  // damaged, cut short or of an unknown version: the panel is then unchanged.
  bool LoadSettings(const std::string& file, std::string* error = nullptr);
  bool SaveSettings(const std::string& file, std::string* error = nullptr);

  int GetCursorIndex() const { return cursorIndex_; }
  void SetCursorIndex(int i);
  double GetCursorTime() const { return cursorTime_; }
  void SetCursorTime(double t);
  int CursorBlock() const { return cursorBlock_; }
  int CursorPoint() const { return cursorPoint_; }
  int CursorId() const { return cursorId_; }
  int TableTop() const { return tableTop_; }

  bool History() const { return history_; }
  void SetHistory(bool on);
  bool Table() const { return table_; }
  void SetTable(bool on);
  TTimeFormat GraphTimeFormat() const { return timeFormat_; }
  void SetGraphTimeFormat(TTimeFormat f) { timeFormat_ = f; }

  std::string GraphSettingsVerison = std::string(graph::kSettingsVersion) + '\0';
  std::string BtnImagePath;
  bool ChartLock = false;

  // ---- events (sender = the panel) ----
  ui::TNotifyEvent OnGraphSettingClick, OnTimeSettingClick, OnBeforeHistoryClick, OnAfterHistoryClick, OnTableClick,
      OnPrintBtnClick, OnGraphNeedData, OnBeforeRefreshGraphSettings, OnAfterRefreshGraphSettings,
      OnBeforeGraphPaint, OnAfterGraphPaint;
  // Published for the owner; the panel raises none of these.
  ui::TNotifyEvent OnHistoryStartClick, OnHistoryPageBckClick, OnHistorySingleBckClick, OnHistorySingleFwdClick,
      OnHistoryPageFwdClick, OnHistoryEndClick, OnPrintToRegion;
  // The user changed the appearance in the panel itself (a legend check box).
  ui::TNotifyEvent OnAppearanceChanged;

  // ---- child controls ----
  ui::TPanel* Toolbar = nullptr;
  ui::TSpeedButton *GraphSettingBtn = nullptr, *HistoryTimeBtn = nullptr, *HistoryBtn = nullptr,
                   *TableBtn = nullptr, *PrintBtn = nullptr;
  ui::TLabel* CursorLabel = nullptr;
  std::array<ui::TButton*, 6> HistoryButtons{};
  ui::TPanel* TablePage = nullptr;
  std::array<ui::TButton*, 4> TableButtons{};

  // ---- geometry (panel coordinates) ----
  struct TBands {
    ui::TRect Toolbar, Title, Axis, TimeAxis, Legend, Chart, TablePage, Grid;
  };
  TBands Bands() const { return bands_; }
  // Pixel height of one of the five fonts.
  int FontHeight(int which) const;
  // The curve whose legend check box is at (x, y) in legend coordinates
  // (scroll positions added by the caller's scroll bars), or -1.
  int LegendHit(int x, int y) const;
  // A click on the legend as the mouse gives it (toggles and repaints).
  void LegendClick(int x, int y);
  // A left click on the chart at x (chart coordinates) in history mode.
  void ChartClick(int x);
  // Navigation as the buttons run it.
  void HistoryStep(THistoryButton b);
  void TableStep(TTableButton b);
  // Table cells as shown: column, row (row 0 the header).
  int TableColumns() const { return static_cast<int>(tableCells_.size()); }
  int TableRows() const { return tableRowCount_; }
  std::string TableCell(int col, int row) const;
  int TableColumnWidth(int col) const;

  // ---- drawing ----
  // Draws the whole graph (bands, chart, legend) into a painter of the
  // panel's size; `reduce` false draws every point (for comparison).
  void PaintGraph(QPainter& p, bool reduce = true);
  // Printing: the print dialog (or the hook), then the chart or the table.
  void Print();
  void PrintChart(QPrinter& printer);
  // Rows printed by the last table printout, and its pages.
  int PrintTable(QPrinter& printer);
  // Tests and programs without a dialog: returns the printer to use, or null
  // to cancel.  The default shows the print dialog.
  static std::function<QPrinter*()>& PrinterHook();

  // Bytes the panel holds for its curves (points and cached pixels).
  std::size_t HeldBytes() const;

 protected:
  void Resized() override;

 private:
  friend class TGraphSurface;
  friend class TGraphGrid;
  void BuildChildren();
  void Layout();
  int AxisBandWidth() const;
  void ApplyVisibility();
  void RecomputeCursor();
  void MoveCursorLine();
  void NavigationRequest(const TGraphDataRequest& r);
  void ToolbarClick(int which);
  void FillTable();
  void UpdateLegendScroll(int contentW, int contentH);
  void PaintTitle(QPainter& p, const ui::TRect& r);
  void PaintAxes(QPainter& p, const ui::TRect& r);
  void PaintTimeAxis(QPainter& p, const ui::TRect& r);
  void PaintChart(QPainter& p, const ui::TRect& r, bool reduce);
  void PaintLegend(QPainter& p, const ui::TRect& r);
  void PaintGrid(QPainter& p, int w, int h);
  struct LegendLine {
    int Curve = -1;  // -1: an axis heading
    int Axis = 0;
    int Y = 0;       // top of the text line
  };
  std::vector<LegendLine> LegendLines() const;
  graph::TChartMapping Mapping(int curve, int w, int h) const;
  bool CurveShown(int i) const;
  char DecimalSeparator() const;

  TGraphOptions opt_;
  TGraphExtraSettings extra_;
  TYAxisDataArray axes_;
  TCurves1DArray curves_;
  std::vector<std::uint64_t> curveVersion_;
  std::vector<char> curveSorted_;  // every block's times ascend
  mutable std::vector<graph::TCurvePixelCache> cache_;
  std::uint64_t versionCounter_ = 0;
  graph::TTimeLabels timeLabels_;
  int firstShownAxis_ = 0;
  int vGridCount_ = 0, hGridCount_ = 0;
  TGraphDataRequest request_;
  graph::TRepeatGuard guard_;
  int cursorIndex_ = -1, cursorBlock_ = -1, cursorPoint_ = -1, cursorId_ = -1;
  double cursorTime_ = 0;
  int tableTop_ = 0;
  bool history_ = false, table_ = false;
  TTimeFormat timeFormat_ = TTimeFormat::tfShort;
  TBands bands_;
  int cursorLineX_ = 0;  // left edge, chart coordinates
  TGraphSurface* surface_ = nullptr;
  TGraphGrid* grid_ = nullptr;
  QScrollBar *legendV_ = nullptr, *legendH_ = nullptr;
  ui::TTimer* repeat_ = nullptr;
  THistoryButton repeating_ = hbStart;
  std::vector<std::vector<std::string>> tableCells_;  // column, row
  std::vector<int> tableWidths_;
  int tableRowCount_ = 0;
  bool inLayout_ = false;
};

}  // namespace kv90
