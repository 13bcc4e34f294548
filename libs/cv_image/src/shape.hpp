#pragma once
// The one shape check of the pixel operations: an image whose sample buffer matches its width,
// height, layout (1 to 4 channels) and bit depth, with the other depth's buffer empty.

#include "cv/image.hpp"

namespace cv::image_detail {

inline bool well_shaped(const DecodedImage& img) {
  const std::size_t n = img.sample_count();
  const unsigned ch = img.channels();
  if (ch < 1 || ch > 4) return false;
  if (img.bit_depth == 8) return img.data8.size() == n && img.data16.empty();
  if (img.bit_depth == 16) return img.data16.size() == n && img.data8.empty();
  return false;
}

}  // namespace cv::image_detail
