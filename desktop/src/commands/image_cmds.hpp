#pragma once
// image_import, image_import_path, image_transform and document_new: their rows; and
// image_transform's body, which the tests also run directly, inside another command's phases.

#include <span>
#include <string>

#include "commands/command_row.hpp"
#include "commands/error.hpp"
#include "state/app_state.hpp"

namespace cv::app {

struct ImageTransformArgs {
  std::string doc_id;
  std::string op;
};

CmdResult<std::string> image_transform(AppState& state, ImageTransformArgs args);

// The rows of these commands in the command table.
std::span<const CommandRow> image_cmds_rows();

}  // namespace cv::app
