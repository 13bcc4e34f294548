#pragma once
// dmc_palette and palette_for_brand (answered at once) and thread_equivalents (a task): their
// argument records, readers and bodies.

#include <cstddef>
#include <string>
#include <vector>

#include "commands/error.hpp"
#include "cv/brand.hpp"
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

json::Read<PaletteForBrandArgs> read_palette_for_brand_args(const json::Value& v);
json::Read<ThreadEquivalentsArgs> read_thread_equivalents_args(const json::Value& v);

std::string dmc_palette();
std::string palette_for_brand(const PaletteForBrandArgs& args);
CmdResult<std::string> thread_equivalents(AppState& state, ThreadEquivalentsArgs args);

// What thread_equivalents answers in one call: a chart's threads are a few hundred at most, and a
// catalogue code a few letters; the bounds keep one call from holding a worker for long.
inline constexpr std::size_t kMaxEquivalentCodes = 1024;
inline constexpr std::size_t kMaxThreadCodeBytes = 64;

}  // namespace cv::app
