/*
 * Tests the JSON reading and writing of charts. ReadingRules pins the exact message for each
 * malformed input to pattern_from_json with one argument. As the last test shows, that
 * one-argument call reads the file form with OkLab. The remaining tests write charts and read them
 * back in each form. They also check that the two forms differ only in each thread's "oklab" key,
 * and that each form refuses what only the other supplies.
 */
#include <gtest/gtest.h>

#include "cv/json.hpp"
#include "cv/pattern.hpp"

namespace cv {
namespace {

// Dereferences the parse result without a check, so every text passed in must be valid JSON.
json::Value P(std::string_view text) { return *json::parse(text); }

// A file-form thread with every required key and no equivalents.
const char* kThread =
    R"({"code": "310", "name": "Black", "rgb": [0, 0, 0], "oklab": [0, 0, 0], "symbol": "■", "stitch_count": 2})";

// Returns "<ok>" on success and the reader's message otherwise, so each case is a single string
// comparison.
std::string read_pattern_error(const std::string& text) {
  auto r = pattern_from_json(P(text));
  return r.ok() ? "<ok>" : r.error().message;
}

// The cases cover several rules. In the file form the brand may be missing or a map such as
// {"anchor": null}, but not null or a capitalised name. Each cell must fit in 16 bits, but cells
// are not checked against the palette. A record may also be an array of its fields in order, where
// extra elements are refused and trailing optional ones may be left out. An equivalent needs its
// code.
TEST(PatternJson, ReadingRules) {
  const std::string t = kThread;
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"width": 2, "height": 1, "cells": [0, -1], "palette": [)" + t + "]}", "<ok>"},
      {R"({"width": 2, "height": 1, "cells": [0, -1], "palette": [], "brand": null})",
       "invalid type: null, expected string or map"},
      {R"({"width": 2, "height": 1, "cells": [40000], "palette": []})", "invalid value: integer `40000`, expected i16"},
      {R"({"width": 2, "height": 1, "cells": [-5], "palette": [], "brand": "Anchor"})",
       "unknown variant `Anchor`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"({"width": 2, "height": 1, "cells": [], "palette": [], "brand": {"anchor": null}})", "<ok>"},
      {R"({"height": 1, "palette": []})", "missing field `width`"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [255, 0], "oklab": [1, 0, 0], "symbol": "a", "stitch_count": 0}]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [256, 0, 0], "oklab": [1, 0, 0], "symbol": "a", "stitch_count": 0}]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [1, 0, 0], "oklab": [1, 0, 0], "symbol": "ab", "stitch_count": 0}]})",
       "invalid value: string \"ab\", expected a character"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [1, 0, 0], "oklab": [1, 0, 0], "symbol": ""}]})",
       "invalid value: string \"\", expected a character"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [1, 0, 0], "oklab": [1, 0, 0], "symbol": "a"}]})",
       "missing field `stitch_count`"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [["1", "n", [1, 2, 3], [0.5, 0, 0], "x", 3]]})", "<ok>"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [["1", "n", [1, 2, 3]]]})",
       "invalid length 3, expected struct PatternThread with 7 elements"},
      {R"([1, 1, [], []])", "<ok>"},
      {R"([1, 1, [], [], "dmc", 5])", "invalid length 6, expected fewer elements in array"},
      {R"("chart")", "invalid type: string \"chart\", expected struct Pattern"},
      {R"({"width": 1, "height": 1, "cells": [], "palette": [{"code": "1", "name": "", "rgb": [1, 0, 0], "oklab": [1, 0, 0], "symbol": "a", "stitch_count": 0, "equivalents": [{"brand": "Anchor"}]}]})",
       "missing field `code`"},
  };
  // The input text is printed with any mismatch, so a failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(read_pattern_error(c.text), c.message) << c.text;
}

TEST(PatternJson, DefaultsAndUnknownKeys) {
  // Three cells for 2 × 1 and an unknown key "x" both read without complaint. The missing brand
  // comes back as DMC.
  auto p = pattern_from_json(
      P(R"({"width": 2, "height": 1, "cells": [0, -1, 3], "x": {"y": 1}, "palette": [)" + std::string(kThread) + "]}"));
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->brand, Brand::Dmc);
  EXPECT_EQ(p->cells.size(), 3u);  // the form is checked, not the cell count
  EXPECT_TRUE(p->palette[0].equivalents.empty());
  // The symbol text reads back as a single code point.
  EXPECT_EQ(p->palette[0].symbol, U'\u25A0');
}

Pattern madeira_chart() {
  Pattern p;
  p.width = 2;
  p.height = 1;
  p.cells = {0, -1};
  p.brand = Brand::Madeira;
  PatternThread t;
  t.code = "2400";
  // The quotes inside the name check that escaping survives the round trip.
  t.name = "Black \"deep\"";
  t.rgb = {0, 20, 35};
  // OkLab is derived from rgb, so the interface form, which recomputes it on reading, reads back
  // an equal chart.
  t.oklab = srgb_to_oklab(t.rgb);
  t.symbol = U'\u25A0';
  t.stitch_count = 1;
  t.equivalents = {{"DMC", "310"}, {"Anchor", "403"}};
  p.palette.push_back(t);
  return p;
}

TEST(PatternJson, RoundTrip) {
  const Pattern p = madeira_chart();
  std::string text = json::dump_pretty(pattern_to_json(p));
  auto back = pattern_from_json(P(text));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, p);
  // Writing the read-back chart gives the same text again, so the writer's output depends only on
  // the chart.
  EXPECT_EQ(json::dump_pretty(pattern_to_json(*back)), text);
  // Checks that the symbol appears in the text as raw UTF-8 bytes.
  EXPECT_NE(text.find("\"symbol\": \"\xE2\x96\xA0\""), std::string::npos);
  // The compact form keeps the writer's key order: width, height, cells, then palette.
  EXPECT_EQ(json::dump_compact(pattern_to_json(p)).substr(0, 40), R"({"width":2,"height":1,"cells":[0,-1],"pa)");
}

// The form without OkLab is the record's form with each thread's "oklab" taken out, nothing else:
// the interface reads the same keys in the same order as the project file holds them.
TEST(PatternJson, TheFormWithoutOklabLeavesOutOnlyTheThreadsOklab) {
  Pattern p = madeira_chart();
  PatternThread second = p.palette[0];
  second.code = "2401";
  second.symbol = U'\u2605';
  second.stitch_count = 0;
  second.equivalents.clear();
  p.palette.push_back(second);
  p.cells = {1, 0};

  json::Out record = pattern_to_json(p);
  // Removing "oklab" from every thread of the file form must give exactly the interface form, keys
  // and order included.
  for (auto& t : record["palette"]) {
    ASSERT_TRUE(t.contains("oklab"));
    t.erase("oklab");
  }
  const json::Out without = pattern_to_json(p, ChartJson::WithoutOklab);
  EXPECT_EQ(json::dump_compact(without), json::dump_compact(record));
  // The second thread's empty equivalents are still written, as [].
  EXPECT_EQ(
      json::dump_compact(pattern_thread_to_json(p.palette[1], ChartJson::WithoutOklab)),
      R"({"code":"2401","name":"Black \"deep\"","rgb":[0,20,35],"symbol":"★","stitch_count":0,"equivalents":[]})");
}

// What the interface is sent it sends back: read in the same form, a chart whose OkLab values
// came from its rgb is the chart that was written, and one reader serves both forms under the
// names of each.
TEST(PatternJson, TheFormWithoutOklabReadsBackTheSameChart) {
  const Pattern p = madeira_chart();
  auto back =
      pattern_from_json(P(json::dump_compact(pattern_to_json(p, ChartJson::WithoutOklab))), ChartJson::WithoutOklab);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, p);
  // The project file's form is not the interface's: each refuses what the other needs.
  const std::string file_form = json::dump_compact(pattern_to_json(p));
  // The interface reader ignores keys it does not know, so file-form input with "oklab" reads.
  EXPECT_TRUE(pattern_from_json(P(file_form), ChartJson::WithoutOklab).ok());  // "oklab" is an unknown key there
  // In the interface form "brand" is required, unlike in the file form.
  EXPECT_EQ(pattern_from_json(P(R"({"width":0,"height":0,"cells":[],"palette":[]})"), ChartJson::WithoutOklab)
                .error()
                .message,
            "missing field `brand`");
  // The file-form reader requires "oklab", so interface output does not read as a file.
  EXPECT_EQ(pattern_from_json(P(json::dump_compact(pattern_to_json(p, ChartJson::WithoutOklab)))).error().message,
            "missing field `oklab`");
  // In array form the interface thread takes 6 elements and the file thread 7, and each message
  // names its own record.
  EXPECT_EQ(pattern_thread_from_json(P("[]"), ChartJson::WithoutOklab).error().message,
            "invalid length 0, expected struct PatternThreadWireIn with 6 elements");
  EXPECT_EQ(pattern_thread_from_json(P("[]")).error().message,
            "invalid length 0, expected struct PatternThread with 7 elements");
}

}  // namespace
}  // namespace cv
