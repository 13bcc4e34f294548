/*
 * Builds one fixed Project value for tests to write, read back and compare: sample_params and
 * sample_pattern fill the first image layer, a copy of the parameters with other enumeration
 * values fills the second, and the remaining layers carry text, symbol and blank bodies. Most
 * fields hold edge values, such as the largest seed, the lowest 32-bit offset, edits with no code,
 * control characters, an empty name and a repeated id, so a reader or writer that loses any of
 * them fails the comparison.
 */
#pragma once
// A small project with every kind of layer, shared by the round-trip and golden-file tests.

#include "cv/doc.hpp"

namespace cv::test {

inline Pattern sample_pattern() {
  Pattern p;
  p.width = 2;
  p.height = 2;
  // The cells mix the palette indices 0 and 1 with a negative value, and all three must come back
  // unchanged.
  p.cells = {0, 1, -1, 0};
  PatternThread black;
  black.code = "310";
  black.name = "Black";
  black.rgb = {0, 0, 0};
  black.oklab = {0.0f, 0.0f, 0.0f};
  black.symbol = U'\u25A0';
  black.stitch_count = 2;
  black.equivalents = {{"Anchor", "403"}, {"Madeira", "2400"}};
  PatternThread white;
  white.code = "B5200";
  white.name = "Snow White";
  white.rgb = {255, 255, 255};
  white.oklab = {1.0f, 0.1f, -0.25f};
  white.symbol = U'+';
  white.stitch_count = 1;
  p.palette = {black, white};
  p.brand = Brand::Dmc;
  return p;
}

inline QuantizeParams sample_params() {
  QuantizeParams q;
  q.width = 120;
  q.height = 90;
  q.max_colors = 24;
  q.dither = Dithering::FloydSteinberg;
  q.cleanup_level = 1;
  q.resize_filter = ResizeFilter::Lanczos3;
  q.brightness = 0.1f;
  q.contrast = -0.5f;
  q.saturation = 0.0f;
  // This is the largest unsigned 64-bit value, 2^64 - 1, which a number passed through a double or
  // a signed integer would not keep.
  q.seed = 18446744073709551615ull;
  q.brand = Brand::Dmc;
  return q;
}

inline Project sample_project() {
  Project p;
  p.title = "Fox \"in\" snow\nwinter é";
  p.author = "Ada";
  p.fabric_count = 14;
  p.brand = Brand::Anchor;
  p.canvas = {40, 30};
  p.created_at = "@1700000000";
  p.modified_at = "@1700000123";

  Layer photo;
  photo.id = "layer-lq2k3m-1";
  photo.name = "Photo";
  photo.offset_x = -3;
  photo.offset_y = 2;
  // An edit with no code stands beside one with a code.
  photo.pixel_edits = {{"0,0", "310"}, {"1,1", std::nullopt}};
  photo.backstitches = {{{0, 0}, {2, -1}, "310"}};
  photo.french_knots = {{1, 1, "B5200"}};
  photo.body = ImageBody{
      SourceImage{{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff}, "image/png", 0, 0, "@1700000100"},
      sample_params(), sample_pattern()};

  Layer second;
  second.id = "layer-lq2k3m-2";
  second.name = "";
  second.visible = false;
  QuantizeParams q2 = sample_params();
  q2.dither = Dithering::Ordered;
  q2.resize_filter = ResizeFilter::Mitchell;
  q2.brand = Brand::Madeira;
  second.body = ImageBody{SourceImage{{'a', 'b'}, "image/jpeg", 640, 480, "@1600000000"}, q2, std::nullopt};

  Layer text;
  text.id = "layer-lq2k3m-3";
  text.name = "Merry";
  text.offset_x = 5;
  text.body = TextBody{"Merry\r\nChristmas\t\x1b", "serif", 12.5f, "700", std::nullopt, "321"};

  Layer aligned;
  aligned.id = "layer-lq2k3m-3";  // ids are not checked for uniqueness
  aligned.name = "Note";
  aligned.body = TextBody{"", "", 0.1f, "", "center", ""};

  Layer motif;
  motif.id = "layer-lq2k3m-4";
  motif.name = "heart";
  // This is INT32_MIN, written as a sum because the literal 2147483648 does not fit in an int.
  motif.offset_y = -2147483647 - 1;
  motif.body = SymbolBody{"heart", 3, "666"};

  Layer paint;
  paint.id = "layer-lq2k3m-5";
  paint.name = "Paint";
  paint.pixel_edits = {{"3,4", "310"}, {"10,2", std::nullopt}, {"2,10", "B5200"}};
  paint.backstitches = {{{1, 2}, {3, 4}, "310"}, {{-1, 0}, {0, 2147483647}, ""}};
  paint.french_knots = {{0, 0, "310"}, {-5, 7, "666"}};
  paint.body = BlankBody{};

  p.layers = {photo, second, text, aligned, motif, paint};
  return p;
}

}  // namespace cv::test
