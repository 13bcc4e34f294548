// The cover page: title, information rows, frame and the optional thumbnail.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "key.hpp"
#include "pages.hpp"
#include "cv/utf8.hpp"

namespace cv::pdf_pages {

namespace {

// The photograph is stored as JPEG: losslessly it would be most of the file.
constexpr int kThumbnailJpegQuality = 90;

// Returns the top-left corner of the printed thumbnail, if one was placed.
std::optional<pdf::Point> draw_thumbnail(Ctx& ctx, pdf::Layer layer, const ThumbnailImage& src) {
  if (src.width == 0 || src.height == 0) return std::nullopt;
  const bool well_formed = src.bit_depth == 16 ? src.data16.size() == src.sample_count() && src.data8.empty()
                                               : src.bit_depth == 8 && src.data8.size() == src.sample_count();
  if (!well_formed) return std::nullopt;
  // At most 600 pixels on the longer side (triangle filter), then 8-bit RGB.
  const double s = std::min(600.0 / std::max(src.width, src.height), 1.0);
  DecodedImage rgb;
  if (s < 1) {
    auto side = [&](std::uint32_t v) { return static_cast<std::uint32_t>(std::max(1.0, std::round(v * s))); };
    rgb = to_rgb8(resize_exact(src, side(src.width), side(src.height), ResampleFilter::Triangle));
  } else {
    rgb = to_rgb8(src);
  }
  if (rgb.width == 0 || rgb.height == 0) return std::nullopt;
  pdf::RgbImage img{rgb.width, rgb.height, std::move(rgb.data8)};
  const double a = static_cast<double>(img.width) / img.height;
  const double printed_w = a >= 1 ? 60.0 : 60.0 * a;
  const double right = ctx.options.paper == PaperSize::Letter ? 191.9 : 186.0;
  const double dpi = img.width / (printed_w / 25.4);
  const double printed_h = printed_w * img.height / img.width;
  pdf::add_image(layer, std::move(img), right - printed_w, 28, dpi, kThumbnailJpegQuality);
  return pdf::Point{right - printed_w, 28 + printed_h};
}

constexpr double kTitlePt = 28;
constexpr double kTitleLeading = 12;  // mm between the baselines of a wrapped title

bool is_space(char32_t c) { return c == U' ' || c == U'\t'; }

// The title's lines within `room_pt`: broken at spaces, a word too long for a line broken where
// the line is full; each line as [begin, end) of the characters, without the spaces at a break.
std::vector<std::pair<std::size_t, std::size_t>> wrap(const MeasuredText& title, double room_pt) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  const std::size_t n = title.chars.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i, space = n;
    for (double w = 0; j < n && (j == i || w + title.advances[j] <= room_pt); ++j) {
      if (is_space(title.chars[j]) && j > i) space = j;
      w += title.advances[j];
    }
    std::size_t end = j, next = j;
    if (j < n && !is_space(title.chars[j]) && space != n) end = next = space;
    while (end > i && is_space(title.chars[end - 1])) --end;
    while (next < n && is_space(title.chars[next])) ++next;
    lines.emplace_back(i, end);
    i = next;
  }
  return lines;
}

// Draws the title at (20, H − 35), wrapped within the frame's 20 mm margins over as many lines as
// the information rows leave room for above 100 mm (where the thumbnail ends), the last one
// shortened with "…" when that is not enough. Returns how far the lines below it move down.
double draw_title(Ctx& ctx, pdf::Layer layer) {
  const std::string& title = ctx.options.title;
  const pdf::FontId bold = ctx.fonts.bold;
  const double room = (ctx.W - 40) * pdf::kPointsPerMm;
  const MeasuredText m = measure_text(ctx.doc, bold, title, kTitlePt);
  if (m.width(0, m.chars.size()) <= room) {
    pdf::draw_text(layer, title, kTitlePt, 20, ctx.H - 35, bold);
    return 0;
  }
  auto lines = wrap(m, room);
  const auto most = static_cast<std::size_t>(std::max(0.0, std::floor((ctx.H - 199) / kTitleLeading))) + 1;
  const bool cut = lines.size() > most;
  if (cut) lines.resize(most);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto [begin, end] = lines[k];
    const std::string text = cut && k + 1 == lines.size()
                                 ? fit_with_ellipsis(ctx.doc, bold, kTitlePt, m, begin, m.chars.size(), room)
                                 : utf8::encode(std::u32string_view(m.chars).substr(begin, end - begin));
    pdf::draw_text(layer, text, kTitlePt, 20, ctx.H - 35 - kTitleLeading * static_cast<double>(k), bold);
  }
  return kTitleLeading * static_cast<double>(lines.size() - 1);
}

std::string format1(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

// The page map: the chart's tiles as a small grid in their places, each with the number of its
// page, the one that holds the chart's centre shaded, and the centre lines with arrows at the
// map's edges as on the chart pages. Every tile keeps its shape. It takes the room below the
// information rows: across the page above the thumbnail, or beside it, whichever holds the larger
// map.
constexpr pdf::Rgb kMapLine{0.35f, 0.20f, 0.08f};
constexpr pdf::Rgb kMapCentreFill{0.98f, 0.85f, 0.62f};
constexpr pdf::Rgb kMapCentreLine{0.75f, 0.30f, 0.05f};
constexpr double kMapHeadingPt = 11, kMapNotePt = 8, kMapNumberPt = 9, kMapSmallestNumberPt = 3;
constexpr double kMapLargestTile = 30;  // mm on the longer side of a full tile
constexpr double kMapLeft = 20, kMapBottom = 32;

struct MapArea {
  double left = kMapLeft, right = 0, top = 0, bottom = kMapBottom;
};

void draw_page_map(Ctx& ctx, pdf::Layer layer, double rows_bottom, const std::optional<pdf::Point>& thumb_top_left) {
  const Pattern& p = ctx.pattern;
  const PdfOptions& o = ctx.options;
  const PageCounts counts = page_counts(p, o);
  if (counts.tiles_x == 0 || counts.tiles_y == 0) return;
  const Fonts& f = ctx.fonts;
  const double cpx = static_cast<double>(page_cols(o)), cpy = static_cast<double>(page_rows(o));
  const double w = p.width, h = p.height;
  const double first_w = std::min(w, cpx), first_h = std::min(h, cpy);

  // The heading 16 mm below the last information row, the map 5 mm below the heading, and the
  // note 6 mm below the map.
  const double heading_y = rows_bottom - 16;
  const double top = heading_y - 5;
  std::vector<MapArea> areas;
  if (thumb_top_left) {
    areas.push_back({kMapLeft, ctx.W - kMapLeft, top, thumb_top_left->y + 10});
    areas.push_back({kMapLeft, thumb_top_left->x - 10, top, kMapBottom});
  } else {
    areas.push_back({kMapLeft, ctx.W - kMapLeft, top, kMapBottom});
  }
  double k = 0;
  for (const MapArea& a : areas) {
    if (a.right - a.left < 10 || a.top - a.bottom < 10) continue;
    k = std::max(
        k, std::min({(a.right - a.left) / w, (a.top - a.bottom) / h, kMapLargestTile / std::max(first_w, first_h)}));
  }
  if (!(k > 0)) return;
  auto X = [&](double col) { return kMapLeft + col * k; };
  auto Y = [&](double row) { return top - row * k; };
  auto tile_box = [&](std::uint64_t tx, std::uint64_t ty) {
    const double c0 = static_cast<double>(tx) * cpx, r0 = static_cast<double>(ty) * cpy;
    return std::pair<pdf::Point, pdf::Point>{{X(c0), Y(std::min(r0 + cpy, h))}, {X(std::min(c0 + cpx, w)), Y(r0)}};
  };

  pdf::set_fill_color(layer, {0, 0, 0});
  pdf::draw_text(layer, "Chart pages", kMapHeadingPt, kMapLeft, heading_y, f.bold);

  // The tile that holds the centre: the one with the cell right of (and below) the centre line
  // when the centre falls between two cells.
  const std::uint64_t centre_tx = std::min<std::uint64_t>(p.width / 2, p.width - 1) / page_cols(o);
  const std::uint64_t centre_ty = std::min<std::uint64_t>(p.height / 2, p.height - 1) / page_rows(o);
  const auto [c_lo, c_hi] = tile_box(centre_tx, centre_ty);
  pdf::set_fill_color(layer, kMapCentreFill);
  pdf::fill_rect(layer, c_lo, c_hi);

  // The centre lines, with arrows that point at them from outside the map.
  const double mx = X(w / 2), my = Y(h / 2);
  pdf::set_outline_color(layer, kMapCentreLine);
  pdf::set_outline_thickness(layer, 0.4);
  const pdf::Segment centre[2] = {{{mx, Y(0)}, {mx, Y(h)}}, {{X(0), my}, {X(w), my}}};
  pdf::add_segments(layer, centre);
  pdf::set_fill_color(layer, kMapCentreLine);
  const double len = 1.6, hw = 1.0, gap = 0.6;
  const pdf::Point arrows[4][3] = {
      {{mx, Y(0) + gap}, {mx - hw, Y(0) + gap + len}, {mx + hw, Y(0) + gap + len}},
      {{mx, Y(h) - gap}, {mx - hw, Y(h) - gap - len}, {mx + hw, Y(h) - gap - len}},
      {{X(0) - gap, my}, {X(0) - gap - len, my - hw}, {X(0) - gap - len, my + hw}},
      {{X(w) + gap, my}, {X(w) + gap + len, my - hw}, {X(w) + gap + len, my + hw}},
  };
  for (const auto& ring : arrows) pdf::add_polygon(layer, ring);

  // The tiles' borders: the map's outline and the lines between tiles.
  std::vector<pdf::Segment> lines;
  for (std::uint64_t i = 0; i <= counts.tiles_x; ++i) {
    const double x = X(std::min(static_cast<double>(i) * cpx, w));
    lines.push_back({{x, Y(0)}, {x, Y(h)}});
  }
  for (std::uint64_t j = 0; j <= counts.tiles_y; ++j) {
    const double y = Y(std::min(static_cast<double>(j) * cpy, h));
    lines.push_back({{X(0), y}, {X(w), y}});
  }
  pdf::set_outline_color(layer, kMapLine);
  pdf::set_outline_thickness(layer, 0.5);
  pdf::add_segments(layer, lines);

  // Page numbers, as large as the smallest tile holds them, each on its tile's own colour over
  // the centre lines; none when even that is too small to read.
  const std::uint64_t last_page = 1 + counts.tiles_x * counts.tiles_y;
  const double digit_pt = pdf::text_width_pt(ctx.doc, f.regular, "0", 1);
  const double last_w = (w - static_cast<double>(counts.tiles_x - 1) * cpx) * k;
  const double last_h = (h - static_cast<double>(counts.tiles_y - 1) * cpy) * k;
  const double room_w = std::min(first_w * k, last_w) * 0.7 * pdf::kPointsPerMm;
  const double room_h = std::min(first_h * k, last_h) * 0.6 * pdf::kPointsPerMm;
  const auto longest = static_cast<double>(std::to_string(last_page).size());
  const double size = std::min({kMapNumberPt, room_w / (digit_pt * longest), room_h / 0.72});
  if (size >= kMapSmallestNumberPt) {
    const double size_mm = size / pdf::kPointsPerMm, pad = 0.35 * size_mm, inset = 0.3;  // clear of the borders
    for (std::uint64_t ty = 0; ty < counts.tiles_y; ++ty) {
      for (std::uint64_t tx = 0; tx < counts.tiles_x; ++tx) {
        const auto [lo, hi] = tile_box(tx, ty);
        const double mid_x = (lo.x + hi.x) / 2, mid_y = (lo.y + hi.y) / 2;
        const std::string number = std::to_string(2 + ty * counts.tiles_x + tx);
        const double tw = digit_pt * size * static_cast<double>(number.size()) / pdf::kPointsPerMm;
        const double base = mid_y - 0.36 * size_mm;
        pdf::set_fill_color(layer, tx == centre_tx && ty == centre_ty ? kMapCentreFill : pdf::Rgb{1, 1, 1});
        pdf::fill_rect(
            layer, {std::max(lo.x + inset, mid_x - tw / 2 - pad), std::max(lo.y + inset, base - pad)},
            {std::min(hi.x - inset, mid_x + tw / 2 + pad), std::min(hi.y - inset, base + 0.72 * size_mm + pad)});
        pdf::set_fill_color(layer, kTextColor);
        pdf::draw_text(layer, number, size, mid_x - tw / 2, base, f.regular);
      }
    }
  }
  pdf::set_fill_color(layer, kTextColor);
  pdf::draw_text(layer, "Shaded: the page that holds the chart\xE2\x80\x99s centre.", kMapNotePt, kMapLeft, Y(h) - 6,
                 f.regular);
}

}  // namespace

void draw_cover(Ctx& ctx, pdf::Layer layer, const ThumbnailImage* thumbnail) {
  const PdfOptions& o = ctx.options;
  const Pattern& p = ctx.pattern;
  const double H = ctx.H, W = ctx.W;
  const Fonts& f = ctx.fonts;

  // Everything below the title moves down by the lines it wraps onto.
  const double top = H - draw_title(ctx, layer);
  pdf::draw_text(layer, "Corvane Studio \xC2\xB7 pattern", 10, 20, top - 45, f.regular);
  if (o.author) pdf::draw_text(layer, "by " + *o.author, 11, 20, top - 55, f.regular);

  std::uint32_t total = 0;  // wraps like the 32-bit counts it sums
  for (const PatternThread& t : p.palette) total += t.stitch_count;
  const float fc = static_cast<float>(o.fabric_count);
  const float cm_w = static_cast<float>(p.width) / fc * 2.54f;
  const float cm_h = static_cast<float>(p.height) / fc * 2.54f;
  const std::string rows[4][2] = {
      {"Stitches",
       std::to_string(p.width) + " \xC3\x97 " + std::to_string(p.height) + " (" + std::to_string(total) + " total)"},
      {"Fabric", "Aida " + std::to_string(o.fabric_count) + " ct \xE2\x80\x94 " + format1(cm_w) + " \xC3\x97 " +
                     format1(cm_h) + " cm (recommend +5 cm margin)"},
      {"Colors", std::to_string(ctx.key ? ctx.key->threads.size() : p.palette.size()) + " threads \xC2\xB7 " +
                     std::string(brand_display_name(p.brand))},
      {"Paper", std::string(paper_name(o.paper))},
  };
  for (int i = 0; i < 4; ++i) {
    const double y = top - 75 - 8.0 * i;
    pdf::draw_text(layer, rows[i][0], 11, 20, y, f.bold);
    pdf::draw_text(layer, rows[i][1], 11, 55, y, f.regular);
  }

  pdf::set_outline_color(layer, {0.35f, 0.20f, 0.08f});
  pdf::set_outline_thickness(layer, 0.7);
  const pdf::Point frame[4] = {{15, 15}, {W - 15, 15}, {W - 15, H - 15}, {15, H - 15}};
  pdf::add_line(layer, frame, true);

  const std::optional<pdf::Point> thumb = thumbnail ? draw_thumbnail(ctx, layer, *thumbnail) : std::nullopt;
  if (o.include_page_numbers) draw_page_footer(layer, 1, ctx.total_pages, o.paper, f.regular);
  draw_page_map(ctx, layer, top - 99, thumb);
}

}  // namespace cv::pdf_pages
