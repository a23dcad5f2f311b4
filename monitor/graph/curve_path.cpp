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

// The shown value of Part of the format, with the divisor taken once.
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
  double operator()(double v) const { return mode == 0 ? v : mode == 1 ? v / div : std::nearbyint(v); }
};

struct Placer {
  double ts, sx, h, from, sy;
  ValueMap vm;
  explicit Placer(const TChartMapping& m)
      : ts(m.TimeStart), sx(m.Width / (m.TimeEnd - m.TimeStart)), h(m.Height), from(m.RangeFrom),
        sy(m.Height / (m.RangeTo - m.RangeFrom)), vm(m.Format) {}
  TPixelPoint operator()(double time, double value) const {
    return {std::nearbyint(Clamp((time - ts) * sx)), std::nearbyint(Clamp(h - (vm(value) - from) * sy))};
  }
};

// Runs of points in one pixel column become first, lowest/highest in their
// order, last.
class Reducer {
 public:
  explicit Reducer(std::vector<TPixelPoint>& out) : out_(out) {}
  void Add(const TPixelPoint& p) {
    if (n_ > 0 && p.X == first_.X) {
      last_ = p;
      if (p.Y < lo_.Y) lo_ = p, ilo_ = n_;
      if (p.Y > hi_.Y) hi_ = p, ihi_ = n_;
      ++n_;
      return;
    }
    Flush();
    first_ = last_ = lo_ = hi_ = p;
    ilo_ = ihi_ = 0;
    n_ = 1;
  }
  void Flush() {
    if (n_ == 0) return;
    out_.push_back(first_);
    if (n_ >= 3) {
      const bool loFirst = ilo_ <= ihi_;
      const TPixelPoint a = loFirst ? lo_ : hi_, b = loFirst ? hi_ : lo_;
      const long ia = loFirst ? ilo_ : ihi_, ib = loFirst ? ihi_ : ilo_;
      if (ia != 0 && ia != n_ - 1) out_.push_back(a);
      if (ib != 0 && ib != n_ - 1 && ib != ia) out_.push_back(b);
    }
    if (n_ >= 2) out_.push_back(last_);
    n_ = 0;
  }

 private:
  std::vector<TPixelPoint>& out_;
  TPixelPoint first_{0, 0}, last_{0, 0}, lo_{0, 0}, hi_{0, 0};
  long ilo_ = 0, ihi_ = 0, n_ = 0;
};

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

void BuildCurvePixels(const TCurve& c, const TChartMapping& m, bool reduce, TCurvePixels& out) {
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
    for (const TGraphDataPoint& pt : c.Blocks[b]) add(place(pt.Time, pt.Value));
    if (b + 1 == blocks && c.NextId != -1) add(place(c.NextTime, c.NextValue));
    red.Flush();
  }
}

void DrawCurvePixels(QPainter& p, const TCurvePixels& pts, int width, int height, int penWidth, int left, int top) {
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
    for (std::size_t i = 1; i < list.size(); ++i) {
      double x0 = list[i - 1].X, y0 = list[i - 1].Y, x1 = list[i].X, y1 = list[i].Y;
      if (!ClipSegment(x0, y0, x1, y1, xmin, ymin, xmax, ymax)) continue;
      lines.emplace_back(static_cast<int>(std::lround(x0)) + left, static_cast<int>(std::lround(y0)) + top,
                         static_cast<int>(std::lround(x1)) + left, static_cast<int>(std::lround(y1)) + top);
      if (lines.size() == 1024) flush();
    }
  }
  flush();
}

const TCurvePixels& TCurvePixelCache::Get(const TCurve& c, std::uint64_t dataVersion, const TChartMapping& m) {
  if (!valid_ || version_ != dataVersion || !(mapping_ == m)) {
    BuildCurvePixels(c, m, true, pixels_);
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
