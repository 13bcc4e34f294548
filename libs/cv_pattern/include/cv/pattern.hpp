#pragma once
// The chart: a grid of palette indices with its threads.
//
// `Pattern` is a plain record with open fields, and make_pattern is the one checked way to make
// one: exactly width × height cells, each -1 or a palette position (stitch counts and repeated
// thread codes are taken as they are). The quantiser's chart goes through it (from_quantized); the
// JSON readers check a chart's form only, and a chart they read is made when it is taken in (a
// document holds its chart made). The edits below keep what it checked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/brand.hpp"
#include "cv/color.hpp"
#include "cv/json_fwd.hpp"
#include "cv/result.hpp"

namespace cv {

struct PatternThread {
  std::string code;
  std::string name;
  Srgb rgb;
  OkLab oklab;
  char32_t symbol = U'?';
  std::uint32_t stitch_count = 0;
  std::vector<EquivalentOwned> equivalents;
  bool operator==(const PatternThread&) const = default;
};

struct Pattern {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Row by row from the top row: cell (x, y) is cells[y * width + x]; -1 is a cell without a
  // stitch, any other value an index into palette.
  std::vector<std::int16_t> cells;
  std::vector<PatternThread> palette;
  Brand brand = Brand::Dmc;

  // Recolours every cell of the from thread to the to thread (adding the to thread from the
  // brand's catalogue when the palette lacks it). False when refused; the chart is then unchanged.
  bool recolor(std::string_view from_code, std::string_view to_code);
  // "flip_h", "flip_v", "rotate_cw", "rotate_ccw", "rotate_180"; false for any other name.
  bool transform(std::string_view op);

  bool operator==(const Pattern&) const = default;
};

// Why make_pattern refused a chart, as the words that follow the chart's name: "has 1 cells,
// expected 2 × 1 = 2", or "cell 1 holds 7, which is neither -1 nor a palette position (palette of
// 1)" for the first such cell.
struct PatternFault {
  std::string text;
};

// The refusal as it is told: the chart's name ("composed chart", "stored chart"), a space, the
// fault.
std::string describe(const PatternFault& fault, std::string_view chart_name);

// The chart of these parts, or the first fault found: the cell count is checked first, then the
// cells in order.
Result<Pattern, PatternFault> make_pattern(std::uint32_t width, std::uint32_t height, std::vector<std::int16_t> cells,
                                           std::vector<PatternThread> palette, Brand brand);

// The two JSON forms of a chart. The project file keeps each thread's OkLab; the replies sent to
// the interface leave it out, as the interface works from rgb alone, and the interface sends its
// composed chart back in that form. Apart from that one key the forms are written the same, so
// both come from one writer, and are read by one reader.
enum class ChartJson : std::uint8_t { WithOklab, WithoutOklab };

// Keys "width", "height", "cells", "palette", "brand" (its lower-case name); threads with "code",
// "name", "rgb", "oklab" (WithOklab only), "symbol", "stitch_count", "equivalents".
json::Out pattern_to_json(const Pattern& p, ChartJson form = ChartJson::WithOklab);
json::Out pattern_thread_to_json(const PatternThread& t, ChartJson form = ChartJson::WithOklab);

// The readers check the form only (see make_pattern). WithOklab, the project file's chart
// ("struct Pattern", "struct PatternThread", "struct EquivalentOwned"): every key but "brand"
// (absent: DMC) and "equivalents" required, the brand by its JSON name, the symbol exactly one
// character. WithoutOklab, the interface's composed chart ("struct PatternWireIn", "struct
// PatternThreadWireIn", "struct ThreadEquivalentWireIn"): no "oklab" (computed from rgb), "brand"
// required and any text ("anchor", "madeira", any other DMC), the symbol any text (its first
// character, "?" for an empty one), "stitch_count" optional (absent: 0).
json::Read<Pattern> pattern_from_json(const json::Value& v, ChartJson form = ChartJson::WithOklab);
json::Read<PatternThread> pattern_thread_from_json(const json::Value& v, ChartJson form = ChartJson::WithOklab);

// Shared value forms.
json::Out rgb_to_json(Srgb c);
json::Read<Srgb> rgb_from_json(const json::Value& v);  // exactly three integers 0..255
json::Out oklab_to_json(OkLab c);
json::Read<OkLab> oklab_from_json(const json::Value& v);  // exactly three numbers

}  // namespace cv
