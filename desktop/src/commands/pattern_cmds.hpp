#pragma once
// pattern_generate, pattern_recolor and pattern_set_symbol: their rows.

#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// The rows of these commands in the command table.
std::span<const CommandRow> pattern_cmds_rows();

}  // namespace cv::app
