// Decoding arbitrary text must never crash; encoding then decoding gives the bytes back.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cv/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = cv::base64::decode(text);
  if (decoded) {
    // A decoded text re-encodes to a text that decodes to the same bytes.
    auto again = cv::base64::decode(cv::base64::encode(*decoded));
    if (!again || *again != *decoded) std::abort();
    if (decoded->size() > size) std::abort();
  }
  const std::string encoded = cv::base64::encode(std::span<const std::uint8_t>(data, size));
  if (encoded.size() != (size + 2) / 3 * 4) std::abort();
  auto back = cv::base64::decode(encoded);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
