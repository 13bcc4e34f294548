/*
 * Tests preprocess, which turns a decoded image and EngineParams into a chart-sized grid of OkLab
 * pixels, along with the pieces it uses: the mapping from resize filter to resampler, per-pixel
 * brightness, contrast and saturation adjustment, and the sRGB to OkLab conversion. The helpers
 * build QuantizeParams with only size and filter set, and RGB images whose byte vector replaces
 * the one make_image allocated. Checks cover sizing, exact colours without adjustments, alpha
 * being ignored, 16-bit sources, decoded files of each layout, and results that do not depend on
 * the TBB thread count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <tbb/global_control.h>

#include "cv/preprocess.hpp"

namespace {

using cv::DecodedImage;
using cv::PixelLayout;

// Only size and filter are set; the other fields keep their defaults, which the adjustment-free
// tests rely on.
cv::QuantizeParams params(std::uint32_t w, std::uint32_t h, cv::ResizeFilter f = cv::ResizeFilter::Nearest) {
  cv::QuantizeParams p;
  p.width = w;
  p.height = h;
  p.resize_filter = f;
  return p;
}

DecodedImage rgb(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
  DecodedImage img = cv::make_image(w, h, PixelLayout::Rgb);
  // The vector must hold w × h × 3 bytes in row-major RGB order; it replaces the buffer that
  // make_image sized.
  img.data8 = std::move(data);
  return img;
}

TEST(Preprocess, ZeroSizeMeansOneStitch) {
  const DecodedImage img = rgb(2, 2, {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30});
  cv::QuantizeParams p = params(0, 0, cv::ResizeFilter::Lanczos3);
  p.brightness = 0.25f;
  p.contrast = -0.5f;
  p.saturation = 2.0f;
  // engine_params turns the zero size into 1 × 1, so the 2 × 2 image collapses to one pixel. The
  // adjustment values and the filter are also copied onto the output.
  const cv::PreprocessedImage out = cv::preprocess(img, cv::engine_params(p));
  EXPECT_EQ(out.width, 1u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_EQ(out.pixels.size(), 1u);
  EXPECT_EQ(out.brightness, 0.25f);
  EXPECT_EQ(out.contrast, -0.5f);
  EXPECT_EQ(out.saturation, 2.0f);
  EXPECT_EQ(out.resize_filter, cv::ResizeFilter::Lanczos3);
}

TEST(Preprocess, WithoutAdjustmentsTheColoursAreThoseOfTheResampledBytes) {
  const std::vector<std::uint8_t> bytes = {0, 0, 0, 255, 0, 0, 10, 11, 12, 255, 255, 255, 1, 128, 250, 77, 66, 55};
  // At the same size with the Nearest filter, each output pixel is its source pixel, so each must
  // equal the direct conversion of its three bytes.
  const cv::PreprocessedImage out = cv::preprocess(rgb(3, 2, bytes), cv::engine_params(params(3, 2)));
  ASSERT_EQ(out.pixels.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(out.pixels[i], cv::srgb_to_oklab({bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]})) << i;
  }
}

TEST(Preprocess, StretchesToTheChartShape) {
  // 2 × 1 to 3 × 3 (nearest): columns red, blue, blue on every row.
  const cv::PreprocessedImage out = cv::preprocess(rgb(2, 1, {255, 0, 0, 0, 0, 255}), cv::engine_params(params(3, 3)));
  ASSERT_EQ(out.pixels.size(), 9u);
  const cv::OkLab red = cv::srgb_to_oklab({255, 0, 0}), blue = cv::srgb_to_oklab({0, 0, 255});
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(out.pixels[y * 3 + 0], red);
    EXPECT_EQ(out.pixels[y * 3 + 1], blue);
    EXPECT_EQ(out.pixels[y * 3 + 2], blue);
  }
}

TEST(Preprocess, MitchellMeansCatmullRom) {
  // Mitchell is served by the Catmull-Rom resampler; the other two map to the filter of the same
  // name.
  EXPECT_EQ(cv::resample_filter_for(cv::ResizeFilter::Mitchell), cv::ResampleFilter::CatmullRom);
  EXPECT_EQ(cv::resample_filter_for(cv::ResizeFilter::Lanczos3), cv::ResampleFilter::Lanczos3);
  EXPECT_EQ(cv::resample_filter_for(cv::ResizeFilter::Nearest), cv::ResampleFilter::Nearest);
}

TEST(Preprocess, TransparencyHasNoEffect) {
  DecodedImage rgba = cv::make_image(2, 1, PixelLayout::Rgba);
  // The first pixel has alpha 0 and the second alpha 255. Both must match the plain RGB image, so
  // alpha is neither premultiplied nor blended over a background.
  rgba.data8 = {200, 100, 50, 0, 1, 2, 3, 255};
  const auto a = cv::preprocess(rgba, cv::engine_params(params(2, 1)));
  const auto b = cv::preprocess(rgb(2, 1, {200, 100, 50, 1, 2, 3}), cv::engine_params(params(2, 1)));
  EXPECT_EQ(a.pixels, b.pixels);
}

// One adjust_pixel case: the input colour, the three adjustments and the exact expected bytes,
// with what labelling a failure.
struct AdjustCase {
  const char* what;
  cv::Srgb in;
  float brightness, contrast, saturation;
  cv::Srgb expected;
};

class PreprocessAdjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(PreprocessAdjust, GivesTheExpectedBytes) {
  const AdjustCase& c = GetParam();
  EXPECT_EQ(cv::adjust_pixel(c.in, c.brightness, c.contrast, c.saturation), c.expected) << c.what;
}

// Contrast −1 flattens any input to 188 even with brightness 0.3, so contrast acts after
// brightness. Contrast −2 mirrors each channel about linear 0.5 before values are clamped. A NaN
// adjustment is not filtered out and ends up as black.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessAdjust,
    ::testing::Values(
        AdjustCase{"brightness 1 makes white", {12, 200, 90}, 1.0f, 0, 0, {255, 255, 255}},
        AdjustCase{"brightness -1 makes black", {250, 200, 90}, -1.0f, 0, 0, {0, 0, 0}},
        AdjustCase{"contrast -1 gives linear grey 0.5", {12, 200, 90}, 0, -1.0f, 0, {188, 188, 188}},
        AdjustCase{"contrast -1 whatever the brightness", {12, 200, 90}, 0.3f, -1.0f, 0, {188, 188, 188}},
        AdjustCase{"contrast -2 inverts around 0.5 before the clamp", {124, 200, 124}, 0, -2.0f, 0, {231, 174, 231}},
        AdjustCase{"a NaN adjustment is applied and gives black", {120, 130, 140}, NAN, 0, 0, {0, 0, 0}},
        AdjustCase{"zero adjustments round-trip", {1, 128, 254}, 0, 0, 0, {1, 128, 254}}));

TEST(PreprocessSaturation, MinusOneMakesGrey) {
  for (cv::Srgb c : {cv::Srgb{255, 0, 0}, cv::Srgb{10, 200, 30}, cv::Srgb{90, 90, 250}}) {
    const cv::Srgb g = cv::adjust_pixel(c, 0, 0, -1.0f);
    EXPECT_EQ(g.r, g.g);
    EXPECT_EQ(g.g, g.b);
    // Maps each sRGB byte to its linear value.
    const float* lin = cv::srgb_to_linear_table();
    // The same weights are summed in the same order, green plus red first and blue last, so the
    // float luminance matches bit for bit. A different grouping could round differently and break
    // the exact comparison below.
    const float y = (0.7152f * lin[c.g] + 0.2126f * lin[c.r]) + 0.0722f * lin[c.b];
    EXPECT_EQ(g.r, cv::linear_channel_to_srgb(y));
  }
}

TEST(Preprocess, AdjustmentsAreAppliedBeforeTheOkLabConversion) {
  cv::QuantizeParams p = params(1, 1);
  p.saturation = -1.0f;
  const auto out = cv::preprocess(rgb(1, 1, {255, 0, 0}), cv::engine_params(p));
  // The output equals the conversion of the adjusted bytes, and the near-zero a channel shows that
  // the grey reached the OkLab stage.
  EXPECT_EQ(out.pixels[0], cv::srgb_to_oklab(cv::adjust_pixel({255, 0, 0}, 0, 0, -1.0f)));
  EXPECT_NEAR(out.pixels[0].a, 0.0f, 1e-6f);
}

std::vector<std::uint8_t> read_image(const std::string& rel) {
  // Files are read from the cv_image test data, located relative to CV_TEST_DATA_DIR. A failed
  // open is reported, but the empty vector is still returned, so the decode ASSERT below stops the
  // case.
  std::ifstream f(std::string(CV_TEST_DATA_DIR) + "/../cv_image/tests/data/" + rel, std::ios::binary);
  EXPECT_TRUE(f.good()) << rel;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Preprocess, DecodedFilesOfEveryKindPreprocess) {
  struct Case {
    const char* file;
    PixelLayout layout;
    int depth;
  };
  for (const Case& c :
       {Case{"png/basn2c16.png", PixelLayout::Rgb, 16}, Case{"png/basn0g08.png", PixelLayout::Grey, 8},
        Case{"png/basn4a16.png", PixelLayout::GreyAlpha, 16}, Case{"webp/lossy_alpha4.webp", PixelLayout::Rgba, 8},
        Case{"jpeg/testorig.jpg", PixelLayout::Rgb, 8}}) {
    // Each case pins the layout and bit depth the decoder must report, and then runs every resize
    // filter on the image.
    auto img = cv::decode_image(read_image(c.file));
    ASSERT_TRUE(img.ok()) << c.file;
    ASSERT_EQ(img->layout, c.layout) << c.file;
    ASSERT_EQ(img->bit_depth, c.depth) << c.file;
    for (auto f : {cv::ResizeFilter::Nearest, cv::ResizeFilter::Mitchell, cv::ResizeFilter::Lanczos3}) {
      const auto out = cv::preprocess(*img, cv::engine_params(params(20, 15, f)));
      // 20 × 15 = 300 pixels.
      ASSERT_EQ(out.pixels.size(), 300u) << c.file;
      // Both bounds start outside [0, 1], so the first pixel sets them.
      float lo = 2, hi = -1;
      for (const cv::OkLab& px : out.pixels) {
        ASSERT_TRUE(std::isfinite(px.l) && std::isfinite(px.a) && std::isfinite(px.b)) << c.file;
        lo = std::min(lo, px.l);
        hi = std::max(hi, px.l);
      }
      EXPECT_GE(lo, 0.0f) << c.file;
      // The small margin above 1 allows white to land just past 1 through rounding.
      EXPECT_LE(hi, 1.0001f) << c.file;
      EXPECT_LT(lo, hi) << c.file;  // a real picture, not a flat fill
      if (c.layout == PixelLayout::Grey) {
        // Grey sources must stay neutral in OkLab after resampling.
        for (const cv::OkLab& px : out.pixels) EXPECT_NEAR(px.a, 0.0f, 1e-6f);
      }
    }
  }
}

TEST(Preprocess, SixteenBitSourceIsResampledBeforeItIsRoundedTo8Bits) {
  // One 16-bit grey value between two 8-bit steps, resampled to the same size: the OkLab value
  // is that of its 8-bit rounding.
  DecodedImage img = cv::make_image(2, 1, PixelLayout::Grey, 16);
  img.data16 = {32896, 32896};  // 128 × 257
  const auto out = cv::preprocess(img, cv::engine_params(params(5, 2, cv::ResizeFilter::Lanczos3)));
  for (const cv::OkLab& px : out.pixels) EXPECT_EQ(px, cv::srgb_to_oklab({128, 128, 128}));
}

TEST(Preprocess, ResultDoesNotDependOnTheThreadCount) {
  DecodedImage img = cv::make_image(211, 157, PixelLayout::Rgba);
  // A fixed linear congruential sequence fills every RGBA byte from bits 16 to 23 of each state,
  // so the image is noisy but the same on every run.
  std::uint32_t x = 1;
  for (auto& s : img.data8) {
    x = x * 1103515245u + 12345u;
    s = static_cast<std::uint8_t>(x >> 16);
  }
  cv::QuantizeParams p = params(90, 70, cv::ResizeFilter::Lanczos3);
  p.brightness = 0.05f;
  p.contrast = 0.2f;
  p.saturation = -0.3f;
  cv::PreprocessedImage one, many;
  {
    // global_control caps TBB parallelism only while it is alive, so each block limits a single
    // preprocess call.
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
    one = cv::preprocess(img, cv::engine_params(p));
  }
  {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
    many = cv::preprocess(img, cv::engine_params(p));
  }
  // Whole-struct equality: the pixels must be bit-identical whatever the parallelism.
  EXPECT_EQ(one, many);
}

}  // namespace
