// Document set-up, page order and numbering, the footer and the thread marks.

#include <algorithm>
#include <string>

#include "key.hpp"
#include "pages.hpp"
#include "cv/utf8.hpp"

namespace cv::embedded {
// Font files linked into the library; each array's length is its matching _size value, and the
// spans below pair the two, so every span points at static bytes that outlive any document.
extern const unsigned char dejavu_sans_mono_ttf[];
extern const std::size_t dejavu_sans_mono_ttf_size;
extern const unsigned char dejavu_sans_ttf[];
extern const std::size_t dejavu_sans_ttf_size;
extern const unsigned char dejavu_sans_bold_ttf[];
extern const std::size_t dejavu_sans_bold_ttf_size;
}  // namespace cv::embedded

namespace cv {

std::span<const unsigned char> symbol_font_file() {
  return {embedded::dejavu_sans_mono_ttf, embedded::dejavu_sans_mono_ttf_size};
}
// The bold flag only picks the face; both spans stay valid for the whole process, as
// set_fallback_font requires of its file.
std::span<const unsigned char> fallback_font_file(bool bold) {
  if (bold) return {embedded::dejavu_sans_bold_ttf, embedded::dejavu_sans_bold_ttf_size};
  return {embedded::dejavu_sans_ttf, embedded::dejavu_sans_ttf_size};
}

std::string_view paper_name(PaperSize p) { return p == PaperSize::Letter ? "Letter" : "A4"; }
double paper_width_mm(PaperSize p) { return p == PaperSize::Letter ? 215.9 : 210.0; }
double paper_height_mm(PaperSize p) { return p == PaperSize::Letter ? 279.4 : 297.0; }

// Medium, and any value outside the three cases, falls through to 18 mm.
double margin_mm(MarginSize m) {
  switch (m) {
    case MarginSize::Small: return 10;
    case MarginSize::Large: return 26;
    case MarginSize::Medium: break;
  }
  return 18;
}

std::string to_string(const PdfExportError& e) {
  return (e.kind == PdfExportError::Kind::Io ? "io error: " : "pdf error: ") + e.message;
}

// Alpha mode ignores the palette and names by position: index 0 is "A", 27 is "b", 55 is "3" and
// 62 is "#62". Unicode mode returns "?" for an index past the palette's end.
std::string symbol_for(SymbolMode mode, std::span<const PatternThread> palette, std::size_t index) {
  if (mode == SymbolMode::Alpha) {
    if (index < 26) return std::string(1, static_cast<char>('A' + index));
    if (index < 52) return std::string(1, static_cast<char>('a' + (index - 26)));
    if (index < 62) return std::string(1, static_cast<char>('0' + (index - 52)));
    return std::string("#").append(std::to_string(index));
  }
  if (index >= palette.size()) return "?";
  return utf8::encode(palette[index].symbol);
}

void draw_page_footer(pdf::Layer layer, std::uint64_t page, std::uint64_t total, PaperSize paper, pdf::FontId regular) {
  const std::string text = "Page " + std::to_string(page) + " of " + std::to_string(total);
  // The right edge sits 18 mm inside the page width (210 − 18 = 192, 215.9 − 18 = 197.9). The
  // start is moved left by 1.4 mm per byte as a width estimate: "Page 3 of 12" has 12 bytes, so on
  // A4 it starts at 192 − 16.8 = 175.2 mm.
  const double right = paper == PaperSize::Letter ? 197.9 : 192.0;
  pdf::set_fill_color(layer, {0.4f, 0.3f, 0.2f});
  pdf::draw_text(layer, text, 8, right - 1.4 * static_cast<double>(text.size()), 8, regular);
}

namespace {

// Rows start at `first` mm below the top edge, `step` mm apart; a row whose baseline would be
// below 25 mm goes to the next page. The same arithmetic as the drawing loops.
std::size_t rows_per_page(double H, double first, double step) {
  // Counts the rows n = 0, 1, … whose baseline stays at or above 25 mm. On an A4 legend, 297 − 55
  // − 6·36 = 26, which still counts, so the page holds 37 rows.
  std::size_t n = 0;
  while (H - first - step * static_cast<double>(n) >= 25.0) ++n;
  return n;
}

}  // namespace

std::size_t legend_rows_per_page(PaperSize paper) { return rows_per_page(paper_height_mm(paper), 55, 6); }
// Check rows are 7 mm apart and start 56 mm down, so A4 holds 31 rows: 241 − 7·30 = 31 counts, and
// 241 − 7·31 = 24 does not.
std::size_t check_rows_per_page(PaperSize paper) { return rows_per_page(paper_height_mm(paper), 56, 7); }

double chart_cell_mm(const PdfOptions& o) {
  const double W = paper_width_mm(o.paper), H = paper_height_mm(o.paper), m = margin_mm(o.margins);
  const auto cx = static_cast<double>(pdf_pages::page_cols(o));
  const auto cy = static_cast<double>(pdf_pages::page_rows(o));
  // The smaller of the two fits wins; the height loses 10 mm more for the header. With Medium
  // margins on A4 and 60 by 80 cells per page, (210 − 36)/60 = 2.9 mm beats (297 − 46)/80 ≈ 3.14
  // mm.
  return std::min((W - 2 * m) / cx, (H - 2 * m - 10) / cy);
}

// The symbol size is 2.3 pt per millimetre of cell, clamped to 3–12 pt; a 2.9 mm cell gives about
// 6.67 pt.
double chart_symbol_pt(double cell_mm) { return std::min(12.0, std::max(3.0, 2.3 * cell_mm)); }

namespace {

PageCounts counts_for(const Pattern& pattern, const PdfOptions& o, const pdf_pages::PrintedKey& key) {
  PageCounts c;
  const std::uint64_t cx = pdf_pages::page_cols(o), cy = pdf_pages::page_rows(o);
  if (pattern.width > 0 && pattern.height > 0) {
    // Ceiling division: 125 columns at 60 per page give 3 tiles. An empty pattern gives no tiles,
    // but the total still counts the cover.
    c.tiles_x = (std::uint64_t{pattern.width} + cx - 1) / cx;
    c.tiles_y = (std::uint64_t{pattern.height} + cy - 1) / cy;
  }
  const bool strands = o.strands.has_value();
  const double H = paper_height_mm(o.paper);
  if (o.include_legend) {
    c.legend_pages = pdf_pages::lay_out_key(key, strands, H, pdf_pages::kLegendFirstRow, pdf_pages::kLegendStep).size();
  }
  if (o.include_stitch_check_sheet) {
    c.check_pages = pdf_pages::lay_out_key(key, strands, H, pdf_pages::kCheckFirstRow, pdf_pages::kCheckStep).size();
  }
  // tiles_x and tiles_y are below 2^32 each, so their product fits in 64 bits.
  c.total = 1 + c.tiles_x * c.tiles_y + c.legend_pages + c.check_pages;
  return c;
}

}  // namespace

PageCounts page_counts(const Pattern& pattern, const PdfOptions& o) { return page_counts(pattern, o, {}); }

PageCounts page_counts(const Pattern& pattern, const PdfOptions& o, const ChartOverlays& overlays) {
  return counts_for(pattern, o, pdf_pages::printed_key(pattern, overlays));
}

std::size_t printed_thread_count(const Pattern& pattern, const ChartOverlays& overlays) {
  return pdf_pages::printed_key(pattern, overlays).threads.size();
}

Result<pdf::Document, PdfExportError> build_doc(const Pattern& pattern, const PdfOptions& options,
                                                const ThumbnailImage* thumbnail, const ChartOverlays& overlays) {
  // The key is built once, and both the page count and the pages drawn read it through ctx, so the
  // printed total matches the pages added.
  const pdf_pages::PrintedKey key = pdf_pages::printed_key(pattern, overlays);
  const PageCounts counts = counts_for(pattern, options, key);
  // This check runs before the document exists, so an oversized chart allocates no pages.
  if (counts.total > kMaxPdfPages) {
    return err(pdf_error("the chart needs " + std::to_string(counts.total) + " pages; at most " +
                         std::to_string(kMaxPdfPages) + " can be written"));
  }
  const double W = paper_width_mm(options.paper), H = paper_height_mm(options.paper);
  pdf::Document doc = pdf::create_document(options.title, W, H, "Cover");

  auto regular = pdf::add_standard_font(doc, "Helvetica");
  if (!regular) return err(pdf_error(regular.error().message));
  auto bold = pdf::add_standard_font(doc, "Helvetica-Bold");
  if (!bold) return err(pdf_error(bold.error().message));
  auto symbol = pdf::add_truetype_font(doc, symbol_font_file());
  if (!symbol) return err(pdf_error(symbol.error().message));
  // Titles, authors and names in characters that the standard fonts' encoding lacks are drawn in
  // DejaVu Sans (Bold), registered after these three fonts only when some text needs them.
  pdf::set_fallback_font(doc, *regular, fallback_font_file(false), false);
  pdf::set_fallback_font(doc, *bold, fallback_font_file(true), true);

  // page_number starts at 1 for the cover, and each chart page increments it before drawing. The
  // call order below (cover, chart, legend, check) must match the order counts_for sums pages in,
  // or the footers' numbers go wrong.
  pdf_pages::Ctx ctx{doc, pattern, options, {*regular, *bold, *symbol}, W, H, counts.total, 1, &key};
  pdf_pages::draw_cover(ctx, pdf::page_layer(doc, 0), thumbnail);
  pdf_pages::draw_chart_pages(ctx, counts, overlays);
  if (options.include_legend) pdf_pages::draw_legend_pages(ctx);
  if (options.include_stitch_check_sheet) pdf_pages::draw_check_pages(ctx);
  return doc;
}

// Every writer failure is reported as a Pdf error; this path never yields the Io kind.
Result<std::vector<unsigned char>, PdfExportError> save_doc(const pdf::Document& doc) {
  auto bytes = pdf::save_to_bytes(doc);
  if (!bytes) return err(pdf_error(bytes.error().message));
  return std::move(*bytes);
}

}  // namespace cv

// ---- fitting text to a width -----------------------------------------------------------------

namespace cv::pdf_pages {

// Sums the advances over [from, to), which requires to ≤ advances.size().
double MeasuredText::width(std::size_t from, std::size_t to) const {
  double w = 0;
  for (std::size_t i = from; i < to; ++i) w += advances[i];
  return w;
}

// Each decoded character is measured on its own, so chars and advances stay the same length and
// any sub-range can be summed. Malformed UTF-8 is replaced, not rejected.
MeasuredText measure_text(pdf::Document& doc, pdf::FontId font, std::string_view utf8, double size_pt) {
  MeasuredText m;
  m.chars = utf8::decode_replacing(utf8);
  m.advances.reserve(m.chars.size());
  for (char32_t c : m.chars) m.advances.push_back(pdf::text_width_pt(doc, font, utf8::encode(c), size_pt));
  return m;
}

// Text that fits is returned unchanged. Otherwise the ellipsis's width is reserved, the longest
// fitting prefix is kept, trailing spaces and tabs are trimmed, and "…" is appended. Example: with
// 30 pt of room, an 8 pt ellipsis and 5 pt characters, 22 pt remain, so 4 characters are kept.
// When the room is narrower than the ellipsis, only "…" is returned.
std::string fit_with_ellipsis(pdf::Document& doc, pdf::FontId font, double size_pt, const MeasuredText& text,
                              std::size_t from, std::size_t to, double room_pt) {
  const std::u32string_view chars = std::u32string_view(text.chars).substr(from, to - from);
  if (text.width(from, to) <= room_pt) return utf8::encode(chars);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const double room = room_pt - pdf::text_width_pt(doc, font, kEllipsis, size_pt);
  std::size_t n = 0;
  for (double w = 0; n < chars.size() && w + text.advances[from + n] <= room; ++n) w += text.advances[from + n];
  while (n > 0 && (chars[n - 1] == U' ' || chars[n - 1] == U'\t')) --n;
  return utf8::encode(chars.substr(0, n)) + std::string(kEllipsis);
}

}  // namespace cv::pdf_pages
