// Values, labels, the repeat guard and the settings file, without widgets.
#include <gtest/gtest.h>

#include <cmath>

#include "monitor/graph/graph_model.h"
#include "platform/base/datetime.h"

using namespace kv90;
using namespace kv90::graph;

// Each case gives a raw value, a format triple and the texts expected from both formatters. The
// legend and table texts differ only for -22000.4, which the table rounds to a whole number while
// the legend keeps its decimal. -1000 and -22003 come back exactly as given even under formats
// that would otherwise scale or add places.
TEST(GraphValues, FormatTable) {
  struct Case {
    double raw;
    TCurveValueFormat f;
    const char* legend;
    const char* table;
  } cases[] = {
      {1234, {1, 1, 1}, "123.4", "123.4"},     // scaled, divided by 10^1
      {1234, {2, 1, 0}, "1234.00", "1234.00"}, // scaled, not divided
      {1234, {0, 1, 1}, "1234", "1234"},
      {1234, {2, 0, 0}, "123.40", "123.40"},   // not scaled: / 10^(2-1)
      {2.5, {0, 0, 1}, "2", "2"},              // rounded half to even
      {3.5, {0, 0, 1}, "4", "4"},
      {0.125, {3, 1, 0}, "0.125", "0.125"},
      {0.0125, {3, 1, 0}, "0.012", "0.012"},   // half to even at 3 places
      {-1000, {2, 1, 1}, "-1000", "-1000"},    // marker: raw, unformatted
      {-22003, {1, 1, 1}, "-22003", "-22003"},
      {-22000.4, {1, 1, 1}, "-22000.4", "-22000"},
  };
  for (const auto& c : cases) {
    // The raw value is streamed into the failure message so a failing row can be told apart from
    // the others.
    EXPECT_EQ(ValueText(c.raw, c.f, '.'), c.legend) << c.raw;
    EXPECT_EQ(TableValueText(c.raw, c.f, '.'), c.table) << c.raw;
  }
  // The third argument is the decimal separator: with ',' the scaled 12.5 prints as "12,5".
  EXPECT_EQ(ValueText(12.5, {1, 1, 0}, ','), "12,5");
}

// Labels run from RangeFrom to RangeTo in steps of Increment, and LabelCount must always equal the
// number of labels built. A zero-width range such as 20..20 gives a single label.
TEST(GraphAxes, LabelsForRangesAndIncrements) {
  struct Case {
    double from, to, inc;
    std::vector<std::string> labels;
  } cases[] = {
      {0, 100, 10, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
      {-1, 1, 0.5, {"-1", "-0.5", "0", "0.5", "1"}},
      {-0.3, 0.3, 0.1, {"-0.3", "-0.2", "-0.1", "0", "0.1", "0.2", "0.3"}},  // 1e-17 shows as 0
      {0, 1, 0.25, {"0", "0.25", "0.5", "0.75", "1"}},
      {20, 20, 5, {"20"}},
      // Guards: no division by zero, no endless loop.
      {0, 100, 0, {"0", "100"}},
      {0, 100, -5, {"0", "100"}},
      {0, 1e9, 1e-3, {"0", "1000000000"}},
  };
  for (const auto& c : cases) {
    TYAxisData a;
    a.RangeFrom = c.from;
    a.RangeTo = c.to;
    a.Increment = c.inc;
    RebuildAxisLabels(a, '.');
    EXPECT_EQ(a.Labels, c.labels) << c.from << ".." << c.to << " step " << c.inc;
    EXPECT_EQ(a.LabelCount, static_cast<int>(c.labels.size()));
  }
  // AlignedRangeTo raises the top to the next whole number of increments counted from the start: 0
  // + 10 * 10 = 100 covers 95. A top already on a step is kept, and a top equal to the start stays
  // where it is.
  EXPECT_DOUBLE_EQ(AlignedRangeTo(0, 10, 95), 100);
  EXPECT_DOUBLE_EQ(AlignedRangeTo(0, 10, 100), 100);
  EXPECT_DOUBLE_EQ(AlignedRangeTo(5, 10, 5), 5);
  EXPECT_DOUBLE_EQ(AlignedRangeTo(0, 0, 50), 50);  // no increment: kept
  // The caption joins the axis name and its units as "name [ units ]", with a space inside each
  // bracket.
  TYAxisData u;
  u.Name = "Teplota";
  u.Units = "°C";
  RebuildAxisLabels(u, '.');
  EXPECT_EQ(u.Caption, "Teplota [ °C ]");
}

// The two times are two hours apart, so 5 divisions give 4 intervals of 30 minutes and labels at
// both ends. With the fourth argument 7, date texts appear only on the first and last entries,
// unpadded; with 2 none appear. The cursor label pads month, day and time to two digits and puts
// two spaces before the time.
TEST(GraphTime, LabelsForDivisions) {
  const double ts = base::EncodeDateTime(2026, 3, 4, 10, 0, 0), te = base::EncodeDateTime(2026, 3, 4, 12, 0, 0);
  auto l = BuildTimeLabels(ts, te, 5, 7, TTimeFormat::tfShort);
  EXPECT_EQ(l.Times, (std::vector<std::string>{"10:00", "10:30", "11:00", "11:30", "12:00"}));
  EXPECT_EQ(l.Dates, (std::vector<std::string>{"2026.3.4", "", "", "", "2026.3.4"}));
  l = BuildTimeLabels(ts, te, 3, 2, TTimeFormat::tfFull);
  EXPECT_EQ(l.Times, (std::vector<std::string>{"10:00:00", "11:00:00", "12:00:00"}));
  EXPECT_EQ(l.Dates, (std::vector<std::string>{"", "", ""}));
  // Two or fewer divisions: entries but no texts; none for 0 or below.
  l = BuildTimeLabels(ts, te, 2, 7, TTimeFormat::tfShort);
  EXPECT_EQ(l.Times, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(BuildTimeLabels(ts, te, 1, 7, TTimeFormat::tfShort).Times[0].empty());
  EXPECT_TRUE(BuildTimeLabels(ts, te, 0, 7, TTimeFormat::tfShort).Times.empty());
  EXPECT_TRUE(BuildTimeLabels(ts, te, -4, 7, TTimeFormat::tfShort).Times.empty());
  EXPECT_EQ(CursorLabelText(base::EncodeDateTime(2026, 3, 4, 9, 5, 7), TTimeFormat::tfFull), "2026.03.04  09:05:07");
}

// Next(wanted, step) returns the wanted number the first time it is asked for. Each repeat of the
// same number moves the answer one more step in the step's direction: 49, then 48, 47, 46.
TEST(GraphNavigation, RepeatGuardStepsFurtherWhenAnsweredTheSame) {
  TRepeatGuard g;
  // The owner keeps answering with record 50, so "<" keeps wanting 49.
  EXPECT_EQ(g.Next(49, -1), 49);
  EXPECT_EQ(g.Next(49, -1), 48);
  EXPECT_EQ(g.Next(49, -1), 47);
  EXPECT_EQ(g.Next(49, -1), 46);
  EXPECT_EQ(g.Next(30, -1), 30);  // a new number is used as it is
  EXPECT_EQ(g.Next(31, +1), 31);
  EXPECT_EQ(g.Next(31, +1), 32);
  // A fresh guard already remembers 0, yet asking for 0 returns 0; repeating it still returns 0
  // rather than stepping to -1.
  TRepeatGuard z;
  EXPECT_EQ(z.Next(0, -1), 0);  // never below 0 (0 equals the initial memory)
  EXPECT_EQ(z.Next(0, -1), 0);
}

namespace {

// Builds settings data with non-default values in many fields, so a lossy write or read shows up
// as a difference. Axis a gets RangeFrom -a and units only from the second axis on. Curve c gets
// pen 1 + c % 3, axis c modulo the axis count, and visibility c % 2; only the third curve hides
// its line. Every curve gets a matching value format, and the counts are set to the vector sizes
// at the end.
TGraphSettingsData Sample(int curves, int axes) {
  TGraphSettingsData d;
  d.Options.Note = "poznámka";
  d.Options.Title.Text = "Měření — přístroj 1";
  d.Options.Title.FontColor = 0x123456;
  d.Options.TimeSpan = 0.25;
  d.Options.TimeDivisions = 7;
  d.Options.ElementFlags = 0x5B;
  d.Options.MarginLeft = 321;
  d.Options.PrintLegendWidth = 0.15;
  d.Options.TitleHeight = 0.05;
  d.Options.Fonts[kFontLegend] = {"DejaVu Sans", 11};
  d.Extra.CursorColor = 0x00AA00;
  d.Extra.FirstShownAxis = axes > 1 ? 1 : 0;
  for (int a = 0; a < axes; ++a) {
    TYAxisData y = DefaultAxis(a + 1);
    y.Units = a ? "V" : "";
    y.RangeFrom = -a;
    RebuildAxisLabels(y, '.');
    d.Axes.push_back(y);
  }
  for (int c = 0; c < curves; ++c) {
    TCurve k;
    k.Name = "K" + std::to_string(c + 1);
    k.Color = 0x102030u * (c + 1);
    k.PenWidth = 1 + c % 3;
    k.AxisIndex = c % std::max(axes, 1);
    k.Visible = c % 2;
    k.HideLine = c == 2;
    k.Reserved3 = 77;
    d.Curves.push_back(k);
    d.Options.ValueFormats.push_back({static_cast<std::uint8_t>(c % 4), 1, static_cast<std::uint8_t>(c % 2)});
  }
  d.Options.CurveCount = curves;
  d.Options.YAxisCount = axes;
  return d;
}

}  // namespace

// The pairs include no curves and even no axes. Each must read back equal in all four parts and
// write back to the very same bytes.
TEST(GraphSettingsFile, RoundTripByteForByte) {
  for (auto [curves, axes] : {std::pair{0, 1}, {3, 1}, {5, 2}, {0, 0}}) {
    const TGraphSettingsData d = Sample(curves, axes);
    const std::string bytes = WriteGraphSettings(d);
    TGraphSettingsData back;
    ASSERT_EQ(ReadGraphSettings(bytes, back), SettingsError::None) << curves << "/" << axes;
    EXPECT_EQ(back.Options, d.Options);
    EXPECT_EQ(back.Axes, d.Axes);
    EXPECT_EQ(back.Curves, d.Curves);
    EXPECT_EQ(back.Extra, d.Extra);
    EXPECT_EQ(WriteGraphSettings(back), bytes);
  }
  // Fixed layout: header, then the fixed rows; 0 curves, 1 axis.
  TGraphSettingsData one;
  one.Axes = {DefaultAxis(1)};
  const std::string b = WriteGraphSettings(one);
  // The file opens with the version text in 16 bytes of two-byte little-endian units, terminating
  // zero included. The ElementFlags byte follows at once; a default settings object holds 127
  // there.
  EXPECT_EQ(b.substr(0, 16), std::string("V\0e\0r\0-\0005\0.\0000\0\0\0", 16));
  EXPECT_EQ(static_cast<unsigned char>(b[16]), 127);  // ElementFlags
}

// Writes the same data as version 31 and inserts that version's two extra strings at the point
// where its reader expects them. Reading then has to skip both strings and still find the curves
// and the later option fields.
TEST(GraphSettingsFile, Version31SkipsItsTwoStrings) {
  TGraphSettingsData d = Sample(2, 1);
  std::string v5 = WriteGraphSettings(d);
  std::string v31 = WriteGraphSettings(d, kSettingsVersion31);
  // Insert the two extra strings after row 15, which ends 44 + 56 bytes
  // before the axes begin: find that point by writing without axes/curves.
  TGraphSettingsData head = d;
  head.Axes.clear();
  head.Curves.clear();
  head.Options.ValueFormats.clear();
  const std::string h = WriteGraphSettings(head);
  // The offset is the length of the data with no axes, curves or value formats, minus the last
  // three fixed blocks. It then adds d's 3 bytes of value format for each of its 2 curves, which
  // v31 holds before that point.
  const std::size_t row16 = h.size() - 24 - 44 - 56 + 3 * 2;  // + the curve formats of d
  // Two length-prefixed strings: an int32 count of 2 followed by the two-byte units "a" and "b",
  // then an int32 count of 0 for an empty string.
  const std::string extra = std::string("\2\0\0\0a\0b\0\0\0\0\0", 12);
  v31.insert(row16, extra);
  TGraphSettingsData back;
  ASSERT_EQ(ReadGraphSettings(v31, back), SettingsError::None);
  EXPECT_EQ(back.Curves, d.Curves);
  EXPECT_EQ(back.Options.MarginLeft, d.Options.MarginLeft);
  (void)v5;
}

// Every prefix of a valid file, the empty one included, must be refused. Because each failed read
// leaves d as it was, d must still equal its starting value after all of them.
TEST(GraphSettingsFile, DamagedFilesAreRefusedAndChangeNothing) {
  const std::string good = WriteGraphSettings(Sample(3, 2));
  TGraphSettingsData before = Sample(1, 1), d = before;
  // Every truncation.
  for (std::size_t n = 0; n < good.size(); ++n)
    ASSERT_NE(ReadGraphSettings(good.substr(0, n), d), SettingsError::None) << n;
  EXPECT_EQ(d.Curves, before.Curves);
  EXPECT_EQ(d.Options, before.Options);

  // Returns a copy of the good file with a little-endian int32 written over the four bytes at
  // `at`.
  auto patch = [&](std::size_t at, std::int32_t v) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return b;
  };
  // Note count (offset 16 + 1 + 20 + 4 + 1 + 8 = 50): huge, negative, over 1025.
  for (std::int32_t v : {0x7FFFFFFF, -1, 1026}) EXPECT_EQ(ReadGraphSettings(patch(50, v), d), SettingsError::BadCount) << v;
  // Curve and axis counts after the note (0x32 + 4 + 2*8 units).
  const std::size_t row8 = 50 + 4 + 2 * 8;
  for (std::int32_t v : {-1, 0x40000000, 100000}) {
    // The axis count sits at row8 and the curve count 20 bytes after it. Negative or oversized
    // values must fail as BadCount before any storage is sized from them.
    EXPECT_EQ(ReadGraphSettings(patch(row8, v), d), SettingsError::BadCount) << "axes " << v;
    EXPECT_EQ(ReadGraphSettings(patch(row8 + 20, v), d), SettingsError::BadCount) << "curves " << v;
  }
  std::string future = good;
  future[10] = '6';  // "Ver-6.0"
  // A changed version text is refused as UnknownVersion, and d's options stay untouched.
  EXPECT_EQ(ReadGraphSettings(future, d), SettingsError::UnknownVersion);
  EXPECT_EQ(d.Options, before.Options);
}
