// Exact-size separable resampling.
//
// For every output row: the source rows under the vertical kernel are combined into one row of
// 32-bit floats (a loop over contiguous samples that the compiler vectorises), then the
// horizontal kernel makes the output pixels of that row. Rows are independent and run in
// parallel; every output sample is computed in the same order whatever the thread count.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "cv/image.hpp"
#include "shape.hpp"

namespace cv {

namespace {

// The kernel's radius in source samples at a scale of 1; make_taps widens it by the scale when
// shrinking.
double kernel_support(ResampleFilter f) {
  switch (f) {
    case ResampleFilter::Nearest: return 0.5;
    case ResampleFilter::Triangle: return 1.0;
    case ResampleFilter::CatmullRom: return 2.0;
    case ResampleFilter::Lanczos3: return 3.0;
  }
  return 1.0;
}

// The normalised sinc, sin(πx) / (πx), with its limit of 1 at 0.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double kernel(ResampleFilter f, double x) {
  const double ax = std::fabs(x);
  switch (f) {
    case ResampleFilter::Nearest: return ax <= 0.5 ? 1.0 : 0.0;
    case ResampleFilter::Triangle: return ax < 1.0 ? 1.0 - ax : 0.0;
    case ResampleFilter::CatmullRom:  // cubic with B = 0, C = 0.5
      // Both pieces are 1 at 0 and 0 at 1 and 2; the outer piece is negative between 1 and 2.
      if (ax < 1.0) return (1.5 * ax - 2.5) * ax * ax + 1.0;
      if (ax < 2.0) return ((-0.5 * ax + 2.5) * ax - 4.0) * ax + 2.0;
      return 0.0;
    case ResampleFilter::Lanczos3: return ax < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

// The taps of every output position along one axis.
struct Taps {
  // Within the axis; count consecutive source samples from here take part.
  std::vector<std::uint32_t> start;  // first source index
  std::vector<std::uint32_t> count;  // number of taps
  // Row i holds output position i's weights; only the first count[i] are read, and the rest stay
  // zero.
  std::vector<float> weights;        // stride: width
  std::uint32_t width = 0;
};

Taps make_taps(std::uint32_t src_n, std::uint32_t dst_n, ResampleFilter filter) {
  Taps t;
  t.start.resize(dst_n);
  t.count.resize(dst_n);
  // Source samples per output sample: above 1 when shrinking.
  const double scale = static_cast<double>(src_n) / dst_n;
  if (filter == ResampleFilter::Nearest) {
    t.width = 1;
    t.weights.assign(dst_n, 1.0f);
    for (std::uint32_t i = 0; i < dst_n; ++i) {
      // The source sample under the output sample's centre. From 4 to 2: floor(1) = 1 and floor(3)
      // = 3; from 2 to 4: 0, 0, 1, 1.
      const double pos = std::floor((i + 0.5) * scale);
      t.start[i] = static_cast<std::uint32_t>(std::min<double>(pos, src_n - 1));
      t.count[i] = 1;
    }
    return t;
  }
  // Shrinking stretches the kernel by the scale, so every source sample under an output sample
  // contributes; enlarging keeps it at its own width.
  const double fscale = std::max(scale, 1.0);
  const double support = kernel_support(filter) * fscale;
  // The most taps a window can span: for Lanczos3 halving, the support is 6, the window runs from
  // floor(c - 6) to ceil(c + 6), at most 14 samples, and 6 × 2 + 2 = 14.
  t.width = static_cast<std::uint32_t>(std::min<double>(std::ceil(support) * 2 + 2, src_n));
  t.weights.assign(static_cast<std::size_t>(dst_n) * t.width, 0.0f);
  std::vector<double> w(t.width + 2);
  for (std::uint32_t i = 0; i < dst_n; ++i) {
    // The output sample's centre in source coordinates: halving, output 0 sits at 1.0, between
    // source samples 0 and 1.
    const double center = (i + 0.5) * scale;
    long lo = static_cast<long>(std::floor(center - support));
    long hi = static_cast<long>(std::ceil(center + support));
    lo = std::max<long>(lo, 0);
    hi = std::min<long>(hi, static_cast<long>(src_n) - 1);
    std::size_t n = 0;
    double sum = 0.0;
    w.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
    for (long j = lo; j <= hi; ++j) {
      // The distance from the centre of source sample j, in kernel units.
      const double v = kernel(filter, (j + 0.5 - center) / fscale);
      w[n++] = v;
      sum += v;
    }
    // Leave out the zero taps at both ends.
    std::size_t first = 0, last = n;
    while (first < last && w[first] == 0.0) ++first;
    while (last > first && w[last - 1] == 0.0) --last;
    // No usable weights: one tap of weight 1 at the source sample under the centre.
    if (first == last || sum == 0.0) {
      const double pos = std::floor(center);
      t.start[i] = static_cast<std::uint32_t>(std::clamp<double>(pos, 0, src_n - 1));
      t.count[i] = 1;
      t.weights[static_cast<std::size_t>(i) * t.width] = 1.0f;
      continue;
    }
    // Dividing by the sum makes the kept weights add up to 1, so a flat image stays flat; zero
    // taps add nothing to the sum.
    const std::size_t taps = std::min<std::size_t>(last - first, t.width);
    t.start[i] = static_cast<std::uint32_t>(lo + static_cast<long>(first));
    t.count[i] = static_cast<std::uint32_t>(taps);
    for (std::size_t k = 0; k < taps; ++k) {
      t.weights[static_cast<std::size_t>(i) * t.width + k] = static_cast<float>(w[first + k] / sum);
    }
  }
  return t;
}

// acc[i] += w × src[i]: the bulk of the work, built for the baseline and for AVX2.
__attribute__((target_clones("avx2", "default"))) void accumulate_row(float* __restrict acc,
                                                                      const std::uint8_t* __restrict src, std::size_t n,
                                                                      float w) {
  // __restrict promises that acc and src do not overlap, which lets the loop be vectorised.
  for (std::size_t i = 0; i < n; ++i) acc[i] += w * static_cast<float>(src[i]);
}

__attribute__((target_clones("avx2", "default"))) void accumulate_row(float* __restrict acc,
                                                                      const std::uint16_t* __restrict src,
                                                                      std::size_t n, float w) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += w * static_cast<float>(src[i]);
}

template <class T>
void resample(const T* src, std::uint32_t sw, std::uint32_t sh, unsigned ch, T* dst, std::uint32_t dw, std::uint32_t dh,
              ResampleFilter filter) {
  const Taps vt = make_taps(sh, dh, filter);
  const Taps ht = make_taps(sw, dw, filter);
  const float maxv = static_cast<float>(std::numeric_limits<T>::max());
  const std::size_t src_row = static_cast<std::size_t>(sw) * ch;
  const std::size_t dst_row = static_cast<std::size_t>(dw) * ch;

  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dh, 4), [&](const tbb::blocked_range<std::uint32_t>& r) {
    // One float row per chunk of up to 4 output rows, reused for each row; each chunk writes only
    // its own output rows.
    std::vector<float> row(src_row);
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
      // Vertical: one row of floats.
      std::fill(row.begin(), row.end(), 0.0f);
      const float* vw = vt.weights.data() + static_cast<std::size_t>(y) * vt.width;
      for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
        accumulate_row(row.data(), src + static_cast<std::size_t>(vt.start[y] + k) * src_row, src_row, vw[k]);
      }
      // Horizontal: the output pixels.
      T* out = dst + static_cast<std::size_t>(y) * dst_row;
      for (std::uint32_t x = 0; x < dw; ++x) {
        const float* hw = ht.weights.data() + static_cast<std::size_t>(x) * ht.width;
        const float* s = row.data() + static_cast<std::size_t>(ht.start[x]) * ch;
        // Four accumulators suffice: resize_exact only gets here after the shape check, which
        // bounds the channels at 4.
        float acc[4] = {0, 0, 0, 0};
        for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
          for (unsigned c = 0; c < ch; ++c) acc[c] += hw[k] * s[k * ch + c];
        }
        for (unsigned c = 0; c < ch; ++c) {
          float v = acc[c];
          // Catmull-Rom and Lanczos3 have negative lobes, so sums can leave the sample range; the
          // clamp comes before rounding, so 255.4 becomes 255 + 0.5, which truncates to 255.
          v = v < 0.0f ? 0.0f : (v > maxv ? maxv : v);
          out[static_cast<std::size_t>(x) * ch + c] = static_cast<T>(v + 0.5f);
        }
      }
    }
  });
}

}  // namespace

DecodedImage resize_exact(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  DecodedImage out = make_image(width, height, image.layout, image.bit_depth);
  // A badly shaped or empty input, or a zero target side, gives the zero-filled image of the
  // requested size.
  if (!image_detail::well_shaped(image) || image.width == 0 || image.height == 0 || width == 0 || height == 0) {
    return out;
  }
  // The same size returns a copy of the input, unresampled.
  if (width == image.width && height == image.height) return image;
  if (image.bit_depth == 8) {
    resample(image.data8.data(), image.width, image.height, image.channels(), out.data8.data(), width, height, filter);
  } else {
    resample(image.data16.data(), image.width, image.height, image.channels(), out.data16.data(), width, height,
             filter);
  }
  return out;
}

ImageSize fit_within_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const std::uint32_t longer = std::max(width, height);
  // Already within max_side: the size is unchanged, even if a side is 0.
  if (longer <= max_side) return {width, height};
  const float scale = static_cast<float>(max_side) / static_cast<float>(longer);
  auto side = [scale](std::uint32_t v) {
    // 4000 × 3000 into 1000: scale 0.25 gives 1000 × 750. A side that rounds below 1 becomes 1:
    // 10000 × 3 into 100 gives 100 × 1.
    const float r = std::round(static_cast<float>(v) * scale);
    return r < 1.0f ? 1u : static_cast<std::uint32_t>(r);
  };
  return {side(width), side(height)};
}

DecodedImage fit_within(const DecodedImage& image, std::uint32_t max_side) {
  const ImageSize s = fit_within_size(image.width, image.height, max_side);
  // An image that already fits is returned as a copy; a smaller one is made with Lanczos3.
  if (s.width == image.width && s.height == image.height) return image;
  return resize_exact(image, s.width, s.height, ResampleFilter::Lanczos3);
}

}  // namespace cv
