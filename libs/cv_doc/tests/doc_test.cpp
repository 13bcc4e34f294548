// Writing project files and reading version-4 projects back.

#include <cstdlib>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "sample_project.hpp"
#include "test_util.hpp"

namespace cv {
namespace {

using test::error_text;
using test::project_with_layers;
using test::v4_file;

// Fails the test on a refused write but still returns a string, an empty one, so the test carries
// on to its own checks.
std::string write(const Project& p) {
  auto bytes = to_json_bytes(p);
  EXPECT_TRUE(bytes) << display(bytes.error());
  return bytes ? *bytes : std::string();
}

// Likewise returns a default Project when the read is refused, so later comparisons fail rather
// than dereference a missing value.
Project read(const std::string& bytes) {
  auto p = from_json_bytes(bytes);
  EXPECT_TRUE(p) << display(p.error());
  return p ? *p : Project{};
}

// Checks both directions: the bytes read back to an equal project, and writing that project again
// gives the same bytes. So nothing the reader fills in changes the writer's output.
TEST(ProjectRoundTrip, EveryLayerKindReadsBackEqualAndRewritesByteForByte) {
  const Project original = test::sample_project();
  const std::string first = write(original);
  const Project back = read(first);
  EXPECT_EQ(back, original);
  EXPECT_EQ(write(back), first);
}

TEST(ProjectRoundTrip, EmptyProjectWithoutAuthor) {
  Project p;
  p.title = "";
  p.fabric_count = 0;
  // Canvas extremes, 0 and the largest u32, must survive the round trip.
  p.canvas = {0, 4294967295u};
  p.created_at = "anything";
  p.modified_at = "";
  const std::string bytes = write(p);
  // An absent author is written as null rather than left out, and an empty layer list stays on one
  // line.
  EXPECT_NE(bytes.find("\"author\": null,"), std::string::npos);
  EXPECT_NE(bytes.find("\"layers\": [],"), std::string::npos);
  // Read back equal, with the author still absent.
  EXPECT_EQ(read(bytes), p);
}

TEST(ProjectRoundTrip, ImageBytesOfEveryLengthSurvive) {
  Project p = test::sample_project();
  // Lengths 0 to 5 cover every remainder modulo 3, so each amount of base64 padding is written and
  // read; 100001 adds a long run.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 100001u}) {
    std::vector<std::uint8_t> data(n);
    // i * 7 varies each byte, and i >> 8 shifts the pattern every 256 bytes so it does not simply
    // repeat.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    // Layer 0 of the sample project must be an image layer, or std::get throws.
    std::get<ImageBody>(p.layers[0].body).source.data = data;
    EXPECT_EQ(std::get<ImageBody>(read(write(p)).layers[0].body).source.data, data) << n << " bytes";
  }
}

// The exact bytes of a small project: layout, key order, escaping and number forms.
TEST(ProjectGolden, WriterReproducesTheFixtureExactly) {
  const std::string written = write(test::sample_project());
  // With CV_UPDATE_GOLDEN set, the fixture is overwritten by this output before the comparison, so
  // the test then passes by construction. Set it only when the new bytes are intended.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    std::ofstream(test::fixture_path("golden_v4.cvstudio"), std::ios::binary) << written;
  }
  const std::string golden = test::read_fixture("golden_v4.cvstudio");
  EXPECT_EQ(written, golden);
  // The fixture must also read back to the sample project, not just match the writer.
  EXPECT_EQ(read(golden), test::sample_project());
}

TEST(ProjectLayout, EnvelopeLinesEscapesAndNumbers) {
  const std::string bytes = write(test::sample_project());
  // 18 and 22 are exactly the lengths of these two lines, so version must be the first key and
  // magic the second.
  EXPECT_EQ(bytes.substr(0, 18), "{\n  \"version\": 4,\n");
  EXPECT_EQ(bytes.substr(18, 22), "  \"magic\": \"corvane\",\n");
  // The text ends at the closing brace, with no trailing line feed.
  EXPECT_EQ(bytes.back(), '}');
  // There is no UTF-8 byte order mark at the start.
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // Quotation mark and line feed escaped, é as it is; control characters in their short or
  // \u00xx forms.
  EXPECT_NE(bytes.find(R"("title": "Fox \"in\" snow\nwinter é",)"), std::string::npos);
  EXPECT_NE(bytes.find(R"("content": "Merry\r\nChristmas\t\u001b",)"), std::string::npos);
  // The canvas takes four lines; floats are shortest, a whole value with ".0".
  EXPECT_NE(bytes.find("    \"canvas\": [\n      40,\n      30\n    ],\n"), std::string::npos);
  EXPECT_NE(bytes.find("\"size\": 12.5,"), std::string::npos);
  EXPECT_NE(bytes.find("\"size\": 0.1,"), std::string::npos);
  EXPECT_NE(bytes.find("\"brightness\": 0.1,"), std::string::npos);
  EXPECT_NE(bytes.find("\"saturation\": 0.0,"), std::string::npos);
  // The largest u64 seed and the smallest i32 offset are written digit for digit, with no float
  // form.
  EXPECT_NE(bytes.find("\"seed\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(bytes.find("\"offset_y\": -2147483648,"), std::string::npos);
  EXPECT_NE(bytes.find("\"pattern\": null\n"), std::string::npos);
  EXPECT_NE(bytes.find("\"align\": null,"), std::string::npos);
  EXPECT_NE(bytes.find("\"pixel_edits\": {},"), std::string::npos);
  // A blank layer ends with its kind.
  EXPECT_NE(bytes.find("\"kind\": \"blank\"\n"), std::string::npos);
}

// Each case spoils one float of the sample project with an infinity or NaN. The writer must refuse
// with a Json error whose message names the spoilt field. Layer 2 must be a text layer, and layer
// 0 an image layer whose pattern has at least two threads.
TEST(ProjectWrite, RefusesNumbersThatCannotBeReadBack) {
  struct Case {
    const char* what;
    void (*spoil)(Project&);
  } cases[] = {
      {"text size", [](Project& p) { std::get<TextBody>(p.layers[2].body).size = INFINITY; }},
      {"brightness", [](Project& p) { std::get<ImageBody>(p.layers[0].body).params.brightness = NAN; }},
      {"oklab", [](Project& p) { std::get<ImageBody>(p.layers[0].body).pattern->palette[1].oklab.a = -INFINITY; }},
  };
  for (const auto& c : cases) {
    Project p = test::sample_project();
    c.spoil(p);
    auto r = to_json_bytes(p);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, DocErrorKind::Json);
    EXPECT_NE(r.error().message.find(c.what), std::string::npos) << r.error().message;
  }
}

// Reading the project and its layers: accepted forms.
TEST(ProjectRead, AcceptedForms) {
  // Defaults of an absent author, brand, visible, edits, backstitches and knots; written back
  // with every key present.
  {
    // A blank layer that gives only the required common keys and its kind.
    const Project p = read(
        v4_file(project_with_layers(R"({"kind": "blank", "id": "a", "name": "b", "offset_x": 1, "offset_y": -3})")));
    EXPECT_FALSE(p.author);
    EXPECT_EQ(p.brand, Brand::Dmc);
    ASSERT_EQ(p.layers.size(), 1u);
    const Layer& l = p.layers[0];
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.offset_y, -3);
    EXPECT_TRUE(l.pixel_edits.empty() && l.backstitches.empty() && l.french_knots.empty());
    EXPECT_TRUE(std::holds_alternative<BlankBody>(l.body));
    // The defaults come back out as explicit keys when written.
    const std::string again = write(p);
    EXPECT_NE(again.find("\"visible\": true,"), std::string::npos);
    EXPECT_NE(again.find("\"backstitches\": [],"), std::string::npos);
    EXPECT_NE(again.find("\"french_knots\": [],"), std::string::npos);
  }
  const std::string common = R"("id": "L", "name": "N", "offset_x": 0, "offset_y": 0, )";
  // Kinds by number follow the name order: image 0, text 1, symbol 2, blank 3. Keys that belong to
  // another kind, or to none, are ignored, and a blank layer reads no body at all.
  struct Case {
    const char* name;
    std::string layer;
    LayerBody body;
  } cases[] = {
      {"kind by number", "{" + common + R"("kind": 2, "symbol_id": "s", "size": 0, "color_code": "c"})",
       SymbolBody{"s", 0, "c"}},
      {"other kinds' keys dropped",
       "{" + common +
           R"("kind": "text", "content": "x", "font": "f", "size": 12, "weight": "w", "color_code": "c", "symbol_id": "s", "locked": true})",
       TextBody{"x", "f", 12.0f, "w", std::nullopt, "c"}},
      {"align null",
       "{" + common +
           R"("kind": 1, "content": "", "font": "", "size": 1.5, "weight": "", "align": null, "color_code": ""})",
       TextBody{"", "", 1.5f, "", std::nullopt, ""}},
      {"blank ignores content", "{" + common + R"("kind": "blank", "content": 5})", BlankBody{}},
      {"kind of 3", "{" + common + R"("kind": 3})", BlankBody{}},
  };
  for (const auto& c : cases) {
    // Read with from_json_bytes directly, so a refusal's message can be shown beside the case
    // name.
    const auto r = from_json_bytes(v4_file(project_with_layers(c.layer)));
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    EXPECT_EQ(r->layers.at(0).body, c.body) << c.name;
  }
}

TEST(ProjectRead, ImageLayerForms) {
  // dither and resize_filter are given as one-key objects, keyed by the variant's name with an
  // empty or null value.
  const std::string params =
      R"({"width": 1, "height": 2, "max_colors": 3, "dither": {"ordered": {}}, "cleanup_level": 7,
          "resize_filter": {"mitchell": null}, "brightness": 1, "contrast": 0, "saturation": 0, "seed": 9})";
  const std::string layer = R"({"kind": "image", "id": "i", "name": "n", "offset_x": 0, "offset_y": 0,
      "source": ["YWJj", "image/png", 0, 0, "@5"], "params": )" +
                            params + "}";
  // Two layers from the same text: the first has no pattern key and the second an explicit null,
  // and both must read as no pattern. The source is in its five-element array form.
  const Project p =
      read(v4_file(project_with_layers(layer + ", " + layer.substr(0, layer.size() - 1) + R"(, "pattern": null})")));
  ASSERT_EQ(p.layers.size(), 2u);
  for (const auto& l : p.layers) {
    const auto& img = std::get<ImageBody>(l.body);
    EXPECT_EQ(img.source.data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(img.source.imported_at, "@5");
    EXPECT_EQ(img.params.dither, Dithering::Ordered);
    EXPECT_EQ(img.params.resize_filter, ResizeFilter::Mitchell);
    EXPECT_EQ(img.params.brightness, 1.0f);
    // params gives no brand, so the default applies.
    EXPECT_EQ(img.params.brand, Brand::Dmc);
    EXPECT_FALSE(img.pattern);
  }
}

// A stored chart that is not of the file's form, whatever is wrong inside it, is left out of its
// layer (marked as such) and the rest of the file is read: the other layer keeps its chart, in
// version 4 as in version 3. A fault beside the chart still refuses the file.
TEST(ProjectRead, UnreadableStoredChartsAreLeftOut) {
  // A readable chart: a 2 by 1 grid whose cells are 0 and -1, with one thread. Each case below
  // spoils one copy of it.
  const json::Value good = json::parse(R"({"width": 2, "height": 1, "cells": [0, -1], "brand": "anchor", "palette": [
      {"code": "403", "name": "Black", "rgb": [0, 0, 0], "oklab": [0, 0, 0], "symbol": "■", "stitch_count": 1,
       "equivalents": [{"brand": "DMC", "code": "310"}]}]})")
                               .value();
  struct Case {
    const char* name;
    std::function<void(json::Value&)> spoil;
  };
  // Returns a reference to the first palette entry, so cases can edit it in place.
  auto thread = [](json::Value& c) -> json::Value& { return c["palette"][0]; };
  // The faults run from bad symbols through out-of-range rgb, oklab, cell and size values to a
  // chart of the wrong JSON type. Every one must leave the rest of the file readable.
  const std::vector<Case> cases = {
      {"empty symbol", [&](json::Value& c) { thread(c)["symbol"] = ""; }},
      {"symbol of two letters", [&](json::Value& c) { thread(c)["symbol"] = "ab"; }},
      {"symbol of two characters", [&](json::Value& c) { thread(c)["symbol"] = "■□"; }},
      {"symbol a number", [&](json::Value& c) { thread(c)["symbol"] = 7; }},
      {"no symbol", [&](json::Value& c) { thread(c).erase("symbol"); }},
      {"rgb of two",
       [&](json::Value& c) {
         thread(c)["rgb"] = {255, 0};
       }},
      {"rgb past 255",
       [&](json::Value& c) {
         thread(c)["rgb"] = {256, 0, 0};
       }},
      {"rgb a text", [&](json::Value& c) { thread(c)["rgb"] = "#000000"; }},
      {"oklab of two",
       [&](json::Value& c) {
         thread(c)["oklab"] = {0, 0};
       }},
      {"oklab past f32",
       [&](json::Value& c) {
         // 1e39 is valid JSON but lies past the largest f32.
         thread(c)["oklab"] = {1e39, 0, 0};
       }},
      {"stitch count negative", [&](json::Value& c) { thread(c)["stitch_count"] = -1; }},
      {"code null", [&](json::Value& c) { thread(c)["code"] = nullptr; }},
      {"equivalent a number", [&](json::Value& c) { thread(c)["equivalents"] = {5}; }},
      {"thread a text", [&](json::Value& c) { c["palette"][0] = "403"; }},
      {"palette an object", [&](json::Value& c) { c["palette"] = json::Value::object(); }},
      {"cell past 16 bits", [&](json::Value& c) { c["cells"][0] = 40000; }},
      {"cell a fraction", [&](json::Value& c) { c["cells"][1] = 0.5; }},
      {"cell null", [&](json::Value& c) { c["cells"][1] = nullptr; }},
      {"cells a text", [&](json::Value& c) { c["cells"] = "0,-1"; }},
      {"no cells", [&](json::Value& c) { c.erase("cells"); }},
      {"width negative", [&](json::Value& c) { c["width"] = -2; }},
      {"width past 32 bits", [&](json::Value& c) { c["width"] = 4294967296; }},
      {"height a text", [&](json::Value& c) { c["height"] = "1"; }},
      {"brand by its display name", [&](json::Value& c) { c["brand"] = "Anchor"; }},
      {"brand null", [&](json::Value& c) { c["brand"] = nullptr; }},
      {"chart a number", [](json::Value& c) { c = 5; }},
      {"chart a text", [](json::Value& c) { c = "chart"; }},
      {"chart an empty array", [](json::Value& c) { c = json::Value::array(); }},
      {"chart an array too long",
       [](json::Value& c) {
         // The array form, with one element more than a chart takes.
         c = {2, 1, {0, -1}, json::Value::array(), "dmc", 0};
       }},
  };
  // The chart text is appended right after "pattern": , so it ends each layer.
  const std::string head = R"("offset_x": 0, "offset_y": 0, "kind": "image",
      "source": {"data": "YWJj", "mime_type": "image/png", "width": 3, "height": 4, "imported_at": "@1"},
      "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0], "pattern": )";
  // Version-3 layers carry no kind, since they were all image layers.
  const std::string v3_head = R"("offset_x": 0, "offset_y": 0,
      "source": {"data": "YWJj", "mime_type": "image/png", "width": 3, "height": 4, "imported_at": "@1"},
      "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0], "pattern": )";
  const std::string good_text = good.dump();
  // Each case spoils a fresh copy of the good chart and builds a version-4 and a version-3 file
  // around it.
  for (const auto& c : cases) {
    json::Value spoiled = good;
    c.spoil(spoiled);
    const std::string chart = spoiled.dump();
    // Layer a carries the spoilt chart, layer b the readable one.
    const std::string v4 = v4_file(project_with_layers(R"({"id": "a", "name": "A", )" + head + chart +
                                                       R"(}, {"id": "b", "name": "B", )" + head + good_text + "}"));
    const std::string v3 = R"({"version": 3, "magic": "corvane", "project": {"title": "T", "fabric_count": 14,
        "canvas": [1, 1], "created_at": "", "modified_at": "", "layers": [{"id": "a", "name": "A", )" +
                           v3_head + chart + R"(}, {"id": "b", "name": "B", )" + v3_head + good_text + "}]}}";
    // Both versions must give the same outcome.
    for (const auto& file : {v4, v3}) {
      const auto r = from_json_bytes(file);
      ASSERT_TRUE(r) << c.name << ": " << error_text(r);
      // Guards the two layer lookups below.
      ASSERT_GE(r->layers.size(), 2u) << c.name;
      const auto& spoilt = std::get<ImageBody>(r->layers[0].body);
      const auto& kept = std::get<ImageBody>(r->layers[1].body);
      EXPECT_FALSE(spoilt.pattern) << c.name;
      // The left-out chart is marked, while the layer's source is still read in full.
      EXPECT_TRUE(spoilt.stored_chart_unreadable) << c.name;
      EXPECT_EQ(spoilt.source.data, (std::vector<std::uint8_t>{'a', 'b', 'c'})) << c.name;
      EXPECT_EQ(spoilt.source.width, 3u) << c.name;
      ASSERT_TRUE(kept.pattern) << c.name;
      // The other layer's chart reads fully, its symbol a single character.
      EXPECT_EQ(kept.pattern->palette.at(0).symbol, U'■') << c.name;
      EXPECT_FALSE(kept.stored_chart_unreadable) << c.name;
    }
    // The same chart beside a fault of the layer's own: the file is refused for that fault.
    const std::string bad_source =
        v4_file(project_with_layers(R"({"id": "a", "name": "A", "offset_x": 0, "offset_y": 0, "kind": "image",
        "source": {"data": 5, "mime_type": "", "width": 0, "height": 0, "imported_at": ""},
        "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0], "pattern": )" +
                                    chart + "}"));
    // The message names the source's fault, not the chart's.
    EXPECT_EQ(error_text(from_json_bytes(bad_source)), "json: invalid type: integer `5`, expected a string") << c.name;
  }
  // A readable chart, and none at all, are not marked.
  const Project plain = read(v4_file(project_with_layers(R"({"id": "a", "name": "A", )" + head + "null}")));
  EXPECT_FALSE(std::get<ImageBody>(plain.layers.at(0).body).stored_chart_unreadable);
}

TEST(ProjectRead, ProjectLevelForms) {
  // Last of a repeated key wins; unknown keys, a project-level "pixel_edits" included, are
  // ignored; the array form of the project is accepted.
  const Project dup = read(v4_file(R"({"title": "first", "title": "second", "pixel_edits": {"1,1": 5}, "x": [[]],
      "fabric_count": 18, "brand": {"madeira": null}, "canvas": [3, 4], "layers": [], "created_at": "c", "modified_at": "m"})"));
  // The second title replaced the first.
  EXPECT_EQ(dup.title, "second");
  // A brand given as a one-key object named by the variant reads too.
  EXPECT_EQ(dup.brand, Brand::Madeira);
  EXPECT_EQ(dup.canvas, (Canvas{3, 4}));
  // The array form lists the fields in order: title, author, fabric_count, brand, canvas, layers,
  // created_at, modified_at.
  const Project arr = read(v4_file(R"(["t", null, 11, "anchor", [1, 2], [], "c", "m"])"));
  EXPECT_EQ(arr.title, "t");
  EXPECT_FALSE(arr.author);
  EXPECT_EQ(arr.brand, Brand::Anchor);
  // Two layers with the same id are both kept.
  const std::string blank = R"({"kind": "blank", "id": "same", "name": "", "offset_x": 0, "offset_y": 0})";
  // Layer ids are not checked for uniqueness.
  EXPECT_EQ(read(v4_file(project_with_layers(blank + "," + blank))).layers.size(), 2u);
}

// Every refusal of a faulty version-4 project: the Json case with the reader's message.
TEST(ProjectRead, RefusedProjectsAndLayers) {
  // Helpers that wrap a layer's remaining keys in a full version-4 file: layer adds the common
  // keys, and blank adds the kind as well.
  const std::string ids = R"("id": "L", "name": "N", "offset_x": 0, "offset_y": 0)";
  auto layer = [&](const std::string& rest) { return v4_file(project_with_layers("{" + ids + ", " + rest + "}")); };
  auto blank = [&](const std::string& rest) { return layer(R"("kind": "blank", )" + rest); };
  const std::string text_keys = R"("kind": "text", "content": "", "font": "", "weight": "", "color_code": "")";
  const std::string src =
      R"("source": {"data": "", "mime_type": "image/png", "width": 0, "height": 0, "imported_at": "@1"})";
  const std::string params = R"("params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0])";
  // Whole-valued floats such as 14.0 and -0 are refused where an integer is expected; -0 is parsed
  // as a float and shown as -0.0. An array that is too short and one that is too long give
  // different messages.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      // the project
      {v4_file(R"({"fabric_count": 1})"), "missing field `title`"},
      {v4_file(
           R"({"title": "t", "fabric_count": 1, "canvas": [1], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid length 1, expected a tuple of size 2"},
      {v4_file(
           R"({"title": "t", "fabric_count": 1, "canvas": [1, 2, 3], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid length 3, expected fewer elements in array"},
      {v4_file(
           R"({"title": "t", "fabric_count": -1, "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid value: integer `-1`, expected u32"},
      {v4_file(
           R"({"title": "t", "fabric_count": 14.5, "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid type: floating point `14.5`, expected u32"},
      {v4_file(
           R"({"title": "t", "fabric_count": 14.0, "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid type: floating point `14.0`, expected u32"},
      {v4_file(
           R"({"title": "t", "fabric_count": -0, "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid type: floating point `-0.0`, expected u32"},
      {v4_file(
           R"({"title": "t", "fabric_count": 1, "brand": "Anchor", "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "unknown variant `Anchor`, expected one of `dmc`, `anchor`, `madeira`"},
      {v4_file(
           R"({"title": 5, "fabric_count": 1, "canvas": [1, 2], "layers": [], "created_at": "", "modified_at": ""})"),
       "invalid type: integer `5`, expected a string"},
      {v4_file(R"(["t", null, 1])"), "invalid length 3, expected struct Project with 8 elements"},
      {v4_file(R"(["t", null, 1, "dmc", [1, 1], [], "c", "m", 9])"),
       "invalid length 9, expected fewer elements in array"},
      {v4_file(R"("project")"), "invalid type: string \"project\", expected struct Project"},
      // the layer's common keys
      {v4_file(project_with_layers(R"(["L", "N", true, 0, 0])")), "invalid type: sequence, expected struct Layer"},
      {v4_file(project_with_layers(R"({"name": "N", "offset_x": 0, "offset_y": 0})")), "missing field `id`"},
      {v4_file(project_with_layers(R"({"id": "L", "offset_x": 0, "offset_y": 0})")), "missing field `name`"},
      {v4_file(project_with_layers(R"({"id": "L", "name": "N", "offset_x": 0, "kind": "blank"})")),
       "missing field `offset_y`"},
      {v4_file(project_with_layers(R"({"id": "L", "name": "N", "offset_x": 2.0, "offset_y": 0, "kind": "blank"})")),
       "invalid type: floating point `2.0`, expected i32"},
      {v4_file(
           project_with_layers(R"({"id": "L", "name": "N", "offset_x": 2147483648, "offset_y": 0, "kind": "blank"})")),
       "invalid value: integer `2147483648`, expected i32"},
      {blank(R"("visible": null)"), "invalid type: null, expected a boolean"},
      {blank(R"("pixel_edits": null)"), "invalid type: null, expected a map"},
      {blank(R"("pixel_edits": {"1,1": 310})"), "invalid type: integer `310`, expected a string"},
      {blank(R"("backstitches": null)"), "invalid type: null, expected a sequence"},
      {blank(R"("french_knots": {})"), "invalid type: map, expected a sequence"},
      // backstitches and knots
      {blank(R"("backstitches": [{"a": [1], "b": [1, 1], "color_code": ""}])"),
       "invalid length 1, expected a tuple of size 2"},
      {blank(R"("backstitches": [{"a": [1, 2, 3], "b": [1, 1], "color_code": ""}])"),
       "invalid length 3, expected fewer elements in array"},
      {blank(R"("backstitches": [{"a": [1, 2], "b": [1, 1]}])"), "missing field `color_code`"},
      {blank(R"("backstitches": [{"color_code": ""}])"), "missing field `a`"},
      {blank(R"("backstitches": [5])"), "invalid type: integer `5`, expected struct BackstitchSegment"},
      {blank(R"("french_knots": [[1, 2]])"), "invalid length 2, expected struct FrenchKnotPoint with 3 elements"},
      {blank(R"("french_knots": [{"x": 1, "color_code": ""}])"), "missing field `y`"},
      {blank(R"("french_knots": [{"x": 1, "y": 2147483648, "color_code": ""}])"),
       "invalid value: integer `2147483648`, expected i32"},
      // the kind
      {layer(R"("content": "")"), "missing field `kind`"},
      {v4_file(project_with_layers(R"({"offset_x": 0})")), "missing field `id`"},
      {layer(R"("kind": "Text")"), "unknown variant `Text`, expected one of `image`, `text`, `symbol`, `blank`"},
      {layer(R"("kind": "paint")"), "unknown variant `paint`, expected one of `image`, `text`, `symbol`, `blank`"},
      {layer(R"("kind": 4)"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {layer(R"("kind": null)"), "invalid type: null, expected variant identifier"},
      {layer(R"("kind": true)"), "invalid type: boolean `true`, expected variant identifier"},
      {layer(R"("kind": -1)"), "invalid type: integer `-1`, expected variant identifier"},
      {layer(R"("kind": 1.5)"), "invalid type: floating point `1.5`, expected variant identifier"},
      {layer(R"("kind": -0)"), "invalid type: floating point `-0.0`, expected variant identifier"},
      {layer(R"("kind": {"text": null})"), "invalid type: map, expected variant identifier"},
      // the bodies
      {layer(R"("kind": "text", "content": "", "font": "", "weight": "", "color_code": "")"), "missing field `size`"},
      {layer(text_keys + R"(, "size": "12")"), "invalid type: string \"12\", expected f32"},
      {layer(text_keys + R"(, "size": 1e39)"), "invalid value: floating point `1e+39`, expected f32"},
      {layer(text_keys + R"(, "size": 1, "align": 3)"), "invalid type: integer `3`, expected a string"},
      {layer(R"("kind": "symbol", "size": 1, "color_code": "")"), "missing field `symbol_id`"},
      {layer(R"("kind": "symbol", "symbol_id": "", "size": 2.5, "color_code": "")"),
       "invalid type: floating point `2.5`, expected u32"},
      {layer(R"("kind": "symbol", "symbol_id": "", "size": -1, "color_code": "")"),
       "invalid value: integer `-1`, expected u32"},
      {layer(R"("kind": "image", )" + params), "missing field `source`"},
      {layer(R"("kind": "image", )" + src), "missing field `params`"},
      {layer(R"("kind": "image", "source": {"data": "YQ=", "width": 0}, )" + params), "missing field `mime_type`"},
      {layer(
           R"("kind": "image", "source": {"data": 5, "mime_type": "", "width": 0, "height": 0, "imported_at": ""}, )" +
           params),
       "invalid type: integer `5`, expected a string"},
      {layer(
           R"("kind": "image", "source": {"data": "YQ-=", "mime_type": "", "width": 0, "height": 0, "imported_at": ""}, )" +
           params),
       "invalid base64 character"},
      {layer(R"("kind": "image", "source": ["", "", 0, 0], )" + params),
       "invalid length 4, expected struct SourceImage with 5 elements"},
      {layer(R"("kind": "image", )" + src + R"(, "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0, "Dmc"])"),
       "unknown variant `Dmc`, expected one of `dmc`, `anchor`, `madeira`"},
  };
  for (const auto& c : cases) {
    const auto r = from_json_bytes(c.file);
    ASSERT_FALSE(r) << c.file;
    // The whole error is compared, kind and message, against a Json error built from the expected
    // text.
    EXPECT_EQ(r.error(), doc_json_error(c.message)) << c.file << "\n" << r.error().message;
  }
}

// display puts "json: " before a Json error and "unsupported format: " before a format error.
TEST(DocErrorText, DisplayForms) {
  EXPECT_EQ(display(doc_json_error("missing field `project`")), "json: missing field `project`");
  EXPECT_EQ(display(doc_format_error("Not a recognised .cvstudio file.")),
            "unsupported format: Not a recognised .cvstudio file.");
}

TEST(TimeStamps, AtSignAndWholeSeconds) {
  // A time stamp is "@" followed by the whole seconds.
  EXPECT_EQ(time_stamp(0), "@0");
  EXPECT_EQ(time_stamp(1700000000), "@1700000000");
  const std::string now = time_stamp_now();
  // The current time has at least ten digits, with no leading zero.
  ASSERT_GT(now.size(), 10u);
  EXPECT_EQ(now[0], '@');
  EXPECT_NE(now[1], '0');
  // Everything after the @ is a digit.
  EXPECT_EQ(now.find_first_not_of("0123456789", 1), std::string::npos);
}

}  // namespace
}  // namespace cv

namespace cv {
namespace {

// The file is the shared writer's text of the whole document, also when a project text looks
// like the stand-in the writer uses for photos.
TEST(ProjectWrite, SameBytesAsTheWriterGivesForTheWholeDocument) {
  // Builds the file by hand: the envelope keys version, magic and project in that order, printed
  // by the shared pretty printer. to_json_bytes must give the same bytes.
  auto whole = [](const Project& p) {
    json::Out envelope = json::Out::object();
    envelope["version"] = 4;
    envelope["magic"] = "corvane";
    envelope["project"] = project_to_json(p);
    return json::dump_pretty(envelope);
  };
  Project p = test::sample_project();
  EXPECT_EQ(*to_json_bytes(p), whole(p));
  // Strings made of \x01, "cv-source-data-", an index and a closing \x01 (the last one without
  // index or close). They are placed in the pixel edits of layers 0 and 5 and in the title. The
  // bytes must still equal the whole-document writer's, and must read back to the same project.
  for (const char* look_alike : {"\x01"
                                 "cv-source-data-0\x01",
                                 "\x01"
                                 "cv-source-data-1\x01",
                                 "\x01"
                                 "cv-source-data-"}) {
    Project q = p;
    // The sample project must have at least six layers.
    q.layers[5].pixel_edits["data"] = look_alike;
    q.layers[0].pixel_edits["data"] = look_alike;
    q.title = std::string("\"data\": ") + look_alike;
    EXPECT_EQ(*to_json_bytes(q), whole(q));
    EXPECT_EQ(*from_json_bytes(*to_json_bytes(q)), q);
  }
}

}  // namespace
}  // namespace cv
