#pragma once
// materials_calculate's argument record and its reader (the command's file reads its calls with
// them; the records tests check the reader's refusals).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/pattern.hpp"

namespace cv::app {

// The composed backstitches and knots under the names materials_calculate's messages give them.
using MaterialsBackstitchWireIn = BackstitchSegment;
using MaterialsFrenchKnotWireIn = FrenchKnotPoint;
inline constexpr OverlayRecordForms kMaterialsOverlayForms{.backstitch = "struct MaterialsBackstitchWireIn",
                                                           .french_knot = "struct MaterialsFrenchKnotWireIn",
                                                           .vertex = "an array of length 2"};

// The option texts are kept as sent; fabric_kind_of, over_two_of, loss_factor_of and
// materials_brand_of (argument_readers.hpp) give their values.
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
  std::optional<Pattern> master_pattern;  // as read (read_master_pattern), checked after the lookup
  std::vector<MaterialsBackstitchWireIn> backstitches;
  std::vector<MaterialsFrenchKnotWireIn> french_knots;
};

json::Read<MaterialsCalcArgs> read_materials_calc_args(const json::Value& v);

}  // namespace cv::app
