#pragma once
// The printable chart: a cover page, the chart cut into abutting tiles (one per page), and on
// request a thread legend and a stitch-check sheet, as a PDF document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/image.hpp"
#include "cv/pattern.hpp"
#include "cv/pdf_writer.hpp"
#include "cv/result.hpp"

namespace cv {

enum class PaperSize : std::uint8_t { A4, Letter };
enum class SymbolMode : std::uint8_t { Unicode, Alpha };
enum class MarginSize : std::uint8_t { Small, Medium, Large };

// "A4" or "Letter", as printed on the cover.
std::string_view paper_name(PaperSize p);
// Portrait page size in millimetres.
double paper_width_mm(PaperSize p);
double paper_height_mm(PaperSize p);
// Chart-page margin: 10, 18 or 26 mm.
double margin_mm(MarginSize m);

// Strands of floss for each kind of stitch, as the key prints them.
struct StrandCounts {
  std::uint8_t cross = 2;
  std::uint8_t backstitch = 1;
  std::uint8_t knot = 2;
  bool operator==(const StrandCounts&) const = default;
};

struct PdfOptions {
  std::string title;
  std::optional<std::string> author;  // printed on the cover as "by {}"
  PaperSize paper = PaperSize::A4;
  SymbolMode symbols = SymbolMode::Unicode;
  MarginSize margins = MarginSize::Medium;
  std::uint32_t fabric_count = 14;      // stitches per inch
  std::uint32_t cells_per_page_x = 60;  // chart columns per chart page
  std::uint32_t cells_per_page_y = 80;  // chart rows per chart page
  bool include_legend = true;
  bool include_page_numbers = true;
  bool include_stitch_check_sheet = false;
  // Carried from the export request; tiles abut, so no page reads it.
  std::uint32_t overlap_stitches = 0;
  // The strands the legend's key and the stitch-check sheet name; none: no strands are named.
  std::optional<StrandCounts> strands;
};

// Grid-vertex units: x counts cell widths from the chart's left edge, y cell heights down from
// its top edge; (x + 0.5, y + 0.5) is the centre of the cell in column x, row y.
struct ChartPoint {
  float x = 0, y = 0;
};

struct ChartBackstitch {
  std::size_t thread_index = 0;  // palette position; elements naming no thread are not drawn
  ChartPoint a, b;
};

struct ChartFrenchKnot {
  std::size_t thread_index = 0;
  float x = 0, y = 0;
};

struct ChartOverlays {
  std::vector<ChartBackstitch> backstitches;
  std::vector<ChartFrenchKnot> french_knots;
};

// The cover thumbnail: the decoded source image in any layout the image codec produces.
// build_doc scales it down itself (at most 600 pixels on the longer side, triangle filter) and
// converts it to 8-bit RGB; an image whose sample buffer does not match its shape is left out.
using ThumbnailImage = DecodedImage;

struct PdfExportError {
  enum class Kind : std::uint8_t { Io, Pdf };
  Kind kind = Kind::Pdf;
  std::string message;
};

inline PdfExportError pdf_error(std::string message) { return {PdfExportError::Kind::Pdf, std::move(message)}; }
inline PdfExportError pdf_io_error(std::string message) { return {PdfExportError::Kind::Io, std::move(message)}; }
// "io error: {}" or "pdf error: {}".
std::string to_string(const PdfExportError& e);

// Builds the whole document. The chart is read defensively: a cell missing from a short cell
// list, a negative value or one not below the palette length is an empty cell. Fails when the
// symbol font cannot be registered or the chart would need more than kMaxPdfPages pages.
Result<pdf::Document, PdfExportError> build_doc(const Pattern& pattern, const PdfOptions& options,
                                                const ThumbnailImage* thumbnail, const ChartOverlays& overlays);

// The finished file; a failure carries "pdf error: {}" with the writer's message.
Result<std::vector<unsigned char>, PdfExportError> save_doc(const pdf::Document& doc);

// More pages than anyone prints (a chart of ten million cells at the smallest tiles). The cap
// keeps a chart whose size is out of all proportion to its cells from exhausting memory.
inline constexpr std::uint64_t kMaxPdfPages = 100'000;

// The mark of the thread at palette position `index`: its own symbol (Unicode), or A–Z, a–z,
// 0–9 and then "#62", "#63", … by position (Alpha).
std::string symbol_for(SymbolMode mode, std::span<const PatternThread> palette, std::size_t index);

// "Page {} of {}" in the regular font at 8 pt, baseline 8 mm, roughly right-aligned 18 mm from
// the right edge.
void draw_page_footer(pdf::Layer layer, std::uint64_t page, std::uint64_t total, PaperSize paper, pdf::FontId regular);

// Layout figures, shared by the pages and their tests.
struct PageCounts {
  std::uint64_t tiles_x = 0, tiles_y = 0;
  std::uint64_t legend_pages = 0, check_pages = 0;
  std::uint64_t total = 0;
};
PageCounts page_counts(const Pattern& pattern, const PdfOptions& options);
// The same for a chart with overlays: the key's backstitch and French-knot sections take their
// own rows on the legend and the stitch-check sheet.
PageCounts page_counts(const Pattern& pattern, const PdfOptions& options, const ChartOverlays& overlays);
// The threads the printed pages list (the legend, the stitch-check sheet and the cover's count):
// those with a cross stitch, a backstitch or a French knot on the chart; the palette keeps the
// others.
std::size_t printed_thread_count(const Pattern& pattern, const ChartOverlays& overlays);
// Rows that one legend or stitch-check page holds before it continues on the next page.
std::size_t legend_rows_per_page(PaperSize paper);
std::size_t check_rows_per_page(PaperSize paper);
// Chart cell size in millimetres and the symbol size in points.
double chart_cell_mm(const PdfOptions& options);
double chart_symbol_pt(double cell_mm);

// The embedded DejaVu Sans Mono 2.37 (Book), the chart's symbol font.
std::span<const unsigned char> symbol_font_file();
// The embedded DejaVu Sans 2.37 (Book, or Bold): what the regular (bold) font's text shows in the
// characters the standard fonts lack.
std::span<const unsigned char> fallback_font_file(bool bold);

}  // namespace cv
