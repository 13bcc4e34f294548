#pragma once
// The chart: a grid of palette indices with its threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/brand.hpp"
#include "cv/color.hpp"
#include "cv/json_fwd.hpp"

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

// True when cells holds exactly width × height values, each -1 or a palette position.
bool pattern_is_well_formed(const Pattern& p);

// The two JSON forms of a chart. The project file keeps each thread's OkLab; the replies sent to
// the interface leave it out, as the interface works from rgb alone. Apart from that one key the
// forms are the same, so both come from one writer.
enum class ChartJson : std::uint8_t { WithOklab, WithoutOklab };

// Keys "width", "height", "cells", "palette", "brand" (its lower-case name); threads with "code",
// "name", "rgb", "oklab" (WithOklab only), "symbol", "stitch_count", "equivalents".
json::Out pattern_to_json(const Pattern& p, ChartJson form = ChartJson::WithOklab);
json::Out pattern_thread_to_json(const PatternThread& t, ChartJson form = ChartJson::WithOklab);
json::Read<Pattern> pattern_from_json(const json::Value& v);
json::Read<PatternThread> pattern_thread_from_json(const json::Value& v);

// Shared value forms.
json::Out rgb_to_json(Srgb c);
json::Read<Srgb> rgb_from_json(const json::Value& v);  // exactly three integers 0..255
json::Out oklab_to_json(OkLab c);
json::Read<OkLab> oklab_from_json(const json::Value& v);  // exactly three numbers

}  // namespace cv
