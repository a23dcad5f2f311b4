/*
 * Computes what the graph panel shows without drawing it. ShownValue scales a raw value by its
 * curve format, and the text functions turn values into strings. The axis and time helpers build
 * label lists whose size is always bounded. The curve-0 helpers map a global point index to a
 * block and a point, and TRepeatGuard shifts repeated record requests. The settings file is a
 * little-endian stream: Writer appends rows 1 to 20 in a fixed order, and Reader reads them back
 * in exactly that order. Reading works on a copy that is assigned to the caller only after the
 * last field succeeds.
 */
#include "monitor/graph/graph_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/base/datetime.h"
#include "platform/base/text.h"

namespace kv90::graph {

// ---------------------------------------------------------------- values

double ShownValue(double raw, const TCurveValueFormat& f) {
  // Scaled formats divide by 10^Decimals only when both Decimals and ScaledDivide are non-zero.
  // For example, raw 1234 with Decimals 2 and ScaledDivide 1 gives 12.34. With ScaledDivide 0 the
  // raw value is shown unchanged.
  if (f.Scaled != 0) {
    if (f.Decimals != 0 && f.ScaledDivide != 0) return raw / std::pow(10.0, f.Decimals);
    return raw;
  }
  // Unscaled formats divide by 10^(Decimals-1). Decimals 1 therefore leaves the raw value as it
  // is, and Decimals 3 turns 1234 into 12.34.
  if (f.Decimals != 0) return raw / std::pow(10.0, f.Decimals - 1);
  // Unscaled with no decimals: the value is rounded to an integer in the current rounding mode, so
  // 2.5 gives 2 under the default mode.
  return std::nearbyint(raw);  // half to even
}

std::string FloatText(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Zero must return here, because otherwise a magnitude of 0 would satisfy the `a < 1e-4` test
  // and go down the exponent path.
  if (v == 0) return "0";
  char buf[64];
  const double a = std::fabs(v);
  // For magnitudes at or above 1e15 or below 1e-4, printf's mantissa loses its trailing zeros and
  // its point, and the exponent loses its '+' and leading zeros. For example, 0.00001234 is
  // printed as "1.23400000000000E-05" and becomes "1.234E-5".
  if (a >= 1e15 || a < 1e-4) {
    std::snprintf(buf, sizeof buf, "%.14E", v);  // d.ddddddddddddddE+xx
    std::string s(buf);
    const auto e = s.find('E');
    std::string mant = s.substr(0, e);
    int exp = std::atoi(s.c_str() + e + 1);
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
    for (char& c : mant)
      if (c == '.') c = sep;
    return mant + "E" + (exp < 0 ? "-" : "") + std::to_string(std::abs(exp));
  }
  // Between those bounds %.15G prints in fixed notation with at most 15 significant digits.
  // Trailing zeros are stripped only when a point is present, so "100" keeps its zeros.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // The '.' that printf writes is replaced with the caller's separator only after the zeros have
  // been trimmed.
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

std::string ValueText(double raw, const TCurveValueFormat& f, char sep) {
  // Values at or below kErrorMarker skip ShownValue entirely and keep their full float text, so a
  // marker is never scaled by the curve's decimals.
  if (raw <= kErrorMarker) return FloatText(raw, sep);
  return base::FormatFixed(ShownValue(raw, f), f.Decimals, sep);
}

std::string TableValueText(double raw, const TCurveValueFormat& f, char sep) {
  // In the table, markers are printed as the unscaled raw value with no decimals.
  if (raw <= kErrorMarker) return base::FormatFixed(raw, 0, sep);
  return base::FormatFixed(ShownValue(raw, f), f.Decimals, sep);
}

// ---------------------------------------------------------------- axes

namespace {
// Returns false for any non-finite input, for an increment of 0 or less, and for a negative step
// count. It also returns false for step counts of kMaxLabels - 1 or more. Because lround(steps) +
// 1 then stays at or below kMaxLabels, every loop that relies on this check is bounded.
bool UsableIncrement(double from, double to, double inc) {
  if (!std::isfinite(from) || !std::isfinite(to) || !std::isfinite(inc) || inc <= 0) return false;
  const double steps = (to - from) / inc;
  return std::isfinite(steps) && steps >= 0 && steps < kMaxLabels - 1;
}
}  // namespace

double AlignedRangeTo(double from, double inc, double wantedTo) {
  if (!std::isfinite(from) || !std::isfinite(wantedTo)) return wantedTo;
  // When the increment cannot be used, wantedTo is returned, raised to `from` if it lies below it.
  // The check uses max(from, wantedTo), so a wantedTo below `from` is tested as an empty range.
  if (!UsableIncrement(from, std::max(from, wantedTo), inc)) return std::max(from, wantedTo);
  if (wantedTo <= from) return from;
  // The 1e-9 slack stops a quotient that lands a hair above a whole number from being pushed one
  // step higher. For example, from 0 with increment 2 and wantedTo 7: 3.5 rounds up to 4, giving
  // 8.
  const double k = std::ceil((wantedTo - from) / inc - 1e-9);
  return from + k * inc;
}

void RebuildAxisLabels(TYAxisData& a, char sep) {
  // The caption is rebuilt only when units are set; with no units the existing Caption is kept.
  if (!a.Units.empty()) a.Caption = a.Name + " [ " + a.Units + " ]";
  a.Labels.clear();
  if (!UsableIncrement(a.RangeFrom, a.RangeTo, a.Increment)) {
    // Rule 2: the two ends of the range.
    a.Labels.push_back(FloatText(a.RangeFrom, sep));
    a.Labels.push_back(FloatText(a.RangeTo, sep));
    a.LabelCount = 2;
    return;
  }
  // The count is the rounded step count plus one. For example, 0 to 100 in steps of 10 gives the
  // 11 labels 0, 10, ..., 100.
  const int n = static_cast<int>(std::lround((a.RangeTo - a.RangeFrom) / a.Increment)) + 1;
  // The long double accumulator limits drift over many additions. Values within 1e-11 of zero are
  // printed as "0" instead of a tiny residue in exponent form.
  long double v = a.RangeFrom;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(v)) < 1e-11) v = 0;
    a.Labels.push_back(FloatText(static_cast<double>(v), sep));
    v += a.Increment;
  }
  a.LabelCount = n;
}

// The new axis is named "Osa" plus its number and gets eleven fixed labels, 0 to 100 in steps of
// 10. Its range fields keep the struct's defaults.
TYAxisData DefaultAxis(int n) {
  TYAxisData a;
  a.Name = "Osa" + std::to_string(n);
  a.Caption = a.Name;
  a.LabelCount = 11;
  for (int i = 0; i <= 10; ++i) a.Labels.push_back(std::to_string(i * 10));
  return a;
}

// ---------------------------------------------------------------- time labels

namespace {
// Zero-pads to two digits. The 8-byte buffer leaves room for larger or negative values.
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
}  // namespace

std::string AxisDateText(double t) {
  const auto d = base::DecodeDate(t);
  return std::to_string(d.year) + "." + std::to_string(d.month) + "." + std::to_string(d.day);
}

std::string TimeOfDayText(double t, TTimeFormat tf) {
  auto tp = base::DecodeTime(t);
  std::string s = Two(tp.hour) + ":" + Two(tp.minute) + ":" + Two(tp.second);
  // tfShort cuts the trailing ":ss".
  if (tf == TTimeFormat::tfShort) s.resize(s.size() - 3);
  return s;
}

std::string CursorLabelText(double t, TTimeFormat tf) {
  const auto d = base::DecodeDate(t);
  return std::to_string(d.year) + "." + Two(d.month) + "." + Two(d.day) + "  " + TimeOfDayText(t, tf);
}

// A count outside 1..kMaxLabels gives empty lists. Any other count gives n strings in each list,
// and they are filled only when the checks below pass. Time label j sits at ts + j*(te-ts)/(n-1),
// so n = 3 gives the start, the middle and the end. Dates are put only on the first and last
// label.
TTimeLabels BuildTimeLabels(double ts, double te, int n, std::uint8_t flags, TTimeFormat tf) {
  TTimeLabels l;
  if (n <= 0 || n > kMaxLabels) return l;
  l.Times.assign(static_cast<std::size_t>(n), std::string());
  l.Dates.assign(static_cast<std::size_t>(n), std::string());
  // Two or fewer divisions, non-finite times, or times outside these bounds leave the lists sized
  // but blank, so callers can still index up to n-1.
  if (n <= 2 || !std::isfinite(ts) || !std::isfinite(te) || te < -693594 || te > 2958465 || ts < -693594) return l;
  if (flags & kDateLabels) {
    l.Dates.front() = AxisDateText(ts);
    l.Dates.back() = AxisDateText(te);
  }
  if (flags & kTimeLabels)
    for (int j = 0; j < n; ++j) l.Times[static_cast<std::size_t>(j)] = TimeOfDayText(ts + j * (te - ts) / (n - 1), tf);
  return l;
}

// ---------------------------------------------------------------- curve 0

void NormaliseCurve(TCurve& c) {
  // The total is summed in 64 bits, and PointCount saturates at INT32_MAX instead of wrapping.
  c.BlockCount = static_cast<std::int32_t>(c.Blocks.size());
  c.BlockSizes.resize(c.Blocks.size());
  std::int64_t total = 0;
  for (std::size_t b = 0; b < c.Blocks.size(); ++b) {
    c.BlockSizes[b] = static_cast<std::int32_t>(c.Blocks[b].size());
    total += static_cast<std::int64_t>(c.Blocks[b].size());
  }
  c.PointCount = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

// Walks the blocks, subtracting each block's size from the index. With sizes 3 and 2, index 4
// gives block 1, point 1. Empty blocks are passed over, and an index that is negative or past the
// end gives {-1,-1}.
TPointRef LocatePoint(const TCurve& c, std::int64_t index) {
  if (index < 0) return {};
  for (std::size_t b = 0; b < c.Blocks.size(); ++b) {
    const auto n = static_cast<std::int64_t>(c.Blocks[b].size());
    if (index < n) return {static_cast<int>(b), static_cast<int>(index)};
    index -= n;
  }
  return {};
}

const TGraphDataPoint* PointAt(const TCurve& c, std::int64_t index) {
  const TPointRef r = LocatePoint(c, index);
  if (r.Block < 0) return nullptr;
  return &c.Blocks[static_cast<std::size_t>(r.Block)][static_cast<std::size_t>(r.Point)];
}

// The history records the asked value `a`, not the returned one. Each extra consecutive repeat of
// the same value moves the result one more step in `dir`. Asking for 5 forward four times returns
// 5, 6, 7 and then 8, which is the largest offset. The sum is done in 64 bits and clamped to
// 0..INT32_MAX, so a + 3 cannot overflow.
std::int32_t TRepeatGuard::Next(std::int32_t a, int dir) {
  last_[3] = last_[2];
  last_[2] = last_[1];
  last_[1] = last_[0];
  last_[0] = a;
  std::int64_t r = a;
  if (a == last_[1]) {
    r = static_cast<std::int64_t>(a) + dir;
    if (a == last_[2]) {
      r = static_cast<std::int64_t>(a) + 2 * dir;
      if (a == last_[3]) r = static_cast<std::int64_t>(a) + 3 * dir;
    }
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, 0, INT32_MAX));
}

// ---------------------------------------------------------------- settings file

const char* SettingsErrorText(SettingsError e) {
  switch (e) {
    case SettingsError::None: return "";
    case SettingsError::Truncated: return "the file ends before its last field";
    case SettingsError::BadCount: return "a count in the file is out of range";
    case SettingsError::UnknownVersion: return "unknown settings file version";
  }
  return "";
}

namespace {

// Appends little-endian fields to `out`; the reader expects exactly this byte layout.
class Writer {
 public:
  void U8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  // The bit pattern is copied, so NaN, infinities and negative zero round-trip exactly.
  void F64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void Zero(int n) { out.append(static_cast<std::size_t>(n), '\0'); }
  // Writes the UTF-16 code-unit count as an I32, then the units themselves. Longer strings are cut
  // to kMaxStringUnits units.
  void Str(const std::string& s) {
    std::string u16 = base::Utf8ToUtf16LE(s);
    if (u16.size() > 2u * kMaxStringUnits) {
      u16.resize(2u * kMaxStringUnits);
      // Do not leave half of a surrogate pair at the end.
      const unsigned last = static_cast<unsigned char>(u16[u16.size() - 2]) | (static_cast<unsigned char>(u16.back()) << 8);
      if (last >= 0xD800 && last <= 0xDBFF) u16.resize(u16.size() - 2);
    }
    I32(static_cast<std::int32_t>(u16.size() / 2));
    out += u16;
  }
  std::string out;
};

// A read cursor over the input. Take checks the remaining length before moving, so a failed read
// returns false and leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::size_t Left() const { return b_.size() - pos_; }
  bool Take(std::size_t n, const char*& p) {
    if (Left() < n) return false;
    p = b_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool U8(std::uint8_t& v) {
    const char* p;
    if (!Take(1, p)) return false;
    v = static_cast<std::uint8_t>(*p);
    return true;
  }
  bool U32(std::uint32_t& v) {
    const char* p;
    if (!Take(4, p)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return true;
  }
  bool I32(std::int32_t& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool F64(double& v) {
    const char* p;
    if (!Take(8, p)) return false;
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    std::memcpy(&v, &u, 8);
    return true;
  }
  bool Skip(std::size_t n) {
    const char* p;
    return Take(n, p);
  }
  // A string: count, then the code units; the count is checked before use.
  SettingsError Str(std::string& s) {
    std::int32_t n;
    if (!I32(n)) return SettingsError::Truncated;
    // Counts above kMaxStringUnits are rejected as BadCount, which matches the writer's cut. The
    // byte length 2*n therefore stays small.
    if (n < 0 || n > kMaxStringUnits) return SettingsError::BadCount;
    const char* p;
    if (!Take(2u * static_cast<std::size_t>(n), p)) return SettingsError::Truncated;
    s = base::Utf16LEToUtf8(std::string_view(p, 2u * static_cast<std::size_t>(n)));
    return SettingsError::None;
  }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// The version is converted to UTF-16LE and padded with NULs, or cut, to exactly 16 bytes (8 code
// units).
std::string HeaderText(std::string_view version) {
  std::string u16 = base::Utf8ToUtf16LE(version);
  u16.resize(16, '\0');
  return u16;
}

}  // namespace

// The numbers in the trailing comments are row numbers, and ReadGraphSettingsPrefix must read the
// rows in the same order.
std::string WriteGraphSettings(const TGraphSettingsData& d, std::string_view version) {
  const TGraphOptions& o = d.Options;
  Writer w;
  w.out = HeaderText(version);                                           // 1
  w.U8(o.ElementFlags);                                                   // 2
  for (auto c : {o.ToolbarColor, o.ChartColor, o.AxisColor, o.TitleColor, o.LegendColor}) w.U32(c);  // 3
  w.I32(d.Extra.TimeAxisPenWidth);                                        // 4
  w.U8(o.TimeAxisFlags);                                                  // 5
  w.F64(o.TimeSpan);                                                      // 6
  w.Str(o.Note);                                                          // 7
  // The counts come from the vectors, not from YAxisCount or CurveCount in the options.
  const auto axes = static_cast<std::int32_t>(d.Axes.size());
  const auto curves = static_cast<std::int32_t>(d.Curves.size());
  w.I32(axes);                                                            // 8
  w.I32(o.TimeDivisions);
  w.I32(o.GridPenWidth);
  w.U32(o.GridColor);
  w.I32(d.Extra.FirstShownAxis);
  w.I32(curves);
  // One 3-byte format per curve. Curves beyond the end of ValueFormats are written with the
  // default format.
  for (std::int32_t i = 0; i < curves; ++i) {                             // 9
    const TCurveValueFormat f = i < static_cast<std::int32_t>(o.ValueFormats.size())
                                    ? o.ValueFormats[static_cast<std::size_t>(i)] : TCurveValueFormat{};
    w.U8(f.Decimals);
    w.U8(f.Scaled);
    w.U8(f.ScaledDivide);
  }
  w.Str(o.Title.Text);                                                    // 10
  // All font names are written first and then all sizes, and the reader uses the same two passes.
  for (const auto& f : o.Fonts) w.Str(f.Name);                            // 11
  for (const auto& f : o.Fonts) w.I32(f.Size);                            // 12
  w.U32(o.Title.FontColor);                                               // 13
  w.I32(d.Extra.CursorWidth);                                             // 14
  w.U32(d.Extra.CursorColor);
  for (auto v : {o.LegendRowHead, o.LegendRowStep, o.LegendBoxSize, o.LegendBoxLeft}) w.I32(v);  // 15
  w.U8(o.GraphOrientation);                                               // 16
  w.U8(o.TableOrientation);
  // The zero bytes are padding; the reader skips 2, 3 and 4 bytes at the matching places.
  w.Zero(2);
  w.I32(o.PaperWidth);
  w.I32(o.PaperHeight);
  w.U8(o.PaperFlag);
  w.Zero(3);
  for (auto v : {o.MarginTop, o.MarginLeft, o.MarginRight, o.MarginBottom, o.PrintReserved1, o.TableCopies,
                 o.PrintReserved2})
    w.I32(v);
  w.I32(o.PrintTitleHeight);                                              // 17
  w.I32(o.PrintTimeAxisHeight);
  w.F64(o.PrintLegendWidth);
  for (auto v : {o.PrintAxisWidth, o.PrintGridPenFactor, o.PrintCurvePenFactor, o.PrintAxisPenWidth,
                 o.PrintFramePenWidth, o.PrintReserved3, o.PrintReserved4, o.PrintReserved5, o.PrintReserved6})
    w.I32(v);
  w.Zero(4);
  for (const auto& a : d.Axes) {                                          // 18
    // Labels are capped at kMaxLabels, the same bound the reader enforces.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(a.Labels.size(), kMaxLabels));
    w.I32(n);
    for (std::int32_t i = 0; i < n; ++i) w.Str(a.Labels[static_cast<std::size_t>(i)]);
    w.Str(a.Name);
    w.Str(a.Caption);
    w.Str(a.Units);
    w.U8(a.Reserved);
    w.F64(a.RangeFrom);
    w.F64(a.RangeTo);
    w.F64(a.Increment);
    w.U8(a.Show);
  }
  for (const auto& c : d.Curves) {                                        // 19
    w.Str(c.Name);
    w.U8(c.HideLine);
    w.U8(c.Reserved1);
    w.U32(c.Color);
    for (auto v : {c.PenWidth, c.Reserved2, c.AxisIndex, c.Reserved3}) w.I32(v);
    w.U8(c.Visible);
  }
  w.F64(o.TitleHeight);                                                   // 20
  w.F64(o.TimeAxisHeight);
  w.F64(o.LegendWidth);
  return w.out;
}

// Bytes after the last field are accepted and ignored here, because `used` is discarded.
SettingsError ReadGraphSettings(std::string_view bytes, TGraphSettingsData& result) {
  std::size_t used = 0;
  return ReadGraphSettingsPrefix(bytes, result, used);
}

SettingsError ReadGraphSettingsPrefix(std::string_view bytes, TGraphSettingsData& result, std::size_t& used) {
  // Works on a copy seeded from `result`. Every early return therefore leaves `result` untouched,
  // and fields the file lacks keep their incoming values.
  TGraphSettingsData d = result;
  TGraphOptions& o = d.Options;
  Reader r(bytes);
  const char* hp;
  if (!r.Take(16, hp)) return SettingsError::Truncated;
  // The 16 header bytes are decoded as UTF-16, and NULs and spaces are trimmed from both ends
  // before comparing against both known versions.
  std::string header = base::Utf16LEToUtf8(std::string_view(hp, 16));
  while (!header.empty() && (header.back() == '\0' || header.back() == ' ')) header.pop_back();
  while (!header.empty() && (header.front() == '\0' || header.front() == ' ')) header.erase(0, 1);
  const bool v31 = header == kSettingsVersion31;
  if (header != kSettingsVersion && !v31) return SettingsError::UnknownVersion;

// RD turns any failed fixed-size read into Truncated. RS passes on Str's own error, which is
// Truncated or BadCount.
#define RD(expr) \
  if (!(expr)) return SettingsError::Truncated
#define RS(s)                                          \
  do {                                                 \
    const SettingsError e_ = r.Str(s);                 \
    if (e_ != SettingsError::None) return e_;          \
  } while (0)

  RD(r.U8(o.ElementFlags));
  for (auto* c : {&o.ToolbarColor, &o.ChartColor, &o.AxisColor, &o.TitleColor, &o.LegendColor}) RD(r.U32(*c));
  RD(r.I32(d.Extra.TimeAxisPenWidth));
  RD(r.U8(o.TimeAxisFlags));
  RD(r.F64(o.TimeSpan));
  RS(o.Note);
  std::int32_t axes, curves;
  RD(r.I32(axes));
  RD(r.I32(o.TimeDivisions));
  RD(r.I32(o.GridPenWidth));
  RD(r.U32(o.GridColor));
  RD(r.I32(d.Extra.FirstShownAxis));
  RD(r.I32(curves));
  // Each curve takes 3 bytes of formats and at least 26 bytes of row 19;
  // each axis at least 42 bytes of row 18.
  if (curves < 0 || static_cast<std::uint64_t>(curves) * 29 > r.Left()) return SettingsError::BadCount;
  if (axes < 0 || static_cast<std::uint64_t>(axes) * 42 > r.Left()) return SettingsError::BadCount;
  o.YAxisCount = axes;
  o.CurveCount = curves;
  o.ValueFormats.assign(static_cast<std::size_t>(curves), TCurveValueFormat{});
  for (auto& f : o.ValueFormats) {
    RD(r.U8(f.Decimals));
    RD(r.U8(f.Scaled));
    RD(r.U8(f.ScaledDivide));
  }
  RS(o.Title.Text);
  // The number of fonts is fixed by the Fonts array, not by the file.
  for (auto& f : o.Fonts) RS(f.Name);
  for (auto& f : o.Fonts) RD(r.I32(f.Size));
  RD(r.U32(o.Title.FontColor));
  RD(r.I32(d.Extra.CursorWidth));
  RD(r.U32(d.Extra.CursorColor));
  for (auto* v : {&o.LegendRowHead, &o.LegendRowStep, &o.LegendBoxSize, &o.LegendBoxLeft}) RD(r.I32(*v));
  // Ver-3.1 files carry two extra strings at this point, which are read and discarded.
  if (v31) {
    std::string dropped;
    RS(dropped);
    RS(dropped);
  }
  RD(r.U8(o.GraphOrientation));
  RD(r.U8(o.TableOrientation));
  RD(r.Skip(2));
  RD(r.I32(o.PaperWidth));
  RD(r.I32(o.PaperHeight));
  RD(r.U8(o.PaperFlag));
  RD(r.Skip(3));
  for (auto* v : {&o.MarginTop, &o.MarginLeft, &o.MarginRight, &o.MarginBottom, &o.PrintReserved1, &o.TableCopies,
                  &o.PrintReserved2})
    RD(r.I32(*v));
  RD(r.I32(o.PrintTitleHeight));
  RD(r.I32(o.PrintTimeAxisHeight));
  RD(r.F64(o.PrintLegendWidth));
  for (auto* v : {&o.PrintAxisWidth, &o.PrintGridPenFactor, &o.PrintCurvePenFactor, &o.PrintAxisPenWidth,
                  &o.PrintFramePenWidth, &o.PrintReserved3, &o.PrintReserved4, &o.PrintReserved5, &o.PrintReserved6})
    RD(r.I32(*v));
  RD(r.Skip(4));
  d.Axes.assign(static_cast<std::size_t>(axes), TYAxisData{});
  for (auto& a : d.Axes) {
    std::int32_t n;
    RD(r.I32(n));
    // Each label is at least its 4-byte count.
    if (n < 0 || n > kMaxLabels || static_cast<std::uint64_t>(n) * 4 > r.Left()) return SettingsError::BadCount;
    a.LabelCount = n;
    a.Labels.assign(static_cast<std::size_t>(n), std::string());
    for (auto& l : a.Labels) RS(l);
    RS(a.Name);
    RS(a.Caption);
    RS(a.Units);
    RD(r.U8(a.Reserved));
    RD(r.F64(a.RangeFrom));
    RD(r.F64(a.RangeTo));
    RD(r.F64(a.Increment));
    RD(r.U8(a.Show));
  }
  // Curves are default-constructed, so they hold no data and only their appearance fields are
  // read.
  d.Curves.assign(static_cast<std::size_t>(curves), TCurve{});
  for (auto& c : d.Curves) {
    RS(c.Name);
    RD(r.U8(c.HideLine));
    RD(r.U8(c.Reserved1));
    RD(r.U32(c.Color));
    for (auto* v : {&c.PenWidth, &c.Reserved2, &c.AxisIndex, &c.Reserved3}) RD(r.I32(*v));
    RD(r.U8(c.Visible));
  }
  RD(r.F64(o.TitleHeight));
  RD(r.F64(o.TimeAxisHeight));
  RD(r.F64(o.LegendWidth));
#undef RD
#undef RS
  // The commit point. `used` is the number of bytes consumed, so a 500-byte block followed by
  // another block gives 500.
  result = std::move(d);
  used = bytes.size() - r.Left();
  return SettingsError::None;
}

}  // namespace kv90::graph
