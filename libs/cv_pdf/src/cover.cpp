// The cover page: title, information rows, frame and the optional thumbnail.

#include <algorithm>
#include <cmath>
#include <cstdio>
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

void draw_thumbnail(Ctx& ctx, pdf::Layer layer, const ThumbnailImage& src) {
  if (src.width == 0 || src.height == 0) return;
  const bool well_formed = src.bit_depth == 16 ? src.data16.size() == src.sample_count() && src.data8.empty()
                                               : src.bit_depth == 8 && src.data8.size() == src.sample_count();
  if (!well_formed) return;
  // At most 600 pixels on the longer side (triangle filter), then 8-bit RGB.
  const double s = std::min(600.0 / std::max(src.width, src.height), 1.0);
  DecodedImage rgb;
  if (s < 1) {
    auto side = [&](std::uint32_t v) { return static_cast<std::uint32_t>(std::max(1.0, std::round(v * s))); };
    rgb = to_rgb8(resize_exact(src, side(src.width), side(src.height), ResampleFilter::Triangle));
  } else {
    rgb = to_rgb8(src);
  }
  if (rgb.width == 0 || rgb.height == 0) return;
  pdf::RgbImage img{rgb.width, rgb.height, std::move(rgb.data8)};
  const double a = static_cast<double>(img.width) / img.height;
  const double printed_w = a >= 1 ? 60.0 : 60.0 * a;
  const double right = ctx.options.paper == PaperSize::Letter ? 191.9 : 186.0;
  const double dpi = img.width / (printed_w / 25.4);
  pdf::add_image(layer, std::move(img), right - printed_w, 28, dpi, kThumbnailJpegQuality);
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

  if (thumbnail) draw_thumbnail(ctx, layer, *thumbnail);
  if (o.include_page_numbers) draw_page_footer(layer, 1, ctx.total_pages, o.paper, f.regular);
}

}  // namespace cv::pdf_pages
