#pragma once
// The thread catalogues of DMC, Anchor and Madeira, compiled in as constant tables.
//
// Each catalogue is a fixed sequence of rows in catalogue order (489 DMC, 444 Anchor, 369 Madeira
// rows). The order matters: it is the order of the quantiser's candidates, of the palette replies
// and of every nearest-colour search, where the earlier row wins a tie. Codes are unique within a
// catalogue, also when ASCII letter case is ignored. Nothing here is read from files or changed at
// run time; the tables are generated at build time from libs/cv_palette/data/*.csv.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/brand.hpp"
#include "cv/color.hpp"

namespace cv {

// One row of a catalogue table. The texts point into the constant tables.
struct StaticThreadColor {
  std::string_view code;
  std::string_view name;
  Srgb rgb;
};

// One catalogue colour as the engine works with it; owns its texts.
struct ThreadColor {
  std::string code;
  std::string name;
  OkLab oklab;  // srgb_to_oklab(rgb)
  Srgb rgb;

  // Copies the row's code, name and rgb and computes the OkLab of the rgb.
  static ThreadColor from_static(const StaticThreadColor& row);

  bool operator==(const ThreadColor&) const = default;
};

// The rows of a brand's catalogue, in catalogue order. The span refers to static storage.
std::span<const StaticThreadColor> catalogue(Brand brand);

// The whole catalogue of a brand as a new list, one ThreadColor per row in catalogue order, each
// made by ThreadColor::from_static. Converts every row on each call; nothing is cached.
std::vector<ThreadColor> runtime_for_brand(Brand brand);

// Thread-code comparison of the equivalents lookup: equal length and equal bytes after mapping
// A-Z to a-z; no other folding. (Chart edits compare codes exactly instead.)
bool codes_equal_ignore_case(std::string_view x, std::string_view y);

// The first row of the brand's catalogue whose code equals `code` ignoring ASCII case, or nothing.
const StaticThreadColor* find_in_catalogue(Brand brand, std::string_view code);

// Index of the nearest colour to `target` in `candidates`: the smallest oklab_distance, the first
// candidate winning a tie. `candidates` must not be empty.
std::size_t nearest_thread(std::span<const ThreadColor> candidates, OkLab target);

// The row of the brand's catalogue nearest to `rgb` in OkLab, converting every row again on each
// call; the first row wins a tie.
const StaticThreadColor& nearest_in_catalogue(Brand brand, Srgb rgb);

}  // namespace cv
