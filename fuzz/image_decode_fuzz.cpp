// Decoding arbitrary bytes as an image must never crash or exceed the memory limit, and gives the
// same answer when the decoder takes the bytes over; whatever decodes converts to 8-bit RGB and
// encodes as PNG again.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cv/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A smaller limit than the program's keeps each run fast and inside the fuzzer's memory cap.
  cv::DecodeLimits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  auto img = cv::decode_image(std::span<const std::uint8_t>(data, size), limits);
  auto taken = cv::decode_image(std::vector<std::uint8_t>(data, data + size), limits);
  if (static_cast<bool>(taken) != static_cast<bool>(img)) std::abort();
  if (!img) {
    if (!(taken.error() == img.error())) std::abort();
    return 0;
  }
  if (!(*taken == *img)) std::abort();
  if (img->width == 0 || img->height == 0) std::abort();
  auto rgb = cv::to_rgb8(*img);
  if (rgb.width != img->width || rgb.height != img->height) std::abort();
  auto png = cv::encode_png(rgb);
  if (!png) std::abort();
  return 0;
}
