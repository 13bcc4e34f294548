#pragma once
// dmc_palette, palette_for_brand and the equivalents of a brand's codes: their rows, and the
// bounds of one call for equivalents.

#include <cstddef>
#include <span>

#include "commands/command_row.hpp"

namespace cv::app {

// What one call for equivalents answers: a chart's threads are a few hundred at most, and a
// catalogue code a few letters; the bounds keep one call from holding a worker for long.
inline constexpr std::size_t kMaxEquivalentCodes = 1024;
inline constexpr std::size_t kMaxThreadCodeBytes = 64;

// The rows of these commands in the command table.
std::span<const CommandRow> palette_cmds_rows();

}  // namespace cv::app
