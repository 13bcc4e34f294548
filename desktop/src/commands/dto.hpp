#pragma once
// The reply records and their compact JSON writers. Every key is always written, in the order
// given here; an absent optional value is null.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/composed_chart.hpp"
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

struct PaletteEntryDto {
  std::string code;
  std::string name;
  Srgb rgb;
};

// One entry of the thread_equivalents reply: the code as it was asked for, and its equivalents.
struct ThreadEquivalentsDto {
  std::string code;
  std::vector<EquivalentOwned> equivalents;
};

struct LayerImageDto {
  std::string backend_doc_id;
  QuantizeParams params;
  std::optional<PatternDto> pattern;
  std::string source_preview;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

// A layer in the project_open reply: the project file's layer, its image body replaced by the
// document opened for it.
using LayerBodyDto = std::variant<LayerImageDto, TextBody, SymbolBody, BlankBody>;
using LayerDto = LayerOf<LayerBodyDto>;

struct ProjectDto {
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  Brand brand = Brand::Dmc;
  std::array<std::uint32_t, 2> canvas{};
  std::vector<LayerDto> layers;
  // What the open had to tell the user about the file (a version recovered from an interrupted
  // save, a damaged chart left to be made again), one sentence each. Written last, and only when
  // there is something to tell, so that every other reply stays as it was.
  std::vector<std::string> notices;
};

json::Out to_json(const PatternDto& p);
json::Out to_json(const DocumentDto& d);
json::Out to_json(const PaletteEntryDto& e);
json::Out to_json(const ThreadEquivalentsDto& e);
json::Out to_json(const LayerDto& l);
json::Out to_json(const ProjectDto& p);

// The palette reply: a JSON array of entries.
std::string palette_reply(const std::vector<PaletteEntryDto>& entries);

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
// A bare text result written as a JSON string.
std::string string_reply(std::string_view s);

}  // namespace cv::app
