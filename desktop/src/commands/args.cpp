/*
 * Turns parsed JSON values into the command argument records declared alongside, and turns a
 * composed chart into the program's Pattern. Each record reader follows one shape: it
 * default-constructs the record, builds a table of json::field entries that pair a key, whether it
 * is required, the member to fill and that member's reader, and then lets json::read_record fill
 * the record or report a message. Project layers are read in two steps: the shared layer head
 * first, which gives the body form, and then that body. pattern_from_wire is the last step for a
 * chart read by read_pattern_wire_in: it maps the brand text and derives OkLab and symbol code
 * points.
 */
#include "commands/args.hpp"

#include <utility>

#include "cv/color.hpp"
#include "cv/utf8.hpp"

namespace cv::app {

namespace {

using json::Field;
using json::Read;
using json::Value;

// Image bytes come as a JSON sequence of numbers, and each element goes through read_u8.
Read<std::vector<std::uint8_t>> read_bytes(const Value& v) {
  return json::read_seq<std::uint8_t>(v, json::read_u8);
}

}  // namespace

// These texts are the member initialisers of ExportPdfArgs, so a request without "margins" or
// "symbols" keeps them; margin_size_of and symbol_mode_of turn them into Medium and Unicode.
std::string default_margins() { return "medium"; }
std::string default_symbols() { return "unicode"; }

Read<PaletteForBrandArgs> read_palette_for_brand_args(const Value& v) {
  PaletteForBrandArgs a;
  // The second argument of json::field marks the key as required; brand is parsed from its JSON
  // name by read_brand, not kept as text.
  const Field fields[] = {
      json::field("brand", true, &a.brand, [](const Value& x) { return read_brand(x); }),
  };
  // read_record returns an optional message; a present one is moved into err, so the caller gets
  // the message and never a partly filled record.
  if (auto e = json::read_record(v, "struct PaletteForBrandArgs", fields)) return err(std::move(*e));
  return a;
}

Read<ThreadEquivalentsArgs> read_thread_equivalents_args(const Value& v) {
  ThreadEquivalentsArgs a;
  // Both keys are required; "codes" must be a sequence whose every element is a string.
  const Field fields[] = {
      json::field("brand", true, &a.brand, [](const Value& x) { return read_brand(x); }),
      json::field("codes", true, &a.codes,
                  [](const Value& x) { return json::read_seq<std::string>(x, json::read_string); }),
  };
  if (auto e = json::read_record(v, "struct ThreadEquivalentsArgs", fields)) return err(std::move(*e));
  return a;
}

Read<ImageImportArgs> read_image_import_args(const Value& v) {
  ImageImportArgs a;
  // Only "bytes" is required; a missing "mime_type" or "filename" leaves its member as
  // std::nullopt.
  const Field fields[] = {
      json::field("bytes", true, &a.bytes, read_bytes),
      json::field("mime_type", false, &a.mime_type, json::read_optional_string),
      json::field("filename", false, &a.filename, json::read_optional_string),
  };
  if (auto e = json::read_record(v, "struct ImageImportArgs", fields)) return err(std::move(*e));
  return a;
}

Read<ImageImportPathArgs> read_image_import_path_args(const Value& v) {
  ImageImportPathArgs a;
  const Field fields[] = {json::field("path", true, &a.path, json::read_string)};
  if (auto e = json::read_record(v, "struct ImageImportPathArgs", fields)) return err(std::move(*e));
  return a;
}

Read<ImageTransformArgs> read_image_transform_args(const Value& v) {
  ImageTransformArgs a;
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("op", true, &a.op, json::read_string),
  };
  if (auto e = json::read_record(v, "struct ImageTransformArgs", fields)) return err(std::move(*e));
  return a;
}

Read<PatternGenerateArgs> read_pattern_generate_args(const Value& v) {
  PatternGenerateArgs a;
  // The generation settings, dithering and resize filter included, are read by params_from_json
  // from their own unit, so this record adds only the document id.
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("params", true, &a.params, [](const Value& x) { return params_from_json(x); }),
  };
  if (auto e = json::read_record(v, "struct PatternGenerateArgs", fields)) return err(std::move(*e));
  return a;
}

Read<PatternRecolorArgs> read_pattern_recolor_args(const Value& v) {
  PatternRecolorArgs a;
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("from_code", true, &a.from_code, json::read_string),
      json::field("to_code", true, &a.to_code, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternRecolorArgs", fields)) return err(std::move(*e));
  return a;
}

Read<PatternSetSymbolArgs> read_pattern_set_symbol_args(const Value& v) {
  PatternSetSymbolArgs a;
  // The symbol is kept here as the whole text that was sent.
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("code", true, &a.code, json::read_string),
      json::field("symbol", true, &a.symbol, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternSetSymbolArgs", fields)) return err(std::move(*e));
  return a;
}

Read<DocumentSaveArgs> read_document_save_args(const Value& v) {
  DocumentSaveArgs a;
  // fabric_count goes through read_nullable, so an explicit null and a missing key both leave
  // std::nullopt.
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("path", true, &a.path, json::read_string),
      json::field("title", false, &a.title, json::read_optional_string),
      json::field("fabric_count", false, &a.fabric_count,
                  [](const Value& x) { return json::read_nullable<std::uint32_t>(x, json::read_u32); }),
      json::field("author", false, &a.author, json::read_optional_string),
  };
  if (auto e = json::read_record(v, "struct DocumentSaveArgs", fields)) return err(std::move(*e));
  return a;
}

Read<ProjectOpenArgs> read_project_open_args(const Value& v) {
  ProjectOpenArgs a;
  const Field fields[] = {json::field("path", true, &a.path, json::read_string)};
  if (auto e = json::read_record(v, "struct ProjectOpenArgs", fields)) return err(std::move(*e));
  return a;
}

// document_open's path is not wrapped in a record: the value found under the key is read directly
// as a string.
Read<std::string> read_document_open_path(const Value& v) { return json::read_string(v); }

// ---------------------------------------------------------------------------------------------

namespace {

// kind is the index that layer_head_from_json returned, and it follows the order of
// ProjectSaveLayerBody's alternatives: 0 image, 1 text, 2 symbol. Any other index, 3 included,
// gives a blank body without reading another key.
Read<ProjectSaveLayerBody> read_layer_body(const Value& layer, std::size_t kind) {
  switch (kind) {
    case 0: {
      SaveImageBody b;
      const Field fields[] = {json::field("backend_doc_id", true, &b.backend_doc_id, json::read_string)};
      // The same layer object is read a second time for the image body's one key, the document id
      // that holds its photograph.
      if (auto e = json::read_record(layer, "struct ProjectSaveLayerBody", fields)) return err(std::move(*e));
      return ProjectSaveLayerBody(std::move(b));
    }
    case 1: {
      // Text and symbol bodies use the project document's own readers, so project_save checks them
      // by the project file's rules.
      auto b = text_body_from_json(layer);
      if (!b) return err(std::move(b).error());
      return ProjectSaveLayerBody(std::move(b).value());
    }
    case 2: {
      auto b = symbol_body_from_json(layer);
      if (!b) return err(std::move(b).error());
      return ProjectSaveLayerBody(std::move(b).value());
    }
    default:
      return ProjectSaveLayerBody(BlankBody{});
  }
}

}  // namespace

// The head must be read first, because the index it returns picks the body reader; for example, a
// head that yields 1 sends the same value to text_body_from_json. with_body then joins the head
// and the body into one layer.
Read<ProjectSaveLayer> read_project_save_layer(const Value& v) {
  Layer head;
  auto kind = layer_head_from_json(v, kSaveLayerForms, head);
  if (!kind) return err(std::move(kind).error());
  auto body = read_layer_body(v, *kind);
  if (!body) return err(std::move(body).error());
  return with_body(std::move(head), std::move(body).value());
}

Read<std::vector<ProjectSaveLayer>> read_project_save_layers(const Value& v) {
  return json::read_seq<ProjectSaveLayer>(v, read_project_save_layer);
}

Read<ProjectSaveArgs> read_project_save_args(const Value& v) {
  ProjectSaveArgs a;
  // Unlike document_save, title and fabric_count are required here. canvas must be exactly two
  // numbers, such as [120, 80], and every layer goes through read_project_save_layer.
  const Field fields[] = {
      json::field("path", true, &a.path, json::read_string),
      json::field("title", true, &a.title, json::read_string),
      json::field("author", false, &a.author, json::read_optional_string),
      json::field("fabric_count", true, &a.fabric_count, json::read_u32),
      json::field("brand", true, &a.brand, [](const Value& x) { return read_brand(x); }),
      json::field("canvas", true, &a.canvas,
                  [](const Value& x) { return json::read_fixed<std::uint32_t, 2>(x, json::read_u32); }),
      json::field("layers", true, &a.layers, read_project_save_layers),
  };
  if (auto e = json::read_record(v, "struct ProjectSaveArgs", fields)) return err(std::move(*e));
  return a;
}

// ---------------------------------------------------------------------------------------------

Read<ThreadEquivalentWireIn> read_thread_equivalent_wire_in(const Value& v) {
  // The brand of an equivalent stays raw text; pattern_from_wire moves it on unchanged.
  ThreadEquivalentWireIn e;
  const Field fields[] = {
      json::field("brand", true, &e.brand, json::read_string),
      json::field("code", true, &e.code, json::read_string),
  };
  if (auto e = json::read_record(v, "struct ThreadEquivalentWireIn", fields)) return err(std::move(*e));
  return e;
}

Read<PatternThreadWireIn> read_pattern_thread_wire_in(const Value& v) {
  PatternThreadWireIn t;
  // stitch_count and equivalents may be absent, and then they stay 0 and empty; rgb is parsed by
  // rgb_from_json.
  const Field fields[] = {
      json::field("code", true, &t.code, json::read_string),
      json::field("name", true, &t.name, json::read_string),
      json::field("rgb", true, &t.rgb, rgb_from_json),
      json::field("symbol", true, &t.symbol, json::read_string),
      json::field("stitch_count", false, &t.stitch_count, json::read_u32),
      json::field("equivalents", false, &t.equivalents,
                  [](const Value& x) {
                    // Every equivalent must be a record with both a brand and a code.
                    return json::read_seq<ThreadEquivalentWireIn>(x, read_thread_equivalent_wire_in);
                  }),
  };
  if (auto e = json::read_record(v, "struct PatternThreadWireIn", fields)) return err(std::move(*e));
  return t;
}

Read<PatternWireIn> read_pattern_wire_in(const Value& v) {
  PatternWireIn p;
  // Cells are signed 16-bit values and are not compared with width × height or the palette size
  // here. The brand stays text until pattern_from_wire maps it.
  const Field fields[] = {
      json::field("width", true, &p.width, json::read_u32),
      json::field("height", true, &p.height, json::read_u32),
      json::field("cells", true, &p.cells,
                  [](const Value& x) { return json::read_seq<std::int16_t>(x, json::read_i16); }),
      json::field("palette", true, &p.palette,
                  [](const Value& x) { return json::read_seq<PatternThreadWireIn>(x, read_pattern_thread_wire_in); }),
      json::field("brand", true, &p.brand, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternWireIn", fields)) return err(std::move(*e));
  return p;
}

// Combined with an optional field, both an absent key and null give no chart.
Read<std::optional<PatternWireIn>> read_master_pattern(const Value& v) {
  return json::read_nullable<PatternWireIn>(v, read_pattern_wire_in);
}

Read<ExportPdfArgs> read_export_pdf_args(const Value& v) {
  ExportPdfArgs a;
  // Absent booleans keep the record's defaults: legend and page numbers on, thumbnail and check
  // sheet off. Overlays are read with kPdfOverlayForms, so their messages name the Pdf records.
  // overlap_stitches and the per-page cell counts are required.
  const Field fields[] = {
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
  };
  if (auto e = json::read_record(v, "struct ExportPdfArgs", fields)) return err(std::move(*e));
  return a;
}

Read<MaterialsCalcArgs> read_materials_calc_args(const Value& v) {
  MaterialsCalcArgs a;
  // The brand here is the materials brand as text, mapped later by materials_brand_of, and not
  // read_brand. The strand counts must fit read_u8, and custom_loss_value accepts null. The
  // overlays use kMaterialsOverlayForms for their messages.
  const Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("fabric_kind", true, &a.fabric_kind, json::read_string),
      json::field("fabric_count", true, &a.fabric_count, json::read_u32),
      json::field("stitching_mode", true, &a.stitching_mode, json::read_string),
      json::field("strands_full", true, &a.strands_full, json::read_u8),
      json::field("strands_backstitch", true, &a.strands_backstitch, json::read_u8),
      json::field("strands_french_knot", true, &a.strands_french_knot, json::read_u8),
      json::field("loss_factor", true, &a.loss_factor, json::read_string),
      json::field("custom_loss_value", false, &a.custom_loss_value,
                  [](const Value& x) { return json::read_nullable<double>(x, json::read_f64); }),
      json::field("brand", true, &a.brand, json::read_string),
      json::field("master_pattern", false, &a.master_pattern, read_master_pattern),
      json::field("backstitches", false, &a.backstitches, backstitch_list_from_json(kMaterialsOverlayForms)),
      json::field("french_knots", false, &a.french_knots, french_knot_list_from_json(kMaterialsOverlayForms)),
  };
  if (auto e = json::read_record(v, "struct MaterialsCalcArgs", fields)) return err(std::move(*e));
  return a;
}

// ---------------------------------------------------------------------------------------------

Pattern pattern_from_wire(PatternWireIn wire) {
  // The brand comparison is exact: "Anchor" or an empty text gives Dmc.
  Pattern p;
  if (wire.brand == "anchor") {
    p.brand = Brand::Anchor;
  } else if (wire.brand == "madeira") {
    p.brand = Brand::Madeira;
  } else {
    p.brand = Brand::Dmc;
  }
  p.width = wire.width;
  p.height = wire.height;
  // Cells are moved over without a check against the palette or the dimensions.
  p.cells = std::move(wire.cells);
  p.palette.reserve(wire.palette.size());
  for (auto& t : wire.palette) {
    PatternThread th;
    th.code = std::move(t.code);
    th.name = std::move(t.name);
    th.rgb = t.rgb;
    // The wire chart carries no OkLab, so it is computed from each thread's rgb.
    th.oklab = srgb_to_oklab(t.rgb);
    // The symbol text is valid UTF-8 (it came through the JSON reader); an empty one gives "?".
    th.symbol = t.symbol.empty() ? U'?' : utf8::first(t.symbol).value_or(U'?');
    th.stitch_count = t.stitch_count;
    th.equivalents.reserve(t.equivalents.size());
    // Equivalents are moved across as owned brand and code strings, keeping their order.
    for (auto& e : t.equivalents) th.equivalents.push_back(EquivalentOwned{std::move(e.brand), std::move(e.code)});
    p.palette.push_back(std::move(th));
  }
  return p;
}

}  // namespace cv::app
