// materials_calculate: the materials report of a chart, answered at once.

#include "commands/materials_cmd.hpp"

#include <cstdio>
#include <string>

#include "commands/error.hpp"
#include "commands/document_support.hpp"
#include "commands/materials_records.hpp"
#include "commands/argument_readers.hpp"
#include "cv/materials.hpp"
#include "state/app_state.hpp"

namespace cv::app {

// Binds each argument to its reader and marks it required or not; custom_loss_value,
// master_pattern, backstitches and french_knots may be left out, and any field left out keeps the
// default set in MaterialsCalcArgs.
json::Read<MaterialsCalcArgs> read_materials_calc_args(const json::Value& v) {
  MaterialsCalcArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("fabric_kind", true, &a.fabric_kind, json::read_string),
      json::field("fabric_count", true, &a.fabric_count, json::read_u32),
      json::field("stitching_mode", true, &a.stitching_mode, json::read_string),
      json::field("strands_full", true, &a.strands_full, json::read_u8),
      json::field("strands_backstitch", true, &a.strands_backstitch, json::read_u8),
      json::field("strands_french_knot", true, &a.strands_french_knot, json::read_u8),
      json::field("loss_factor", true, &a.loss_factor, json::read_string),
      json::field("custom_loss_value", false, &a.custom_loss_value,
                  [](const json::Value& x) { return json::read_nullable<double>(x, json::read_f64); }),
      json::field("brand", true, &a.brand, json::read_string),
      json::field("master_pattern", false, &a.master_pattern, read_master_pattern),
      json::field("backstitches", false, &a.backstitches, backstitch_list_from_json(kMaterialsOverlayForms)),
      json::field("french_knots", false, &a.french_knots, french_knot_list_from_json(kMaterialsOverlayForms)),
  };
  // read_record gives an error only when the record is refused, and the message names it "struct
  // MaterialsCalcArgs"; otherwise every bound field has been filled.
  if (auto e = json::read_record(v, "struct MaterialsCalcArgs", fields)) return err(std::move(*e));
  return a;
}

namespace {

// Formats a colour as "#RRGGBB" in upper-case hex, e.g. r=255, g=8, b=0 gives "#FF0800"; the
// buffer holds those seven characters and the terminating null.
std::string hex_of(Srgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

// Takes a stored chart, or a composed one when master_pattern is sent, counts stitches, backstitch
// segments and knots per palette colour, and hands them with the fabric and thread options to
// materials::calculate, answering its report as JSON text.
CmdResult<std::string> materials_calculate(AppState& state, MaterialsCalcArgs args) {
  const bool composed = args.master_pattern.has_value();

  Pattern chart;
  std::string title;
  {
    // The lock is held only while the chart and title are copied out, so the counting and the
    // calculation run without holding the state.
    std::lock_guard lock(state.mutex);
    auto taken = composed_or_stored_chart(state, args.doc_id, args.master_pattern);
    if (!taken) return err(std::move(taken).error());
    chart = std::move(taken->chart);
    title = taken->doc->title;
  }
  // The chart is made as the export makes it, a stored one too: a chart that cannot be
  // printed is not counted for thread either (a chart of 1 cell on 100 × 100 would report one
  // stitch).
  if (composed) {
    auto made = chart_made_from(std::move(chart), "composed chart");
    if (!made) return err(std::move(made).error());
    chart = std::move(made).value();
  }

  // Counts are kept per palette index; a cell whose value is negative or past the palette's end
  // counts for no colour.
  const std::size_t n = chart.palette.size();
  std::vector<std::uint32_t> full(n, 0), knots(n, 0);
  std::vector<std::vector<materials::BackstitchSegment>> segments(n);
  for (const auto v : chart.cells) {
    if (v >= 0 && static_cast<std::size_t>(v) < n) ++full[static_cast<std::size_t>(v)];
  }
  // code_positions maps a colour code to its palette index; a backstitch or knot whose code is not
  // in the chart's palette is dropped without error.
  const auto lookup = code_positions(chart);
  for (const auto& s : args.backstitches) {
    auto it = lookup.find(s.color_code);
    if (it == lookup.end()) continue;
    segments[it->second].push_back(
        materials::BackstitchSegment{static_cast<double>(s.a[0]), static_cast<double>(s.a[1]),
                                     static_cast<double>(s.b[0]), static_cast<double>(s.b[1])});
  }
  for (const auto& k : args.french_knots) {
    auto it = lookup.find(k.color_code);
    if (it != lookup.end()) ++knots[it->second];
  }

  materials::CalcInput input;
  input.fabric_kind = fabric_kind_of(args.fabric_kind);
  input.fabric_count = args.fabric_count;
  input.over_two = over_two_of(args.stitching_mode);
  input.strands_full = args.strands_full;
  input.strands_backstitch = args.strands_backstitch;
  input.strands_french_knot = args.strands_french_knot;
  input.loss_factor = loss_factor_of(args.loss_factor, args.custom_loss_value);
  input.brand = materials_brand_of(args.brand);
  // Only colours with at least one full stitch, knot or backstitch segment go into the report;
  // unused palette entries are left out.
  for (std::size_t i = 0; i < n; ++i) {
    if (full[i] == 0 && knots[i] == 0 && segments[i].empty()) continue;
    const auto& t = chart.palette[i];
    materials::ColorInput c;
    c.color_code = t.code;
    c.color_name = t.name;
    c.color_hex = hex_of(t.rgb);
    c.backstitch = segments[i].empty() ? materials::BackstitchInput::none()
                                       : materials::BackstitchInput::of_segments(std::move(segments[i]));
    c.full = full[i];
    c.french_knots = knots[i];
    input.colors.push_back(std::move(c));
  }
  input.width = chart.width;
  input.height = chart.height;
  input.title = std::move(title);

  // A refusal from materials::calculate is answered as an invalid request carrying its text.
  auto out = materials::calculate(input);
  if (!out) return err(CmdError::invalid(materials::to_string(out.error())));
  return materials::report_to_json_text(*out);
}

// The command's single row: it runs at once, with InvalidRequest as its error kind, and decodes
// the "args" value with read_materials_calc_args before calling materials_calculate.
constexpr CommandRow kRows[] = {
    {"materials_calculate", "args", Runs::AtOnce, CmdErrorKind::InvalidRequest,
     decode_and_run<read_materials_calc_args, materials_calculate>},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const CommandRow> materials_cmd_rows() { return kRows; }

}  // namespace cv::app
