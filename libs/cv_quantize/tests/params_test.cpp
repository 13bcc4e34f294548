/*
 * Checks how quantize parameters move between JSON and QuantizeParams, which defaults are chosen
 * for an imported image, and which bounds engine_params applies. Parsing is tested for success, by
 * reading fields back and dumping them again, and for failure, by comparing the exact error
 * message. error_of folds both outcomes into one string, so a table of cases can hold successes
 * and errors in the same column.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cv/json.hpp"
#include "cv/quantize_params.hpp"

namespace cv {
namespace {

// The parse result is dereferenced without a check, so every text passed here must be valid JSON;
// only params_from_json is expected to reject input.
json::Value P(std::string_view text) { return *json::parse(text); }

// Every field is set. The seed is the largest 64-bit unsigned value, so the exact round trip below
// shows that all 64 bits are kept.
const char* kFull =
    R"({"width": 120, "height": 80, "max_colors": 24, "dither": "floyd_steinberg", "cleanup_level": 1,
        "resize_filter": "lanczos3", "brightness": 0.1, "contrast": 0, "saturation": -0.25,
        "seed": 18446744073709551615, "brand": "anchor"})";

// Returns the literal "<ok>" on success, so success and expected messages compare the same way.
std::string error_of(std::string_view text, json::VariantOptions o = {}) {
  auto r = params_from_json(P(text), o);
  return r.ok() ? "<ok>" : r.error().message;
}

TEST(QuantizeParams, ReadsAndWrites) {
  auto p = params_from_json(P(kFull));
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->seed, 18446744073709551615ull);
  EXPECT_EQ(p->brand, Brand::Anchor);
  // The comparison is exact: the parsed value must be the float nearest to 0.1.
  EXPECT_EQ(p->brightness, 0.1f);
  // The dump keeps declaration order and writes the float 0.1 back as 0.1, not as its widened
  // double digits. The integer 0 given for contrast comes out as 0.0 because the field is a float.
  EXPECT_EQ(json::dump_compact(params_to_json(*p)),
            R"({"width":120,"height":80,"max_colors":24,"dither":"floyd_steinberg","cleanup_level":1,)"
            R"("resize_filter":"lanczos3","brightness":0.1,"contrast":0.0,"saturation":-0.25,)"
            R"("seed":18446744073709551615,"brand":"anchor"})");
  QuantizeParams q = *p;
  // NaN is not a JSON number, so the dump must write brightness as null.
  q.brightness = NAN;
  EXPECT_NE(json::dump_compact(params_to_json(q)).find("\"brightness\":null"), std::string::npos);
}

TEST(QuantizeParams, ReadingRules) {
  // Ten positional elements with the brand left out. The array form accepts 10 or 11 elements, and
  // a missing brand defaults to Dmc, as checked below.
  const std::string ten = R"([1, 2, 3, "none", 7, "mitchell", 1, 0, 0, 5])";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {ten, "<ok>"},
      {R"([1, 2, 3, "none", 7, "mitchell", 1, 0, 0, 5, "madeira"])", "<ok>"},
      {R"([1, 2, 3, "none", 7, "mitchell", 1, 0, 0])",
       "invalid length 9, expected struct QuantizeParams with 11 elements"},
      {R"([1, 2, 3, "none", 7, "mitchell", 1, 0, 0, 5, "dmc", 1])",
       "invalid length 12, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct QuantizeParams"},
      {R"({"width": 0})", "missing field `height`"},
      {R"({"height": 1, "max_colors": 1, "dither": "none", "cleanup_level": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"dither": "Ordered"})", "unknown variant `Ordered`, expected one of `none`, `floyd_steinberg`, `ordered`"},
      {R"({"dither": {"ordered": null, "none": null}})", "invalid value: map, expected map with a single key"},
      {R"({"dither": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"width": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"width": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"brightness": 1e39})", "invalid value: floating point `1e+39`, expected f32"},
  };
  // The text is streamed with each failure, so a broken row in the table can be identified.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;

  auto p = params_from_json(P(ten));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->brand, Brand::Dmc);
  EXPECT_EQ(p->cleanup_level, 7);
  EXPECT_EQ(p->resize_filter, ResizeFilter::Mitchell);
  // The integer 1 in the brightness slot is read as the float 1.0.
  EXPECT_EQ(p->brightness, 1.0f);

  // The unknown key "extra" is ignored, and the ordered dither is written as a single-key map
  // whose value is null.
  std::string with_extra =
      R"({"width": 1, "height": 2, "max_colors": 0, "dither": {"ordered": null}, "cleanup_level": 0,
      "resize_filter": "nearest", "brightness": 0, "contrast": 0, "saturation": 0, "seed": 0, "extra": [1]})";
  auto e = params_from_json(P(with_extra));
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->dither, Dithering::Ordered);
  std::string empty_obj = with_extra;
  // Replaces the first "null", which is the ordered variant's value, with an empty object. This is
  // rejected unless VariantOptions allow an empty object as the payload of a unit variant.
  empty_obj.replace(empty_obj.find("null"), 4, "{}");
  EXPECT_EQ(error_of(empty_obj), "invalid type: map, expected unit variant");
  EXPECT_EQ(error_of(empty_obj, {.allow_empty_object = true}), "<ok>");
}

TEST(QuantizeParams, ImportDefaults) {
  struct Case {
    // Input width and height, and the chart height expected for them.
    std::uint32_t w, h, height;
  } cases[] = {{1000, 1000, 120}, {1024, 768, 90}, {768, 1024, 160}, {10000, 100, 20}, {100, 10000, 240}, {1, 1, 120}};
  for (const auto& c : cases) {
    // Width is always 120 and height follows the aspect ratio, e.g. 1024 × 768 gives 120 × 768 /
    // 1024 = 90. The extreme cases show the height held in bounds: 10000 × 100 would give 1.2 but
    // yields 20, and 100 × 10000 would give 12000 but yields 240.
    QuantizeParams p = default_params_for_image(c.w, c.h);
    EXPECT_EQ(p.width, 120u);
    EXPECT_EQ(p.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(p.max_colors, 24u);
    EXPECT_EQ(p.dither, Dithering::FloydSteinberg);
    EXPECT_EQ(p.cleanup_level, 1);
    EXPECT_EQ(p.resize_filter, ResizeFilter::Lanczos3);
    EXPECT_EQ(p.brand, Brand::Dmc);
  }
}

TEST(EngineParams, BoundsAppliedOnce) {
  struct Case {
    std::uint32_t width, height, max_colors;
    std::uint8_t cleanup_level;
    std::uint32_t eff_width, eff_height, threads;
    // Threshold that cleanup_threshold() is expected to return for the given cleanup_level.
    unsigned threshold;
  } cases[] = {
      {0, 0, 0, 0, 1, 1, 1, 0},
      {1, 2, 1, 1, 1, 2, 1, 4},
      {120, 0, 24, 2, 120, 1, 24, 3},
      {0, 80, 2, 3, 1, 80, 2, 2},
      {4294967295u, 4294967295u, 4294967295u, 7, 4294967295u, 4294967295u, 4294967295u, 2},
      {5, 6, 489, 255, 5, 6, 489, 2},
  };
  for (const auto& c : cases) {
    QuantizeParams p;
    p.width = c.width;
    p.height = c.height;
    p.max_colors = c.max_colors;
    p.cleanup_level = c.cleanup_level;
    // A zero width, height or colour count becomes 1, and the largest u32 values pass through
    // unchanged. Cleanup level L maps to threshold 0 when L is 0 and otherwise to the larger of 5
    // − L and 2: 1 → 4, 2 → 3, 3 and above → 2.
    const EngineParams e = engine_params(p);
    EXPECT_EQ(e.width(), c.eff_width) << c.width;
    EXPECT_EQ(e.height(), c.eff_height) << c.height;
    EXPECT_EQ(e.threads(), c.threads) << c.max_colors;
    EXPECT_EQ(e.cleanup_threshold(), c.threshold) << int(c.cleanup_level);
  }
}

}  // namespace
}  // namespace cv
