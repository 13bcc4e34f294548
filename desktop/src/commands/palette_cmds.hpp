#pragma once
// dmc_palette, palette_for_brand and thread_equivalents: their argument records, readers, bodies
// and rows.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "commands/command_row.hpp"
#include "commands/error.hpp"
#include "cv/brand.hpp"
#include "cv/color.hpp"
#include "cv/json.hpp"
#include "state/app_state.hpp"

namespace cv::app {

struct PaletteForBrandArgs {
  Brand brand = Brand::Dmc;
};

// The codes are looked up in `brand`'s column of the cross-reference table and its catalogue.
struct ThreadEquivalentsArgs {
  Brand brand = Brand::Dmc;
  std::vector<std::string> codes;
};

// One entry of a catalogue reply (dmc_palette, palette_for_brand).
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

json::Out to_json(const PaletteEntryDto& e);
json::Out to_json(const ThreadEquivalentsDto& e);

// The palette reply: a JSON array of entries.
std::string palette_reply(const std::vector<PaletteEntryDto>& entries);

json::Read<PaletteForBrandArgs> read_palette_for_brand_args(const json::Value& v);
json::Read<ThreadEquivalentsArgs> read_thread_equivalents_args(const json::Value& v);

std::string dmc_palette();
std::string palette_for_brand(const PaletteForBrandArgs& args);
CmdResult<std::string> thread_equivalents(AppState& state, ThreadEquivalentsArgs args);

// What thread_equivalents answers in one call: a chart's threads are a few hundred at most, and a
// catalogue code a few letters; the bounds keep one call from holding a worker for long.
inline constexpr std::size_t kMaxEquivalentCodes = 1024;
inline constexpr std::size_t kMaxThreadCodeBytes = 64;

// The rows of these commands in the command table.
std::span<const CommandRow> palette_cmds_rows();

}  // namespace cv::app
