// The command bodies through the dispatcher: imports, chart generation and its caches,
// transforms, recolour and symbol changes, the decided faults with forced overlaps.

#include <cstring>

#include "commands/image_cmds.hpp"
#include "commands/reply_records.hpp"
#include "commands/document_support.hpp"
#include "cv/doc.hpp"
#include "cv/palette.hpp"
#include "cv/preprocess.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

std::string doc_id_of(const json::Value& reply) { return reply["id"].get<std::string>(); }

// Each case imports a w × h grey PNG and checks the reduced working size and the default chart
// height; the default chart width is always 120. In the table, the longer side is cut to at most
// 1024, and the height is 120 × h / w held between 20 and 240.
TEST(CmdImport, WorkedSizesAndDefaultHeights) {
  struct Case {
    std::uint32_t w, h, ww, wh, height;
  };
  // Worked row: 4000 × 3000 scales by 1024/4000, giving 1024 × 768, with height 120 × 3000/4000 =
  // 90. For 2000 × 100 the raw height of 6 rises to 20, and for 100 × 2000 the raw 2400 falls to
  // 240. For 1024 × 700 it is 82.03, which becomes 82.
  const Case cases[] = {
      {4000, 3000, 1024, 768, 90}, {3000, 4000, 768, 1024, 160}, {800, 600, 800, 600, 90},
      {500, 500, 500, 500, 120},   {2000, 100, 1024, 51, 20},    {100, 2000, 51, 1024, 240},
      {5000, 2, 1024, 1, 20},      {1025, 10, 1024, 10, 20},     {1024, 700, 1024, 700, 82},
  };
  AppState state;
  for (const auto& c : cases) {
    auto reply = import_ok(state, grey_png(c.w, c.h), "x.png");
    EXPECT_EQ(reply["source_width"], c.ww) << c.w << "x" << c.h;
    EXPECT_EQ(reply["source_height"], c.wh) << c.w << "x" << c.h;
    EXPECT_EQ(reply["params"]["height"], c.height) << c.w << "x" << c.h;
    EXPECT_EQ(reply["params"]["width"], 120);
    const auto id = doc_id_of(reply);
    // The stored source bytes must decode to exactly the working image, so the reduced image
    // replaces the original bytes rather than sitting beside them.
    with_doc(state, id, [&](OpenDocument& d) {
      ASSERT_TRUE(d.working_image);
      EXPECT_EQ(d.working_image->width, c.ww);
      EXPECT_EQ(d.working_image->height, c.wh);
      auto stored = decode_image(d.source_bytes);
      ASSERT_TRUE(stored.ok());
      EXPECT_EQ(*stored, *d.working_image);  // the source is exactly the PNG of the working image
    });
  }
}

// The caller's mime_type "image/gif" is not kept; the stored type is image/png, going by the
// bytes. The title is the file name without its directories or last extension.
TEST(CmdImport, ReplyOfAFreshDocument) {
  AppState state;
  auto bytes = grey_png(4, 2);
  auto a = call(state, "image_import",
                with_args(obj({{"bytes", bytes}, {"mime_type", "image/gif"}, {"filename", "dir/sub/pic.png"}})));
  ASSERT_TRUE(a.ok) << a.text;
  auto v = parse_or_die(a.text);
  const std::string id = v["id"];
  // The exact key order and default params are pinned up to the start of the base64 preview. The
  // tail of the reply, after the preview, is matched separately with find.
  const std::string expected_prefix =
      R"({"id":")" + id +
      R"(","title":"pic","author":null,"fabric_count":14,"params":{"width":120,"height":60,"max_colors":24,)"
      R"("dither":"floyd_steinberg","cleanup_level":1,"resize_filter":"lanczos3","brightness":0.0,"contrast":0.0,)"
      R"("saturation":0.0,"seed":0,"brand":"dmc"},"pattern":null,"source_preview":"data:image/png;base64,)";
  EXPECT_EQ(a.text.substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_NE(a.text.find(R"(","source_width":4,"source_height":2,"on_disk_path":null})"), std::string::npos);
  with_doc(state, id, [](OpenDocument& d) { EXPECT_EQ(d.mime_type, "image/png"); });

  // Only the last extension is dropped ("holiday.photo.jpg" gives "holiday.photo"), and a missing
  // or empty name gives "Untitled".
  for (auto [name, title] : {std::pair<json::Value, std::string>{"holiday.photo.jpg", "holiday.photo"},
                             {json::Value(), "Untitled"},
                             {"", "Untitled"}}) {
    // A null JSON name stands for no filename at all, so it is passed as std::nullopt rather than
    // as a string.
    EXPECT_EQ(import_ok(state, bytes,
                        name.is_null() ? std::nullopt : std::optional<std::string>(name.get<std::string>()))["title"],
              title);
  }
  // The same bytes twice make two documents.
  EXPECT_NE(doc_id_of(import_ok(state, bytes)), doc_id_of(import_ok(state, bytes)));
}

// The 1100-pixel width is reduced to 1024, but both the working image and the re-encoded source
// stay at 16 bits per channel. The i × 977 fill wraps within uint16, so neighbouring samples
// differ.
TEST(CmdImport, SixteenBitImagesKeepTheirDepth) {
  AppState state;
  DecodedImage img = make_image(1100, 4, PixelLayout::Rgb, 16);
  for (std::size_t i = 0; i < img.data16.size(); ++i) img.data16[i] = static_cast<std::uint16_t>(i * 977);
  const auto id = doc_id_of(import_ok(state, png_bytes(img)));
  with_doc(state, id, [](OpenDocument& d) {
    EXPECT_EQ(d.working_image->bit_depth, 16);
    EXPECT_EQ(d.working_image->width, 1024u);
    auto stored = decode_image(d.source_bytes);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->bit_depth, 16);
  });
}

// Each refusal reports its error text and leaves state.documents empty, so a failed import stores
// nothing.
TEST(CmdImport, Refusals) {
  AppState state;
  EXPECT_EQ(call(state, "image_import", with_args(obj({{"bytes", json::Value::array()}}))).text,
            "image: The image format could not be determined");
  // A GIF header cut short, with no image data, fails with the same message as an empty array.
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(call(state, "image_import", with_args(obj({{"bytes", gif}}))).text,
            "image: The image format could not be determined");
  EXPECT_EQ(call(state, "image_import_path", with_args(obj({{"path", "/nonexistent/cat.webp"}}))).text,
            "io: No such file or directory (os error 2)");
  EXPECT_TRUE(state.documents.empty());
}

// A PNG that claims w × h pixels (the rest of the file is a real 1 × 1 image).
std::vector<std::uint8_t> png_claiming(std::uint32_t w, std::uint32_t h) {
  // The IHDR width and height sit at byte offsets 16 and 20: an 8-byte signature, then a 4-byte
  // length and a 4-byte type. The rest of the 1 × 1 file is left as it is.
  auto png = grey_png(1, 1);
  // Writes big-endian; each assignment keeps only the low 8 bits because the vector holds uint8_t.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = v >> 24;
    png[at + 1] = v >> 16;
    png[at + 2] = v >> 8;
    png[at + 3] = v;
  };
  put32(16, w);
  put32(20, h);
  // CRC-32 of the IHDR chunk type and data.
  std::uint32_t crc = 0xFFFFFFFFu;
  // The CRC covers bytes 12 to 28, the 4-byte chunk type plus the 13 data bytes, so it is stored
  // at offset 29.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for set bits. The register is complemented at the end.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  return png;
}

// The header claims 100000 × 100000 pixels; the decoder must refuse it with an "image: " error
// rather than allocate. rfind(prefix, 0) == 0 is a starts-with check.
TEST(CmdFaults, ImageDecodingRespectsItsMemoryLimit) {
  AppState state;
  auto a = call(state, "image_import", with_args(obj({{"bytes", png_claiming(100000, 100000)}})));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("image: ", 0), 0u) << a.text;
  EXPECT_TRUE(state.documents.empty());
}

TEST(CmdImportPath, TitleFromTheFileName) {
  AppState state;
  ScratchDir dir;
  auto png = grey_png(6, 3);
  // The file holds PNG bytes under a .webp name, so the format comes from the content and not from
  // the extension.
  write_text(dir.file("cat.webp"), std::string(png.begin(), png.end()));
  auto a = call(state, "image_import_path", with_args(obj({{"path", dir.file("cat.webp")}})));
  ASSERT_TRUE(a.ok) << a.text;
  auto v = parse_or_die(a.text);
  EXPECT_EQ(v["title"], "cat");
  // Importing from a path does not make that path the document's on-disk path.
  EXPECT_EQ(v["on_disk_path"], nullptr);
}

TEST(CmdImportPath, FileNamesThatAreNotUtf8) {
  // A path from the interface is always valid text; a name read back from elsewhere may not be.
  EXPECT_EQ(file_name_of("/tmp/ca\xFFt.png"), "ca\xEF\xBF\xBDt.png");
  EXPECT_EQ(file_name_of("/tmp/\xC3\xA9t\xC3.png"), "\xC3\xA9t\xEF\xBF\xBD.png");
  // A trailing slash is ignored, so the last real component is returned.
  EXPECT_EQ(file_name_of("dir/"), "dir");
}

// insert_document is called with state.mutex held. When the id is taken, it asks new_doc_id for
// another one and never overwrites the existing entry.
TEST(CmdFaults, AnInsertionNeverReplacesADocument) {
  AppState state;
  OpenDocument first;
  first.title = "first";
  OpenDocument second;
  second.title = "second";
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(insert_document(state, "doc-5", std::move(first), new_doc_id), "doc-5");
  const auto id = insert_document(state, "doc-5", std::move(second), new_doc_id);
  EXPECT_NE(id, "doc-5");
  EXPECT_EQ(state.documents.at("doc-5").title, "first");
  EXPECT_EQ(state.documents.at(id).title, "second");
}

// ---------------------------------------------------------------------------------------------
// Chart generation

TEST(CmdGenerate, CachingRule) {
  // working_image and preprocessed are shared pointers, so equality here compares identity: equal
  // means the cached object was reused, not rebuilt.
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(64, 48))));
  auto buffer = [&] { return with_doc(state, id, [](OpenDocument& d) { return d.preprocessed; }); };
  auto working = [&] { return with_doc(state, id, [](OpenDocument& d) { return d.working_image; }); };
  const auto w0 = working();

  // One params object is changed step by step, so each generation differs from the previous one in
  // only the fields set just before it.
  auto p = params_json(20, 15, 4);
  auto first = generate(state, id, p);
  ASSERT_TRUE(first.ok) << first.text;
  const auto b1 = buffer();
  ASSERT_TRUE(b1);
  EXPECT_EQ(working(), w0);

  // Same params: both caches reused and the same chart.
  EXPECT_EQ(generate(state, id, p).text, first.text);
  EXPECT_EQ(buffer(), b1);

  // Colour count, dithering, seed, clean-up and brand do not touch the buffer.
  p["max_colors"] = 3;
  p["dither"] = "floyd_steinberg";
  p["seed"] = 7;
  p["cleanup_level"] = 2;
  p["brand"] = "anchor";
  auto second = generate(state, id, p);
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(buffer(), b1);
  // The reply echoes the brand in force, even though the pre-processed buffer is unchanged.
  EXPECT_EQ(parse_or_die(second.text)["brand"], "anchor");

  // -0.0 equals 0.0.
  p["brightness"] = -0.0;
  ASSERT_TRUE(generate(state, id, p).ok);
  EXPECT_EQ(buffer(), b1);

  // A changed width, or filter, makes a new buffer.
  p["width"] = 21;
  ASSERT_TRUE(generate(state, id, p).ok);
  const auto b2 = buffer();
  EXPECT_NE(b2, b1);
  EXPECT_EQ(b2->width, 21u);
  // The buffer is rebuilt, which shows that the filter params_json gave differed from lanczos3.
  p["resize_filter"] = "lanczos3";
  ASSERT_TRUE(generate(state, id, p).ok);
  EXPECT_NE(buffer(), b2);

  // Width 0 counts as 1.
  p["width"] = 0;
  // Width 0 is normalised to 1 before the cache key and the stored params are formed. A later
  // width of 1 therefore hits the same buffer and reports width 1.
  ASSERT_TRUE(generate(state, id, p).ok);
  const auto b3 = buffer();
  p["width"] = 1;
  auto w1 = generate(state, id, p);
  ASSERT_TRUE(w1.ok);
  EXPECT_EQ(buffer(), b3);
  EXPECT_EQ(parse_or_die(w1.text)["width"], 1);
  EXPECT_EQ(working(), w0);
}

// The chart reply has exactly five keys. A params object without "brand" falls back to dmc, and
// that fallback is written into the stored params.
TEST(CmdGenerate, ReplyAndStoredChart) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(40, 40))));
  auto p = params_json(8, 6, 4);
  p.erase("brand");
  auto a = generate(state, id, p);
  ASSERT_TRUE(a.ok) << a.text;
  auto v = parse_or_die(a.text);
  EXPECT_EQ(v["width"], 8);
  EXPECT_EQ(v["height"], 6);
  // There is one cell per stitch: 8 × 6 = 48.
  EXPECT_EQ(v["cells"].size(), 48u);
  EXPECT_EQ(v["brand"], "dmc");
  EXPECT_EQ(v.size(), 5u);
  with_doc(state, id, [&](OpenDocument& d) {
    ASSERT_TRUE(d.pattern);
    EXPECT_EQ(d.params.brand, Brand::Dmc);
    EXPECT_EQ(d.params.width, 8u);
    // The stored chart serialises to the same text as the reply, so the reply is built from what
    // was stored.
    EXPECT_EQ(reply_text(to_json(PatternDto::from(*d.pattern))), a.text);
  });
  // The document reply now carries the chart as well.
  EXPECT_EQ(generate(state, "doc-0", p).text, "document not found: doc-0");
}

TEST(CmdFaults, ChartSizeIsBounded) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, grey_png(10, 10)));
  // Each side is limited to 2000 on its own. The message repeats the requested numbers as given,
  // even 4294967295.
  for (auto [w, h] : {std::pair{2001u, 10u}, {10u, 2001u}, {4294967295u, 4294967295u}}) {
    auto a = generate(state, id, params_json(w, h));
    EXPECT_EQ(a.text, "invalid request: chart size " + std::to_string(w) + " × " + std::to_string(h) +
                          " exceeds 2000 × 2000 stitches");
  }
  // A refused size leaves the document's params at their defaults and stores no chart.
  with_doc(state, id, [](OpenDocument& d) {
    EXPECT_EQ(d.params.width, 120u);  // nothing stored
    EXPECT_FALSE(d.pattern);
  });
  // Exactly 2000 on a side is still accepted.
  EXPECT_TRUE(generate(state, id, params_json(2000, 1)).ok);
}

// ---------------------------------------------------------------------------------------------
// Charts put into documents directly

Pattern chart_3x2() {
  // 310 on five cells, 321 on one, one palette thread unused, one empty cell... 3 × 2:
  //   0 0 1
  //   0 -1 0
  Pattern p;
  p.width = 3;
  p.height = 2;
  // Cells index the palette, and -1 marks an empty cell. Index 0 occurs four times and index 1
  // once, which matches the stitch counts 4 and 1 set below.
  p.cells = {0, 0, 1, 0, -1, 0};
  // The Oklab value is derived from the sRGB value, so each thread's two colour fields agree.
  auto thread = [](std::string code, std::string name, Srgb rgb, char32_t sym, std::uint32_t n) {
    PatternThread t;
    t.code = std::move(code);
    t.name = std::move(name);
    t.rgb = rgb;
    t.oklab = srgb_to_oklab(rgb);
    t.symbol = sym;
    t.stitch_count = n;
    return t;
  };
  p.palette = {thread("310", "Black", {0, 0, 0}, U'■', 4), thread("321", "Red", {199, 43, 59}, U'●', 1),
               thread("666", "Bright Red", {227, 29, 66}, U'▲', 0)};
  return p;
}

// The document is inserted directly, without an import: it has no working image and no
// pre-processed buffer. Its id is numbered from the current document count.
std::string put_doc(AppState& state, std::optional<Pattern> chart, std::vector<std::uint8_t> source = {}) {
  OpenDocument d;
  d.title = "Fixture";
  d.mime_type = "image/png";
  d.source_bytes = std::move(source);
  d.pattern = std::move(chart);
  const std::string id = "doc-fixture-" + std::to_string(state.documents.size());
  std::lock_guard lock(state.mutex);
  state.documents.emplace(id, std::move(d));
  return id;
}

Answer recolor(AppState& state, const std::string& id, const std::string& from, const std::string& to) {
  return call(state, "pattern_recolor", with_args(obj({{"doc_id", id}, {"from_code", from}, {"to_code", to}})));
}

Answer set_symbol(AppState& state, const std::string& id, const std::string& code, const std::string& symbol) {
  return call(state, "pattern_set_symbol", with_args(obj({{"doc_id", id}, {"code", code}, {"symbol", symbol}})));
}

TEST(CmdRecolor, Table) {
  AppState state;
  {
    const auto id = put_doc(state, chart_3x2());
    auto a = recolor(state, id, "310", "321");
    ASSERT_TRUE(a.ok) << a.text;
    // Every cell holding 310 becomes 321, so the counts move from 4 + 1 to 0 + 5. 310 stays in the
    // palette with no stitches, and the empty cell stays -1.
    EXPECT_EQ(
        a.text,
        R"({"width":3,"height":2,"cells":[1,1,1,1,-1,1],"palette":[)"
        R"({"code":"310","name":"Black","rgb":[0,0,0],"symbol":"■","stitch_count":0,"equivalents":[]},)"
        R"({"code":"321","name":"Red","rgb":[199,43,59],"symbol":"●","stitch_count":5,"equivalents":[]},)"
        R"({"code":"666","name":"Bright Red","rgb":[227,29,66],"symbol":"▲","stitch_count":0,"equivalents":[]}],"brand":"dmc"})");
    // The replaced thread has no cells left; recolouring it again changes no count.
    auto again = recolor(state, id, "310", "666");
    // Recolouring a thread that has no cells succeeds, but moves no stitches to 666.
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(parse_or_die(again.text)["palette"][2]["stitch_count"], 0);
  }
  {
    // 321 → blanc, a catalogue thread not yet in the palette. It is appended at index 3 with its
    // catalogue name, a symbol no other entry uses, and its equivalents. Its one cell, cells[2],
    // becomes 3.
    const auto id = put_doc(state, chart_3x2());
    auto a = recolor(state, id, "321", "blanc");
    ASSERT_TRUE(a.ok) << a.text;
    auto v = parse_or_die(a.text);
    ASSERT_EQ(v["palette"].size(), 4u);
    const auto& added = v["palette"][3];
    EXPECT_EQ(added["code"], "blanc");
    EXPECT_EQ(added["name"], std::string(find_in_catalogue(Brand::Dmc, "blanc")->name));
    EXPECT_EQ(added["stitch_count"], 1);
    EXPECT_EQ(v["cells"][2], 3);
    EXPECT_NE(added["symbol"], "■");
    EXPECT_NE(added["symbol"], "●");
    EXPECT_NE(added["symbol"], "▲");
    EXPECT_FALSE(added["equivalents"].empty());
  }
  {
    const auto id = put_doc(state, chart_3x2());
    const auto before = reply_text(to_json(PatternDto::from(chart_3x2())));
    // Recolouring a thread to itself returns the chart unchanged.
    EXPECT_EQ(recolor(state, id, "310", "310").text, before);
    // An unknown target (9575) and an unknown source (999) give the same message. The stored chart
    // is left exactly as it was.
    EXPECT_EQ(recolor(state, id, "310", "9575").text, "invalid request: recolor failed: from 310 to 9575");
    EXPECT_EQ(recolor(state, id, "999", "321").text, "invalid request: recolor failed: from 999 to 321");
    with_doc(state, id, [](OpenDocument& d) { EXPECT_EQ(*d.pattern, chart_3x2()); });
  }
  EXPECT_EQ(recolor(state, put_doc(state, std::nullopt), "310", "321").text,
            "invalid request: pattern not generated yet");
  EXPECT_EQ(recolor(state, "doc-none", "310", "321").text, "document not found: doc-none");
}

TEST(CmdSetSymbol, Table) {
  AppState state;
  // Collects each palette entry's symbol in palette order.
  auto symbols = [](const Answer& a) {
    std::vector<std::string> out;
    const auto v = parse_or_die(a.text);
    for (const auto& t : v["palette"]) out.push_back(t["symbol"]);
    return out;
  };
  using V = std::vector<std::string>;
  const auto id = put_doc(state, chart_3x2());
  // ● belongs to 321, so 310 and 321 exchange symbols rather than share one.
  EXPECT_EQ(symbols(set_symbol(state, id, "310", "●")), (V{"●", "■", "▲"}));   // exchange
  // Only the first character of the given text is used.
  EXPECT_EQ(symbols(set_symbol(state, id, "666", "Ab")), (V{"●", "■", "A"}));  // a free one, first character
  EXPECT_EQ(symbols(set_symbol(state, id, "666", "A")), (V{"●", "■", "A"}));   // its own
  EXPECT_EQ(symbols(set_symbol(state, id, "321", "★")), (V{"●", "★", "A"}));
  EXPECT_EQ(set_symbol(state, id, "999", "x").text, "invalid request: unknown thread 999");
  EXPECT_EQ(set_symbol(state, id, "310", "").text, "invalid request: empty symbol");
  // The empty symbol is refused before the document is looked up, so an unknown id still reports
  // "empty symbol".
  EXPECT_EQ(set_symbol(state, "doc-none", "310", "").text, "invalid request: empty symbol");
  EXPECT_EQ(set_symbol(state, "doc-none", "310", "x").text, "document not found: doc-none");
  EXPECT_EQ(set_symbol(state, put_doc(state, std::nullopt), "310", "x").text,
            "invalid request: pattern not generated yet");
}

// Charts are stored directly, so their validity is not guaranteed: one has five cells for a 3 × 2
// grid, and one has a cell pointing past its three threads.
TEST(CmdFaults, StoredChartsAreCheckedBeforeUse) {
  AppState state;
  Pattern short_chart = chart_3x2();
  short_chart.cells.pop_back();
  Pattern bad_index = chart_3x2();
  bad_index.cells[1] = 7;
  auto png = png_bytes(quadrants(6, 4));
  for (const Pattern& bad : {short_chart, bad_index}) {
    const auto id = put_doc(state, bad, png);
    // Recolour, set-symbol and transform must each refuse the bad chart before changing anything.
    // The answers are heap-allocated so they fit one braced list, and each is deleted after its
    // checks.
    for (auto* a :
         {new Answer(recolor(state, id, "310", "321")), new Answer(set_symbol(state, id, "310", "x")),
          new Answer(call(state, "image_transform", with_args(obj({{"doc_id", id}, {"op", "rotate_cw"}}))))}) {
      EXPECT_FALSE(a->ok);
      EXPECT_EQ(a->text.rfind("invalid request: stored chart ", 0), 0u) << a->text;
      delete a;
    }
    // The transform's refusal also leaves the source bytes untouched, so no half-turned image
    // remains.
    with_doc(state, id, [&](OpenDocument& d) {
      EXPECT_EQ(*d.pattern, bad);
      EXPECT_EQ(d.source_bytes, png);
    });
  }
}

// A chart opened from a file may list more threads than a 16-bit cell can address: a recolour
// to a thread past position 32767 would write a wrapped, negative cell and break the document.
TEST(CmdFaults, RecolourPastTheLastCellValueIsRefused) {
  AppState state;
  ScratchDir dir;
  Pattern chart = chart_3x2();
  const PatternThread model = chart.palette[0];
  chart.palette.clear();
  // There are 33000 copies of the first thread, coded c0 to c32999. The positions past 32767
  // cannot be stored in an int16_t cell.
  for (int i = 0; i < 33000; ++i) {
    PatternThread t = model;
    t.code = std::string("c").append(std::to_string(i));
    chart.palette.push_back(std::move(t));
  }
  // The chart comes in through a project file rather than through put_doc; an empty id means the
  // open failed.
  const std::string id = open_project_holding(state, dir.file("many.cvstudio"), chart);
  ASSERT_FALSE(id.empty());

  // Index 32999 does not fit a cell, so the recolour is refused and the chart is unchanged.
  EXPECT_EQ(recolor(state, id, "c0", "c32999").text, "invalid request: recolor failed: from c0 to c32999");
  with_doc(state, id, [&](OpenDocument& d) { EXPECT_EQ(*d.pattern, chart); });
  // The last position a cell can hold still takes the thread; one beyond it gives up nothing.
  auto last = recolor(state, id, "c0", "c32767");
  ASSERT_TRUE(last.ok) << last.text.substr(0, 200);
  EXPECT_EQ(parse_or_die(last.text)["cells"], json::Value::array({32767, 32767, 1, 32767, -1, 32767}));
  // c32999 has no cells, because none can point at it, so this recolour succeeds with nothing to
  // move.
  auto beyond = recolor(state, id, "c32999", "c1");
  ASSERT_TRUE(beyond.ok) << beyond.text.substr(0, 200);
  EXPECT_EQ(parse_or_die(beyond.text)["cells"], json::Value::array({32767, 32767, 1, 32767, -1, 32767}));
  // The document stays usable.
  auto exported = call(state, "export_pdf", with_args(export_args(id, dir.file("many.pdf"))));
  EXPECT_TRUE(exported.ok) << exported.text;
}

TEST(CmdGenerate, DocumentsWithoutAWorkingImage) {
  AppState state;
  // A large stored image is decoded and reduced at the first generation, then reused.
  const auto big = put_doc(state, std::nullopt, grey_png(2048, 1536));
  ASSERT_TRUE(generate(state, big, params_json(16, 12)).ok);
  const auto working = with_doc(state, big, [](OpenDocument& d) { return d.working_image; });
  ASSERT_TRUE(working);
  EXPECT_EQ(working->width, 1024u);
  EXPECT_EQ(working->height, 768u);
  // A different width reuses the same working image object; only the buffer depends on the chart
  // size.
  ASSERT_TRUE(generate(state, big, params_json(20, 12)).ok);
  EXPECT_EQ(with_doc(state, big, [](OpenDocument& d) { return d.working_image; }), working);

  // Damaged stored bytes: the image case, and the new params are kept all the same.
  const auto bad = put_doc(state, chart_3x2(), {9, 9, 9});
  EXPECT_EQ(generate(state, bad, params_json(33, 22)).text, "image: The image format could not be determined");
  with_doc(state, bad, [](OpenDocument& d) {
    EXPECT_EQ(d.params.width, 33u);
    EXPECT_EQ(*d.pattern, chart_3x2());
    EXPECT_FALSE(d.working_image);
    EXPECT_FALSE(d.preprocessed);
  });
}

// ---------------------------------------------------------------------------------------------
// Transforms

// The cell grid after `op`, computed independently of the engine.
std::vector<std::int16_t> turned(const std::vector<std::int16_t>& cells, std::uint32_t w, std::uint32_t h,
                                 std::string_view op) {
  // Each source cell (x, y) is written to its new index. For quarter turns the new grid is h wide.
  // Example for rotate_cw with w = 3, h = 2: cell (0, 0) goes to 0 × 2 + 1 = 1, the top right of
  // the new 2 × 3 grid.
  std::vector<std::int16_t> out(cells.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = cells[y * w + x];
      if (op == "flip_h") out[y * w + (w - 1 - x)] = v;
      if (op == "flip_v") out[(h - 1 - y) * w + x] = v;
      if (op == "rotate_180") out[(h - 1 - y) * w + (w - 1 - x)] = v;
      if (op == "rotate_cw") out[x * h + (h - 1 - y)] = v;   // new width h
      if (op == "rotate_ccw") out[(w - 1 - x) * h + y] = v;  // new width h
    }
  }
  return out;
}

Answer transform(AppState& state, const std::string& id, const std::string& op) {
  return call(state, "image_transform", with_args(obj({{"doc_id", id}, {"op", op}})));
}

TEST(CmdTransform, OperationsTable) {
  // Each operation gets its own state, so all of them start from the same 40 × 30 image and 12 × 9
  // chart.
  for (const std::string op : {"flip_h", "flip_v", "rotate_cw", "rotate_ccw", "rotate_180"}) {
    AppState state;
    const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(40, 30))));
    auto g = generate(state, id, params_json(12, 9, 4));
    ASSERT_TRUE(g.ok) << g.text;
    const auto before = parse_or_die(g.text);
    const auto cells0 = before["cells"].get<std::vector<std::int16_t>>();
    const bool quarter = op == "rotate_cw" || op == "rotate_ccw";
    // A stored path is set to check that the transform keeps it in the document but reports null
    // in its reply.
    with_doc(state, id, [](OpenDocument& d) { d.on_disk_path = "/somewhere/file.cvstudio"; });

    auto a = transform(state, id, op);
    ASSERT_TRUE(a.ok) << a.text;
    auto v = parse_or_die(a.text);
    EXPECT_EQ(v["id"], id);
    // Quarter turns swap the source size and the chart params (12 × 9 becomes 9 × 12); flips and
    // the half turn keep them. The palette is unchanged.
    EXPECT_EQ(v["source_width"], quarter ? 30 : 40) << op;
    EXPECT_EQ(v["source_height"], quarter ? 40 : 30) << op;
    EXPECT_EQ(v["params"]["width"], quarter ? 9 : 12) << op;
    EXPECT_EQ(v["params"]["height"], quarter ? 12 : 9) << op;
    EXPECT_EQ(v["pattern"]["width"], quarter ? 9 : 12) << op;
    EXPECT_EQ(v["pattern"]["cells"].get<std::vector<std::int16_t>>(), turned(cells0, 12, 9, op)) << op;
    EXPECT_EQ(v["pattern"]["palette"], before["palette"]);
    EXPECT_EQ(v["on_disk_path"], nullptr);
    EXPECT_EQ(v["source_preview"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    with_doc(state, id, [&](OpenDocument& d) {
      EXPECT_EQ(d.on_disk_path, "/somewhere/file.cvstudio");
      // The transform drops the pre-processed buffer, because it was built from the unturned
      // image.
      EXPECT_FALSE(d.preprocessed);
      auto src = decode_image(d.source_bytes);
      ASSERT_TRUE(src.ok());
      // The source is re-encoded from the turned image, so the source and the working image decode
      // alike.
      EXPECT_EQ(*src, *d.working_image) << op;  // source and working image turned alike
      auto expected = transform_image(quadrants(40, 30), op);
      EXPECT_EQ(*src, *expected) << op;
    });
    // The next generation pre-processes the turned image again.
    ASSERT_TRUE(generate(state, id, params_json(12, 9, 4)).ok);
    with_doc(state, id, [&](OpenDocument& d) {
      ASSERT_TRUE(d.preprocessed);
      EXPECT_EQ(*d.preprocessed, preprocess(*d.working_image, engine_params(d.params)));
    });
  }
}

TEST(CmdTransform, FourQuarterTurnsGiveTheDocumentBack) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(20, 10))));
  ASSERT_TRUE(generate(state, id, params_json(10, 5, 4)).ok);
  const auto before = with_doc(state, id, [](OpenDocument& d) { return std::pair{*d.pattern, *d.working_image}; });
  // Four clockwise turns must restore the chart, the working image and the 10 × 5 params exactly.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(transform(state, id, "rotate_cw").ok);
  with_doc(state, id, [&](OpenDocument& d) {
    EXPECT_EQ(*d.pattern, before.first);
    EXPECT_EQ(*d.working_image, before.second);
    EXPECT_EQ(d.params.width, 10u);
  });
}

TEST(CmdTransform, Refusals) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(8, 6))));
  // Operation names are matched case-sensitively; an empty or unknown name is refused with the
  // name quoted.
  for (const std::string op : {"FLIP_H", "Rotate_cw", "", "spin"}) {
    EXPECT_EQ(transform(state, id, op).text, "invalid request: unknown transform: " + op);
    // With an unknown id, the missing document is reported before the bad operation, so the lookup
    // comes first.
    EXPECT_EQ(transform(state, "doc-none", op).text, "document not found: doc-none");
  }
  // Without a chart: images still turned, params still exchanged, "pattern" null.
  auto a = transform(state, id, "rotate_ccw");
  ASSERT_TRUE(a.ok);
  auto v = parse_or_die(a.text);
  EXPECT_EQ(v["pattern"], nullptr);
  EXPECT_EQ(v["params"]["width"], 90);
  EXPECT_EQ(v["params"]["height"], 120);
  // An undecodable source: the image case, nothing changed.
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  const auto bad = put_doc(state, chart_3x2(), junk);
  // An undecodable source fails with the image error, and neither the source bytes nor the chart
  // change.
  EXPECT_EQ(transform(state, bad, "flip_h").text, "image: The image format could not be determined");
  with_doc(state, bad, [&](OpenDocument& d) {
    EXPECT_EQ(d.source_bytes, junk);
    EXPECT_EQ(*d.pattern, chart_3x2());
  });
}

// ---------------------------------------------------------------------------------------------
// Decided fault: no half-transformed or stale documents

TEST(CmdFaults, OverlappingTransformsTurnEverythingAlike) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(20, 12))));
  ASSERT_TRUE(generate(state, id, params_json(10, 6, 4)).ok);
  const Pattern chart0 = with_doc(state, id, [](OpenDocument& d) { return *d.pattern; });
  bool fired = false;
  // between_phases runs between the two phases of a command. The fired flag lets the inner
  // transform's own call to the hook return at once instead of nesting again.
  state.between_phases = [&](std::string_view cmd) {
    if (cmd != "image_transform" || fired) return;
    fired = true;
    // A second transform of the same document completes between the two phases of the first.
    auto inner = image_transform(state, ImageTransformArgs{id, "rotate_cw"});
    ASSERT_TRUE(inner.ok());
  };
  auto outer = transform(state, id, "flip_h");
  state.between_phases = nullptr;
  ASSERT_TRUE(fired);
  ASSERT_TRUE(outer.ok) << outer.text;

  // The outer flip must land on the result of the inner rotation, not on the state it first read.
  // The same order is applied to the chart, the image and the source.
  Pattern expected = chart0;
  expected.transform("rotate_cw");
  expected.transform("flip_h");
  auto image = transform_image(*transform_image(quadrants(20, 12), "rotate_cw"), "flip_h");
  with_doc(state, id, [&](OpenDocument& d) {
    EXPECT_EQ(*d.pattern, expected);
    EXPECT_EQ(*d.working_image, *image);
    auto src = decode_image(d.source_bytes);
    ASSERT_TRUE(src.ok());
    EXPECT_EQ(*src, *image);
    // Chart params of 10 × 6, turned once by the inner rotation, give width 6.
    EXPECT_EQ(d.params.width, 6u);
  });
  auto v = parse_or_die(outer.text);
  // 20 × 12 becomes 12 × 20 after the turn; the flip keeps that size, and the reply reports it.
  EXPECT_EQ(v["source_width"], 12);
  EXPECT_EQ(v["pattern"]["cells"].get<std::vector<std::int16_t>>(), expected.cells);
}

// The working image is turned outside the lock; a working image stored meanwhile (by a chart
// generation that decoded the source) is not replaced by the one turned from the old image.
TEST(CmdFaults, TransformPublishesItsTurnedImageOnlyOverTheImageItTurned) {
  AppState state;
  const auto id = put_doc(state, std::nullopt, png_bytes(quadrants(20, 12)));
  bool fired = false;
  state.between_phases = [&](std::string_view cmd) {
    if (cmd != "image_transform" || fired) return;
    fired = true;
    std::lock_guard lock(state.mutex);
    // A new object with the same pixels is stored: its content matches what the transform read,
    // but its identity differs.
    state.documents.at(id).working_image = std::make_shared<const DecodedImage>(quadrants(20, 12));
  };
  auto turned = transform(state, id, "rotate_cw");
  state.between_phases = nullptr;
  ASSERT_TRUE(fired);
  ASSERT_TRUE(turned.ok) << turned.text;
  const auto expected = *transform_image(quadrants(20, 12), "rotate_cw");
  // Both the working image and the re-encoded source must end up turned once, matching a single
  // rotate_cw of the original.
  with_doc(state, id, [&](OpenDocument& d) {
    ASSERT_TRUE(d.working_image);
    EXPECT_EQ(*d.working_image, expected);
    EXPECT_EQ(*decode_image(d.source_bytes), expected);
  });
}

TEST(CmdFaults, GenerationOverlappedByATransformIsNotStale) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(24, 16))));
  bool fired = false;
  state.between_phases = [&](std::string_view cmd) {
    if (cmd != "pattern_generate" || fired) return;
    fired = true;
    // The rotation completes inside the hook, after the generation's first phase and before its
    // second.
    auto inner = image_transform(state, ImageTransformArgs{id, "rotate_cw"});
    ASSERT_TRUE(inner.ok());
  };
  auto g = generate(state, id, params_json(12, 8, 4));
  state.between_phases = nullptr;
  ASSERT_TRUE(fired);
  ASSERT_TRUE(g.ok) << g.text;
  with_doc(state, id, [&](OpenDocument& d) {
    // The stored buffer and chart come from the turned image, not the one the call first saw.
    ASSERT_TRUE(d.preprocessed);
    EXPECT_EQ(*d.working_image, *transform_image(quadrants(24, 16), "rotate_cw"));
    // The stored buffer must equal a fresh preprocess of the turned image under the stored params.
    // The reply must be the serialised stored chart.
    EXPECT_EQ(*d.preprocessed, preprocess(*d.working_image, engine_params(d.params)));
    EXPECT_EQ(reply_text(to_json(PatternDto::from(*d.pattern))), g.text);
  });
}

TEST(CmdFaults, ManyOverlappingCallsLeaveTheDocumentConsistent) {
  AppState state;
  const auto id = doc_id_of(import_ok(state, png_bytes(quadrants(30, 20))));
  const char* ops[] = {"rotate_cw", "flip_h", "rotate_ccw", "flip_v", "rotate_180"};
  std::vector<std::future<std::string>> answers;
  std::vector<std::shared_ptr<std::promise<std::string>>> promises;
  // Every third call, ten in all, is a generation with width 10 to 13; the other twenty cycle
  // through the five transforms.
  for (int i = 0; i < 30; ++i) {
    auto p = std::make_shared<std::promise<std::string>>();
    answers.push_back(p->get_future());
    CallBody body;
    body.value = json::Value::object();
    std::string name;
    if (i % 3 == 0) {
      name = "pattern_generate";
      body.value["args"] = obj({{"doc_id", id}, {"params", params_json(10 + i % 4, 8, 3)}});
    } else {
      name = "image_transform";
      body.value["args"] = obj({{"doc_id", id}, {"op", ops[i % 5]}});
    }
    // The first callback is the success path and discards its body. The second passes the error
    // text on, so any failure shows up as a mismatch with "ok".
    ReplyChannel reply{[p](std::string) { p->set_value("ok"); }, [p](std::string m) { p->set_value(m); }};
    // invoke_handler must accept each call; the replies arrive later, through the promises.
    ASSERT_TRUE(invoke_handler(state, name, std::move(body), std::move(reply)));
  }
  // Waiting on every future makes the final checks run after all thirty calls have answered.
  for (auto& f : answers) EXPECT_EQ(f.get(), "ok");
  with_doc(state, id, [](OpenDocument& d) {
    auto src = decode_image(d.source_bytes);
    ASSERT_TRUE(src.ok());
    EXPECT_EQ(*src, *d.working_image);
    ASSERT_TRUE(d.pattern);
    // Whatever the order of completion, the chart's size must match the stored params, and the
    // source must decode to the working image.
    EXPECT_EQ(d.pattern->width, d.params.width);
    EXPECT_EQ(d.pattern->height, d.params.height);
    // The buffer may be absent if a transform came last; when present, it must match the current
    // image and params.
    if (d.preprocessed) {
      EXPECT_EQ(*d.preprocessed, preprocess(*d.working_image, engine_params(d.params)));
    }
  });
}

}  // namespace
}  // namespace cv::app::test
