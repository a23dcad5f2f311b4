// TGraphSettingDlg: the graph settings dialog.  A component that owns a form
// built in code with four pages (time axis, value axis, curves, printing).
//
// It never touches a graph panel itself.  The owner fills the committed
// options, axes and curves (usually in OnDialogShow, from the panel named by
// UsedByGraphPanel); the pages edit working copies of them; OK copies the
// working copies into the committed ones whole and raises OnDialogClose, in
// which the owner copies them back into its panel.  "Zpět" (cancel) commits
// nothing and raises nothing.
//
//   TGraphSettingDlg dlg(form);
//   dlg.SetUsedByGraphPanel(panel);
//   dlg.OnDialogShow = [&](ui::TComponent*) { dlg.LoadFromPanel(*panel); };
//   dlg.OnDialogClose = [&](ui::TComponent*) {
//     dlg.ApplyCurvesAndAxes(*panel);          // keeps the panel's data
//     panel->SetOptions(dlg.GetOptions());     // the owner sets the window
//   };
//   dlg.OnDefaultClick = [&](ui::TComponent*) { /* defaults */ dlg.Close(); };
//   dlg.Execute();                             // true after OK
//
// Invariants:
//  1. With no panel set, Execute shows nothing and returns false.
//  2. Only OK changes the committed records, and then every one of them
//     (options, axes and curves) from the working copies.
//  3. GetOptions / SetOptions copy every field except the sizes measured at
//     the last paint (TimeAxisBox*, LegendBox*, AxisBox*, Chart*).
//  4. Axis and curve editors are enabled only while an entry of their list
//     is selected, and then write every change into that entry at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/graph/graph_types.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class QPrinter;

namespace kv90 {

class TGraphPanel;

// The dialog's 37 texts, in this order.
enum TGsText : int {
  gsFormCaption, gsCaptionSuffix, gsTimeAxisPage, gsValueAxisPage, gsCurvePage, gsPrintPage, gsTitleLabel,
  gsTimeLabelGroup, gsTickCheck, gsTimeCheck, gsDateCheck, gsGridLabel, gsSpanGroup, gsYearsLabel, gsMonthsLabel,
  gsDaysLabel, gsHoursLabel, gsMinutesLabel, gsSecondsLabel, gsAxisShowCheck, gsAxisNameLabel, gsAxisUnitLabel,
  gsRangeFromLabel, gsRangeToLabel, gsIncrementLabel, gsNewAxisButton, gsDeleteAxisButton, gsCurveShowCheck,
  gsCurveNameLabel, gsCurveAxisLabel, gsCurveColorLabel, gsPenWidthLabel, gsPrinterSetupButton, gsPageSetupButton,
  gsDefaultsButton, gsOkButton, gsCancelButton, gsTextCount
};
using TGraphSettingDlgText = std::array<std::string, gsTextCount>;

// The built-in (Czech) texts.
const TGraphSettingDlgText& DefaultGraphSettingDlgText();
// The key of section "Graph" of a language file that replaces text i, or
// null for a text that keeps its default.
const char* GraphSettingDlgTextKey(int i);
// The defaults with every text whose key `lookup` answers with a non-empty
// text replaced by that text.
TGraphSettingDlgText GraphSettingDlgTextFrom(const std::function<std::string(std::string_view key)>& lookup);

// Which value-axis buttons are shown.
enum TYAxisOption : unsigned { yaNewBtn = 1, yaDelBtn = 2 };
using TYAxisOptions = unsigned;

// Copies every field of `src` into `dst` except the painted sizes (invariant 3).
void CopyGraphOptions(TGraphOptions& dst, const TGraphOptions& src);

// A time span (days) as the span fields show it and back.
struct TSpanFields {
  int Years = 0, Months = 0, Days = 0, Hours = 0, Minutes = 0, Seconds = 0;
  bool operator==(const TSpanFields&) const = default;
};
TSpanFields SpanToFields(double span);
// Seconds over 59 carry into minutes, minutes into hours, hours into days;
// an all-zero span is one hour.
double FieldsToSpan(const TSpanFields& f);

// An axis value as the axis page shows it ("," as decimal separator) and
// back; false (value untouched) for "----", an empty text or no number.
std::string AxisNumberText(double v);
bool ParseAxisNumber(std::string_view text, double& v);

// A combo box of colours (COLORREF), each item with its swatch.  A colour
// not in the list is added as an item of its own when selected.
class TColorBox : public ui::TComboBox {
 public:
  explicit TColorBox(ui::TComponent* owner);
  std::uint32_t Selected() const;
  void SetSelected(std::uint32_t color);
  std::uint32_t ItemColor(int i) const;
  // Fires when the user picks a colour.
  ui::TNotifyEvent OnColorChange;

 private:
  void AddColor(std::uint32_t color, const std::string& name);
  std::vector<std::uint32_t> colors_;
};

class TGraphSettingDlg : public ui::TComponent {
 public:
  explicit TGraphSettingDlg(ui::TComponent* owner);
  ~TGraphSettingDlg() override;

  // ---- committed records ----
  TGraphOptions GetOptions() const;
  void SetOptions(const TGraphOptions& o);
  const TYAxisDataArray& Axes() const { return axes_; }
  void SetAxes(TYAxisDataArray a) { axes_ = std::move(a); }
  const TCurves1DArray& Curves() const { return curves_; }
  void SetCurves(TCurves1DArray c) { curves_ = std::move(c); }
  // Fills the committed records from a panel: its options, its axes and
  // its curves' appearance (the points are left behind).
  void LoadFromPanel(const TGraphPanel& panel);
  // Writes the committed curves' appearance (name, colour, pen, axis,
  // visibility, line flag) and the axes into the panel; the panel keeps
  // its points.  The options are the owner's to set.
  void ApplyCurvesAndAxes(TGraphPanel& panel) const;

  TGraphPanel* UsedByGraphPanel() const { return panel_; }
  void SetUsedByGraphPanel(TGraphPanel* p) { panel_ = p; }
  TYAxisOptions YAxisPageOptions() const { return yAxisOptions_; }
  void SetYAxisPageOptions(TYAxisOptions o) { yAxisOptions_ = o; }
  // Bits 0 tick marks, 1 time, 2 date: which label check boxes are shown.
  unsigned TimeAxisBoxFlags() const { return timeBoxFlags_; }
  void SetTimeAxisBoxFlags(unsigned f) { timeBoxFlags_ = f & 7u; }
  // Bits 0 years ... 5 seconds: which span fields are shown.
  unsigned SpanFieldFlags() const { return spanFlags_; }
  void SetSpanFieldFlags(unsigned f) { spanFlags_ = f & 63u; }

  const TGraphSettingDlgText& GraphDialogTexts() const { return texts_; }
  // Takes the texts and puts them on the controls.
  void SetGraphDialogTexts(const TGraphSettingDlgText& t);
  void SetCaptionSuffix(std::string_view s);
  void ApplyTexts();

  // Shows the form modally (invariant 1); true when the user chose OK.
  bool Execute();
  // Closes the shown form without committing (the owner's defaults).
  void Close();

  // sender: the panel (show, close) / the dialog (defaults).
  ui::TNotifyEvent OnDialogShow, OnDialogClose, OnDefaultClick;

  // Replaces the printer and page setup dialogs (tests, batch use): gets the
  // printer and whether the page setup is asked for; true = confirmed.
  static std::function<bool(QPrinter& printer, bool pageSetup)>& PrintSetupHook();

  // ---- the form and its controls (tests drive them) ----
  ui::TForm* Form = nullptr;
  ui::TPageControl* PageControl = nullptr;
  ui::TTabSheet *ts_TimeAxis = nullptr, *ts_YAxis = nullptr, *ts_Curves = nullptr, *ts_Print = nullptr;
  ui::TButton *bt_Default = nullptr, *bt_OK = nullptr, *bt_Cancel = nullptr;
  // time axis
  ui::TLabel* l_Title = nullptr;
  ui::TEdit* ed_Title = nullptr;
  ui::TGroupBox* gb_TimeLabels = nullptr;
  std::array<ui::TCheckBox*, 3> chb_TimeLabels{};  // tick marks, time, date
  ui::TLabel* l_Grid = nullptr;
  ui::TSpinEdit* se_Grid = nullptr;
  ui::TGroupBox* gb_Span = nullptr;
  std::array<ui::TLabel*, 6> l_Span{};  // years ... seconds
  std::array<ui::TSpinEdit*, 6> se_Span{};
  // value axes
  ui::TListBox* lb_Axes = nullptr;
  ui::TCheckBox* chb_AxisShow = nullptr;
  ui::TLabel *l_AxisName = nullptr, *l_AxisUnit = nullptr, *l_From = nullptr, *l_To = nullptr, *l_Increment = nullptr;
  ui::TEdit *ed_AxisName = nullptr, *ed_AxisUnit = nullptr, *ed_From = nullptr, *ed_To = nullptr,
            *ed_Increment = nullptr;
  ui::TButton *bt_NewAxis = nullptr, *bt_DeleteAxis = nullptr;
  // curves
  ui::TListBox* lb_Curves = nullptr;
  ui::TCheckBox* chb_CurveShow = nullptr;
  ui::TLabel *l_CurveName = nullptr, *l_CurveAxis = nullptr, *l_CurveColor = nullptr, *l_PenWidth = nullptr;
  ui::TEdit* ed_CurveName = nullptr;
  ui::TComboBox* cb_CurveAxis = nullptr;
  TColorBox* cb_CurveColor = nullptr;
  ui::TSpinEdit* se_PenWidth = nullptr;
  // printing
  ui::TButton *bt_PrinterSetup = nullptr, *bt_PageSetup = nullptr;

  // The working copies the pages edit (valid while the form is shown).
  const TGraphOptions& WorkingOptions() const { return wOpt_; }
  const TYAxisDataArray& WorkingAxes() const { return wAxes_; }
  const TCurves1DArray& WorkingCurves() const { return wCurves_; }
  // The printer behind the print page (its setup stays between shows).
  QPrinter& Printer();

 private:
  void BuildForm();
  void Prepare();  // the "showing" steps
  void LayoutTimeBoxes();
  void FillPages();
  void ClearAxisEditors();
  void ClearCurveEditors();
  void AxisSelected();
  void CurveSelected();
  void WriteAxis(ui::TComponent* which);
  void WriteCurve(ui::TComponent* which);
  void FillAxisLists();
  void RunPrintSetup(bool pageSetup);
  void OkClick();
  void CancelClick();

  TGraphOptions opt_, wOpt_;
  TYAxisDataArray axes_, wAxes_;
  TCurves1DArray curves_, wCurves_;
  TGraphPanel* panel_ = nullptr;
  TYAxisOptions yAxisOptions_ = 0;
  unsigned timeBoxFlags_ = 6;
  unsigned spanFlags_ = 28;
  TGraphSettingDlgText texts_;
  QPrinter* printer_ = nullptr;
  bool filling_ = false;
  bool committed_ = false;
};

}  // namespace kv90
