#pragma once
// image_import, image_import_path, image_transform and document_new: their argument records,
// readers, bodies and rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/command_row.hpp"
#include "commands/error.hpp"
#include "cv/json.hpp"
#include "state/app_state.hpp"

namespace cv::app {

struct ImageImportArgs {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
};

struct ImageImportPathArgs {
  std::string path;
};

struct ImageTransformArgs {
  std::string doc_id;
  std::string op;
};

json::Read<ImageImportArgs> read_image_import_args(const json::Value& v);
json::Read<ImageImportPathArgs> read_image_import_path_args(const json::Value& v);
json::Read<ImageTransformArgs> read_image_transform_args(const json::Value& v);

CmdResult<std::string> image_import(AppState& state, ImageImportArgs args);
CmdResult<std::string> image_import_path(AppState& state, ImageImportPathArgs args);
CmdResult<std::string> image_transform(AppState& state, ImageTransformArgs args);
CmdResult<std::string> document_new(AppState& state);

// The rows of these commands in the command table.
std::span<const CommandRow> image_cmds_rows();

}  // namespace cv::app
