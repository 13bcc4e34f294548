/*
 * Tests the colour conversions: both sides of the decoding and encoding thresholds, clamping and
 * NaN, that each byte survives decode then encode and matches the table, OkLab reference colours
 * and greys, and that the distance is squared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cv/color.hpp"

namespace cv {
namespace {

TEST(Color, DecodingBranchesAroundTheThreshold) {
  // Byte 10 scales to 0.0392, below 0.04045, so it takes the linear branch (0.0392 / 12.92). Byte
  // 11 scales to 0.0431 and takes the power branch.
  EXPECT_NEAR(srgb_channel_to_linear(10), 0.0030353f, 1e-7f);
  EXPECT_NEAR(srgb_channel_to_linear(11), 0.0033465f, 1e-7f);
  EXPECT_EQ(srgb_channel_to_linear(0), 0.0f);
  EXPECT_EQ(srgb_channel_to_linear(255), 1.0f);
}

TEST(Color, EncodingTable) {
  struct Case {
    float in;
    int out;
  } cases[] = {{0.0031308f, 10}, {0.5f, 188}, {-0.5f, 0}, {1.7f, 255}, {std::nanf(""), 0}, {1.0f, 255}, {0.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(linear_channel_to_srgb(c.in), c.out) << c.in;
}

TEST(Color, EveryByteSurvivesDecodeThenEncode) {
  for (int v = 0; v < 256; ++v) {
    auto b = static_cast<std::uint8_t>(v);
    EXPECT_EQ(linear_channel_to_srgb(srgb_channel_to_linear(b)), b) << v;
    EXPECT_EQ(srgb_to_linear_table()[v], srgb_channel_to_linear(b));
  }
}

TEST(Color, OkLabReferenceValues) {
  OkLab black = srgb_to_oklab({0, 0, 0});
  EXPECT_EQ(black, (OkLab{0, 0, 0}));
  OkLab white = srgb_to_oklab({255, 255, 255});
  EXPECT_NEAR(white.l, 1.0f, 1e-6f);
  EXPECT_NEAR(white.a, 0.0f, 1e-7f);
  EXPECT_NEAR(white.b, 0.0f, 1e-7f);
  OkLab red = srgb_to_oklab({255, 0, 0});
  EXPECT_NEAR(red.l, 0.62796f, 1e-5f);
  EXPECT_NEAR(red.a, 0.22486f, 1e-5f);
  EXPECT_NEAR(red.b, 0.12585f, 1e-5f);
  OkLab grey = srgb_to_oklab({128, 128, 128});
  EXPECT_NEAR(grey.l, 0.59987f, 1e-5f);
  for (int v = 0; v < 256; v += 5) {
    auto b = static_cast<std::uint8_t>(v);
    OkLab g = srgb_to_oklab({b, b, b});
    // Single-precision rounding of the two matrices leaves greys a couple of ulps from zero.
    EXPECT_NEAR(g.a, 0.0f, 3e-7f) << v;
    EXPECT_NEAR(g.b, 0.0f, 3e-7f) << v;
  }
  OkLab blanc = srgb_to_oklab({255, 252, 236});
  EXPECT_NEAR(blanc.l, 0.98909f, 1e-5f);
  EXPECT_NEAR(blanc.a, -0.00299f, 1e-5f);
  EXPECT_NEAR(blanc.b, 0.02099f, 1e-5f);
}

TEST(Color, DistanceIsSquaredAndOrdered) {
  EXPECT_EQ(oklab_distance({1, 2, 3}, {1, 2, 3}), 0.0f);
  // Differences of 1, 2 and 2 give 1 + 4 + 4 = 9, the squared distance with no square root taken.
  EXPECT_EQ(oklab_distance({0, 0, 0}, {1, 2, 2}), 9.0f);
}

}  // namespace
}  // namespace cv
