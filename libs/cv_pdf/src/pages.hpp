#pragma once
// What the page builders share inside the unit.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/pdf.hpp"

namespace cv::pdf_pages {

struct Fonts {
  pdf::FontId regular, bold, symbol;
};

// The text colour of headings, rows and chart headers.
inline constexpr pdf::Rgb kTextColor{0.12f, 0.08f, 0.04f};

// Chart columns and rows per chart page, at least one each: the page count, the tiles and the
// cell size all divide by these.
inline std::uint64_t page_cols(const PdfOptions& o) { return std::max<std::uint32_t>(o.cells_per_page_x, 1); }
inline std::uint64_t page_rows(const PdfOptions& o) { return std::max<std::uint32_t>(o.cells_per_page_y, 1); }

inline pdf::Rgb thread_color(Srgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}; }

struct PrintedKey;  // key.hpp

struct Ctx {
  pdf::Document& doc;
  const Pattern& pattern;
  const PdfOptions& options;
  Fonts fonts;
  double W = 0, H = 0;
  std::uint64_t total_pages = 0;
  std::uint64_t page_number = 0;    // number of the page last added
  const PrintedKey* key = nullptr;  // the threads the legend, the check sheet and the cover list
};

// A text's characters with the advance of each, in points, as one font draws them at one size.
struct MeasuredText {
  std::u32string chars;
  std::vector<double> advances;
  double width(std::size_t from, std::size_t to) const;
};
MeasuredText measure_text(pdf::Document& doc, pdf::FontId font, std::string_view utf8, double size_pt);
// Characters [from, to) as UTF-8 when they fit in `room_pt`; otherwise the longest start of them
// that fits followed by "…", without the spaces before the "…".
std::string fit_with_ellipsis(pdf::Document& doc, pdf::FontId font, double size_pt, const MeasuredText& text,
                              std::size_t from, std::size_t to, double room_pt);

void draw_cover(Ctx& ctx, pdf::Layer layer, const ThumbnailImage* thumbnail);
void draw_chart_pages(Ctx& ctx, const PageCounts& counts, const ChartOverlays& overlays);
void draw_legend_pages(Ctx& ctx);
void draw_check_pages(Ctx& ctx);

}  // namespace cv::pdf_pages
