#include "monitor/graph/curve_path.h"

#include <QLine>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kv90::graph {
namespace {

// Far enough outside any chart, small enough to stay exact in a double.
constexpr double kFar = 1e12;

inline double Clamp(double v) {
  if (!(v == v)) return kFar;  // NaN: off the bottom
  return v < -kFar ? -kFar : (v > kFar ? kFar : v);
}

// Round half to even for |v| < 2^51 by the add-and-subtract of 1.5 * 2^52
// (the default rounding mode does the work; the build never uses
// -ffast-math, which would fold it): the same result as
// std::nearbyint, without the library call that keeps the floating-point
// environment, which cost more than the rest of the per-point work.
inline double RoundPx(double v) {
  constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
  // Not an identity in floating point, so never folded without -ffast-math.
  return (v + kMagic) - kMagic;
}
inline double RoundValue(double v) {
  // Larger magnitudes are whole numbers already; NaN stays NaN.
  return std::fabs(v) < 2251799813685248.0 ? RoundPx(v) : v;
}

// The shown value of a raw value (graph_model.h ShownValue), with the
// divisor taken once.
struct ValueMap {
  int mode = 0;  // 0 as is, 1 divided, 2 rounded
  double div = 1;
  explicit ValueMap(const TCurveValueFormat& f) {
    if (f.Scaled != 0) {
      if (f.Decimals != 0 && f.ScaledDivide != 0) mode = 1, div = std::pow(10.0, f.Decimals);
    } else if (f.Decimals != 0) {
      mode = 1, div = std::pow(10.0, f.Decimals - 1);
    } else {
      mode = 2;
    }
  }
  double operator()(double v) const { return mode == 0 ? v : mode == 1 ? v / div : RoundValue(v); }
};

struct Placer {
  double ts, sx, h, from, sy;
  ValueMap vm;
  explicit Placer(const TChartMapping& m)
      : ts(m.TimeStart), sx(m.Width / (m.TimeEnd - m.TimeStart)), h(m.Height), from(m.RangeFrom),
        sy(m.Height / (m.RangeTo - m.RangeFrom)), vm(m.Format) {}
  double X(double time) const { return RoundPx(Clamp((time - ts) * sx)); }
  double Y(double value) const { return RoundPx(Clamp(h - (vm(value) - from) * sy)); }
  TPixelPoint operator()(double time, double value) const { return {X(time), Y(value)}; }
};

// Runs of points in one pixel column become the first, the lowest, the
// highest and the last point (two points stay two, one stays one).  Inside
// a column only the vertical extent and the two ends matter for the pixels
// painted, so the order of the lowest and the highest is free.
class Reducer {
 public:
  explicit Reducer(std::vector<TPixelPoint>& out) : out_(out) {}
  void Add(const TPixelPoint& p) { AddRun(p, p.Y, p.Y, p, 1); }
  // `count` points of one column: its first and last point and the extent.
  void AddRun(const TPixelPoint& first, double lo, double hi, const TPixelPoint& last, long count) {
    if (n_ > 0 && first.X == first_.X) {
      last_ = last;
      lo_ = std::min(lo_, lo);
      hi_ = std::max(hi_, hi);
      n_ += count;
      return;
    }
    Flush();
    first_ = first;
    last_ = last;
    lo_ = lo;
    hi_ = hi;
    n_ = count;
  }
  void Flush() {
    if (n_ == 0) return;
    out_.push_back(first_);
    if (n_ >= 3) {
      if (lo_ != first_.Y) out_.push_back({first_.X, lo_});
      if (hi_ != lo_) out_.push_back({first_.X, hi_});
    }
    if (n_ >= 2) out_.push_back(last_);
    n_ = 0;
  }

 private:
  std::vector<TPixelPoint>& out_;
  TPixelPoint first_{0, 0}, last_{0, 0};
  double lo_ = 0, hi_ = 0;
  long n_ = 0;
};

// Points of a block in time order, a column at a time: the end of each
// column's run is found by probing (galloping, then halving) with the very
// placement of single points, and only the values of the run are scanned.
void ReduceSorted(const TGraphData1DArray& pts, const Placer& place, Reducer& red) {
  const std::size_t n = pts.size();
  std::size_t i = 0;
  while (i < n) {
    const double x = place.X(pts[i].Time);
    // First index after i whose column differs (or n).
    std::size_t lo = i, step = 1, hi;
    while (true) {
      const std::size_t probe = i + step;
      if (probe >= n) { hi = n; break; }
      if (place.X(pts[probe].Time) != x) { hi = probe; break; }
      lo = probe;
      step *= 2;
    }
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (place.X(pts[mid].Time) == x) lo = mid;
      else hi = mid;
    }
    const std::size_t end = hi;
    // Four independent lanes, so that the comparisons do not wait for each
    // other (a single running minimum is bound by its own latency).
    double mn[4], mx[4];
    for (int l = 0; l < 4; ++l) mn[l] = mx[l] = pts[i].Value;
    unsigned nans = 0;
    std::size_t k = i;
    for (; k + 4 <= end; k += 4)
      for (int l = 0; l < 4; ++l) {
        const double v = pts[k + static_cast<std::size_t>(l)].Value;
        mn[l] = v < mn[l] ? v : mn[l];
        mx[l] = v > mx[l] ? v : mx[l];
        nans |= v != v;
      }
    for (; k < end; ++k) {
      const double v = pts[k].Value;
      mn[0] = v < mn[0] ? v : mn[0];
      mx[0] = v > mx[0] ? v : mx[0];
      nans |= v != v;
    }
    // A NaN first value would stick in every lane: start again from a number.
    if (mn[0] != mn[0])
      for (std::size_t q = i; q < end; ++q)
        if (pts[q].Value == pts[q].Value) {
          for (int l = 0; l < 4; ++l) mn[l] = mx[l] = pts[q].Value;
          for (std::size_t r = q; r < end; ++r) {
            const double v = pts[r].Value;
            mn[0] = v < mn[0] ? v : mn[0];
            mx[0] = v > mx[0] ? v : mx[0];
          }
          break;
        }
    const double vmin = std::min({mn[0], mn[1], mn[2], mn[3]}), vmax = std::max({mx[0], mx[1], mx[2], mx[3]});
    const bool nan = nans != 0;
    const TPixelPoint first{x, place.Y(pts[i].Value)}, last{x, place.Y(pts[end - 1].Value)};
    // The placement is monotonic in the value, so the extent comes from the
    // extreme values (and a NaN, which is placed off the bottom).
    double ylo = std::min({first.Y, last.Y, place.Y(vmin), place.Y(vmax)});
    double yhi = std::max({first.Y, last.Y, place.Y(vmin), place.Y(vmax)});
    if (nan) ylo = std::min(ylo, place.Y(NAN)), yhi = std::max(yhi, place.Y(NAN));
    red.AddRun(first, ylo, yhi, last, static_cast<long>(end - i));
    i = end;
  }
}

// Liang-Barsky: the part of a-b inside the box, false when none.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin, double xmax, double ymax) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
  }
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  const double bx = x0 + t1 * dx, by = y0 + t1 * dy;
  // Keep the unclipped ends exact.
  if (t1 < 1) x1 = bx, y1 = by;
  if (t0 > 0) x0 = ax, y0 = ay;
  return true;
}

}  // namespace

bool TChartMapping::Usable() const {
  return Width > 0 && Height > 0 && std::isfinite(TimeStart) && std::isfinite(TimeEnd) && TimeEnd > TimeStart &&
         std::isfinite(RangeFrom) && std::isfinite(RangeTo) && RangeTo != RangeFrom &&
         std::isfinite(Width / (TimeEnd - TimeStart)) && std::isfinite(Height / (RangeTo - RangeFrom));
}

bool TimesSorted(const TCurve& c) {
  for (const auto& b : c.Blocks)
    for (std::size_t i = 1; i < b.size(); ++i)
      if (!(b[i].Time >= b[i - 1].Time)) return false;
  return true;
}

void BuildCurvePixels(const TCurve& c, const TChartMapping& m, bool reduce, TCurvePixels& out, bool sorted) {
  // Keep the storage of the lists between builds.
  const std::size_t blocks = c.Blocks.size();
  for (auto& l : out) l.clear();
  out.resize(m.Usable() ? blocks : 0);
  if (out.empty()) return;
  const Placer place(m);
  for (std::size_t b = 0; b < blocks; ++b) {
    auto& list = out[b];
    Reducer red(list);
    auto add = [&](const TPixelPoint& p) {
      if (reduce) red.Add(p);
      else list.push_back(p);
    };
    if (b == 0 && c.PrevId != -1) add(place(c.PrevTime, c.PrevValue));
    if (reduce && sorted) ReduceSorted(c.Blocks[b], place, red);
    else
      for (const TGraphDataPoint& pt : c.Blocks[b]) add(place(pt.Time, pt.Value));
    if (b + 1 == blocks && c.NextId != -1) add(place(c.NextTime, c.NextValue));
    red.Flush();
  }
}

void DrawCurvePixels(QPainter& p, const TCurvePixels& pts, int width, int height, int penWidth, int left, int top,
                     bool mergeColumns) {
  const double w = std::max(1, penWidth);
  const double xmin = -w - 2, xmax = width + w + 2, ymin = -w - 2, ymax = height + w + 2;
  std::vector<QLine> lines;
  lines.reserve(1024);
  auto flush = [&] {
    if (!lines.empty()) p.drawLines(lines.data(), static_cast<int>(lines.size()));
    lines.clear();
  };
  for (const auto& list : pts) {
    if (list.size() == 1) {
      const auto& q = list.front();
      if (q.X >= xmin && q.X <= xmax && q.Y >= ymin && q.Y <= ymax)
        p.drawPoint(static_cast<int>(q.X) + left, static_cast<int>(q.Y) + top);
      continue;
    }
    auto segment = [&](double x0, double y0, double x1, double y1) {
      if (!ClipSegment(x0, y0, x1, y1, xmin, ymin, xmax, ymax)) return;
      lines.emplace_back(static_cast<int>(std::lround(x0)) + left, static_cast<int>(std::lround(y0)) + top,
                         static_cast<int>(std::lround(x1)) + left, static_cast<int>(std::lround(y1)) + top);
      if (lines.size() == 1024) flush();
    };
    // Consecutive points in one column make vertical segments that share
    // their ends: they are drawn as the one segment over their extent
    // (the same pixels, fewer lines).
    double vlo = list[0].Y, vhi = vlo;
    bool vertical = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const TPixelPoint& a = list[i - 1];
      const TPixelPoint& b = list[i];
      if (b.X == a.X && mergeColumns) {
        vlo = std::min(vlo, b.Y);
        vhi = std::max(vhi, b.Y);
        vertical = true;
        continue;
      }
      if (vertical) segment(a.X, vlo, a.X, vhi);
      segment(a.X, a.Y, b.X, b.Y);
      vlo = vhi = b.Y;
      vertical = false;
    }
    if (vertical) segment(list.back().X, vlo, list.back().X, vhi);
  }
  flush();
}

const TCurvePixels& TCurvePixelCache::Get(const TCurve& c, std::uint64_t dataVersion, const TChartMapping& m,
                                          bool sorted) {
  if (!valid_ || version_ != dataVersion || !(mapping_ == m)) {
    BuildCurvePixels(c, m, true, pixels_, sorted);
    valid_ = true;
    version_ = dataVersion;
    mapping_ = m;
  }
  return pixels_;
}

std::size_t TCurvePixelCache::Bytes() const {
  std::size_t n = pixels_.capacity() * sizeof(std::vector<TPixelPoint>);
  for (const auto& l : pixels_) n += l.capacity() * sizeof(TPixelPoint);
  return n;
}

}  // namespace kv90::graph
