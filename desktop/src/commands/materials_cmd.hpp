#pragma once
// materials_calculate: its row.

#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// The row of this command in the command table.
std::span<const CommandRow> materials_cmd_rows();

}  // namespace cv::app
