#pragma once
// The records that the interface composes and more than one command reads: the composed chart
// (export_pdf and materials_calculate) and its threads. The composed backstitches and knots are the
// project file's overlay records (cv/doc_json.hpp), in chart coordinates; each command names them
// in its own messages. A command's own argument record, its reader and its body are in the file of
// its command or family; the readers shared by several records are in readers.hpp. Every reader
// takes a parsed JSON value and returns the record or the JSON reader's message (the dispatcher
// wraps it in the argument-error frame).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/brand.hpp"
#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize_params.hpp"

namespace cv::app {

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

json::Read<PatternWireIn> read_pattern_wire_in(const json::Value& v);
// null gives no chart.
json::Read<std::optional<PatternWireIn>> read_master_pattern(const json::Value& v);
json::Read<PatternThreadWireIn> read_pattern_thread_wire_in(const json::Value& v);
json::Read<ThreadEquivalentWireIn> read_thread_equivalent_wire_in(const json::Value& v);

// A chart from a composed chart: the brand by chart_brand_of (readers.hpp); OkLab computed from
// each rgb; the first code point of each symbol, "?" for an empty one. Cells are taken over
// unchecked (see check_chart).
Pattern pattern_from_wire(PatternWireIn wire);

}  // namespace cv::app
