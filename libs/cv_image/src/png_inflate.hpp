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

// Whether every block of a raw deflate stream (the zlib stream without its two-byte header) has a
// header that zlib takes, as far as the walk over its codes to the end of the last block shows:
// at most 286 literal/length codes and 30 distance codes, sound code lengths, codes and ends
// within the stream. libdeflate takes headers of up to 288 and 32 codes, where zlib, and so
// libpng, refuses the file.
bool deflate_headers_as_zlib_takes(std::span<const std::uint8_t> stream);

// Whether decode_image inflates this PNG file's image data ahead of libpng.
bool png_inflated_ahead(std::span<const std::uint8_t> bytes, DecodeLimits limits);

}  // namespace cv::image_detail
