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

// The generation settings as preprocessing and quantisation use them. Only engine_params makes
// one, so every value is one the engine works with as it is: the chart is at least 1 × 1
// stitches, at least one thread is chosen, and the clean-up level has become its threshold. The
// QuantizeParams it was made from keeps the values as they were given (they are stored and
// echoed unchanged).
class EngineParams {
 public:
  std::uint32_t width() const { return width_; }      // max(width, 1)
  std::uint32_t height() const { return height_; }    // max(height, 1)
  std::uint32_t threads() const { return threads_; }  // k = max(max_colors, 1)
  // How many neighbours of one other thread turn a stitch into that thread, at most: level 1
  // gives 4, level 2 gives 3, every level from 3 up gives 2; 0 (level 0) means no clean-up.
  unsigned cleanup_threshold() const { return cleanup_threshold_; }
  Dithering dither() const { return dither_; }
  ResizeFilter resize_filter() const { return resize_filter_; }
  float brightness() const { return brightness_; }
  float contrast() const { return contrast_; }
  float saturation() const { return saturation_; }
  std::uint64_t seed() const { return seed_; }

 private:
  EngineParams() = default;
  friend EngineParams engine_params(const QuantizeParams& p);

  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  std::uint32_t threads_ = 1;
  unsigned cleanup_threshold_ = 0;
  Dithering dither_ = Dithering::None;
  ResizeFilter resize_filter_ = ResizeFilter::Nearest;
  float brightness_ = 0;
  float contrast_ = 0;
  float saturation_ = 0;
  std::uint64_t seed_ = 0;
};

// Every value of the parameters is accepted; the bounds above are applied here and nowhere else.
EngineParams engine_params(const QuantizeParams& p);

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
