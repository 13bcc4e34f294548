// export_pdf: the printable chart of a document written to a PDF file.

#include "commands/export_cmd.hpp"

#include <string>

#include "commands/reply_records.hpp"
#include "commands/error.hpp"
#include "commands/export_records.hpp"
#include "commands/document_support.hpp"
#include "commands/argument_readers.hpp"
#include "cv/image.hpp"
#include "cv/materials.hpp"
#include "cv/pdf.hpp"
#include "state/app_state.hpp"

namespace cv::app {

// The values ExportPdfArgs takes for "margins" and "symbols" when a call leaves them out.
std::string default_margins() { return "medium"; }
std::string default_symbols() { return "unicode"; }

namespace {

// A failure of read_u8 itself passes through unchanged; a byte that reads but lies outside 1 to 6
// (0 or 7, say) is refused with the range named.
json::Read<std::uint8_t> read_strand_count(const json::Value& v) {
  auto n = json::read_u8(v);
  if (n && (*n < 1 || *n > 6)) return err(json::invalid_value(v, "a strand count from 1 to 6"));
  return n;
}

// Lets "strands" be null as well as a record; a record present is read by read_pdf_strands.
json::Read<std::optional<PdfStrandsWireIn>> read_optional_strands(const json::Value& v) {
  return json::read_nullable<PdfStrandsWireIn>(v, read_pdf_strands);
}

}  // namespace

// All three counts are required, so a record naming only some of them is refused.
json::Read<PdfStrandsWireIn> read_pdf_strands(const json::Value& v) {
  PdfStrandsWireIn s;
  const json::Field fields[] = {
      json::field("cross", true, &s.cross, read_strand_count),
      json::field("backstitch", true, &s.backstitch, read_strand_count),
      json::field("knot", true, &s.knot, read_strand_count),
  };
  if (auto e = json::read_record(v, "struct PdfStrandsWireIn", fields)) return err(std::move(*e));
  return s;
}

// Fields marked false may be left out and keep the defaults in ExportPdfArgs; doc_id, path, paper,
// fabric_count, overlap_stitches and both cells-per-page counts must be sent.
json::Read<ExportPdfArgs> read_export_pdf_args(const json::Value& v) {
  ExportPdfArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("path", true, &a.path, json::read_string),
      json::field("title", false, &a.title, json::read_optional_string),
      json::field("paper", true, &a.paper, json::read_string),
      json::field("fabric_count", true, &a.fabric_count, json::read_u32),
      json::field("author", false, &a.author, json::read_optional_string),
      json::field("symbols", false, &a.symbols, json::read_string),
      json::field("margins", false, &a.margins, json::read_string),
      json::field("include_legend", false, &a.include_legend, json::read_bool),
      json::field("include_page_numbers", false, &a.include_page_numbers, json::read_bool),
      json::field("include_original_thumbnail", false, &a.include_original_thumbnail, json::read_bool),
      json::field("include_stitch_check_sheet", false, &a.include_stitch_check_sheet, json::read_bool),
      json::field("master_pattern", false, &a.master_pattern, read_master_pattern),
      json::field("backstitches", false, &a.backstitches, backstitch_list_from_json(kPdfOverlayForms)),
      json::field("french_knots", false, &a.french_knots, french_knot_list_from_json(kPdfOverlayForms)),
      json::field("overlap_stitches", true, &a.overlap_stitches, json::read_u32),
      json::field("cells_per_page_x", true, &a.cells_per_page_x, json::read_u32),
      json::field("cells_per_page_y", true, &a.cells_per_page_y, json::read_u32),
      json::field("strands", false, &a.strands, read_optional_strands),
  };
  if (auto e = json::read_record(v, "struct ExportPdfArgs", fields)) return err(std::move(*e));
  return a;
}

namespace {

// Copies what it needs from the document under the lock, then builds the PDF, writes it beside and
// over the target path, and replies with that path.
CmdResult<std::string> export_pdf(AppState& state, ExportPdfArgs args, const CallContext& context) {
  const bool composed = args.master_pattern.has_value();

  Pattern chart;
  std::shared_ptr<const DecodedImage> working;
  std::vector<std::uint8_t> thumbnail_source;
  std::string doc_title;
  std::optional<std::string> doc_author;
  {
    // Held only while the chart, thumbnail source, title and author are copied; the decode, build
    // and write below run after it is let go.
    std::lock_guard lock(state.mutex);
    auto taken = composed_or_stored_chart(state, args.doc_id, args.master_pattern);
    if (!taken) return err(std::move(taken).error());
    chart = std::move(taken->chart);
    const OpenDocument* doc = taken->doc;
    // The shared working image is taken by pointer; without one, the source bytes are copied to be
    // decoded outside the lock.
    if (args.include_original_thumbnail) {
      if (doc->working_image) {
        working = doc->working_image;
      } else {
        thumbnail_source = doc->source_bytes;
      }
    }
    doc_title = doc->title;
    doc_author = doc->author;
  }
  // The pages read every cell by its position and look it up in the palette.
  if (composed) {
    // A composed chart is checked here, after the lookup; if it is refused, its error is returned
    // and nothing is written.
    auto made = chart_made_from(std::move(chart), "composed chart");
    if (!made) return err(std::move(made).error());
    chart = std::move(made).value();
  }

  // The working image is shared and never changed, so it serves as the thumbnail as it is; a
  // document without one has its source decoded here (an undecodable source gives none).
  std::shared_ptr<const ThumbnailImage> thumbnail = working;
  if (!thumbnail && !thumbnail_source.empty()) {
    if (auto decoded = decode_image(thumbnail_source)) {
      thumbnail = std::make_shared<const ThumbnailImage>(to_working_image(std::move(decoded).value()));
    }
  }
  // The source bytes are let go before the build, since only the decoded thumbnail is used from
  // here on.
  thumbnail_source = {};

  PdfOptions options;
  // The call's title and author win when given; otherwise the document's own are used, and an
  // absent document author stays absent.
  options.title = args.title ? *args.title : doc_title;
  options.author = args.author ? args.author : doc_author;
  options.paper = paper_of(args.paper);
  options.symbols = symbol_mode_of(args.symbols);
  options.margins = margin_size_of(args.margins);
  // Lower bounds are enforced rather than refusals: a fabric count of 0 becomes 8, and 4 cells per
  // page across becomes 10.
  options.fabric_count = std::max<std::uint32_t>(args.fabric_count, 8);
  options.cells_per_page_x = std::max<std::uint32_t>(args.cells_per_page_x, 10);
  options.cells_per_page_y = std::max<std::uint32_t>(args.cells_per_page_y, 10);
  options.include_legend = args.include_legend;
  options.include_page_numbers = args.include_page_numbers;
  options.include_stitch_check_sheet = args.include_stitch_check_sheet;
  options.overlap_stitches = args.overlap_stitches;

  ChartOverlays overlays;
  // code_positions maps each colour code to its place in the palette; a backstitch or knot whose
  // code is not in the palette is dropped without error, and with no palette none are kept.
  if (!chart.palette.empty()) {
    const auto lookup = code_positions(chart);
    for (const auto& s : args.backstitches) {
      auto it = lookup.find(s.color_code);
      if (it == lookup.end()) continue;
      overlays.backstitches.push_back(
          ChartBackstitch{it->second, ChartPoint{static_cast<float>(s.a[0]), static_cast<float>(s.a[1])},
                          ChartPoint{static_cast<float>(s.b[0]), static_cast<float>(s.b[1])}});
    }
    for (const auto& k : args.french_knots) {
      auto it = lookup.find(k.color_code);
      if (it == lookup.end()) continue;
      overlays.french_knots.push_back(ChartFrenchKnot{it->second, static_cast<float>(k.x), static_cast<float>(k.y)});
    }
  }

  // The key names the strands of the materials screen's steppers; without them, those that suit
  // the fabric, where the chart has backstitches or knots that need them.
  if (args.strands) {
    options.strands = StrandCounts{args.strands->cross, args.strands->backstitch, args.strands->knot};
  } else if (!overlays.backstitches.empty() || !overlays.french_knots.empty()) {
    // Aida is assumed as the fabric, so only the fabric count chooses the recommendation.
    const auto r = materials::recommended_strands(materials::FabricKind::Aida, options.fabric_count);
    options.strands = StrandCounts{r.full, r.backstitch, r.french_knot};
  }

  // The whole file is built in memory before the file system is touched.
  auto doc = build_doc(chart, options, thumbnail.get(), overlays);
  // Failures of building and of serialising the document are both reported with the Pdf kind.
  if (!doc) return err(CmdError::pdf(to_string(doc.error())));
  auto bytes = save_doc(*doc);
  if (!bytes) return err(CmdError::pdf(to_string(bytes.error())));

  auto file = chosen_file(context, args.path);
  if (!file) return err(std::move(file).error());
  auto written = files::write_file_replacing(**file, std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  // A failure before the new file was created is an io error; once it was created, the failure
  // text is reported as a pdf error.
  if (!written) {
    if (!written.error().created) return err(io_error(std::move(written).error()));
    return err(CmdError::pdf(to_string(pdf_error(written.error().text))));
  }
  return string_reply(args.path);
}

// One row: decode_and_run reads the "args" value with read_export_pdf_args and passes the record
// on to export_pdf, which runs as a task with Pdf as its failure kind.
constexpr CommandRow kRows[] = {
    {"export_pdf", "args", Runs::Task, CmdErrorKind::Pdf, decode_and_run<read_export_pdf_args, export_pdf>,
     writes_file(1)},
};

}  // namespace

// The table holds only the export_pdf row.
std::span<const CommandRow> export_cmd_rows() { return kRows; }

}  // namespace cv::app
