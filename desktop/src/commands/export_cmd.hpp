#pragma once
// export_pdf: its row.

#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// The row of this command in the command table.
std::span<const CommandRow> export_cmd_rows();

}  // namespace cv::app
