// Conversion of decoded samples to sRGB with Little CMS.
//
// Each call opens the profile and builds its transforms afresh; no state is kept between calls.
// The rows are converted side by side on the data-parallel pool.
// A profile is taken for sRGB when its 8-bit transform leaves a grid of colours (every grey, the
// ramps of each primary and 16 levels of every channel together) unchanged within one step: a
// file tagged with any of the sRGB profiles in use then keeps the very samples an untagged file
// gives, where converting it would only move some of them by one.

#include "colour_profile.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "shape.hpp"

namespace cv::image_detail {

namespace {

struct ProfileHandle {
  cmsHPROFILE p = nullptr;
  ~ProfileHandle() {
    if (p) cmsCloseProfile(p);
  }
};

struct TransformHandle {
  cmsHTRANSFORM t = nullptr;
  ~TransformHandle() {
    if (t) cmsDeleteTransform(t);
  }
};

// The profile opened when it describes an RGB device or colour space; nothing otherwise.
// A profile is its header's size of bytes: one that claims more than it has was cut short, and
// what follows its size (padding some writers add) is not read.
cmsHPROFILE open_rgb_profile(std::span<const std::uint8_t> profile) {
  constexpr std::size_t kHeaderSize = 128;
  if (profile.size() < kHeaderSize + 4) return nullptr;
  const std::uint32_t declared = std::uint32_t{profile[0]} << 24 | std::uint32_t{profile[1]} << 16 |
                                 std::uint32_t{profile[2]} << 8 | std::uint32_t{profile[3]};
  if (declared < kHeaderSize + 4 || declared > profile.size()) return nullptr;
  cmsHPROFILE p = cmsOpenProfileFromMem(profile.data(), declared);
  if (!p) return nullptr;
  const cmsProfileClassSignature cls = cmsGetDeviceClass(p);
  const bool usable =
      cmsGetColorSpace(p) == cmsSigRgbData && (cls == cmsSigInputClass || cls == cmsSigDisplayClass ||
                                               cls == cmsSigColorSpaceClass || cls == cmsSigOutputClass);
  if (!usable) {
    cmsCloseProfile(p);
    return nullptr;
  }
  return p;
}

// 8-bit RGB only: Little CMS's 8-bit transforms keep within one step of the exact conversion,
// its 16-bit ones stray by more than ten on the 8-bit scale.
cmsHTRANSFORM make_transform(cmsHPROFILE from, cmsHPROFILE srgb) {
  return cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
}

// Whether the 8-bit RGB transform leaves the grid of colours unchanged within one step.
bool keeps_colours(cmsHTRANSFORM rgb8) {
  std::vector<std::uint8_t> grid;
  grid.reserve((16 * 16 * 16 + 4 * 256) * 3);
  for (int r = 0; r < 16; ++r) {
    for (int g = 0; g < 16; ++g) {
      for (int b = 0; b < 16; ++b) {
        grid.insert(grid.end(), {static_cast<std::uint8_t>(r * 17), static_cast<std::uint8_t>(g * 17),
                                 static_cast<std::uint8_t>(b * 17)});
      }
    }
  }
  for (int v = 0; v < 256; ++v) {
    const auto c = static_cast<std::uint8_t>(v);
    grid.insert(grid.end(), {c, c, c, c, 0, 0, 0, c, 0, 0, 0, c});
  }
  std::vector<std::uint8_t> out(grid.size());
  cmsDoTransform(rgb8, grid.data(), out.data(), static_cast<cmsUInt32Number>(grid.size() / 3));
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (std::abs(int{grid[i]} - int{out[i]}) > 1) return false;
  }
  return true;
}

// The 8-bit RGB transform from the profile to sRGB, or nothing when the profile can't be read,
// is not RGB, or is an sRGB profile.
cmsHTRANSFORM srgb_transform(std::span<const std::uint8_t> profile) {
  ProfileHandle from{open_rgb_profile(profile)};
  if (!from.p) return nullptr;
  ProfileHandle srgb{cmsCreate_sRGBProfile()};
  if (!srgb.p) return nullptr;
  TransformHandle rgb8{make_transform(from.p, srgb.p)};
  if (!rgb8.t || keeps_colours(rgb8.t)) return nullptr;
  return std::exchange(rgb8.t, nullptr);
}

}  // namespace

void convert_to_srgb(DecodedImage& image, std::span<const std::uint8_t> profile) {
  if (profile.empty() || !well_shaped(image) || image.sample_count() == 0) return;
  if (image.layout != PixelLayout::Rgb && image.layout != PixelLayout::Rgba) return;  // grey keeps its samples
  TransformHandle transform{srgb_transform(profile)};
  if (!transform.t) return;
  const unsigned ch = image.channels();
  const std::size_t row = static_cast<std::size_t>(image.width) * ch;
  // Rows in parallel, each pixel converted on its own: the samples do not depend on how the rows
  // are shared out. The transform is only read while it converts.
  const std::uint32_t grain = std::max<std::uint32_t>(1, 65536 / std::max<std::uint32_t>(image.width, 1));
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, image.height, grain), [&](const tbb::blocked_range<std::uint32_t>& rows) {
        if (image.bit_depth == 8 && ch == 3) {
          std::uint8_t* samples = image.data8.data() + rows.begin() * row;
          cmsDoTransform(transform.t, samples, samples,
                         static_cast<cmsUInt32Number>(std::size_t{image.width} * (rows.end() - rows.begin())));
          return;
        }
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * 3);
        for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
          // The colour of each pixel on its own, on the 8-bit scale (to nearest, as to_rgb8
          // rounds), and back; alpha is not touched.
          for (std::uint32_t x = 0; x < image.width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
              const std::size_t i = y * row + std::size_t{x} * ch + c;
              rgb[std::size_t{x} * 3 + c] = image.bit_depth == 8
                                                ? image.data8[i]
                                                : static_cast<std::uint8_t>((unsigned{image.data16[i]} + 128) / 257);
            }
          }
          cmsDoTransform(transform.t, rgb.data(), rgb.data(), image.width);
          for (std::uint32_t x = 0; x < image.width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
              const std::size_t i = y * row + std::size_t{x} * ch + c;
              const std::uint8_t v = rgb[std::size_t{x} * 3 + c];
              if (image.bit_depth == 8) {
                image.data8[i] = v;
              } else {
                image.data16[i] = static_cast<std::uint16_t>(v * 257);
              }
            }
          }
        }
      });
}

}  // namespace cv::image_detail
