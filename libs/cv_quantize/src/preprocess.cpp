/*
 * Turns a decoded image into the chart-sized OKLab pixels that quantisation takes. It resizes to
 * the bounded chart size with the filter mapped from the settings and converts to 8-bit RGB. It
 * applies brightness, contrast and saturation in linear light when any of them is non-zero, then
 * converts each pixel to OKLab on the oneTBB pool. The adjustment settings and filter are copied
 * into the result beside the pixels.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "cv/preprocess.hpp"

namespace cv {

namespace {

// Clamp to [0, 1]; a NaN passes unchanged (and becomes byte 0 on the way back to sRGB).
inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

ResampleFilter resample_filter_for(ResizeFilter f) {
  switch (f) {
    case ResizeFilter::Nearest: return ResampleFilter::Nearest;
    case ResizeFilter::Mitchell: return ResampleFilter::CatmullRom;
    case ResizeFilter::Lanczos3: return ResampleFilter::Lanczos3;
  }
  // Reached only for a value outside the three named ones, which falls back to nearest-neighbour.
  return ResampleFilter::Nearest;
}

// Brightness shifts each linear channel. Contrast scales its distance from 0.5 by 1 + contrast, so
// 0.2 with contrast 0.5 becomes 0.05. Saturation scales its distance from the luma y by 1 +
// saturation, so saturation −1 turns every pixel grey. Each step clamps to [0, 1].
Srgb adjust_pixel(Srgb c, float brightness, float contrast, float saturation) {
  const float* lin = srgb_to_linear_table();
  float r = lin[c.r], g = lin[c.g], b = lin[c.b];
  r = clamp01(r + brightness);
  g = clamp01(g + brightness);
  b = clamp01(b + brightness);
  const float cf = 1.0f + contrast;
  r = clamp01((r - 0.5f) * cf + 0.5f);
  g = clamp01((g - 0.5f) * cf + 0.5f);
  b = clamp01((b - 0.5f) * cf + 0.5f);
  // The luma is summed in a fixed grouping, green and red first, then blue.
  const float y = (0.7152f * g + 0.2126f * r) + 0.0722f * b;
  const float sf = 1.0f + saturation;
  r = clamp01((r - y) * sf + y);
  g = clamp01((g - y) * sf + y);
  b = clamp01((b - y) * sf + y);
  return linear_to_srgb(LinRgb{r, g, b});
}

PreprocessedImage preprocess(const DecodedImage& image, const EngineParams& params) {
  PreprocessedImage out;
  out.width = params.width();
  out.height = params.height();
  out.brightness = params.brightness();
  out.contrast = params.contrast();
  out.saturation = params.saturation();
  out.resize_filter = params.resize_filter();

  // The resize produces exactly width × height pixels, and to_rgb8 makes them three interleaved
  // bytes each.
  DecodedImage rgb = to_rgb8(resize_exact(image, out.width, out.height, resample_filter_for(out.resize_filter)));
  const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
  if (rgb.data8.size() != n * 3) rgb.data8.assign(n * 3, 0);  // a malformed source reads as black

  const float brightness = out.brightness, contrast = out.contrast, saturation = out.saturation;
  // With all three settings zero, each pixel skips adjust_pixel and its round trip through linear
  // light back to sRGB bytes.
  const bool adjust = !(brightness == 0.0f && contrast == 0.0f && saturation == 0.0f);
  out.pixels.resize(n);
  const std::uint8_t* px = rgb.data8.data();
  OkLab* dst = out.pixels.data();
  const float* lin = srgb_to_linear_table();
  // Every pixel is converted on its own; splitting the work changes nothing of the result.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      Srgb c{px[i * 3], px[i * 3 + 1], px[i * 3 + 2]};
      if (adjust) c = adjust_pixel(c, brightness, contrast, saturation);
      // srgb_to_oklab, with the channel decoding taken from its table.
      dst[i] = linear_to_oklab_unquantised(lin[c.r], lin[c.g], lin[c.b]);
    }
  });
  return out;
}

}  // namespace cv
