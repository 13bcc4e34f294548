#pragma once
// document_open, document_save and document_copy: their rows.

#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// The rows of these commands in the command table.
std::span<const CommandRow> document_cmds_rows();

}  // namespace cv::app
