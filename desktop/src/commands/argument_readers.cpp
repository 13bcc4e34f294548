/*
 * Holds the readers that several argument records share: a brand by its JSON name, the composed
 * chart in the interface's form, and the mappings from option texts to PDF and materials enum
 * values. Each mapping compares texts exactly and falls back to a default for any other text.
 */
#include "commands/argument_readers.hpp"

namespace cv::app {

json::Read<Brand> read_brand_name(const json::Value& v) { return read_brand(v); }

// The chart is read with ChartJson::WithoutOklab, the form the interface sends, and null gives
// std::nullopt.
json::Read<std::optional<Pattern>> read_master_pattern(const json::Value& v) {
  return json::read_nullable<Pattern>(
      v, [](const json::Value& x) { return pattern_from_json(x, ChartJson::WithoutOklab); });
}

PaperSize paper_of(std::string_view text) { return text == "letter" ? PaperSize::Letter : PaperSize::A4; }

SymbolMode symbol_mode_of(std::string_view text) { return text == "alpha" ? SymbolMode::Alpha : SymbolMode::Unicode; }

MarginSize margin_size_of(std::string_view text) {
  if (text == "small") return MarginSize::Small;
  if (text == "large") return MarginSize::Large;
  return MarginSize::Medium;
}

materials::FabricKind fabric_kind_of(std::string_view text) {
  if (text == "evenweave") return materials::FabricKind::Evenweave;
  if (text == "linen") return materials::FabricKind::Linen;
  if (text == "hardanger") return materials::FabricKind::Hardanger;
  return materials::FabricKind::Aida;
}

// Only the exact text "over_1" gives false; an empty or misspelled mode counts as over two.
bool over_two_of(std::string_view stitching_mode) { return stitching_mode != "over_1"; }

materials::MaterialsBrand materials_brand_of(std::string_view text) {
  if (text == "anchor") return materials::MaterialsBrand::Anchor;
  if (text == "madeira") return materials::MaterialsBrand::Madeira;
  if (text == "cosmo") return materials::MaterialsBrand::Cosmo;
  return materials::MaterialsBrand::Dmc;
}

materials::LossFactor loss_factor_of(std::string_view text, std::optional<double> custom) {
  if (text == "optimistic") return materials::LossFactor::optimistic();
  if (text == "conservative") return materials::LossFactor::conservative();
  // "custom" with 0.35 passes 0.35, while "custom" without a value passes 0.2.
  if (text == "custom") return materials::LossFactor::custom(custom.value_or(0.2));
  return materials::LossFactor::recommended();
}

}  // namespace cv::app
