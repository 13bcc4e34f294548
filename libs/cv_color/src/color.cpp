/*
 * Converts an sRGB byte to linear light by the piecewise sRGB curve and back, and converts linear
 * RGB to OkLab through a matrix, a cube root per channel and a second matrix. srgb_to_oklab and
 * the 256-entry table both go through srgb_channel_to_linear, so a table lookup equals a direct
 * call bit for bit.
 */
#include "cv/color.hpp"

#include <array>
#include <cmath>

namespace cv {

namespace {
constexpr float kInv255 = 1.0f / 255.0f;  // 0.003921569, multiplied, never divided
constexpr float kInvGamma = 1.0f / 2.4f;  // 0.41666666
}  // namespace

float srgb_channel_to_linear(std::uint8_t v) {
  const float c = static_cast<float>(v) * kInv255;
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t linear_channel_to_srgb(float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  // The clamps above leave NaN as it is, because every comparison with NaN is false, so NaN is
  // caught here and gives 0.
  if (std::isnan(x)) return 0;
  float e;
  if (x <= 0.0031308f) {
    e = 12.92f * x;
  } else {
    e = 1.055f * std::pow(x, kInvGamma) - 0.055f;
  }
  // Example: x = 0.5 gives e ≈ 0.7354; times 255 that is ≈ 187.5, which rounds away from zero to
  // 188.
  float v = std::round(e * 255.0f);
  if (!(v >= 0.0f)) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<std::uint8_t>(v);
}

LinRgb srgb_to_linear(Srgb c) {
  return {srgb_channel_to_linear(c.r), srgb_channel_to_linear(c.g), srgb_channel_to_linear(c.b)};
}

Srgb linear_to_srgb(LinRgb c) {
  return {linear_channel_to_srgb(c.r), linear_channel_to_srgb(c.g), linear_channel_to_srgb(c.b)};
}

OkLab linear_to_oklab_unquantised(float r, float g, float b) {
  // The parenthesised sums fix the order of the float additions that the header promises, so
  // results do not depend on how a compiler groups them.
  const float l = (0.4122214708f * r + 0.5363325363f * g) + 0.0514459929f * b;
  const float m = (0.2119034982f * r + 0.6806995451f * g) + 0.1073969566f * b;
  const float s = (0.0883024619f * r + 0.2817188376f * g) + 0.6299787005f * b;
  const float l_ = std::cbrt(l);
  const float m_ = std::cbrt(m);
  const float s_ = std::cbrt(s);
  return {
      (0.2104542553f * l_ + 0.7936177850f * m_) - 0.0040720468f * s_,
      (1.9779984951f * l_ - 2.4285922050f * m_) + 0.4505937099f * s_,
      (0.0259040371f * l_ + 0.7827717662f * m_) - 0.8086757660f * s_,
  };
}

OkLab srgb_to_oklab(Srgb c) {
  return linear_to_oklab_unquantised(srgb_channel_to_linear(c.r), srgb_channel_to_linear(c.g),
                                     srgb_channel_to_linear(c.b));
}

const float* srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_channel_to_linear(static_cast<std::uint8_t>(i));
    return t;
  }();
  return table.data();
}

}  // namespace cv
