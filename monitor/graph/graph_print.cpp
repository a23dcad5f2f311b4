// Printing the chart or the table through QPrinter.
//
// Distances on paper are printer pixels, as the options give them (margins
// 200, title band 300 ...), taken at the device's own resolution.  PDF
// output is set to 600 dots per inch, the resolution of an ordinary office
// laser printer, so a PDF page looks like the paper one.  The table
// printout goes on page after page, the title and the header row repeated
// on each, until every row from its first one is printed.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "monitor/graph/graph_panel.h"
#include "platform/base/datetime.h"

namespace kv90 {

namespace {

// Applied only when the printer writes PDF; any other printer keeps the resolution it reports.
constexpr int kPdfResolution = 600;

// Turns a panel colour into an opaque QColor by reading the ui::ColorToRgb result as 0xRRGGBB. For
// example, 0x336699 gives red 0x33, green 0x66 and blue 0x99.
QColor PColor(std::uint32_t c) {
  const std::uint32_t rgb = ui::ColorToRgb(static_cast<ui::TColor>(c));
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
// Uses the explicit byte count, so the whole std::string is converted as UTF-8, including any zero
// bytes inside it.
QString PQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A font of the given size in points at the printer's resolution.
QFont PrintFont(const TFontSetting& f, int dpi, int* pixelHeight) {
  // The point size is clamped to 1..200 and converted at dpi/72 pixels per point, never below 1.
  // For example, size 10 at 600 dpi gives lround(83.33) = 83 pixels. The pixel height is handed
  // back so callers can step text lines by it.
  const int size = std::clamp(f.Size, 1, 200);
  const int px = std::max(1, static_cast<int>(std::lround(size * dpi / 72.0)));
  QFont q(PQ(f.Name));
  q.setPixelSize(px);
  if (pixelHeight) *pixelHeight = px;
  return q;
}

// The printable rectangle in printer pixels, measured from the paper's top-left corner.
struct Area {
  int left, top, width, height;
};

// Each margin is clamped to 0..a third of the page side, and the remaining width and height are
// kept at least 1. For example, on a 4960-pixel-wide page, margins of 200 and 200 leave a width of
// 4560, while a left margin of 3000 is cut to 1653.
Area PrintableArea(QPrinter& pr, const TGraphOptions& o) {
  const int pw = pr.width(), ph = pr.height();
  Area a;
  a.left = std::clamp(o.MarginLeft, 0, pw / 3);
  a.top = std::clamp(o.MarginTop, 0, ph / 3);
  const int right = std::clamp(o.MarginRight, 0, pw / 3);
  const int bottom = std::clamp(o.MarginBottom, 0, ph / 3);
  a.width = std::max(1, pw - a.left - right);
  a.height = std::max(1, ph - a.top - bottom);
  return a;
}

// With full-page mode, coordinates start at the paper corner, so the option margins are measured
// from the paper edge. A nonzero orientation means landscape. Both callers run this before
// QPainter::begin.
void Prepare(QPrinter& pr, bool landscape) {
  pr.setFullPage(true);
  pr.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  if (pr.outputFormat() == QPrinter::PdfFormat) pr.setResolution(kPdfResolution);
}

}  // namespace

// A function-local static, so one hook serves every panel and starts empty. While it is empty,
// Print shows the dialog.
std::function<QPrinter*()>& TGraphPanel::PrinterHook() {
  static std::function<QPrinter*()> hook;
  return hook;
}

void TGraphPanel::Print() {
  QPrinter* printer = nullptr;
  std::unique_ptr<QPrinter> own;
  // When a hook is set, a null printer cancels the printout. The printer it returns is not deleted
  // here.
  if (PrinterHook()) {
    printer = PrinterHook()();
    if (!printer) return;
  } else {
    // The printer made for the dialog belongs to `own` and is destroyed when Print returns. The
    // dialog offers page 1 only, plus print-to-file.
    own = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dlg(own.get(), Widget());
    dlg.setMinMax(1, 1);
    dlg.setFromTo(1, 1);
    dlg.setOptions(QAbstractPrintDialog::PrintToFile);
    if (dlg.exec() != QDialog::Accepted) return;
    printer = own.get();
  }
  // The document is named after the title text. table_ at this moment decides which printout runs.
  printer->setDocName(PQ(opt_.Title.Text));
  if (table_) PrintTable(*printer);
  else PrintChart(*printer);
}

void TGraphPanel::PrintChart(QPrinter& pr) {
  Prepare(pr, opt_.GraphOrientation != 0);
  QPainter p;
  if (!p.begin(&pr)) return;
  const int dpi = pr.resolution();
  const Area A = PrintableArea(pr, opt_);
  const int W = A.width, H = A.height;
  // From here on, coordinates are relative to the printable area's top-left corner. The clamp
  // lambdas keep text positions inside it.
  p.translate(A.left, A.top);
  auto clampX = [&](int x) { return std::clamp(x, 0, W); };
  auto clampY = [&](int y) { return std::clamp(y, 0, H); };
  // The title and time-axis bands are each capped at half the area height.
  const int titleH = std::clamp(opt_.PrintTitleHeight, 0, H / 2);
  const int timeH = std::clamp(opt_.PrintTimeAxisHeight, 0, H / 2);
  // The legend width is a fraction of the area width, clamped to 0..0.9, with 0.1 used when the
  // value is not finite. For example, W 4560 with lw 0.2 puts the legend at x 3648, and the chart
  // also ends at 3648.
  const double lw = std::isfinite(opt_.PrintLegendWidth) ? std::clamp(opt_.PrintLegendWidth, 0.0, 0.9) : 0.1;
  const int legendX = clampX(static_cast<int>(std::lround((1 - lw) * W)));
  const int chartRight = clampX(W - static_cast<int>(std::lround(W * lw)));

  // Value-axis band width from the labels.
  int fhA = 0;
  // Each shown axis needs the font height for its rotated caption, its widest label, and two "00"
  // widths of padding. The sum is capped at the legend's left edge.
  const QFont axisFont = PrintFont(opt_.Fonts[kFontAxis], dpi, &fhA);
  QFontMetrics fmA(axisFont, &pr);
  const int w00 = fmA.horizontalAdvance(QStringLiteral("00"));
  const int w0000 = fmA.horizontalAdvance(QStringLiteral("0000"));
  int axisW = 0;
  if (opt_.ElementFlags & kShowValueAxes)
    for (const auto& a : axes_) {
      if (!a.Show) continue;
      int widest = 0;
      for (const auto& l : a.Labels) widest = std::max(widest, fmA.horizontalAdvance(PQ(l)));
      axisW += fhA + widest + w00 + w00;
    }
  axisW = std::min(axisW, legendX);
  // The computed band width is written back into the options record.
  opt_.PrintAxisWidth = axisW;
  // The chart lies right of the axis band and below the title, and ends at chartRight and above
  // the time band. Both of its sides are at least 1.
  const QRect chart(axisW, titleH, std::max(1, chartRight - axisW), std::max(1, H - timeH - titleH));

  // Legend band.
  int fhL = 0;
  const QFont legendFont = PrintFont(opt_.Fonts[kFontLegend], dpi, &fhL);
  // For each shown axis, the legend prints an underlined caption, then that axis's visible curves
  // in their own colours. A gap of one line plus 30 pixels follows each heading and each group.
  // The clip keeps long names out of the chart.
  if (opt_.ElementFlags & kShowLegend) {
    p.fillRect(QRect(legendX, titleH, W - legendX, H - timeH - titleH), PColor(opt_.LegendColor));
    p.save();
    p.setClipRect(QRect(legendX, titleH, W - legendX, H - timeH - titleH));
    QFont under = legendFont;
    under.setUnderline(true);
    QFontMetrics fm(legendFont, &pr);
    int y = titleH;
    const int x = legendX + 30;
    for (int ai = 0; ai < AxisCount(); ++ai) {
      const auto& a = axes_[static_cast<std::size_t>(ai)];
      if (!a.Show) continue;
      p.setFont(under);
      p.setPen(Qt::black);
      p.drawText(QPoint(x, y + fm.ascent()), PQ(a.Caption));
      y += fhL + 30;
      p.setFont(legendFont);
      for (int ci = 0; ci < CurveCount(); ++ci) {
        const auto& c = curves_[static_cast<std::size_t>(ci)];
        if (c.AxisIndex != ai || !c.Visible) continue;
        p.setPen(PColor(c.Color));
        p.drawText(QPoint(x + fhL + 4, y + fm.ascent()), PQ(c.Name));
        y += fhL;
      }
      y += fhL + 30;
    }
    p.restore();
  }

  // Value axes.
  if (opt_.ElementFlags & kShowValueAxes) {
    // Axes are drawn from the band's right edge leftwards. Each axis steps left by its widest
    // label plus the font height plus a "0000" width.
    p.fillRect(QRect(0, titleH, axisW, H - titleH), PColor(opt_.LegendColor));
    p.setFont(axisFont);
    int axisX = axisW;
    const int h = chart.height();
    for (const auto& a : axes_) {
      if (!a.Show || a.Labels.empty()) continue;
      int widest = 0;
      for (const auto& l : a.Labels) widest = std::max(widest, fmA.horizontalAdvance(PQ(l)));
      const int L = axisX - widest - 16;
      const int n = static_cast<int>(a.Labels.size());
      p.setPen(Qt::black);
      for (int i = 0; i < n; ++i) {
        // Label i of n sits (n-1-i)/(n-1) of the height down, so label 0 is at the bottom. For
        // example, n 5 and h 2000 put label 1 at 1500. Each label is raised by half a font height
        // plus 7, and the last one by another half height. A single label goes to the chart
        // bottom.
        int y = n > 1 ? chart.top() + static_cast<int>(std::lround(h * (n - 1.0 - i) / (n - 1))) - fhA / 2 - 7 : chart.bottom();
        if (i == n - 1) y -= fhA / 2;
        p.drawText(QPoint(clampX(L - 20), clampY(y) + fmA.ascent()), PQ(a.Labels[static_cast<std::size_t>(i)]));
      }
      const QString cap = PQ(a.Caption);
      p.save();
      // The caption is rotated -90 degrees at a point left of the labels. It is shifted down by
      // half its width, so it is centred on the chart's height.
      p.translate(clampX(L - fhA - 55), chart.top() + h / 2 + fmA.horizontalAdvance(cap) / 2);
      p.rotate(-90);
      p.drawText(QPoint(0, fmA.ascent()), cap);
      p.restore();
      p.setPen(QPen(PColor(kColorGrey), std::clamp(opt_.PrintAxisPenWidth, 1, 100), Qt::SolidLine, Qt::FlatCap));
      p.drawLine(axisX, chart.top(), axisX, chart.bottom());
      for (int i = 0; i < n; ++i) {
        // Ticks use the same fractions without the text offset and reach 30 pixels into the axis
        // band.
        const int y = n > 1 ? chart.top() + static_cast<int>(std::lround(h * (n - 1.0 - i) / (n - 1))) : chart.bottom();
        p.drawLine(axisX - 30, y, axisX, y);
      }
      axisX -= widest + fhA + w0000;
    }
  }

  // Chart.
  p.fillRect(chart, Qt::white);
  p.save();
  p.setClipRect(chart);
  // The grid counts come from the last screen layout. They are drawn only when between 2 and
  // kMaxLabels, with the first and last lines on the chart edges. For example, n 3 over width 1001
  // draws at offsets 0, 500 and 1000.
  if (opt_.ElementFlags & kShowGrid) {
    p.setPen(QPen(PColor(opt_.GridColor), std::clamp(opt_.GridPenWidth * opt_.PrintGridPenFactor, 1, 200)));
    const int n = vGridCount_, m = hGridCount_;
    if (n >= 2 && n <= graph::kMaxLabels)
      for (int d = 0; d < n; ++d) {
        const int x = chart.left() + static_cast<int>(std::lround(d * (chart.width() - 1.0) / (n - 1)));
        p.drawLine(x, chart.top(), x, chart.bottom());
      }
    if (m >= 2 && m <= graph::kMaxLabels)
      for (int d = 0; d < m; ++d) {
        const int y = chart.top() + static_cast<int>(std::lround(d * (chart.height() - 1.0) / (m - 1)));
        p.drawLine(chart.left(), y, chart.right(), y);
      }
  }
  // Pixels are rebuilt for each curve at the printed chart's size, not taken from the screen
  // cache, into one buffer reused across curves.
  graph::TCurvePixels px;
  for (int i = 0; i < CurveCount(); ++i) {
    const auto& c = curves_[static_cast<std::size_t>(i)];
    if (!CurveShown(i) || c.HideLine) continue;
    const graph::TChartMapping m = Mapping(i, chart.width(), chart.height());
    graph::BuildCurvePixels(c, m, true, px, graph::TimesSorted(c));
    // Pen widths are scaled by the print factors and clamped to 1..200 printer pixels.
    const int pw = std::clamp(c.PenWidth * opt_.PrintCurvePenFactor, 1, 200);
    p.setPen(QPen(PColor(c.Color), pw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    graph::DrawCurvePixels(p, px, chart.width(), chart.height(), pw, chart.left(), chart.top());
  }
  p.restore();
  // The frame is drawn after the clip is restored, over the curves and uncut at the chart's edge.
  const int frame = std::clamp(opt_.PrintFramePenWidth, 1, 100);
  p.setPen(QPen(Qt::black, frame, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRect(chart);

  // Title.
  if (opt_.ElementFlags & kShowTitle) {
    // The bold title is centred in the title band, both across and down.
    int fh = 0;
    QFont f = PrintFont(opt_.Fonts[kFontTitle], dpi, &fh);
    f.setBold(true);
    p.setFont(f);
    p.setPen(PColor(opt_.Title.FontColor));
    QFontMetrics fm(f, &pr);
    const QString t = PQ(opt_.Title.Text);
    p.drawText(QPoint(clampX((W - fm.horizontalAdvance(t)) / 2), clampY(titleH / 2 - fh / 2) + fm.ascent()), t);
  }

  // Time axis.
  if (opt_.ElementFlags & kShowTimeAxis) {
    int fh = 0;
    p.setFont(PrintFont(opt_.Fonts[kFontTime], dpi, &fh));
    QFontMetrics fm(p.font(), &pr);
    // The time labels reuse the texts computed for the screen; a division with no text gets only
    // its tick. Each label starts at its division, but is pulled left by min(x, W - tw) so it ends
    // inside the area. Dates go one line below the times.
    const int n = opt_.TimeDivisions;
    const int top = H - timeH;
    if (n >= 2 && n <= graph::kMaxLabels)
      for (int j = 0; j < n; ++j) {
        const int x = chart.left() + static_cast<int>(std::lround(j * (chart.width() - 1.0) / (n - 1)));
        if (opt_.TimeAxisFlags & kTimeTicks) {
          p.setPen(QPen(PColor(kColorGrey), std::clamp(opt_.PrintAxisPenWidth, 1, 100), Qt::SolidLine, Qt::FlatCap));
          p.drawLine(x, top, x, top + 30);
        }
        p.setPen(Qt::black);
        const int tw = j < static_cast<int>(timeLabels_.Times.size()) ? fm.horizontalAdvance(PQ(timeLabels_.Times[static_cast<std::size_t>(j)])) : 0;
        const int lx = std::min(x, W - tw);
        if ((opt_.TimeAxisFlags & kTimeLabels) && j < static_cast<int>(timeLabels_.Times.size()))
          p.drawText(QPoint(lx, top + fh + 3 + fm.ascent()), PQ(timeLabels_.Times[static_cast<std::size_t>(j)]));
        if ((opt_.TimeAxisFlags & kDateLabels) && j < static_cast<int>(timeLabels_.Dates.size())) {
          const QString d = PQ(timeLabels_.Dates[static_cast<std::size_t>(j)]);
          p.drawText(QPoint(std::min(x, W - fm.horizontalAdvance(d)), top + 2 * fh + 8 + fm.ascent()), d);
        }
      }
  }

  // Mask the margins.
  p.resetTransform();
  // With the transform reset, coordinates are page pixels again. White strips over the four
  // margins hide anything drawn past the area.
  const int pw = pr.width(), ph = pr.height();
  p.fillRect(0, 0, pw, A.top, Qt::white);
  p.fillRect(0, A.top + A.height, pw, ph - A.top - A.height, Qt::white);
  p.fillRect(0, 0, A.left, ph, Qt::white);
  p.fillRect(A.left + A.width, 0, pw - A.left - A.width, ph, Qt::white);
  p.end();
}

int TGraphPanel::PrintTable(QPrinter& pr) {
  Prepare(pr, opt_.TableOrientation != 0);
  // The copy count is clamped to 1..99. Only the font's name is used; title and body are fixed at
  // 90 and 67 pixels.
  pr.setCopyCount(std::clamp(opt_.TableCopies, 1, 99));
  QPainter p;
  if (!p.begin(&pr)) return 0;
  const Area A = PrintableArea(pr, opt_);
  QFont title(PQ(opt_.Fonts[kFontTable].Name));
  title.setPixelSize(90);
  QFont body = title;
  body.setPixelSize(67);
  QFontMetrics fmT(title, &pr), fm(body, &pr);
  // The header row sits 117 pixels below the area top, and rows follow every line height plus 2.
  // For example, a height of 6500 with rowStep 80 gives (6500-197)/80 = 78 rows per page, and
  // never fewer than 1.
  const int rowStep = fm.height() + 2;
  // Each column is at most eleven zeros wide, and columns are separated by one zero's width.
  const int maxW = fm.horizontalAdvance(QStringLiteral("00000000000"));
  const int gap = fm.horizontalAdvance(QStringLiteral("0"));
  const int headerY = 67 + 50;
  const int firstRowY = headerY + rowStep;
  const int rowsPerPage = std::max(1, (A.height - firstRowY) / rowStep);

  std::vector<int> listed;
  for (int i = 0; i < CurveCount(); ++i)
    if (CurveShown(i)) listed.push_back(i);
  // The row count, dates and times come from curve 0, even when it is hidden. Each listed curve is
  // read at the same row index, and an absent point leaves its cell blank.
  const std::int64_t n = curves_.empty() ? 0 : curves_[0].PointCount;
  // In history mode the printout starts at the cursor row (0 when there is no cursor); otherwise
  // it starts at the first row.
  std::int64_t row = history_ ? std::max(0, cursorIndex_) : 0;
  const char sep = DecimalSeparator();
  int printed = 0;
  bool firstPage = true;
  // The do-while prints at least one page, with title and header, even when there are no rows.
  do {
    if (!firstPage) pr.newPage();
    firstPage = false;
    // The rows of this page as text.
    std::vector<std::vector<QString>> cols(2 + listed.size());
    cols[0].push_back(PQ(opt_.TableTexts.DateHeader));
    cols[1].push_back(PQ(opt_.TableTexts.TimeHeader));
    for (std::size_t k = 0; k < listed.size(); ++k) cols[2 + k].push_back(PQ(curves_[static_cast<std::size_t>(listed[k])].Name));
    int onPage = 0;
    // A page fills until it holds rowsPerPage rows or the rows run out. A missing point in curve 0
    // ends the page early.
    for (; onPage < rowsPerPage && row + onPage < n; ++onPage) {
      const TGraphDataPoint* p0 = graph::PointAt(curves_[0], row + onPage);
      if (!p0) break;
      cols[0].push_back(PQ(base::DateToStr(p0->Time)));
      cols[1].push_back(PQ(graph::TimeOfDayText(p0->Time, timeFormat_)));
      for (std::size_t k = 0; k < listed.size(); ++k) {
        const auto ci = static_cast<std::size_t>(listed[k]);
        const TGraphDataPoint* pt = graph::PointAt(curves_[ci], row + onPage);
        cols[2 + k].push_back(pt ? PQ(graph::TableValueText(pt->Value, opt_.ValueFormats[ci], sep)) : QString());
      }
    }
    p.setPen(Qt::black);
    p.setFont(title);
    const QString t = PQ(opt_.Title.Text);
    p.drawText(QPoint(A.left + std::max(0, (A.width - fmT.horizontalAdvance(t)) / 2), A.top + fmT.ascent()), t);
    p.setFont(body);
    int x = A.left;
    // Each column is as wide as its widest cell, up to maxW. Columns starting past the area's
    // right edge are dropped, and the last one is clipped to the area.
    for (const auto& col : cols) {
      int w = 0;
      for (const auto& s : col) w = std::max(w, fm.horizontalAdvance(s));
      w = std::min(w, maxW);
      if (x >= A.left + A.width) break;
      p.save();
      p.setClipRect(QRect(x, A.top, std::min(w, A.left + A.width - x), A.height));
      for (std::size_t r = 0; r < col.size(); ++r)
        p.drawText(QPoint(x, A.top + headerY + static_cast<int>(r) * rowStep + fm.ascent()), col[r]);
      p.restore();
      x += w + gap;
    }
    row += onPage;
    printed += onPage;
    // A page that could read no row ends the printout, so an unreadable row in curve 0 cannot
    // repeat pages.
    if (onPage == 0) break;
  } while (row < n);
  p.end();
  // Returns the count of data rows printed over all pages; header rows are not counted.
  return printed;
}

}  // namespace kv90
