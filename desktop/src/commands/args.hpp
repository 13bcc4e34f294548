#pragma once
// The argument records of the commands and the composed records that the interface sends, with
// their readers. Every reader takes a parsed JSON value and returns the record or the JSON
// reader's message (the dispatcher wraps it in the argument-error frame).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cv/brand.hpp"
#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize_params.hpp"

namespace cv::app {

struct PaletteForBrandArgs {
  Brand brand = Brand::Dmc;
};

// The codes are looked up in `brand`'s column of the cross-reference table and its catalogue.
struct ThreadEquivalentsArgs {
  Brand brand = Brand::Dmc;
  std::vector<std::string> codes;
};

struct ImageImportArgs {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
};

struct ImageImportPathArgs {
  std::string path;
};

struct ImageTransformArgs {
  std::string doc_id;
  std::string op;
};

struct PatternGenerateArgs {
  std::string doc_id;
  QuantizeParams params;
};

struct PatternRecolorArgs {
  std::string doc_id;
  std::string from_code;
  std::string to_code;
};

struct PatternSetSymbolArgs {
  std::string doc_id;
  std::string code;
  std::string symbol;
};

struct DocumentSaveArgs {
  std::string doc_id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::uint32_t> fabric_count;
  std::optional<std::string> author;
};

struct ProjectOpenArgs {
  std::string path;
};

// ---------------------------------------------------------------------------------------------
// Layers of a project to save

// A layer's backstitches and knots travel in replies and in project_save exactly as the project
// file keeps them: the records are the project document's own.
using BackstitchSegmentDto = BackstitchSegment;
using FrenchKnotPointDto = FrenchKnotPoint;

// The image layer of a project to save names the open document that holds its photograph,
// settings and chart; the text, symbol and blank bodies are the project document's own.
struct SaveImageBody {
  std::string backend_doc_id;
};

using ProjectSaveLayerBody = std::variant<SaveImageBody, TextBody, SymbolBody, BlankBody>;
using ProjectSaveLayer = LayerOf<ProjectSaveLayerBody>;

// How project_save names a layer's records in its messages; "visible" is required.
inline constexpr LayerRecordForms kSaveLayerForms{
    .layer = "struct ProjectSaveLayer",
    .overlays = {.backstitch = "struct BackstitchSegmentDto",
                 .french_knot = "struct FrenchKnotPointDto",
                 .vertex = "an array of length 2"},
    .visible_required = true,
};

struct ProjectSaveArgs {
  std::string path;
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  Brand brand = Brand::Dmc;
  std::array<std::uint32_t, 2> canvas{};
  std::vector<ProjectSaveLayer> layers;
};

// ---------------------------------------------------------------------------------------------
// Composed chart and overlays

struct ThreadEquivalentWireIn {
  std::string brand;
  std::string code;
};

struct PatternThreadWireIn {
  std::string code;
  std::string name;
  Srgb rgb;
  std::string symbol;
  std::uint32_t stitch_count = 0;
  std::vector<ThreadEquivalentWireIn> equivalents;
};

struct PatternWireIn {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::int16_t> cells;
  std::vector<PatternThreadWireIn> palette;
  std::string brand;
};

// The composed backstitches and knots are the project file's records in chart coordinates, each
// under two names that appear only in messages.
using PdfBackstitchWireIn = BackstitchSegment;
using PdfFrenchKnotWireIn = FrenchKnotPoint;
using MaterialsBackstitchWireIn = BackstitchSegment;
using MaterialsFrenchKnotWireIn = FrenchKnotPoint;
inline constexpr OverlayRecordForms kPdfOverlayForms{.backstitch = "struct PdfBackstitchWireIn",
                                                     .french_knot = "struct PdfFrenchKnotWireIn",
                                                     .vertex = "an array of length 2"};
inline constexpr OverlayRecordForms kMaterialsOverlayForms{.backstitch = "struct MaterialsBackstitchWireIn",
                                                           .french_knot = "struct MaterialsFrenchKnotWireIn",
                                                           .vertex = "an array of length 2"};

std::string default_margins();  // "medium"
std::string default_symbols();  // "unicode"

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
  std::optional<PatternWireIn> master_pattern;
  std::vector<PdfBackstitchWireIn> backstitches;
  std::vector<PdfFrenchKnotWireIn> french_knots;
  std::uint32_t overlap_stitches = 0;
  std::uint32_t cells_per_page_x = 0;
  std::uint32_t cells_per_page_y = 0;
};

struct MaterialsCalcArgs {
  std::string doc_id;
  std::string fabric_kind;
  std::uint32_t fabric_count = 0;
  std::string stitching_mode;
  std::uint8_t strands_full = 0;
  std::uint8_t strands_backstitch = 0;
  std::uint8_t strands_french_knot = 0;
  std::string loss_factor;
  std::optional<double> custom_loss_value;
  std::string brand;
  std::optional<PatternWireIn> master_pattern;
  std::vector<MaterialsBackstitchWireIn> backstitches;
  std::vector<MaterialsFrenchKnotWireIn> french_knots;
};

// ---------------------------------------------------------------------------------------------
// Readers

json::Read<PaletteForBrandArgs> read_palette_for_brand_args(const json::Value& v);
json::Read<ThreadEquivalentsArgs> read_thread_equivalents_args(const json::Value& v);
json::Read<ImageImportArgs> read_image_import_args(const json::Value& v);
json::Read<ImageImportPathArgs> read_image_import_path_args(const json::Value& v);
json::Read<ImageTransformArgs> read_image_transform_args(const json::Value& v);
json::Read<PatternGenerateArgs> read_pattern_generate_args(const json::Value& v);
json::Read<PatternRecolorArgs> read_pattern_recolor_args(const json::Value& v);
json::Read<PatternSetSymbolArgs> read_pattern_set_symbol_args(const json::Value& v);
json::Read<DocumentSaveArgs> read_document_save_args(const json::Value& v);
json::Read<ProjectOpenArgs> read_project_open_args(const json::Value& v);
json::Read<ProjectSaveArgs> read_project_save_args(const json::Value& v);
json::Read<ExportPdfArgs> read_export_pdf_args(const json::Value& v);
json::Read<MaterialsCalcArgs> read_materials_calc_args(const json::Value& v);
// The top-level "path" of document_open.
json::Read<std::string> read_document_open_path(const json::Value& v);

json::Read<ProjectSaveLayer> read_project_save_layer(const json::Value& v);
json::Read<std::vector<ProjectSaveLayer>> read_project_save_layers(const json::Value& v);

json::Read<PatternWireIn> read_pattern_wire_in(const json::Value& v);
// null gives no chart.
json::Read<std::optional<PatternWireIn>> read_master_pattern(const json::Value& v);
json::Read<PatternThreadWireIn> read_pattern_thread_wire_in(const json::Value& v);
json::Read<ThreadEquivalentWireIn> read_thread_equivalent_wire_in(const json::Value& v);

// A chart from a composed chart: brand "anchor" / "madeira" (exactly), anything else DMC; OkLab
// computed from each rgb; the first code point of each symbol, "?" for an empty one. Cells are
// taken over unchecked (see check_chart).
Pattern pattern_from_wire(PatternWireIn wire);

}  // namespace cv::app
