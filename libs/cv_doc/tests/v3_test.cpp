// Version-3 files: reading the old records and migrating them into layers.

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "cv/doc.hpp"
#include "test_util.hpp"

namespace cv {
namespace {

// These are the members of a version-3 image layer after its id and name. The base64 text "YWJj"
// comes back as the bytes a, b, c, and the parameters use enumeration values other than the
// defaults.
const std::string kImageFields =
    R"("offset_x": 1, "offset_y": -2,
       "source": {"data": "YWJj", "mime_type": "image/jpeg", "width": 640, "height": 480, "imported_at": "@7"},
       "params": {"width": 10, "height": 20, "max_colors": 5, "dither": "ordered", "cleanup_level": 2,
                  "resize_filter": "nearest", "brightness": 0.25, "contrast": 0, "saturation": 0, "seed": 3, "brand": "anchor"})";

// The layer is named "Photo <id>", and `extra` is pasted after the image fields, so it must start
// with a comma.
std::string image_layer(const std::string& id, const std::string& extra = "") {
  return R"({"id": ")" + id + R"(", "name": "Photo )" + id + R"(", )" + kImageFields + extra + "}";
}

// A version-3 file whose project holds the given members after the required ones.
std::string v3_file(const std::string& layers, const std::string& more = "") {
  // `layers` goes inside the array and `more` after its closing bracket, so `more` must start with
  // a comma.
  return R"({"version": 3, "magic": "corvane", "project": {"title": "Old", "fabric_count": 16, "canvas": [50, 60],
      "created_at": "@100", "modified_at": "@200", "layers": [)" +
         layers + "]" + more + "}}";
}

// A failed read marks the test failed and returns an empty Project, so the later checks still run.
// gtest builds the streamed message only on failure, so r.error() is not reached for a success.
Project migrate(const std::string& file) {
  auto r = from_json_bytes(file);
  EXPECT_TRUE(r) << display(r.error());
  return r ? *r : Project{};
}

// Migration puts the image layers first in file order, then one layer per text element, then one
// per stamp element, then a single paint layer holding the project's pixel edits.
TEST(V3Migration, LayerOrderAndKinds) {
  const Project p =
      migrate(v3_file(image_layer("img-a") + "," + image_layer("img-b", R"(, "visible": false, "pattern": null)"),
                      R"(, "text_elements": [{"content": "Hi"}, {}, {"id": "t3"}],
                                       "stamp_elements": [{"symbol_id": "star"}],
                                       "pixel_edits": {"3,4": "310", "0,0": "blanc"})"));
  // Two image layers, three text elements, one stamp element and one paint layer make 7.
  ASSERT_EQ(p.layers.size(), 7u);
  // A text element without an id gets "text-" and its position in the list; one with an id keeps
  // it.
  const char* ids[] = {"img-a", "img-b", "text-1", "text-2", "t3", "symbol-1", "v3-paint"};
  // The expected body indices are 0 for ImageBody, 1 for TextBody, 2 for SymbolBody and 3 for the
  // paint layer's body.
  const std::size_t kinds[] = {0, 0, 1, 1, 1, 2, 3};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(p.layers[i].id, ids[i]);
    EXPECT_EQ(p.layers[i].body.index(), kinds[i]) << ids[i];
  }
  EXPECT_EQ(p.title, "Old");
  EXPECT_FALSE(p.author);
  EXPECT_EQ(p.fabric_count, 16u);
  // With no "brand" member, the project brand is Dmc.
  EXPECT_EQ(p.brand, Brand::Dmc);
  EXPECT_EQ(p.canvas, (Canvas{50, 60}));
  EXPECT_EQ(p.created_at, "@100");
  EXPECT_EQ(p.modified_at, "@200");

  // Image layers keep everything they had.
  const Layer& a = p.layers[0];
  EXPECT_EQ(a.name, "Photo img-a");
  EXPECT_TRUE(a.visible);
  EXPECT_FALSE(p.layers[1].visible);
  EXPECT_EQ(a.offset_x, 1);
  EXPECT_EQ(a.offset_y, -2);
  EXPECT_TRUE(a.pixel_edits.empty() && a.backstitches.empty() && a.french_knots.empty());
  const auto& img = std::get<ImageBody>(a.body);
  EXPECT_EQ(img.source, (SourceImage{{'a', 'b', 'c'}, "image/jpeg", 640, 480, "@7"}));
  EXPECT_EQ(img.params.dither, Dithering::Ordered);
  EXPECT_EQ(img.params.brand, Brand::Anchor);
  EXPECT_EQ(img.params.brightness, 0.25f);
  // Neither image layer has a chart: img-a has no "pattern" member, and img-b has it as null.
  EXPECT_FALSE(img.pattern);

  // The paint layer holds every edit.
  const Layer& paint = p.layers[6];
  EXPECT_EQ(paint.name, "Paint");
  EXPECT_TRUE(paint.visible);
  EXPECT_EQ(paint.offset_x, 0);
  EXPECT_EQ(paint.offset_y, 0);
  EXPECT_EQ(paint.pixel_edits, (PixelEdits{{"3,4", "310"}, {"0,0", "blanc"}}));

  // The migrated project saves as version 4 and reads back the same.
  auto bytes = to_json_bytes(p);
  ASSERT_TRUE(bytes);
  // The first 18 characters are "{", a newline, two spaces, "version": 4, and a newline, so the
  // writer indents by two and puts the version first.
  EXPECT_EQ(bytes->substr(0, 18), "{\n  \"version\": 4,\n");
  EXPECT_EQ(migrate(*bytes), p);
}

TEST(V3Migration, ProjectFieldsAndEmptyLists) {
  Project p = migrate(v3_file("", R"(, "author": "Bea", "brand": "madeira")"));
  EXPECT_TRUE(p.layers.empty());
  EXPECT_EQ(p.author, "Bea");
  EXPECT_EQ(p.brand, Brand::Madeira);
  p = migrate(v3_file("", R"(, "author": null, "pixel_edits": {}, "text_elements": [], "stamp_elements": [])"));
  // Empty edit, text and stamp lists make no layers, so no paint layer is added for an empty edit
  // map.
  EXPECT_TRUE(p.layers.empty());
  EXPECT_FALSE(p.author);
  // A chart is read with its own rules, a "kind" inside a layer is ignored.
  p = migrate(v3_file(
      image_layer("k", R"(, "kind": "text", "pattern": {"width": 1, "height": 1, "cells": [-5], "palette": []})")));
  ASSERT_EQ(p.layers.size(), 1u);
  const auto& img = std::get<ImageBody>(p.layers[0].body);
  ASSERT_TRUE(img.pattern);
  // The cell -5 is kept even though the chart's palette is empty.
  EXPECT_EQ(img.pattern->cells, (std::vector<std::int16_t>{-5}));
  // The array forms of the records.
  p = migrate(
      R"({"version": 3, "magic": "corvane", "project": ["A", null, 14, "dmc", [1, 2], [], [], [], {}, "c", "m"]})");
  EXPECT_EQ(p.title, "A");
}

// Each case is the only text element of a file. A field with the wrong JSON type takes its default
// (font "sans-serif", size 8, weight "400", no alignment, empty colour), while an empty string is
// kept. The name is the content up to its first "\n", without a "\r" just before it, so "a\rb\nc"
// gives "a\rb"; the name is "Text" only when the content is empty.
TEST(V3Migration, TextElements) {
  struct Case {
    const char* element;
    const char* id;
    const char* name;
    std::int32_t x, y;
    TextBody body;
  } cases[] = {
      {"{}", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {"7", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"("text")", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {"null", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"id": "", "content": "Hello\r\nWorld"})",
       "text-1",
       "Hello",
       0,
       0,
       {"Hello\r\nWorld", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"id": 7, "content": "\nsecond"})",
       "text-1",
       "",
       0,
       0,
       {"\nsecond", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"id": "mine", "content": "\r\nx"})",
       "mine",
       "",
       0,
       0,
       {"\r\nx", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"content": "ends\r"})", "text-1", "ends\r", 0, 0, {"ends\r", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"content": "a\rb\nc"})", "text-1", "a\rb", 0, 0, {"a\rb\nc", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"font": "", "align": "", "weight": 700, "size": 12, "color_code": "310"})",
       "text-1",
       "Text",
       0,
       0,
       {"", "", 12.0f, "400", "", "310"}},
      {R"({"font": "serif", "weight": "bold", "align": "left", "size": "12", "color_code": 310})",
       "text-1",
       "Text",
       0,
       0,
       {"", "serif", 8.0f, "bold", "left", ""}},
      {R"({"size": 0.1})", "text-1", "Text", 0, 0, {"", "sans-serif", 0.1f, "400", std::nullopt, ""}},
      {R"({"size": 1e300})", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"align": null})", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"x": -4, "y": 2147483647})",
       "text-1",
       "Text",
       -4,
       2147483647,
       {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"x": 3.0, "y": 2.5})", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"x": 4294967297, "y": -4294967297})",
       "text-1",
       "Text",
       1,
       -1,
       {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"x": 9223372036854775807, "y": 9223372036854775808})",
       "text-1",
       "Text",
       -1,
       0,
       {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      {R"({"x": "5", "y": null})", "text-1", "Text", 0, 0, {"", "sans-serif", 8.0f, "400", std::nullopt, ""}},
      // -0 is a floating-point value: no offset, and a size of minus zero.
      {R"({"x": -0, "y": -0, "size": -0})", "text-1", "Text", 0, 0, {"", "sans-serif", -0.0f, "400", std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    const Project p = migrate(v3_file("", std::string(R"(, "text_elements": [)") + c.element + "]"));
    ASSERT_EQ(p.layers.size(), 1u) << c.element;
    const Layer& l = p.layers[0];
    EXPECT_EQ(l.id, c.id) << c.element;
    EXPECT_EQ(l.name, c.name) << c.element;
    EXPECT_TRUE(l.visible);
    // Integer offsets keep their low 32 bits as a signed value: 4294967297 is 2^32 + 1 and gives
    // 1, 9223372036854775807 has all 32 low bits set and gives -1, and 2^63 gives 0. A number
    // written with a fraction, such as 3.0, gives 0, and a size too large for a float, 1e300,
    // gives 8.
    EXPECT_EQ(l.offset_x, c.x) << c.element;
    EXPECT_EQ(l.offset_y, c.y) << c.element;
    EXPECT_EQ(std::get<TextBody>(l.body), c.body) << c.element;
    // -0.0f compares equal to 0.0f, so only the sign bit shows whether a size of minus zero was
    // kept.
    EXPECT_EQ(std::signbit(std::get<TextBody>(l.body).size), std::signbit(c.body.size)) << c.element;
  }
  // Positions count within the list.
  const Project p = migrate(v3_file("", R"(, "text_elements": [{"id": "a"}, {"id": ""}, 5])"));
  ASSERT_EQ(p.layers.size(), 3u);
  EXPECT_EQ(p.layers[1].id, "text-2");
  EXPECT_EQ(p.layers[2].id, "text-3");
}

// A stamp's size defaults to 1 and is taken only from a non-negative integer, cut to its low 32
// bits, so 4294967299 (2^32 + 3) gives 3. -0 counts as floating point and gives 1, while 0 stays
// 0. An array element is read like an empty object.
TEST(V3Migration, StampElements) {
  struct Case {
    const char* element;
    const char* id;
    std::int32_t x, y;
    SymbolBody body;
  } cases[] = {
      {R"({"symbol_id": "heart", "size": 3})", "symbol-1", 0, 0, {"heart", 3, ""}},
      {"{}", "symbol-1", 0, 0, {"", 1, ""}},
      {"[1, 2]", "symbol-1", 0, 0, {"", 1, ""}},
      {R"({"size": -2})", "symbol-1", 0, 0, {"", 1, ""}},
      {R"({"size": 2.5})", "symbol-1", 0, 0, {"", 1, ""}},
      {R"({"size": 0})", "symbol-1", 0, 0, {"", 0, ""}},
      {R"({"size": -0})", "symbol-1", 0, 0, {"", 1, ""}},
      {R"({"size": 4294967299})", "symbol-1", 0, 0, {"", 3, ""}},
      {R"({"size": "4", "symbol_id": 5})", "symbol-1", 0, 0, {"", 1, ""}},
      {R"({"id": "img", "color_code": "310", "x": -1, "y": 7})", "img", -1, 7, {"", 1, "310"}},
  };
  for (const auto& c : cases) {
    const Project p = migrate(v3_file("", std::string(R"(, "stamp_elements": [)") + c.element + "]"));
    ASSERT_EQ(p.layers.size(), 1u) << c.element;
    const Layer& l = p.layers[0];
    EXPECT_EQ(l.id, c.id) << c.element;
    // The layer's name is the symbol id, and it is empty when the id is missing or not a string.
    EXPECT_EQ(l.name, c.body.symbol_id) << c.element;
    EXPECT_EQ(l.offset_x, c.x) << c.element;
    EXPECT_EQ(l.offset_y, c.y) << c.element;
    EXPECT_EQ(std::get<SymbolBody>(l.body), c.body) << c.element;
  }
  // An element id equal to an image layer's id gives two layers with that id.
  const Project p =
      migrate(v3_file(image_layer("img"), R"(, "stamp_elements": [{"id": "img"}], "pixel_edits": {"1,1": "2"},
                                                          "text_elements": [{"id": "v3-paint"}])"));
  ASSERT_EQ(p.layers.size(), 4u);
  EXPECT_EQ(p.layers[0].id, p.layers[2].id);
  EXPECT_EQ(p.layers[1].id, p.layers[3].id);
}

// Version-3 records are read strictly. Pixel edit values must be strings, each list must have its
// JSON type, and the brand is case-sensitive. An image layer needs its fields present even with a
// "kind" member, and visible may not be null although pattern may. Array forms must hold exactly
// their record's member count.
TEST(V3Migration, Refusals) {
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {v3_file("", R"(, "pixel_edits": {"1,1": null})"), "invalid type: null, expected a string"},
      {v3_file("", R"(, "pixel_edits": {"1,1": 310})"), "invalid type: integer `310`, expected a string"},
      {v3_file("", R"(, "pixel_edits": [])"), "invalid type: sequence, expected a map"},
      {v3_file("", R"(, "text_elements": {})"), "invalid type: map, expected a sequence"},
      {v3_file("", R"(, "stamp_elements": null)"), "invalid type: null, expected a sequence"},
      {v3_file("", R"(, "brand": "DMC")"), "unknown variant `DMC`, expected one of `dmc`, `anchor`, `madeira`"},
      {v3_file(R"({"id": "x", "name": "n", "kind": "text", "offset_x": 0, "offset_y": 0,
                   "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0]})"),
       "missing field `source`"},
      {v3_file(R"({"id": "x", "name": "n", "offset_x": 0})"), "missing field `offset_y`"},
      {v3_file(R"({"name": "n"})"), "missing field `id`"},
      {v3_file(image_layer("x", R"(, "visible": null)")), "invalid type: null, expected a boolean"},
      {v3_file(R"(5)"), "invalid type: integer `5`, expected struct V3ImageLayer"},
      {v3_file(R"(["x", "n", true, 0, 0, {}, {}])"), "invalid length 7, expected struct V3ImageLayer with 8 elements"},
      {R"({"version": 3, "magic": "corvane", "project": {"title": "t", "fabric_count": 1, "canvas": [1, 1], "created_at": "", "modified_at": ""}})",
       "missing field `layers`"},
      {R"({"version": 3, "magic": "corvane", "project": ["t", null, 1, "dmc", [1, 1], []]})",
       "invalid length 6, expected struct V3Project with 11 elements"},
      {R"({"version": 3, "magic": "corvane", "project": ["t", null, 1, "dmc", [1, 1], [], [], [], {}, "", "", 0]})",
       "invalid length 12, expected fewer elements in array"},
      {R"({"version": 3, "magic": "corvane", "project": 1})", "invalid type: integer `1`, expected struct V3Project"},
      {R"({"version": 3, "magic": "corvane"})", "missing field `project`"},
      // A version-3 layer does not take the empty-object form of an enumeration.
      {v3_file(R"({"id": "x", "name": "n", "offset_x": 0, "offset_y": 0, "source": ["", "", 0, 0, ""],
                   "params": [1, 1, 1, {"none": {}}, 0, "nearest", 0, 0, 0, 0]})"),
       "invalid type: map, expected unit variant"},
  };
  for (const auto& c : cases) {
    const auto r = from_json_bytes(c.file);
    ASSERT_FALSE(r) << c.file;
    // The whole DocError is compared with the one doc_json_error makes from the text, and the
    // actual message is printed on a mismatch.
    EXPECT_EQ(r.error(), doc_json_error(c.message)) << c.file << "\n" << r.error().message;
  }
}

// The stored version-3 fixture is migrated and written out, and the bytes must equal the stored
// migrated fixture exactly.
TEST(V3Migration, FixtureFile) {
  const Project p = migrate(test::read_fixture("v3_sample.cvstudio"));
  // The whole migrated project, as the current version writes it.
  auto bytes = to_json_bytes(p);
  ASSERT_TRUE(bytes);
  // With CV_UPDATE_GOLDEN set, the expected file is first rewritten from the current output, so
  // the comparison below passes and the new file has to be checked by hand.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    std::ofstream(test::fixture_path("v3_sample_migrated.cvstudio"), std::ios::binary) << *bytes;
  }
  EXPECT_EQ(*bytes, test::read_fixture("v3_sample_migrated.cvstudio"));
  ASSERT_EQ(p.layers.size(), 5u);
  EXPECT_EQ(p.layers[0].id, "layer-v3-1");
  EXPECT_EQ(p.layers[1].name, "Happy");
  EXPECT_EQ(p.layers[2].id, "title");
  EXPECT_EQ(p.layers[3].id, "symbol-1");
  EXPECT_EQ(p.layers[4].id, "v3-paint");
  const auto& img = std::get<ImageBody>(p.layers[0].body);
  EXPECT_EQ(img.source.data.size(), 70u);
  EXPECT_EQ(img.source.data[1], 'P');
  ASSERT_TRUE(img.pattern);
  EXPECT_EQ(img.pattern->palette.at(0).equivalents.size(), 2u);
}

}  // namespace
}  // namespace cv
