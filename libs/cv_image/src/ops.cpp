// 8-bit RGB conversion, mirrors and quarter turns.

#include <algorithm>
#include <cstring>

#include "cv/image.hpp"
#include "shape.hpp"

namespace cv {

namespace {

using image_detail::well_shaped;

// Gives an image of zero size with img's layout, and its bit depth with anything other than 16
// read as 8. The remap operations return it for a badly shaped input, so no sample is indexed
// through a buffer whose size does not match the header.
DecodedImage empty_like(const DecodedImage& img) {
  DecodedImage out;
  out.layout = img.layout;
  out.bit_depth = img.bit_depth == 16 ? 16 : 8;
  return out;
}

// Moves whole pixels: dst pixel (dx, dy) of a dw-wide image takes src pixel map(dx, dy).
template <class T, class Map>
void remap(const std::vector<T>& src, std::uint32_t sw, std::vector<T>& dst, std::uint32_t dw, std::uint32_t dh,
           unsigned ch, Map map) {
  // Resizing alone is enough: the loops below write every channel of every destination pixel.
  dst.resize(static_cast<std::size_t>(dw) * dh * ch);
  for (std::uint32_t dy = 0; dy < dh; ++dy) {
    for (std::uint32_t dx = 0; dx < dw; ++dx) {
      const auto [sx, sy] = map(dx, dy);
      // The source index uses the source width sw, which differs from dw after a quarter turn.
      const T* s = src.data() + (static_cast<std::size_t>(sy) * sw + sx) * ch;
      T* d = dst.data() + (static_cast<std::size_t>(dy) * dw + dx) * ch;
      for (unsigned c = 0; c < ch; ++c) d[c] = s[c];
    }
  }
}

// swap_sides is true for the quarter turns, whose output is height × width. The shape check comes
// first, so every index map produces lies within the source buffer.
template <class Map>
DecodedImage remap_image(const DecodedImage& img, bool swap_sides, Map map) {
  if (!well_shaped(img)) return empty_like(img);
  DecodedImage out = empty_like(img);
  out.width = swap_sides ? img.height : img.width;
  out.height = swap_sides ? img.width : img.height;
  if (img.bit_depth == 8) {
    remap(img.data8, img.width, out.data8, out.width, out.height, img.channels(), map);
  } else {
    remap(img.data16, img.width, out.data16, out.width, out.height, img.channels(), map);
  }
  return out;
}

struct XY {
  std::uint32_t x, y;
};

}  // namespace

// Every sample is zero; a bit depth other than 16 gives an 8-bit image, and sample_count() of the
// filled-in header sets the buffer length.
DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t bit_depth) {
  DecodedImage img;
  img.width = width;
  img.height = height;
  img.layout = layout;
  img.bit_depth = bit_depth == 16 ? 16 : 8;
  if (img.bit_depth == 8) {
    img.data8.assign(img.sample_count(), 0);
  } else {
    img.data16.assign(img.sample_count(), 0);
  }
  return img;
}

DecodedImage to_rgb8(const DecodedImage& img) {
  DecodedImage out;
  out.layout = PixelLayout::Rgb;
  out.bit_depth = 8;
  // A badly shaped input gives a 0 × 0 RGB image rather than an error.
  if (!well_shaped(img)) return out;
  out.width = img.width;
  out.height = img.height;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  const unsigned ch = img.channels();
  out.data8.resize(n * 3);
  auto convert = [&](auto sample) {
    // One or two channels are grey, copied into all three; the alpha sample (s + 1 for two
    // channels, s + 3 for four) is dropped.
    const bool grey = ch <= 2;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t s = i * ch;
      std::uint8_t* d = out.data8.data() + i * 3;
      if (grey) {
        d[0] = d[1] = d[2] = sample(s);
      } else {
        d[0] = sample(s);
        d[1] = sample(s + 1);
        d[2] = sample(s + 2);
      }
    }
  };
  if (img.bit_depth == 8) {
    // Already 8-bit RGB: the samples are copied as they are.
    if (img.layout == PixelLayout::Rgb) {
      out.data8 = img.data8;
      return out;
    }
    convert([&](std::size_t s) { return img.data8[s]; });
  } else {
    convert(
        [&](std::size_t s) { return static_cast<std::uint8_t>((static_cast<unsigned>(img.data16[s]) + 128) / 257); });
  }
  return out;
}

DecodedImage to_rgb8(DecodedImage&& img) {
  // An image already in 8-bit RGB is moved out rather than copied; any other image goes through
  // the copying overload.
  if (img.layout == PixelLayout::Rgb && img.bit_depth == 8 && well_shaped(img)) return std::move(img);
  return to_rgb8(static_cast<const DecodedImage&>(img));
}

DecodedImage flip_horizontal(const DecodedImage& img) {
  const std::uint32_t w = img.width;
  // With a width of 0 no pixel is visited, so w - 1 - x never wraps around.
  return remap_image(img, false, [w](std::uint32_t x, std::uint32_t y) { return XY{w - 1 - x, y}; });
}

DecodedImage flip_vertical(const DecodedImage& img) {
  const std::uint32_t h = img.height;
  return remap_image(img, false, [h](std::uint32_t x, std::uint32_t y) { return XY{x, h - 1 - y}; });
}

DecodedImage rotate_180(const DecodedImage& img) {
  const std::uint32_t w = img.width, h = img.height;
  return remap_image(img, false, [w, h](std::uint32_t x, std::uint32_t y) { return XY{w - 1 - x, h - 1 - y}; });
}

DecodedImage rotate_cw(const DecodedImage& img) {
  // new(h - 1 - y, x) = old(x, y)  ⇔  new(X, Y) = old(Y, h - 1 - X)
  const std::uint32_t h = img.height;
  // For a 3 × 2 image the output is 2 × 3, and its pixel (0, 0) takes old (0, 1), the bottom-left
  // pixel.
  return remap_image(img, true, [h](std::uint32_t x, std::uint32_t y) { return XY{y, h - 1 - x}; });
}

DecodedImage rotate_ccw(const DecodedImage& img) {
  // new(y, w - 1 - x) = old(x, y)  ⇔  new(X, Y) = old(w - 1 - Y, X)
  const std::uint32_t w = img.width;
  // For a 3 × 2 image, output pixel (0, 0) takes old (2, 0), the top-right pixel.
  return remap_image(img, true, [w](std::uint32_t x, std::uint32_t y) { return XY{w - 1 - y, x}; });
}

// An unknown op gives nullopt; a known op on a badly shaped image still gives an image, the empty
// one.
std::optional<DecodedImage> transform_image(const DecodedImage& image, std::string_view op) {
  if (op == "flip_h") return flip_horizontal(image);
  if (op == "flip_v") return flip_vertical(image);
  if (op == "rotate_cw") return rotate_cw(image);
  if (op == "rotate_ccw") return rotate_ccw(image);
  if (op == "rotate_180") return rotate_180(image);
  return std::nullopt;
}

}  // namespace cv
