#pragma once
// project_open and project_save: their rows.

#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// The rows of these commands in the command table.
std::span<const CommandRow> project_cmds_rows();

}  // namespace cv::app
