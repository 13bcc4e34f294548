#pragma once
// The reply records that several families of commands answer with, their compact JSON writers and
// the reply texts. A record that one family alone answers with is in that family's file. Every key
// is always written, in the order given; an absent optional value is null.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize_params.hpp"

namespace cv::app {

// The chart in a reply. It holds its own copy of the chart: replies are written after the
// document lock is let go, when the stored chart may already have been edited again. It is
// written by the chart's own writer in the form without the threads' OkLab values.
struct PatternDto {
  Pattern chart;

  // Takes the chart over (callers pass a copy of a stored chart).
  static PatternDto from(Pattern p);
};

struct DocumentDto {
  std::string id;
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  QuantizeParams params;
  std::optional<PatternDto> pattern;
  std::string source_preview;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::optional<std::string> on_disk_path;
};

json::Out to_json(const PatternDto& p);
json::Out to_json(const DocumentDto& d);

// An optional text, or null.
json::Out opt_string_json(const std::optional<std::string>& s);
// An optional chart, or null.
json::Out pattern_json_or_null(const std::optional<PatternDto>& p);

// Compact reply texts.
std::string reply_text(json::Out&& v);
// The same text as reply_text(to_json(d)), written without running the preview through the writer.
std::string reply_text(const DocumentDto& d);
// The same text as reply_text(d) with d.source_preview = make_preview_data_url(image, mime), the
// preview's base64 written straight into the reply (d.source_preview itself is not read).
std::string reply_text(const DocumentDto& d, std::span<const std::uint8_t> image, std::string_view mime);
// The same text as reply_text(to_json(PatternDto::from(chart))), the cells written straight into
// the reply instead of through the writer (a value a cell) and without copying the chart.
std::string chart_reply(const Pattern& chart);
// Whether the writers put `s` between quotation marks unchanged: printable ASCII without a
// quotation mark or reverse solidus (a base64 data URL always is).
bool plain_json_text(std::string_view s);
// Appends `s` as a JSON string, exactly as the writers write it.
void append_json_text(std::string& out, std::string_view s);
// A bare text result written as a JSON string.
std::string string_reply(std::string_view s);

}  // namespace cv::app
