#pragma once
// The PNG decoder's two ways through a file: the image data inflated ahead by libdeflate and
// handed to libpng uncompressed (what decode_image does wherever the outcome is sure to be the
// same), and libpng alone, inflating the data itself.

#include <cstdint>
#include <span>

#include "cv/image.hpp"

namespace cv::image_detail {

// A PNG file decoded by libpng alone, as decode_image decodes any file it does not inflate ahead.
Result<DecodedImage, ImageError> decode_png_by_libpng(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                                      std::uint64_t& granted);

// Whether decode_image inflates this PNG file's image data ahead of libpng.
bool png_inflated_ahead(std::span<const std::uint8_t> bytes, DecodeLimits limits);

}  // namespace cv::image_detail
