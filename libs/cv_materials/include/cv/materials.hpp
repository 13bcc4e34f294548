#pragma once
// Materials for a finished chart: fabric piece with margins, thread length and skeins per colour
// with an estimated price, tapestry needles, warnings and totals.
//
// One pure function, calculate(), turns a CalcInput into an Output or a CalcError. It reads no
// file, keeps no state and knows nothing of charts or catalogues: the caller counts the stitches
// per thread and hands them in as ColorInput records. Safe to call from any thread.
// All lengths are millimetres unless a field name says otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/json_fwd.hpp"
#include "cv/result.hpp"

namespace cv::materials {

// ---------------------------------------------------------------------------------------------
// Enumerations of the input

enum class FabricKind : std::uint8_t { Aida, Evenweave, Linen, Hardanger };

// "aida", "evenweave", "linen", "hardanger": the report's names.
std::string_view fabric_kind_name(FabricKind kind);

// The share of thread allowed for waste: Optimistic 0.10, Recommended 0.20, Conservative 0.35,
// Custom the carried custom_value.
struct LossFactor {
  enum class Kind : std::uint8_t { Optimistic, Recommended, Conservative, Custom };
  Kind kind = Kind::Recommended;
  double custom_value = 0.0;  // used only by Custom

  static LossFactor optimistic() { return {Kind::Optimistic, 0.0}; }
  static LossFactor recommended() { return {Kind::Recommended, 0.0}; }
  static LossFactor conservative() { return {Kind::Conservative, 0.0}; }
  static LossFactor custom(double value) { return {Kind::Custom, value}; }
};

// Fixes the skein length and the price per skein (a bare number, no currency):
// Dmc 8000 mm 1.30, Anchor 8000 mm 1.25, Madeira 10000 mm 1.40, Cosmo 8000 mm 1.80.
enum class MaterialsBrand : std::uint8_t { Dmc, Anchor, Madeira, Cosmo };

// The strands that suit a cloth, for crosses, backstitch and French knots: Aida 8 or less 6, 2, 3;
// Aida 11 3, 2, 2; Aida up to 16 2, 1, 2; finer Aida and Hardanger 1, 1, 1; Evenweave and Linen
// 2, 1, 2, from 36 1, 1, 1. The materials screen starts its steppers from the same table.
struct Strands {
  std::uint8_t full = 2;
  std::uint8_t backstitch = 1;
  std::uint8_t french_knot = 2;
  bool operator==(const Strands&) const = default;
};
Strands recommended_strands(FabricKind kind, std::uint32_t count);

// ---------------------------------------------------------------------------------------------
// Input records

// One backstitch line: end points in cell units (grid-vertex coordinates).
struct BackstitchSegment {
  double ax = 0, ay = 0;
  double bx = 0, by = 0;
};

// What is known of a colour's backstitches: nothing, the segments, or only their number.
struct BackstitchInput {
  enum class Kind : std::uint8_t { None, Segments, CountOnly };
  Kind kind = Kind::None;
  std::vector<BackstitchSegment> segments;  // Segments
  std::uint32_t count = 0;                  // CountOnly

  static BackstitchInput none() { return {}; }
  static BackstitchInput of_segments(std::vector<BackstitchSegment> s) { return {Kind::Segments, std::move(s), 0}; }
  static BackstitchInput count_only(std::uint32_t n) { return {Kind::CountOnly, {}, n}; }
};

// One thread colour of the chart. The three texts are copied into the report unchanged.
struct ColorInput {
  std::string color_code;
  std::string color_name;
  std::string color_hex;
  BackstitchInput backstitch;
  std::uint32_t full = 0;
  std::uint32_t half = 0;
  std::uint32_t quarter = 0;
  std::uint32_t three_quarter = 0;
  std::uint32_t french_knots = 0;
};

struct CalcInput {
  FabricKind fabric_kind = FabricKind::Aida;
  std::uint32_t fabric_count = 14;
  bool over_two = false;  // each stitch covers two fabric threads (Evenweave and Linen only)
  std::uint8_t strands_full = 2;
  std::uint8_t strands_backstitch = 1;
  std::uint8_t strands_french_knot = 2;
  LossFactor loss_factor;
  MaterialsBrand brand = MaterialsBrand::Dmc;
  std::vector<ColorInput> colors;  // in the caller's order
  std::uint32_t width = 0;         // chart size in cells
  std::uint32_t height = 0;
  std::optional<std::string> title;
};

// ---------------------------------------------------------------------------------------------
// Result records, fields in the order the report writes them. Values marked "2 dp" are rounded
// to two decimals (halves away from zero).

struct PatternInfo {
  std::optional<std::string> title;
  std::uint32_t total_stitches = 0;  // full + half + quarter + three-quarter + knots, all colours
  std::uint32_t total_colors = 0;    // number of input colours
  std::uint32_t width_cells = 0;
  std::uint32_t height_cells = 0;
  double width_mm = 0;   // stitched area, 2 dp
  double height_mm = 0;  // 2 dp
};

struct FabricRequired {
  FabricKind kind = FabricKind::Aida;
  std::uint32_t count = 0;  // the input's fabric count, never halved
  double width_mm = 0;      // stitched area + 2 margins, 2 dp
  double height_mm = 0;
  double width_inches = 0;
  double height_inches = 0;
  double recommended_margin_mm = 0;
};

struct StitchCounts {
  std::uint32_t full = 0;
  std::uint32_t half = 0;
  std::uint32_t quarter = 0;
  std::uint32_t three_quarter = 0;
  std::uint32_t backstitch_segments = 0;
  double backstitch_total_length_mm = 0;  // not rounded
  std::uint32_t french_knots = 0;
};

struct ThreadEntry {
  std::string color_code;
  std::string color_name;
  std::string color_hex;
  StitchCounts stitches;
  double consumption_mm = 0;  // thread length counted once per strand, with the loss; 2 dp
  double skeins_exact = 0;    // 2 dp
  std::uint32_t skeins_to_buy = 0;
  double estimated_cost = 0;  // 2 dp
};

struct Needle {
  std::string kind;
  std::uint8_t size = 0;  // tapestry size number; larger is finer
  std::string purpose;
  bool optional = false;
};

struct Totals {
  std::uint32_t total_skeins = 0;
  double total_estimated_cost = 0;      // sum of unrounded costs, 2 dp
  double total_consumption_meters = 0;  // sum of unrounded consumptions / 1000, 2 dp
};

struct Warning {
  std::string code;
  std::string message;
};

struct Output {
  PatternInfo pattern_info;
  FabricRequired fabric_required;
  std::vector<ThreadEntry> thread_list;  // skeins_to_buy descending, then color_code by bytes
  std::vector<Needle> needles;           // main needle, then the optional backstitch needle
  Totals totals;
  std::vector<Warning> warnings;  // per-colour ones in input order, then the general ones
};

// ---------------------------------------------------------------------------------------------
// Failure

// Checked in this order before any computation; the first failing check is reported.
struct CalcError {
  enum class Kind : std::uint8_t {
    UnsupportedFabricCount,  // "unsupported fabric count: {}"
    StrandsOutOfRange,       // "strands out of range (1..=6): {}"
    LossFactorOutOfRange,    // "loss factor out of range (0..=1): {}"
    EmptyPattern,            // "pattern is empty (no stitches)"
  };
  Kind kind = Kind::EmptyPattern;
  std::uint32_t fabric_count = 0;  // UnsupportedFabricCount
  std::uint8_t strands = 0;        // StrandsOutOfRange
  double loss = 0;                 // LossFactorOutOfRange
};

// The display text: the message with its placeholder filled in. A loss value is written in its
// shortest round-trip decimal form without an exponent ("1.5", "2", "-0.5", "NaN", "inf").
std::string to_string(const CalcError& e);

// ---------------------------------------------------------------------------------------------
// Calculation and report

Result<Output, CalcError> calculate(const CalcInput& input);

// The materials report as a JSON object: keys "pattern_info", "fabric_required", "thread_list",
// "needles", "totals", "warnings" (each record's keys in field order above); "title" null when
// absent; numbers as 64-bit floats (shortest round-trip, whole values with ".0", non-finite as
// null).
json::Out report_to_json(const Output& out);
// The same, as the compact text of a command reply.
std::string report_to_json_text(const Output& out);

}  // namespace cv::materials
