#pragma once
// The embedded colour profile of a decoded file, and the conversion of its samples to sRGB.

#include <cstdint>
#include <span>
#include <vector>

#include "cv/image.hpp"

namespace cv::image_detail {

// Converts the samples of an RGB or RGBA image (8 or 16 bits) from the colour space of the ICC
// profile embedded in its file to sRGB, in place, with the relative colorimetric intent and
// without black-point compensation; alpha is kept as it is. The colours are converted on the
// 8-bit scale: a 16-bit image's colour samples become multiples of 257. Nothing changes for an image of
// another layout, for a profile that can't be read or is not an RGB profile, and for a profile
// under which every 8-bit colour converts to itself within one step (an sRGB profile): such an
// image keeps exactly the samples its file holds.
void convert_to_srgb(DecodedImage& image, std::span<const std::uint8_t> profile);

}  // namespace cv::image_detail
