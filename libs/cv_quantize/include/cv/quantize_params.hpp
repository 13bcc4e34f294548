#pragma once
// The settings that steer the generation of a chart from an image.

#include <array>
#include <cstdint>
#include <string_view>

#include "cv/brand.hpp"
#include "cv/json_fwd.hpp"

namespace cv {

enum class Dithering : std::uint8_t { None = 0, FloydSteinberg = 1, Ordered = 2 };
enum class ResizeFilter : std::uint8_t { Nearest = 0, Mitchell = 1, Lanczos3 = 2 };

inline constexpr std::array<std::string_view, 3> kDitheringNames = {"none", "floyd_steinberg", "ordered"};
inline constexpr std::array<std::string_view, 3> kResizeFilterNames = {"nearest", "mitchell", "lanczos3"};

inline std::string_view dithering_name(Dithering d) { return kDitheringNames[static_cast<int>(d)]; }
inline std::string_view resize_filter_name(ResizeFilter f) { return kResizeFilterNames[static_cast<int>(f)]; }

struct QuantizeParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_colors = 0;
  Dithering dither = Dithering::None;
  std::uint8_t cleanup_level = 0;
  ResizeFilter resize_filter = ResizeFilter::Nearest;
  float brightness = 0;
  float contrast = 0;
  float saturation = 0;
  std::uint64_t seed = 0;
  Brand brand = Brand::Dmc;
  bool operator==(const QuantizeParams&) const = default;
};

// The settings of a freshly imported image of w × h pixels: width 120, height
// clamp(round(120 / (w / h)), 20, 240), 24 colours, Floyd–Steinberg, clean-up 1, Lanczos3.
QuantizeParams default_params_for_image(std::uint32_t w, std::uint32_t h);

json::Read<Dithering> read_dithering(const json::Value& v, json::VariantOptions options = {});
json::Read<ResizeFilter> read_resize_filter(const json::Value& v, json::VariantOptions options = {});

// Keys "width", "height", "max_colors", "dither", "cleanup_level", "resize_filter",
// "brightness", "contrast", "saturation", "seed", "brand" in this order.
json::Out params_to_json(const QuantizeParams& p);
// Object or array of 10 (brand DMC) or 11 values. `variants` is passed to the enumeration
// readers (project files accept {"ordered": {}} as well as {"ordered": null}).
json::Read<QuantizeParams> params_from_json(const json::Value& v, json::VariantOptions variants = {});

}  // namespace cv
