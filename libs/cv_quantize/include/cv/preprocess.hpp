#pragma once
// Preprocessing: a decoded image turned into the colour buffer that quantisation works on.

#include <cstdint>
#include <vector>

#include "cv/color.hpp"
#include "cv/image.hpp"
#include "cv/quantize_params.hpp"

namespace cv {

// One OkLab colour per stitch, row by row from the top-left corner, with the settings it was
// made with. Never changed after it is made; the command layer shares it read-only and reuses it
// while width, height (0 counted as 1), brightness, contrast, saturation and the resize filter
// stay the same.
struct PreprocessedImage {
  std::vector<OkLab> pixels;  // width × height entries
  std::uint32_t width = 1;    // max(params.width, 1)
  std::uint32_t height = 1;   // max(params.height, 1)
  float brightness = 0;
  float contrast = 0;
  float saturation = 0;
  ResizeFilter resize_filter = ResizeFilter::Nearest;
  bool operator==(const PreprocessedImage&) const = default;
};

// The codec layer's resampling kernel for a generation filter: "nearest" nearest neighbour,
// "mitchell" the Catmull-Rom cubic, "lanczos3" Lanczos3.
ResampleFilter resample_filter_for(ResizeFilter f);

// Resamples the image (any layout and depth) to exactly width × height, converts it to 8-bit RGB
// (alpha dropped), applies brightness, contrast and saturation in linear light when any of them
// is not 0 (the adjusted colours are rounded back to 8-bit sRGB), and converts every pixel to
// OkLab. Reads width, height, resize_filter, brightness, contrast and saturation of the
// parameters. No failure; the caller bounds width × height (it sets the memory used).
PreprocessedImage preprocess(const DecodedImage& image, const EngineParams& params);

// The colour adjustment of one pixel (step 4 of preprocessing), exposed for tests.
Srgb adjust_pixel(Srgb c, float brightness, float contrast, float saturation);

}  // namespace cv
