#pragma once
// The image codec layer: recognising, decoding and encoding the images the program reads and
// stores, and the pixel operations on decoded images (8-bit RGB conversion, mirrors, quarter
// turns and exact-size resampling).
//
// Every function is a pure function of its arguments; none keeps state, none throws. Decoding
// and encoding report failures as an `ImageError`; the command layer shows them as
// "image: {message}".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/result.hpp"

namespace cv {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp };

// How the samples of one pixel are laid out; the value is the number of channels.
enum class PixelLayout : std::uint8_t { Grey = 1, GreyAlpha = 2, Rgb = 3, Rgba = 4 };

inline constexpr unsigned channel_count(PixelLayout l) { return static_cast<unsigned>(l); }

struct ImageError {
  std::string message;
  // What a decode that failed took: nothing when it was refused for its size or failed before
  // its size was known, otherwise what its size check granted and the work of its passes (as the
  // overload of `decode_image` below tells). A caller that shares one budget among several
  // decodes charges it, since a decode that fails late has done its work (and held its memory)
  // all the same.
  std::uint64_t granted = 0;
  bool operator==(const ImageError&) const = default;
};

// The message for bytes that are no PNG, JPEG or WebP file (empty bytes included).
inline constexpr std::string_view kUnknownFormatMessage = "The image format could not be determined";

// A decoded image. Samples are interleaved, row by row from the top-left pixel, with no padding:
// sample c of pixel (x, y) is at (y * width + x) * channels + c. An 8-bit image keeps its samples
// in `data8` (and `data16` is empty), a 16-bit image in `data16` as native 16-bit values 0..65535
// (and `data8` is empty).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::uint8_t bit_depth = 8;  // 8 or 16
  std::vector<std::uint8_t> data8;
  std::vector<std::uint16_t> data16;

  unsigned channels() const { return channel_count(layout); }
  std::size_t sample_count() const { return static_cast<std::size_t>(width) * height * channels(); }
  bool operator==(const DecodedImage&) const = default;
};

// A new image of the given shape with every sample 0.
DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t bit_depth = 8);

// ---------------------------------------------------------------------------------------------
// Recognition and decoding

// The format told by the file's first bytes (PNG signature, JPEG SOI marker, RIFF/WEBP header);
// never by a name or MIME type. Nothing for anything else.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

struct DecodeLimits {
  // The most a decode may allocate for its pixels (and the working buffers that grow with
  // them). An image that would need more is refused before anything of its size is allocated.
  std::uint64_t max_alloc = 512ull * 1024 * 1024;
};

// Decodes a PNG, JPEG or WebP file, keeping its pixel layout:
// - PNG: grey, grey + alpha, RGB or RGBA at 8 or 16 bits; palette images become RGB (RGBA when
//   they carry transparency), grey below 8 bits is widened to 8 bits, a tRNS colour key becomes
//   an alpha channel. gAMA, cHRM and sRGB chunks are not applied; an iCCP profile is (below).
// - JPEG: grey or RGB at 8 bits; CMYK files are converted to RGB. The EXIF orientation is not
//   applied. A progressive file of more than 500 scans, or whose scans together pass over the
//   image's blocks more than 32 times, is refused (the work of decoding it is not its size).
// - WebP: RGB, or RGBA when the file has alpha; of an animation the first frame.
// - An embedded ICC profile (PNG iCCP, JPEG APP2 "ICC_PROFILE" markers, WebP ICCP chunk) of an
//   RGB or RGBA image is applied: its colours are converted to sRGB (relative colorimetric, alpha
//   kept), on the 8-bit scale, so a 16-bit image's colour samples become multiples of 257. An
//   sRGB profile, or one that can't be read or is not RGB (a grey or CMYK one), changes nothing:
//   such a file gives exactly the samples it holds.
// Fails with kUnknownFormatMessage for unrecognised bytes, and with a message for damaged,
// truncated or unsupported files and for images whose pixels would exceed `limits.max_alloc`.
Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits = {});
// The same, and `granted` receives what the decode took, whether it succeeded or failed (then
// also in `ImageError::granted`): nothing when it was refused for its size or failed before its
// size was known, otherwise what its size check granted (its pixels and the working buffers that
// grow with them, such as every coefficient of the image, which a multi-scan JPEG keeps), and for
// a JPEG whose scans pass over the image more often than encoders make them (ten times) also the
// coefficients each further pass goes over: its work, which neither its size nor its memory
// tells. A caller that shares one budget among several decodes charges that.
Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                              std::uint64_t& granted);
// The same two, taking the file's bytes over (released when the decode returns): a PNG file's
// image data, when it is spread over several chunks, is then put together within them for the
// inflating instead of in a copy of its own.
Result<DecodedImage, ImageError> decode_image(std::vector<std::uint8_t>&& bytes, DecodeLimits limits = {});
Result<DecodedImage, ImageError> decode_image(std::vector<std::uint8_t>&& bytes, DecodeLimits limits,
                                              std::uint64_t& granted);

// ---------------------------------------------------------------------------------------------
// Encoding

// A lossless PNG of the image in its own layout and bit depth, made for speed: each row with the
// filter of the usual minimum-sum heuristic, one zlib stream at libdeflate's fastest level. Fails
// for an image with no pixels or whose sample buffer does not match its shape.
Result<std::vector<std::uint8_t>, ImageError> encode_png(const DecodedImage& image);

// ---------------------------------------------------------------------------------------------
// Pixel operations. Each returns a new image and leaves its argument unchanged. They accept
// any image whose sample buffer matches its shape; a malformed image gives an empty result of
// the same layout.

// 8-bit RGB: grey is copied into all three channels, an alpha channel is dropped (not blended
// with any background), 16-bit samples are rounded to 8 bits (v / 257, to nearest).
DecodedImage to_rgb8(const DecodedImage& image);
// The same, taking the image over: one that is 8-bit RGB already is handed on without a copy.
DecodedImage to_rgb8(DecodedImage&& image);

DecodedImage flip_horizontal(const DecodedImage& image);  // mirrored left to right
DecodedImage flip_vertical(const DecodedImage& image);    // mirrored top to bottom
DecodedImage rotate_cw(const DecodedImage& image);        // a quarter turn clockwise
DecodedImage rotate_ccw(const DecodedImage& image);       // a quarter turn counter-clockwise
DecodedImage rotate_180(const DecodedImage& image);

// The operation named "flip_h", "flip_v", "rotate_cw", "rotate_ccw" or "rotate_180" (the names
// that `Pattern::transform` takes); nothing for any other name.
std::optional<DecodedImage> transform_image(const DecodedImage& image, std::string_view op);

enum class ResampleFilter : std::uint8_t { Nearest, Triangle, CatmullRom, Lanczos3 };

// Resamples the image to exactly width × height (the aspect ratio is not kept), keeping its
// layout and bit depth. Separable: columns first, then rows; each kernel is widened by the
// reduction factor when shrinking, taps outside the image are left out and the rest
// renormalised. Samples are rounded to nearest and clamped. A source without pixels gives an
// all-zero image. Output rows are computed in parallel; the result does not depend on the
// number of threads.
DecodedImage resize_exact(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

// The image reduced so that its longer side is at most max_side: when the longer side L is
// larger, scale = max_side / L (32-bit float), each side becomes round(side × scale), halves
// away from zero, at least 1, resampled with Lanczos3; otherwise an unchanged copy.
DecodedImage fit_within(const DecodedImage& image, std::uint32_t max_side);

// The size fit_within would give (width, height).
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};
ImageSize fit_within_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

}  // namespace cv
