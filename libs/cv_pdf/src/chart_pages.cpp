// The chart pages: one abutting tile of the chart per page.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pages.hpp"
#include "cv/utf8.hpp"

namespace cv::pdf_pages {

namespace {

struct Tile {
  std::uint64_t col0 = 0, cols = 0, row0 = 0, rows = 0;
};

// The palette position stitched in chart cell (col, row), or -1 for an empty cell. A cell that
// is missing from a short cell list counts as empty, as does any value that is not a position.
int cell_thread(const Pattern& p, std::uint64_t col, std::uint64_t row) {
  const std::uint64_t i = row * p.width + col;
  if (i >= p.cells.size()) return -1;
  const int v = p.cells[i];
  if (v < 0 || static_cast<std::size_t>(v) >= p.palette.size()) return -1;
  return v;
}

// How a thread's mark is set in a cell: a single character at the chart's symbol size, 0.22 of
// a cell from the cell's left edge; a longer mark ("#62" in letters mode) is reduced to fit the
// cell and centred in it, so that neighbouring marks never run into each other.
struct Mark {
  std::string text;
  double size_pt = 0;
  double dx_cells = 0.22;  // start of the baseline from the cell's left edge, in cells
};

// Where a tile sits on its page: every chart page of a document uses the same cell size, and
// each grid is centred across the page and hangs from the same top line.
struct TileFrame {
  double s = 0;  // cell size
  double x0 = 0, T = 0, B = 0;
  double gw = 0;                                  // grid width
  double col0 = 0, row0 = 0, col1 = 0, row1 = 0;  // the tile's chart columns and rows, as vertices

  double cx(double c) const { return x0 + c * s; }  // x of the tile's column boundary c
  double ry(double r) const { return T - r * s; }   // y of the tile's row boundary r (from the top)
  // Grid-vertex point of the chart to page point.
  pdf::Point P(double x, double y) const { return {x0 + (x - col0) * s, T - (y - row0) * s}; }
};

TileFrame frame_of(const Ctx& ctx, const Tile& t) {
  TileFrame f;
  f.s = chart_cell_mm(ctx.options);
  f.gw = static_cast<double>(t.cols) * f.s;
  f.x0 = (ctx.W - f.gw) / 2;
  f.T = ctx.H - margin_mm(ctx.options.margins) - 5;
  f.B = f.T - static_cast<double>(t.rows) * f.s;
  f.col0 = static_cast<double>(t.col0);
  f.row0 = static_cast<double>(t.row0);
  f.col1 = f.col0 + static_cast<double>(t.cols);
  f.row1 = f.row0 + static_cast<double>(t.rows);
  return f;
}

// 1. Cell tints: the neighbouring cells of a row that share a tint as one rectangle.
void draw_tints(const Ctx& ctx, pdf::Layer layer, const Tile& t, const TileFrame& f,
                const std::vector<pdf::Rgb>& tints) {
  std::vector<pdf::CellRun> runs;
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    for (std::uint64_t c = 0; c < t.cols;) {
      const int v = cell_thread(ctx.pattern, t.col0 + c, t.row0 + r);
      if (v < 0) {
        ++c;
        continue;
      }
      const pdf::Rgb tint = tints[static_cast<std::size_t>(v)];
      std::uint64_t end = c + 1;
      while (end < t.cols) {
        const int next = cell_thread(ctx.pattern, t.col0 + end, t.row0 + r);
        if (next < 0 || !(tints[static_cast<std::size_t>(next)] == tint)) break;
        ++end;
      }
      // Rows of the writer's cell grid count upwards from the tile's bottom edge.
      runs.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(t.rows - 1 - r),
                      static_cast<std::uint32_t>(end - c), tint});
      c = end;
    }
  }
  pdf::fill_cell_runs(layer, {f.x0, f.B}, f.s, runs);
}

// 2. The fine grid, then 3. the heavy lines: every tenth chart column and row counted from the
// chart's top-left cell, so the counting lines continue across tiles of any size, and the
// tile's outer border.
void draw_grid(pdf::Layer layer, const Tile& t, const TileFrame& f) {
  std::vector<pdf::Segment> lines;
  pdf::set_outline_color(layer, {0.6f, 0.55f, 0.45f});
  pdf::set_outline_thickness(layer, 0.15);
  for (std::uint64_t i = 0; i <= t.cols; ++i) {
    const double x = f.cx(static_cast<double>(i));
    lines.push_back({{x, f.B}, {x, f.T}});
  }
  for (std::uint64_t j = 0; j <= t.rows; ++j) {
    const double y = f.B + static_cast<double>(j) * f.s;
    lines.push_back({{f.x0, y}, {f.x0 + f.gw, y}});
  }
  pdf::add_segments(layer, lines);

  lines.clear();
  pdf::set_outline_color(layer, {0.2f, 0.1f, 0.04f});
  pdf::set_outline_thickness(layer, 0.45);
  for (std::uint64_t i = 0; i <= t.cols; ++i) {
    if (i == 0 || i == t.cols || (t.col0 + i) % 10 == 0) {
      const double x = f.cx(static_cast<double>(i));
      lines.push_back({{x, f.B}, {x, f.T}});
    }
  }
  for (std::uint64_t r = 0; r <= t.rows; ++r) {
    if (r == 0 || r == t.rows || (t.row0 + r) % 10 == 0) {
      const double y = f.ry(static_cast<double>(r));
      lines.push_back({{f.x0, y}, {f.x0 + f.gw, y}});
    }
  }
  pdf::add_segments(layer, lines);
}

// 4. Symbols: each chart row's marks as one line of text, every mark at its own cell.
void draw_symbols(const Ctx& ctx, pdf::Layer layer, const Tile& t, const TileFrame& f, const std::vector<Mark>& marks) {
  pdf::set_fill_color(layer, kTextColor);
  if (t.rows < 1 || t.cols < 1) return;
  std::vector<pdf::PlacedText> line;
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    line.clear();
    for (std::uint64_t c = 0; c < t.cols; ++c) {
      const int v = cell_thread(ctx.pattern, t.col0 + c, t.row0 + r);
      if (v < 0) continue;
      const Mark& mark = marks[static_cast<std::size_t>(v)];
      line.push_back({mark.text, f.cx(static_cast<double>(c)) + mark.dx_cells * f.s, mark.size_pt});
    }
    pdf::draw_text_line(layer, line, f.ry(static_cast<double>(r + 1)) + 0.28 * f.s, ctx.fonts.symbol, f.s);
  }
}

// 5. Backstitches that touch the tile; 6. French knots as filled octagons. Both are clipped to the
// tile's grid: a stitch that crosses into the next tile shows on both pages up to the frame, and
// nothing of it lies in the margins.
void draw_overlays(const Ctx& ctx, pdf::Layer layer, const TileFrame& f, const ChartOverlays& overlays) {
  const Pattern& p = ctx.pattern;
  bool clipped = false;
  auto clip = [&] {
    if (clipped) return;
    clipped = true;
    pdf::begin_clip_rect(layer, {f.x0, f.B}, {f.x0 + f.gw, f.T});
  };
  pdf::set_outline_thickness(layer, 0.6);
  for (const ChartBackstitch& b : overlays.backstitches) {
    const double ax = b.a.x, ay = b.a.y, bx = b.b.x, by = b.b.y;
    if ((ax < f.col0 && bx < f.col0) || (ax > f.col1 && bx > f.col1) || (ay < f.row0 && by < f.row0) ||
        (ay > f.row1 && by > f.row1) || b.thread_index >= p.palette.size()) {
      continue;
    }
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
    clip();
    pdf::set_outline_color(layer, thread_color(p.palette[b.thread_index].rgb));
    const pdf::Point pts[2] = {f.P(ax, ay), f.P(bx, by)};
    pdf::add_line(layer, pts, false);
  }

  const double rho = std::max(0.32 * f.s, 0.4);
  for (const ChartFrenchKnot& k : overlays.french_knots) {
    const double x = k.x, y = k.y;
    if (!(f.col0 <= x && x <= f.col1 && f.row0 <= y && y <= f.row1) || k.thread_index >= p.palette.size()) {
      continue;
    }
    clip();
    pdf::set_fill_color(layer, thread_color(p.palette[k.thread_index].rgb));
    const pdf::Point c = f.P(x, y);
    pdf::Point ring[8];
    for (int i = 0; i < 8; ++i) {
      const double theta = i * 45.0 * 3.14159265358979323846 / 180.0;
      ring[i] = {c.x + rho * std::cos(theta), c.y + rho * std::sin(theta)};
    }
    pdf::add_polygon(layer, ring);
  }
  if (clipped) pdf::end_clip(layer);
}

// The numbered edges: the chart's own column numbers at every tenth column line along the top and
// the bottom of the grid, its row numbers at every tenth row line down both sides, each at the
// heavy line it names and outside the cells; and small filled arrows that point at the chart's
// centre column and centre row from the edges of the pages that hold them. Beyond the numbers,
// so that an arrow and a number at the same line never meet.
constexpr double kEdgePt = 6;
// mm between the grid's frame and the numbers: beside the grid a row number's middle is on its
// line, so the column numbers keep further off, clear of a row number at the grid's corner.
constexpr double kEdgeGap = 0.8, kColumnGap = 1.2;
constexpr double kCapHeight = 0.72;  // of the regular font's digits, in text sizes
constexpr double kDescent = 0.21;
constexpr double kArrowLength = 1.7, kArrowHalfWidth = 1.0, kArrowGap = 0.45;

struct EdgeLayout {
  std::uint64_t col_step = 10, row_step = 10;  // chart lines between numbers
  double digit_mm = 0;                         // advance of one digit
  double row_label_mm = 0;                     // the widest row number of the chart
  double centre_x = 0, centre_y = 0;           // the chart's centre, in grid-vertex units
};

std::uint64_t digits(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// Numbers every ten lines while they fit between their lines; on pages of very small cells every
// 20, 50, 100, … lines, so that neighbouring numbers never run into each other.
std::uint64_t edge_step(double room_per_line, double need) {
  for (std::uint64_t decade = 10; decade < 10'000'000'000ULL; decade *= 10) {
    for (std::uint64_t m : {1, 2, 5}) {
      if (static_cast<double>(m * decade) * room_per_line >= need) return m * decade;
    }
  }
  return 10'000'000'000ULL;  // beyond any chart: no numbers
}

EdgeLayout edge_layout(Ctx& ctx, double s) {
  const Pattern& p = ctx.pattern;
  EdgeLayout e;
  e.digit_mm = pdf::text_width_pt(ctx.doc, ctx.fonts.regular, "0", kEdgePt) / pdf::kPointsPerMm;
  e.col_step = edge_step(s, e.digit_mm * static_cast<double>(digits(p.width)) + 2 * kEdgeGap);
  e.row_step = edge_step(s, kCapHeight * kEdgePt / pdf::kPointsPerMm + 2 * kEdgeGap);
  if (p.height >= e.row_step) {
    e.row_label_mm = e.digit_mm * static_cast<double>(digits(p.height / e.row_step * e.row_step));
  }
  e.centre_x = static_cast<double>(p.width) / 2;
  e.centre_y = static_cast<double>(p.height) / 2;
  return e;
}

void draw_arrow(pdf::Layer layer, pdf::Point tip, double dx, double dy) {
  // (dx, dy): the unit direction the arrow points in.
  const pdf::Point back{tip.x - dx * kArrowLength, tip.y - dy * kArrowLength};
  const pdf::Point ring[3] = {tip,
                              {back.x - dy * kArrowHalfWidth, back.y + dx * kArrowHalfWidth},
                              {back.x + dy * kArrowHalfWidth, back.y - dx * kArrowHalfWidth}};
  pdf::add_polygon(layer, ring);
}

void draw_edges(Ctx& ctx, pdf::Layer layer, const Tile& t, const TileFrame& f, const EdgeLayout& e) {
  pdf::set_fill_color(layer, kTextColor);
  const double size_mm = kEdgePt / pdf::kPointsPerMm;
  const double top_base = f.T + kColumnGap + kDescent * size_mm;
  const double bottom_base = f.B - kColumnGap - kCapHeight * size_mm;
  const double right = f.x0 + f.gw;
  for (std::uint64_t n = (t.col0 / e.col_step + 1) * e.col_step; n <= t.col0 + t.cols; n += e.col_step) {
    const std::string label = std::to_string(n);
    const double x = f.P(static_cast<double>(n), 0).x - e.digit_mm * static_cast<double>(label.size()) / 2;
    pdf::draw_text(layer, label, kEdgePt, x, top_base, ctx.fonts.regular);
    pdf::draw_text(layer, label, kEdgePt, x, bottom_base, ctx.fonts.regular);
  }
  for (std::uint64_t n = (t.row0 / e.row_step + 1) * e.row_step; n <= t.row0 + t.rows; n += e.row_step) {
    const std::string label = std::to_string(n);
    const double y = f.P(0, static_cast<double>(n)).y - kCapHeight * size_mm / 2;
    const double w = e.digit_mm * static_cast<double>(label.size());
    pdf::draw_text(layer, label, kEdgePt, f.x0 - kEdgeGap - w, y, ctx.fonts.regular);
    pdf::draw_text(layer, label, kEdgePt, right + kEdgeGap, y, ctx.fonts.regular);
  }

  const double band = kColumnGap + kCapHeight * size_mm + kArrowGap;  // beyond the column numbers
  if (f.col0 <= e.centre_x && e.centre_x <= f.col1) {
    const double x = f.P(e.centre_x, 0).x;
    draw_arrow(layer, {x, f.T + band + kDescent * size_mm}, 0, -1);
    draw_arrow(layer, {x, f.B - band}, 0, 1);
  }
  if (f.row0 <= e.centre_y && e.centre_y <= f.row1) {
    const double y = f.P(0, e.centre_y).y;
    const double side = kEdgeGap + e.row_label_mm + kArrowGap;  // beyond the row numbers
    draw_arrow(layer, {f.x0 - side, y}, 1, 0);
    draw_arrow(layer, {right + side, y}, -1, 0);
  }
}

// 7. Header. The tile's name and its column and row ranges always fit between the margins: a
// title too long for the rest of the line is shortened with "…".
constexpr double kHeaderPt = 8;

void draw_header(Ctx& ctx, pdf::Layer layer, const Tile& t, std::uint64_t tx, std::uint64_t ty,
                 const PageCounts& counts, const MeasuredText& title) {
  const PdfOptions& o = ctx.options;
  const double m = margin_mm(o.margins);
  pdf::set_fill_color(layer, kTextColor);
  const std::string place = " \xE2\x80\x94 tile [" + std::to_string(tx + 1) + "/" + std::to_string(counts.tiles_x) +
                            ", " + std::to_string(ty + 1) + "/" + std::to_string(counts.tiles_y) + "]  cols " +
                            std::to_string(t.col0 + 1) + "\xE2\x80\x93" + std::to_string(t.col0 + t.cols) + "  rows " +
                            std::to_string(t.row0 + 1) + "\xE2\x80\x93" + std::to_string(t.row0 + t.rows);
  const double room =
      (ctx.W - 2 * m) * pdf::kPointsPerMm - pdf::text_width_pt(ctx.doc, ctx.fonts.regular, place, kHeaderPt);
  const double title_pt = title.width(0, title.chars.size());
  const std::string header = (title_pt <= room ? o.title
                                               : fit_with_ellipsis(ctx.doc, ctx.fonts.regular, kHeaderPt, title, 0,
                                                                   title.chars.size(), room)) +
                             place;
  pdf::draw_text(layer, header, kHeaderPt, m, ctx.H - m + 2, ctx.fonts.regular);
}

void draw_tile(Ctx& ctx, pdf::Layer layer, const Tile& t, std::uint64_t tx, std::uint64_t ty, const PageCounts& counts,
               const ChartOverlays& overlays, const std::vector<Mark>& marks, const std::vector<pdf::Rgb>& tints,
               const MeasuredText& title, const EdgeLayout& edges) {
  const TileFrame f = frame_of(ctx, t);
  draw_tints(ctx, layer, t, f, tints);
  draw_grid(layer, t, f);
  draw_symbols(ctx, layer, t, f, marks);
  draw_overlays(ctx, layer, f, overlays);
  draw_edges(ctx, layer, t, f, edges);
  draw_header(ctx, layer, t, tx, ty, counts, title);
}

}  // namespace

void draw_chart_pages(Ctx& ctx, const PageCounts& counts, const ChartOverlays& overlays) {
  const Pattern& p = ctx.pattern;
  const PdfOptions& o = ctx.options;
  if (counts.tiles_x == 0 || counts.tiles_y == 0) return;
  const std::uint64_t cpx = page_cols(o), cpy = page_rows(o);

  const double s = chart_cell_mm(o);
  const double size = chart_symbol_pt(s);
  std::vector<Mark> marks;
  std::vector<pdf::Rgb> tints;
  marks.reserve(p.palette.size());
  tints.reserve(p.palette.size());
  for (std::size_t i = 0; i < p.palette.size(); ++i) {
    Mark mark{symbol_for(o.symbols, p.palette, i), size, 0.22};
    if (utf8::decode_replacing(mark.text).size() > 1) {
      const double width_mm = pdf::text_width_pt(ctx.doc, ctx.fonts.symbol, mark.text, size) / pdf::kPointsPerMm;
      const double room = 0.9 * s;
      if (width_mm > room) mark.size_pt = size * room / width_mm;
      const double set_mm = width_mm * mark.size_pt / size;
      mark.dx_cells = (s - set_mm) / 2 / s;
    }
    marks.push_back(std::move(mark));
    const Srgb c = p.palette[i].rgb;
    auto tint = [](std::uint8_t v) { return 0.58f + 0.42f * (static_cast<float>(v) / 255.0f); };
    tints.push_back({tint(c.r), tint(c.g), tint(c.b)});
  }

  const MeasuredText title = measure_text(ctx.doc, ctx.fonts.regular, o.title, kHeaderPt);
  const EdgeLayout edges = edge_layout(ctx, s);
  for (std::uint64_t ty = 0; ty < counts.tiles_y; ++ty) {
    for (std::uint64_t tx = 0; tx < counts.tiles_x; ++tx) {
      Tile t;
      t.col0 = tx * cpx;
      t.cols = std::min<std::uint64_t>(p.width - t.col0, cpx);
      t.row0 = ty * cpy;
      t.rows = std::min<std::uint64_t>(p.height - t.row0, cpy);
      ++ctx.page_number;
      pdf::Layer layer = pdf::add_page(ctx.doc, ctx.W, ctx.H, "Pattern p" + std::to_string(ctx.page_number));
      draw_tile(ctx, layer, t, tx, ty, counts, overlays, marks, tints, title, edges);
      if (o.include_page_numbers) {
        draw_page_footer(layer, ctx.page_number, ctx.total_pages, o.paper, ctx.fonts.regular);
      }
    }
  }
}

}  // namespace cv::pdf_pages
