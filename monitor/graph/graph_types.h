// The graph panel's records: options, value axes, value formats and the data
// request.  Plain records, copied whole in and out by the panel's owners
// (main window, history view, settings dialog).  The curve records
// (TCurve, TGraphDataPoint) live with the database that fills them, in
// monitor/storage/curves.h.
//
// Colours are COLORREF values (0x00BBGGRR) or system colours (0xFF000000 +
// index; 0xFF000004 is the menu colour).  Times are date-time doubles.
// Strings are UTF-8 here; the settings file stores them as UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/storage/curves.h"

namespace kv90 {

constexpr std::uint32_t kColorMenu = 0xFF000004u;
constexpr std::uint32_t kColorWhite = 0x00FFFFFFu;
constexpr std::uint32_t kColorGrey = 0x00808080u;
constexpr std::uint32_t kColorBlue = 0x00FF0000u;
// Values at or below this are device error markers (shown raw, never formatted).
constexpr double kErrorMarker = -1000.0;

enum class TTimeFormat { tfFull, tfShort };

struct TYAxisData {
  std::int32_t LabelCount = 0;
  std::vector<std::string> Labels;
  std::string Name = "Osa1";
  std::string Caption = "Osa1";
  std::string Units;
  std::uint8_t Reserved = 1;
  double RangeFrom = 0;
  double RangeTo = 100;
  double Increment = 10;
  std::uint8_t Show = 1;
  bool operator==(const TYAxisData&) const = default;
};
using TYAxisDataArray = std::vector<TYAxisData>;

struct TCurveValueFormat {
  std::uint8_t Decimals = 0;
  std::uint8_t Scaled = 0;
  std::uint8_t ScaledDivide = 1;
  bool operator==(const TCurveValueFormat&) const = default;
};
using TCurvesValueFormatArray = std::vector<TCurveValueFormat>;

struct TTitleData {
  std::string Text;
  std::uint32_t FontColor = 0;
  bool operator==(const TTitleData&) const = default;
};

struct TFontSetting {
  std::string Name = "Arial CE";
  std::int32_t Size = 8;
  bool operator==(const TFontSetting&) const = default;
};
// Title, value axes, time axis, legend, table.
enum TFontIndex { kFontTitle = 0, kFontAxis = 1, kFontTime = 2, kFontLegend = 3, kFontTable = 4 };
using TFontSettings = std::array<TFontSetting, 5>;

struct TTableTexts {
  std::string DateHeader = "Datum";
  std::string TimeHeader = "Čas";
  bool operator==(const TTableTexts&) const = default;
};

// Element flags.
enum : std::uint8_t {
  kShowTitle = 1, kShowGrid = 2, kShowLegend = 4, kShowTimeAxis = 8, kShowValueAxes = 16,
  kShowToolbar = 32, kShowHistoryButtons = 64
};
// Time-axis flags.
enum : std::uint8_t { kTimeTicks = 1, kTimeLabels = 2, kDateLabels = 4 };

struct TGraphOptions {
  std::uint8_t ElementFlags = 127;
  std::uint32_t ToolbarColor = kColorMenu;
  std::uint32_t ChartColor = kColorWhite;
  std::uint32_t AxisColor = kColorMenu;
  std::uint32_t TitleColor = kColorMenu;
  std::uint32_t LegendColor = kColorWhite;
  std::uint8_t TimeAxisFlags = 7;
  std::string Note;
  double TimeStart = 0;
  double TimeEnd = 0;
  double TimeSpan = 0;
  std::int32_t YAxisCount = 1;
  std::int32_t TimeDivisions = 0;
  std::int32_t GridPenWidth = 1;
  std::uint32_t GridColor = kColorGrey;
  std::int32_t CurveCount = 0;
  TCurvesValueFormatArray ValueFormats;
  TTitleData Title;
  std::int32_t LegendRowHead = 0, LegendRowStep = 0, LegendBoxSize = 0, LegendBoxLeft = 5;
  TFontSettings Fonts;
  TTableTexts TableTexts;
  std::uint8_t GraphOrientation = 1;  // landscape
  std::uint8_t TableOrientation = 0;  // portrait
  std::int32_t PaperWidth = 21000, PaperHeight = 29700;
  std::uint8_t PaperFlag = 1;
  std::int32_t MarginTop = 200, MarginLeft = 200, MarginRight = 200, MarginBottom = 200;
  std::int32_t PrintReserved1 = 1;
  std::int32_t TableCopies = 1;
  std::int32_t PrintReserved2 = 0;
  std::int32_t PrintTitleHeight = 300;
  std::int32_t PrintTimeAxisHeight = 300;
  double PrintLegendWidth = 0.1;
  std::int32_t PrintAxisWidth = 0;
  std::int32_t PrintGridPenFactor = 2;
  std::int32_t PrintCurvePenFactor = 4;
  std::int32_t PrintAxisPenWidth = 4;
  std::int32_t PrintFramePenWidth = 2;
  std::int32_t PrintReserved3 = 150, PrintReserved4 = 400, PrintReserved5 = 350, PrintReserved6 = 250;
  double TitleHeight = 30;
  double TimeAxisHeight = 60;
  std::int32_t TimeAxisBoxHeight = 0, TimeAxisBoxWidth = 0;
  double LegendWidth = 0.1;
  std::int32_t LegendBoxWidth = 0, LegendBoxHeight = 0;
  std::int32_t AxisBoxWidth = 0, AxisBoxHeight = 0;
  std::int32_t ChartWidth = 0, ChartHeight = 0;
  bool operator==(const TGraphOptions&) const = default;
};

// Which data the panel needs now; exactly one field is set (-1: not set).
struct TGraphDataRequest {
  std::int32_t FromId = -1;
  std::int32_t ToId = -1;
  double StartAt = -1;
  double EndAt = -1;
  double BackFrom = -1;
  double ForwardFrom = -1;
  bool operator==(const TGraphDataRequest&) const = default;
};

// Panel state that is saved with the options but is not part of them.
struct TGraphExtraSettings {
  std::int32_t TimeAxisPenWidth = 1;
  std::int32_t FirstShownAxis = 0;
  std::int32_t CursorWidth = 3;
  std::uint32_t CursorColor = kColorBlue;
  bool operator==(const TGraphExtraSettings&) const = default;
};

}  // namespace kv90
