// materials_calculate: the materials report of a chart, answered at once.

#include <cstdio>

#include "commands/commands.hpp"
#include "commands/helpers.hpp"
#include "cv/materials.hpp"

namespace cv::app {

namespace {

materials::FabricKind fabric_kind_of(std::string_view s) {
  if (s == "evenweave") return materials::FabricKind::Evenweave;
  if (s == "linen") return materials::FabricKind::Linen;
  if (s == "hardanger") return materials::FabricKind::Hardanger;
  return materials::FabricKind::Aida;
}

materials::MaterialsBrand brand_of(std::string_view s) {
  if (s == "anchor") return materials::MaterialsBrand::Anchor;
  if (s == "madeira") return materials::MaterialsBrand::Madeira;
  if (s == "cosmo") return materials::MaterialsBrand::Cosmo;
  return materials::MaterialsBrand::Dmc;
}

materials::LossFactor loss_of(std::string_view s, std::optional<double> custom) {
  if (s == "optimistic") return materials::LossFactor::optimistic();
  if (s == "conservative") return materials::LossFactor::conservative();
  if (s == "custom") return materials::LossFactor::custom(custom.value_or(0.2));
  return materials::LossFactor::recommended();
}

std::string hex_of(Srgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

}  // namespace

CmdResult<std::string> materials_calculate(AppState& state, MaterialsCalcArgs args) {
  const bool composed = args.master_pattern.has_value();
  std::optional<Pattern> master;
  if (args.master_pattern) master = pattern_from_wire(std::move(*args.master_pattern));

  Pattern chart;
  std::string title;
  {
    std::lock_guard lock(state.mutex);
    auto taken = composed_or_stored_chart(state, args.doc_id, master);
    if (!taken) return err(std::move(taken).error());
    chart = std::move(taken->chart);
    title = taken->doc->title;
  }
  // The chart is checked as the export checks it, a stored one too: a chart that cannot be
  // printed is not counted for thread either (a chart of 1 cell on 100 × 100 would report one
  // stitch).
  if (auto fault = check_chart(chart, composed ? "composed chart" : "stored chart")) {
    return err(CmdError::invalid(*fault));
  }

  const std::size_t n = chart.palette.size();
  std::vector<std::uint32_t> full(n, 0), knots(n, 0);
  std::vector<std::vector<materials::BackstitchSegment>> segments(n);
  for (const auto v : chart.cells) {
    if (v >= 0 && static_cast<std::size_t>(v) < n) ++full[static_cast<std::size_t>(v)];
  }
  const auto lookup = code_positions(chart);
  for (const auto& s : args.backstitches) {
    auto it = lookup.find(s.color_code);
    if (it == lookup.end()) continue;
    segments[it->second].push_back(materials::BackstitchSegment{
        static_cast<double>(s.a[0]), static_cast<double>(s.a[1]), static_cast<double>(s.b[0]),
        static_cast<double>(s.b[1])});
  }
  for (const auto& k : args.french_knots) {
    auto it = lookup.find(k.color_code);
    if (it != lookup.end()) ++knots[it->second];
  }

  materials::CalcInput input;
  input.fabric_kind = fabric_kind_of(args.fabric_kind);
  input.fabric_count = args.fabric_count;
  input.over_two = args.stitching_mode != "over_1";
  input.strands_full = args.strands_full;
  input.strands_backstitch = args.strands_backstitch;
  input.strands_french_knot = args.strands_french_knot;
  input.loss_factor = loss_of(args.loss_factor, args.custom_loss_value);
  input.brand = brand_of(args.brand);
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

  auto out = materials::calculate(input);
  if (!out) return err(CmdError::invalid(materials::to_string(out.error())));
  return materials::report_to_json_text(*out);
}

}  // namespace cv::app
