// What the graph panel computes without drawing: shown values and their
// texts, axis and time labels, the cursor's place in curve 0, the repeat
// guard of the navigation buttons, and the graph settings file.  Plain C++
// (no Qt), so that the settings reader can be fuzzed on its own.
//
// Rules kept here:
//  1. A raw value at or below -1000 is an error marker: its text is the raw
//     value, never scaled or formatted.
//  2. Every label count is bounded: an increment of 0 or below, or one that
//     would give more than kMaxLabels labels, gives the two labels of the
//     range ends instead of a division by zero or an endless loop.
//  3. The settings reader never reads past its input and never allocates
//     more than the input could describe: every count is checked against
//     the bytes that remain before anything is sized by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/graph/graph_types.h"

namespace kv90::graph {

constexpr int kMaxLabels = 1001;
constexpr int kMaxStringUnits = 1025;

// ---- values -------------------------------------------------------------------
double ShownValue(double raw, const TCurveValueFormat& f);
// Float text as the class library prints it: up to 15 significant digits,
// no trailing zeros, exponent form ("1E-5") for very small or large values.
std::string FloatText(double v, char decimalSeparator);
// The legend's text of a raw value (rule 1 for markers).
std::string ValueText(double raw, const TCurveValueFormat& f, char decimalSeparator);
// The table's text: markers as the raw value rounded to an integer.
std::string TableValueText(double raw, const TCurveValueFormat& f, char decimalSeparator);

// ---- axes -----------------------------------------------------------------------
// RangeTo := the smallest RangeFrom + k * Increment (k >= 0) not below `wantedTo`.
double AlignedRangeTo(double from, double increment, double wantedTo);
// Caption, LabelCount and Labels rebuilt from the range (rule 2).
void RebuildAxisLabels(TYAxisData& axis, char decimalSeparator);
// A new axis number n (1-based) as a count change creates it.
TYAxisData DefaultAxis(int n);

// ---- time labels ---------------------------------------------------------------
struct TTimeLabels {
  std::vector<std::string> Times, Dates;
};
TTimeLabels BuildTimeLabels(double timeStart, double timeEnd, int divisions, std::uint8_t timeAxisFlags, TTimeFormat tf);
// "yyyy.m.d" without leading zeros.
std::string AxisDateText(double t);
// "hh:mm:ss", cut to "hh:mm" for tfShort.
std::string TimeOfDayText(double t, TTimeFormat tf);
// The cursor label: "yyyy.mm.dd  hh:mm:ss" (cut for tfShort).
std::string CursorLabelText(double t, TTimeFormat tf);

// ---- curve 0 and the cursor ---------------------------------------------------
// Makes BlockCount, BlockSizes and PointCount agree with Blocks.
void NormaliseCurve(TCurve& c);
struct TPointRef {
  int Block = -1, Point = -1;
};
// Global index -> block and point; {-1,-1} when there is none.
TPointRef LocatePoint(const TCurve& c, std::int64_t index);
const TGraphDataPoint* PointAt(const TCurve& c, std::int64_t index);

// The last four record numbers asked for with FromId / ToId.
class TRepeatGuard {
 public:
  // direction -1 backward, +1 forward; the number to ask for (>= 0).
  std::int32_t Next(std::int32_t wanted, int direction);
  const std::int32_t* Last() const { return last_; }

 private:
  std::int32_t last_[4] = {0, 0, 0, 0};
};

// ---- settings file ---------------------------------------------------------------
// Everything the file holds.  Curves carry appearance only (no data).
struct TGraphSettingsData {
  TGraphOptions Options;
  TYAxisDataArray Axes;
  TCurves1DArray Curves;
  TGraphExtraSettings Extra;
};

enum class SettingsError { None, Truncated, BadCount, UnknownVersion };
const char* SettingsErrorText(SettingsError e);

// The header text of a file, "Ver-5.0" + NUL.
inline constexpr char kSettingsVersion[] = "Ver-5.0";
inline constexpr char kSettingsVersion31[] = "Ver-3.1";

// Rows 1 to 20 of the file; strings longer than kMaxStringUnits are cut.
std::string WriteGraphSettings(const TGraphSettingsData& d, std::string_view version = kSettingsVersion);
// Reads a whole file image.  On success `out` holds the file's settings
// (fields the file does not carry keep the values `out` came in with).
// On failure `out` is unchanged.
SettingsError ReadGraphSettings(std::string_view bytes, TGraphSettingsData& out);
// The same for a file image followed by other bytes (settings blocks stored
// one after another): `used` gets the length of the block read.
SettingsError ReadGraphSettingsPrefix(std::string_view bytes, TGraphSettingsData& out, std::size_t& used);

}  // namespace kv90::graph
