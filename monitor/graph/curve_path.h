// A curve in chart pixels, and its drawing.
//
// Drawing is linear in the pixels, not in the points.  Every point is
// first placed on whole pixels (x from its time, y from its shown value);
// consecutive points that land in the same pixel column are then reduced to
// at most four: the first, the lowest and the highest (in the order they
// came) and the last.  The line is drawn as separate segments, so what is
// painted is the union of the segments' pixels; inside one column the
// segments between that column's points are vertical and together cover
// exactly the span from the lowest to the highest point, which the reduced
// points cover too, and every segment that leaves the column is the same in
// both.  The reduced path therefore paints the very pixels the full path
// paints (the widget test compares both images pixel by pixel).
//
// Segments are clipped against the band from pen width + 2 pixels above the
// chart to as far below it, and as far beyond its left and right edges:
// a part outside the band is not drawn, and a line that leaves it ends on
// the crossing with its edge.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/graph/graph_types.h"

class QPainter;

namespace kv90::graph {

struct TChartMapping {
  double TimeStart = 0, TimeEnd = 0;
  double RangeFrom = 0, RangeTo = 100;
  int Width = 0, Height = 0;  // chart size in pixels
  TCurveValueFormat Format;
  bool operator==(const TChartMapping&) const = default;
  // A window and a range that can be drawn (no division by zero).
  bool Usable() const;
};

struct TPixelPoint {
  double X, Y;  // whole pixels (held as doubles so far-away points do not overflow)
  bool operator==(const TPixelPoint&) const = default;
};

// One list of pixel points per block (the first prefixed with Prev, the
// last extended with Next when their ids are not -1).
using TCurvePixels = std::vector<std::vector<TPixelPoint>>;

// reduce = false places every point (the reference the test compares with).
// `sorted`: every block's times ascend (TimesSorted), so each column's run
// is found by probing instead of placing every point.
void BuildCurvePixels(const TCurve& c, const TChartMapping& m, bool reduce, TCurvePixels& out, bool sorted = false);
bool TimesSorted(const TCurve& c);
// Draws the runs with the painter's pen (its width sets the clipping band),
// offset by (left, top).
// mergeColumns = false draws every segment on its own (the reference).
void DrawCurvePixels(QPainter& p, const TCurvePixels& pts, int width, int height, int penWidth, int left = 0,
                     int top = 0, bool mergeColumns = true);

// The reduced pixels of one curve, rebuilt only when its data or the
// mapping changed.
class TCurvePixelCache {
 public:
  const TCurvePixels& Get(const TCurve& c, std::uint64_t dataVersion, const TChartMapping& m, bool sorted);
  void Invalidate() { valid_ = false; }
  std::size_t Bytes() const;

 private:
  bool valid_ = false;
  std::uint64_t version_ = 0;
  TChartMapping mapping_;
  TCurvePixels pixels_;
};

}  // namespace kv90::graph
