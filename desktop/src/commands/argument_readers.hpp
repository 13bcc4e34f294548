#pragma once
// The readers that several argument records share, in one place: a brand by its JSON name, and
// the option texts that take a default instead of failing. An option stays in its record as the
// text that was sent; the command turns it into the unit's value with the mapping here, so each
// "any other text" rule is written once. Dithering and the resize filter are read with the
// generation settings by their own unit (cv/quantize_params.hpp).

#include <optional>
#include <string_view>

#include "cv/brand.hpp"
#include "cv/json.hpp"
#include "cv/materials.hpp"
#include "cv/pattern.hpp"
#include "cv/pdf.hpp"

namespace cv::app {

// A brand by its JSON name ("dmc", "anchor", "madeira" or the one-key object form); any other
// text is refused with the unknown-variant message.
json::Read<Brand> read_brand_name(const json::Value& v);

// The composed chart of export_pdf and materials_calculate, in the interface's form of a chart
// (cv/pattern.hpp, ChartJson::WithoutOklab), its form checked only; null gives no chart.
json::Read<std::optional<Pattern>> read_master_pattern(const json::Value& v);

// The texts below are compared exactly (case matters); a text outside the list gives the default.

// export_pdf: "letter", any other text A4; "alpha", any other text Unicode; "small", "large", any
// other text medium.
PaperSize paper_of(std::string_view text);
SymbolMode symbol_mode_of(std::string_view text);
MarginSize margin_size_of(std::string_view text);

// materials_calculate: "evenweave", "linen", "hardanger", any other text Aida; "over_1" stitches
// over one thread, any other text over two; "anchor", "madeira", "cosmo", any other text DMC (the
// materials brand, independent of the chart's); "optimistic", "conservative", "custom" (with the
// custom share, 0.2 without one), any other text recommended.
materials::FabricKind fabric_kind_of(std::string_view text);
bool over_two_of(std::string_view stitching_mode);
materials::MaterialsBrand materials_brand_of(std::string_view text);
materials::LossFactor loss_factor_of(std::string_view text, std::optional<double> custom);

}  // namespace cv::app
