#pragma once
// The three colour representations of the pattern engine and the conversions between them.
// All arithmetic is in 32-bit floats, in the order written here.

#include <cstdint>

namespace cv {

struct Srgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Srgb&) const = default;
};

struct LinRgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const LinRgb&) const = default;
};

struct OkLab {
  float l = 0, a = 0, b = 0;
  bool operator==(const OkLab&) const = default;
};

// The conversions are defined out of line, in one place: were they inline, a compiler could
// evaluate std::pow and std::cbrt at build time for constant arguments (exactly rounded), while
// the same conversion at run time goes through the C library's functions, which may differ in
// the last bits. Every caller must get the run-time results, whatever the build type.

// sRGB decoding of one channel byte.
float srgb_channel_to_linear(std::uint8_t v);

// sRGB encoding of one linear channel: clamp, encode, round halves away from zero.
std::uint8_t linear_channel_to_srgb(float x);

LinRgb srgb_to_linear(Srgb c);
Srgb linear_to_srgb(LinRgb c);

// OkLab from already decoded linear channels (the second half of srgb_to_oklab).
OkLab linear_to_oklab_unquantised(float r, float g, float b);

OkLab srgb_to_oklab(Srgb c);

// Squared Euclidean distance, summed as (dL² + da²) + db².
inline float oklab_distance(OkLab x, OkLab y) {
  const float dl = x.l - y.l;
  const float da = x.a - y.a;
  const float db = x.b - y.b;
  return (dl * dl + da * da) + db * db;
}

// 256-entry table of srgb_channel_to_linear, for per-pixel loops.
const float* srgb_to_linear_table();

}  // namespace cv
