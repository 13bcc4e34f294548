#pragma once
// project_open's reply records and their writers, project_save's argument records and their
// readers (the command's file answers and reads its calls with them; the records tests check the
// replies' bytes and the readers' refusals).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/reply_records.hpp"
#include "cv/brand.hpp"
#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/quantize_params.hpp"

namespace cv::app {

// A layer's backstitches and knots travel in replies and in project_save exactly as the project
// file keeps them: the records are the project document's own.
using BackstitchSegmentDto = BackstitchSegment;
using FrenchKnotPointDto = FrenchKnotPoint;

// The image layer of a project to save names the open document that holds its photograph,
// settings and chart; the text, symbol and blank bodies are the project document's own.
struct SaveImageBody {
  std::string backend_doc_id;
};

using ProjectSaveLayerBody = LayerBodyWith<SaveImageBody>;
using ProjectSaveLayer = LayerOf<ProjectSaveLayerBody>;

struct ProjectSaveArgs {
  std::string path;
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  Brand brand = Brand::Dmc;
  std::array<std::uint32_t, 2> canvas{};
  std::vector<ProjectSaveLayer> layers;
};

// The project_open reply.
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
using LayerBodyDto = LayerBodyWith<LayerImageDto>;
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

json::Out to_json(const LayerDto& l);
json::Out to_json(const ProjectDto& p);
// The same text as reply_text(to_json(p)), each layer's paint edits and each image layer's preview
// written straight into the text instead of through the writer. `p` is left without them.
std::string reply_text(ProjectDto&& p);
// An image layer's picture, from which its preview is made (make_preview_data_url).
struct PreviewBytes {
  std::span<const std::uint8_t> bytes;
  std::string_view mime;
};
// The same text as reply_text(p) with the preview of each image layer whose entry of `pictures`
// is set made from that picture, encoded straight into the text instead of into a string of its
// own first. `p` is left as it was.
std::string reply_text(ProjectDto& p, std::span<const std::optional<PreviewBytes>> pictures);

json::Read<ProjectSaveLayer> read_project_save_layer(const json::Value& v);
json::Read<ProjectSaveArgs> read_project_save_args(const json::Value& v);

}  // namespace cv::app
