#include "cv/color.hpp"

#include <array>

namespace cv {

const float* srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_channel_to_linear(static_cast<std::uint8_t>(i));
    return t;
  }();
  return table.data();
}

}  // namespace cv
