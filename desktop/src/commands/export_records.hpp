#pragma once
// export_pdf's argument record and its reader (the command's file reads its calls with them; the
// records tests check the reader's refusals).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/pattern.hpp"

namespace cv::app {

// The composed backstitches and knots under the names export_pdf's messages give them.
using PdfBackstitchWireIn = BackstitchSegment;
using PdfFrenchKnotWireIn = FrenchKnotPoint;
inline constexpr OverlayRecordForms kPdfOverlayForms{.backstitch = "struct PdfBackstitchWireIn",
                                                     .french_knot = "struct PdfFrenchKnotWireIn",
                                                     .vertex = "an array of length 2"};

// The strands the key names for crosses, backstitch and French knots, each 1 to 6: the materials
// screen's steppers.
struct PdfStrandsWireIn {
  std::uint8_t cross = 0;
  std::uint8_t backstitch = 0;
  std::uint8_t knot = 0;
};
json::Read<PdfStrandsWireIn> read_pdf_strands(const json::Value& v);

std::string default_margins();  // "medium"
std::string default_symbols();  // "unicode"

// "paper", "symbols" and "margins" are kept as sent; paper_of, symbol_mode_of and margin_size_of
// (argument_readers.hpp) give their values.
struct ExportPdfArgs {
  std::string doc_id;
  std::string path;
  std::optional<std::string> title;
  std::string paper;
  std::uint32_t fabric_count = 0;
  std::optional<std::string> author;
  std::string symbols = default_symbols();
  std::string margins = default_margins();
  bool include_legend = true;
  bool include_page_numbers = true;
  bool include_original_thumbnail = false;
  bool include_stitch_check_sheet = false;
  std::optional<Pattern> master_pattern;  // as read (read_master_pattern), checked after the lookup
  std::vector<PdfBackstitchWireIn> backstitches;
  std::vector<PdfFrenchKnotWireIn> french_knots;
  std::uint32_t overlap_stitches = 0;
  std::uint32_t cells_per_page_x = 0;
  std::uint32_t cells_per_page_y = 0;
  // Absent or null: the strands recommended for the fabric count, named when the chart has
  // backstitches or French knots.
  std::optional<PdfStrandsWireIn> strands;
};

json::Read<ExportPdfArgs> read_export_pdf_args(const json::Value& v);

}  // namespace cv::app
