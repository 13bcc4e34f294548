// Decoding arbitrary bytes as an image must never crash or exceed the memory limit; whatever
// decodes converts to 8-bit RGB and encodes as PNG again.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "cv/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A smaller limit than the program's keeps each run fast and inside the fuzzer's memory cap.
  cv::DecodeLimits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  auto img = cv::decode_image(std::span<const std::uint8_t>(data, size), limits);
  if (!img) return 0;
  if (img->width == 0 || img->height == 0) std::abort();
  auto rgb = cv::to_rgb8(*img);
  if (rgb.width != img->width || rgb.height != img->height) std::abort();
  auto png = cv::encode_png(rgb);
  if (!png) std::abort();
  return 0;
}
