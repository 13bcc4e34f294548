/*
 * Builds, bounds and serialises the chart-generation settings. The defaults for a new image are
 * derived from its size in 32-bit floats. engine_params is the one place where raw values become
 * the bounded EngineParams. The JSON side writes the enumerations by their names in
 * kDitheringNames and kResizeFilterNames, and reads the record field by field into a default
 * QuantizeParams.
 */
#include <algorithm>
#include <cmath>

#include "cv/quantize_params.hpp"

#include "cv/json.hpp"

namespace cv {

QuantizeParams default_params_for_image(std::uint32_t w, std::uint32_t h) {
  QuantizeParams p;
  p.width = 120;
  // In 32-bit floats: the aspect ratio first, then 120 divided by it; halves away from zero,
  // saturating conversion, then clamped to 20..240.
  const float aspect = static_cast<float>(w) / static_cast<float>(h);
  // For 400 × 300 the aspect is 1.3333334f, 120 / aspect rounds to 90, inside 20..240. For h 0 the
  // aspect is infinite, raw is 0 and the height clamps to 20. For w 0 raw is infinite and the
  // height saturates, then clamps to 240.
  const float raw = std::round(120.0f / aspect);
  std::uint32_t height;
  // NaN, from 0 / 0, fails every comparison, so it is tested before the range checks.
  if (std::isnan(raw) || raw <= 0.0f) {
    height = 0;
  } else if (raw >= 4294967295.0f) {
    height = 4294967295u;
  } else {
    height = static_cast<std::uint32_t>(raw);
  }
  p.height = std::clamp<std::uint32_t>(height, 20, 240);
  p.max_colors = 24;
  p.dither = Dithering::FloydSteinberg;
  p.cleanup_level = 1;
  p.resize_filter = ResizeFilter::Lanczos3;
  p.brightness = 0;
  p.contrast = 0;
  p.saturation = 0;
  p.seed = 0;
  p.brand = Brand::Dmc;
  return p;
}

EngineParams engine_params(const QuantizeParams& p) {
  EngineParams e;
  e.width_ = std::max<std::uint32_t>(p.width, 1);
  e.height_ = std::max<std::uint32_t>(p.height, 1);
  e.threads_ = std::max<std::uint32_t>(p.max_colors, 1);
  e.cleanup_threshold_ = p.cleanup_level == 0 ? 0 : (p.cleanup_level == 1 ? 4 : (p.cleanup_level == 2 ? 3 : 2));
  e.dither_ = p.dither;
  e.resize_filter_ = p.resize_filter;
  e.brightness_ = p.brightness;
  e.contrast_ = p.contrast;
  e.saturation_ = p.saturation;
  e.seed_ = p.seed;
  return e;
}

json::Read<Dithering> read_dithering(const json::Value& v, json::VariantOptions options) {
  // read_variant yields the position in the name table, which equals the enumeration's value
  // because the table lists the names in value order.
  auto r = json::read_variant(v, kDitheringNames, options);
  if (!r) return err(std::move(r).error());
  return static_cast<Dithering>(*r);
}

json::Read<ResizeFilter> read_resize_filter(const json::Value& v, json::VariantOptions options) {
  auto r = json::read_variant(v, kResizeFilterNames, options);
  if (!r) return err(std::move(r).error());
  return static_cast<ResizeFilter>(*r);
}

json::Out params_to_json(const QuantizeParams& p) {
  json::Out o = json::Out::object();
  o["width"] = p.width;
  o["height"] = p.height;
  o["max_colors"] = p.max_colors;
  o["dither"] = std::string(dithering_name(p.dither));
  o["cleanup_level"] = p.cleanup_level;
  o["resize_filter"] = std::string(resize_filter_name(p.resize_filter));
  o["brightness"] = json::f32(p.brightness);
  o["contrast"] = json::f32(p.contrast);
  o["saturation"] = json::f32(p.saturation);
  o["seed"] = p.seed;
  o["brand"] = brand_to_json(p.brand);
  return o;
}

json::Read<QuantizeParams> params_from_json(const json::Value& v, json::VariantOptions variants) {
  QuantizeParams p;
  // brand is the one field marked false; when it is absent p.brand keeps its default Dmc, giving
  // the 10-value form.
  const json::Field fields[] = {
      json::field("width", true, &p.width, json::read_u32),
      json::field("height", true, &p.height, json::read_u32),
      json::field("max_colors", true, &p.max_colors, json::read_u32),
      json::field("dither", true, &p.dither, [variants](const json::Value& x) { return read_dithering(x, variants); }),
      json::field("cleanup_level", true, &p.cleanup_level, json::read_u8),
      json::field("resize_filter", true, &p.resize_filter,
                  [variants](const json::Value& x) { return read_resize_filter(x, variants); }),
      json::field("brightness", true, &p.brightness, json::read_f32),
      json::field("contrast", true, &p.contrast, json::read_f32),
      json::field("saturation", true, &p.saturation, json::read_f32),
      json::field("seed", true, &p.seed, json::read_u64),
      json::field("brand", false, &p.brand, [variants](const json::Value& x) { return read_brand(x, variants); }),
  };
  // The readers write through the field pointers into p, so p is returned only when read_record
  // reports no error.
  if (auto error = json::read_record(v, "struct QuantizeParams", fields)) return err(std::move(*error));
  return p;
}

}  // namespace cv
