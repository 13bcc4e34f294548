// dmc_palette and palette_for_brand: a brand's whole catalogue, answered at once.

#include "commands/commands.hpp"
#include "commands/dto.hpp"
#include "cv/palette.hpp"

namespace cv::app {

namespace {

std::string catalogue_reply(Brand brand) {
  std::vector<PaletteEntryDto> entries;
  for (auto& c : runtime_for_brand(brand)) {
    entries.push_back(PaletteEntryDto{std::move(c.code), std::move(c.name), c.rgb});
  }
  return palette_reply(entries);
}

}  // namespace

std::string dmc_palette() { return catalogue_reply(Brand::Dmc); }

std::string palette_for_brand(const PaletteForBrandArgs& args) { return catalogue_reply(args.brand); }

}  // namespace cv::app
