// Argument records, composed records and reply records: reader messages and exact reply bytes.

#include "commands/export_records.hpp"
#include "commands/materials_records.hpp"
#include "commands/project_records.hpp"
#include "commands/reply_records.hpp"
#include "commands/document_support.hpp"
#include "commands/argument_readers.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

// Parses the given JSON text for a test case; a parse failure is recorded as a non-fatal failure
// that shows the text, and a default Value is returned so the rest of the test still runs.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? std::move(v).value() : json::Value();
}

// Turns any read result into one comparable string: "<accepted>" when the read succeeded,
// otherwise the error's message. This lets the case tables below hold expected refusals and
// successes in one column.
template <class R>
std::string message_of(const R& r) {
  return r ? std::string("<accepted>") : r.error().message;
}

// Builds the smallest useful chart: 2 × 1 cells, the first using palette entry 0 and the second
// empty (-1), with one thread that has two equivalents. The brand is left at its default, which
// the exact bytes below show written as "dmc".
Pattern small_chart() {
  Pattern p;
  p.width = 2;
  p.height = 1;
  p.cells = {0, -1};
  PatternThread t;
  t.code = "310";
  t.name = "Black";
  t.rgb = {0, 0, 0};
  t.symbol = U'■';
  t.stitch_count = 1;
  t.equivalents = {{"Anchor", "403"}, {"Madeira", "2400"}};
  p.palette.push_back(t);
  return p;
}

// The expected text fixes both the key order and the spelling of every field; any change to the
// writer's field order breaks this comparison even if the JSON means the same.
TEST(CmdReplies, PatternDtoExactBytes) {
  EXPECT_EQ(
      reply_text(to_json(PatternDto::from(small_chart()))),
      R"({"width":2,"height":1,"cells":[0,-1],"palette":[{"code":"310","name":"Black","rgb":[0,0,0],"symbol":"■",)"
      R"("stitch_count":1,"equivalents":[{"brand":"Anchor","code":"403"},{"brand":"Madeira","code":"2400"}]}],"brand":"dmc"})");
  // A chart whose only cell is empty and whose palette is empty still writes "palette":[] and the
  // Madeira brand name in lower case.
  Pattern empty;
  empty.width = 1;
  empty.height = 1;
  empty.cells = {-1};
  empty.brand = Brand::Madeira;
  EXPECT_EQ(reply_text(to_json(PatternDto::from(empty))),
            R"({"width":1,"height":1,"cells":[-1],"palette":[],"brand":"madeira"})");
  // A symbol outside the basic range and cleared equivalents: the search checks that the symbol's
  // bytes, the stitch count and an empty equivalents array are written next to each other in that
  // order.
  Pattern star = small_chart();
  star.palette[0].symbol = U'★';
  star.palette[0].equivalents.clear();
  EXPECT_NE(reply_text(to_json(PatternDto::from(star)))
                .find("\"symbol\":\"\xE2\x98\x85\",\"stitch_count\":1,\"equivalents\":[]"),
            std::string::npos);
}

// Exercises escaping and number edge cases in one record: a quoted title, a negative zero
// contrast, and a seed at the largest unsigned 64-bit value, which must be written in full and not
// as a floating-point number.
TEST(CmdReplies, DocumentDtoExactBytes) {
  DocumentDto d;
  d.id = "doc-1";
  d.title = "Rose \"A\"";
  d.fabric_count = 14;
  d.params.width = 120;
  d.params.height = 90;
  d.params.max_colors = 24;
  d.params.dither = Dithering::FloydSteinberg;
  d.params.cleanup_level = 1;
  d.params.resize_filter = ResizeFilter::Lanczos3;
  d.params.brightness = 0.1f;
  d.params.contrast = -0.0f;
  d.params.seed = 18446744073709551615ull;
  d.source_preview = "data:image/png;base64,";
  d.source_width = 4;
  d.source_height = 3;
  EXPECT_EQ(
      reply_text(to_json(d)),
      R"({"id":"doc-1","title":"Rose \"A\"","author":null,"fabric_count":14,"params":{"width":120,"height":90,)"
      R"("max_colors":24,"dither":"floyd_steinberg","cleanup_level":1,"resize_filter":"lanczos3","brightness":0.1,)"
      R"("contrast":-0.0,"saturation":0.0,"seed":18446744073709551615,"brand":"dmc"},"pattern":null,)"
      R"("source_preview":"data:image/png;base64,","source_width":4,"source_height":3,"on_disk_path":null})");
  // A non-finite float cannot be written as a JSON number; the writer is expected to give null for
  // it.
  d.params.brightness = std::numeric_limits<float>::infinity();
  EXPECT_NE(reply_text(to_json(d)).find("\"brightness\":null"), std::string::npos);
}

TEST(CmdReplies, DocumentReplyWithItsPreviewPutInPlaceIsTheWritersText) {
  // The document reply puts the preview into the written text itself; it must give exactly the
  // writer's bytes, whatever the other fields hold (a title that reads like the preview's key
  // included) and whether or not the preview needs escaping.
  DocumentDto d;
  d.id = "doc-7";
  d.fabric_count = 14;
  // The chart inside the document gets a palette name that contains text resembling the preview's
  // key. A reply that located the preview by searching the written text would then splice into the
  // wrong place.
  d.pattern = PatternDto::from(small_chart());
  d.pattern->chart.palette[0].name = R"(x","source_preview":"")";
  d.source_width = 2;
  d.source_height = 1;
  // The titles cover plain text, text that looks like the preview key, a trailing backslash that
  // must be escaped, and bytes above 0x7F. Author is set to the same text so both fields carry
  // each case.
  for (std::string title : {std::string("Rose"), std::string(R"("source_preview":"")"), std::string("Ro\\"),
                            std::string("\xC3\xA9t\xC3\xA9")}) {
    // The previews cover a full data URL, one with an empty payload, an empty string, a MIME type
    // containing a quote, and a MIME type with bytes above 0x7F.
    for (std::string preview :
         {std::string("data:image/png;base64,iVBORw0KGgo+/=="), std::string("data:image/png;base64,"), std::string(),
          std::string("data:image/x\"y;base64,AA=="), std::string("data:\xC3\xA9;base64,AA==")}) {
      d.title = title;
      d.author = title;
      d.source_preview = preview;
      // reply_text on the record itself must match, byte for byte, the writer's output for the
      // same record, for every title and preview pairing.
      EXPECT_EQ(reply_text(d), reply_text(to_json(d))) << title << " / " << preview;
    }
  }
}

TEST(CmdReplies, ReplyWithThePreviewEncodedInPlaceIsTheWritersText) {
  // The import and the transform encode the preview straight into the reply: the text must be the
  // writer's for the preview made from the same bytes, for any bytes and MIME type.
  DocumentDto d;
  d.id = "doc-8";
  d.title = R"(x","source_preview":"")";
  d.fabric_count = 14;
  d.pattern = PatternDto::from(small_chart());
  // Image lengths of 0 to 3 bytes cover each base64 padding case, with one empty and one partial
  // final group. The five-byte image mixes zero and 255 bytes.
  const std::vector<std::vector<std::uint8_t>> images = {
      {}, {0x89}, {0x89, 'P'}, {0x89, 'P', 'N'}, {0, 255, 62, 63, 64}};
  for (const std::string mime : {"image/png", "", "image/x\"y", "\xC3\xA9"}) {
    for (const auto& image : images) {
      // A fresh copy per case keeps d without a preview. Only the copy gets the data URL the
      // helper builds, so the expected text is the writer's output for that preview.
      DocumentDto written = d;
      written.source_preview = make_preview_data_url(image, mime);
      // The three-argument reply encodes the preview from the raw bytes and MIME type itself; it
      // must equal what writing the pre-built data URL gives.
      EXPECT_EQ(reply_text(d, image, mime), reply_text(to_json(written))) << mime << " / " << image.size();
    }
  }
}

TEST(CmdReplies, ChartReplyIsTheWritersText) {
  // The chart reply writes its cells itself: every cell value, a chart without cells and names
  // that read like the cells' key must give exactly the writer's bytes.
  Pattern tricky = small_chart();
  // The palette name and code both contain text that looks like the cells' key, so a reply that
  // searched the written text for that key would land inside a string.
  tricky.palette[0].name = R"(x","cells":[]")";
  tricky.palette[0].code = "\"cells\":[]";
  Pattern extremes = small_chart();
  extremes.width = 5;
  // Cell values at both ends of the 16-bit signed range, plus -1, 0 and a small value. The writer
  // writes cell values as given, whatever the palette size.
  extremes.cells = {-32768, -1, 0, 9, 32767};
  // A chart with no cells at all, a zero width and the Anchor brand checks that an empty cells
  // array is written the writer's way.
  Pattern no_cells;
  no_cells.width = 0;
  no_cells.brand = Brand::Anchor;
  Pattern large;
  large.width = 240;
  large.height = 240;
  large.palette = small_chart().palette;
  // 57,600 cells cycling through -1 to 128, so the reply's own cell writing is checked on a long
  // array with multi-digit and negative values.
  for (int i = 0; i < 240 * 240; ++i) large.cells.push_back(static_cast<std::int16_t>(i % 130 - 1));
  for (const Pattern& chart : {small_chart(), tricky, extremes, no_cells, large}) {
    // The chart width is streamed on failure to tell which of the five charts differed.
    EXPECT_EQ(chart_reply(chart), reply_text(to_json(PatternDto::from(chart)))) << chart.width;
  }
}

TEST(CmdReplies, ProjectReplyWithEditsAndPreviewsPutInPlaceIsTheWritersText) {
  // The project reply puts every layer's paint edits and every image layer's preview into the
  // written text itself: exactly the writer's bytes, whatever the texts hold (keys and codes that
  // need escaping or read like the keys searched for, previews that need escaping) and however
  // many layers of which kinds there are.
  ProjectDto p;
  // The title, author and notice all contain text that reads like the keys the project reply
  // places its edits and previews after. A search over the written text would hit these first.
  p.title = R"("pixel_edits":{})";
  p.author = R"("source_preview":"")";
  p.fabric_count = 14;
  p.canvas = {3, 2};
  p.notices = {R"(a "pixel_edits":{} b)"};
  // Three edit sets: none; one set cell and one cleared (written as null); and keys and values
  // that need escaping. The last set includes a quote, a tab, a backslash, control bytes, bytes
  // above 0x7F, and an empty key and value.
  const std::vector<PixelEdits> edits = {
      {},
      {{"1,2", std::string("310")}, {"3,4", std::nullopt}},
      {{"\"pixel_edits\":{}", std::string("\"source_preview\":\"\"")},
       {"tab\there", std::string("back\\slash")},
       {"\xC3\xA9", std::string("\x01\x1F\x7F")},
       {"", std::string()}},
  };
  const std::vector<std::string> previews = {"data:image/png;base64,iVBORw0KGgo+/==", "",
                                             "data:image/x\"y;base64,AA==", "data:\xC3\xA9;base64,AA=="};
  std::size_t n = 0;
  // Each call takes the next counter value. The layer id uses the value before the increment and
  // the document id the value after it, so the first call gives "i0" with "doc-1", the next "i1"
  // with "doc-2".
  auto image_layer = [&](const PixelEdits& e, const std::string& preview) {
    LayerDto l;
    l.id = "i" + std::to_string(n++);
    l.name = R"(x","source_preview":"")";
    l.pixel_edits = e;
    LayerImageDto body;
    body.backend_doc_id = "doc-" + std::to_string(n);
    body.pattern = PatternDto::from(small_chart());
    // The nested chart's thread name reads like the edits key, so edits placed by a text search
    // would go inside the chart.
    body.pattern->chart.palette[0].name = R"("pixel_edits":{})";
    body.source_preview = preview;
    body.source_width = 2;
    l.body = std::move(body);
    return l;
  };
  for (const auto& e : edits) {
    for (const auto& preview : previews) {
      LayerDto text;
      text.id = "t";
      text.pixel_edits = e;
      // The text layer's content reads like the preview key. Its fields in order are content,
      // font, size, weight, align (none here) and colour code.
      text.body = TextBody{R"("source_preview":"")", "serif", 9.5f, "bold", std::nullopt, "310"};
      LayerDto blank;
      blank.pixel_edits = edits[1];
      // Layer lists of zero, one and four layers. The four mix a text layer, an image layer, a
      // layer with only the simple edits, and a second image layer that always has the richest
      // edits and the first preview.
      for (const auto& layers : std::vector<std::vector<LayerDto>>{
               {},
               {image_layer(e, preview)},
               {text, image_layer(e, preview), blank, image_layer(edits[2], previews[0])}}) {
        p.layers = layers;
        const std::string expected = reply_text(to_json(p));
        // A temporary copy is passed, so p itself is never handed to the reply; the expected text
        // comes from writing p through to_json.
        EXPECT_EQ(reply_text(ProjectDto(p)), expected) << layers.size() << " / " << preview;
      }
    }
  }
}

TEST(CmdReplies, ProjectReplyWithPreviewsEncodedFromPicturesIsTheWritersText) {
  // Previews encoded straight from the layers' pictures give the text the writer gives for the
  // previews made from them (a type that needs escaping is written through the writer); a layer
  // given no picture keeps its own preview, and the record is left as it was.
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x00, 0xFF, 0x10};
  struct Case {
    std::span<const std::uint8_t> image;
    std::string_view mime;
  };
  // Cases: the full bytes, only the first five, an empty span, a MIME type with a quote that must
  // be escaped, and a MIME type with bytes above 0x7F.
  const Case cases[] = {{bytes, "image/png"},
                        {std::span(bytes).first(5), "image/jpeg"},
                        {{}, "image/png"},
                        {bytes, "image/x\"y"},
                        {bytes, "\xC3\xA9"}};
  for (const auto& c : cases) {
    ProjectDto p;
    p.title = R"("source_preview":"")";
    p.canvas = {3, 2};
    // Three image layers with the same edits. Only the middle one has a preview of its own; the
    // other two start empty.
    for (int i = 0; i < 3; ++i) {
      LayerDto l;
      l.id = std::string("i").append(std::to_string(i));
      l.name = R"(x","source_preview":"")";
      l.pixel_edits = {{"1,2", std::string("310")}, {"3,4", std::nullopt}};
      LayerImageDto body;
      body.backend_doc_id = "doc-" + std::to_string(i);
      body.source_preview = i == 1 ? "data:image/png;base64,AA==" : "";
      l.body = std::move(body);
      p.layers.push_back(std::move(l));
    }
    // A fourth layer that is not an image; it has no matching picture entry, since the picture
    // list covers only the three image layers.
    LayerDto blank;
    blank.pixel_edits = {{"5,6", std::string("dmc")}};
    p.layers.push_back(blank);
    // The middle layer has no picture, so the reply must keep its own preview
    // "data:image/png;base64,AA==" rather than clear it.
    const std::vector<std::optional<PreviewBytes>> pictures = {PreviewBytes{c.image, c.mime}, std::nullopt,
                                                               PreviewBytes{c.image, c.mime}};
    ProjectDto written = p;
    // The expected record gets a helper-built preview only where a picture was given, mirroring
    // what the reply is expected to do in place.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i]) {
        std::get<LayerImageDto>(written.layers[i].body).source_preview = make_preview_data_url(c.image, c.mime);
      }
    }
    // The writer's text for p taken before the reply; compared afterwards to show the reply with
    // pictures does not change p.
    const std::string before = reply_text(to_json(p));
    EXPECT_EQ(reply_text(p, pictures), reply_text(to_json(written))) << c.mime << " / " << c.image.size();
    EXPECT_EQ(reply_text(to_json(p)), before) << c.mime;
  }
}

// Three layer kinds with known field values, so the exact bytes pin down the shared layer fields,
// their defaults and each kind's own fields.
TEST(CmdReplies, ProjectDtoLayerKinds) {
  ProjectDto p;
  p.title = "T";
  p.fabric_count = 14;
  p.brand = Brand::Anchor;
  p.canvas = {30, 20};
  LayerDto blank;
  blank.id = "b";
  blank.name = "Blank";
  blank.offset_x = -2;
  blank.pixel_edits = {{"1,2", std::string("310")}, {"3,4", std::nullopt}};
  blank.backstitches = {{{0, 0}, {1, -1}, "310"}};
  blank.french_knots = {{2, 3, "310"}};
  blank.body = BlankBody{};
  LayerDto text;
  text.id = "t";
  text.name = "Text";
  text.visible = false;
  text.body = TextBody{"Hi", "serif", 9.5f, "bold", std::nullopt, "310"};
  LayerDto symbol;
  symbol.id = "s";
  symbol.name = "Sym";
  symbol.body = SymbolBody{"heart", 12, "666"};
  p.layers = {blank, text, symbol};
  // The exact text shows the layout: shared fields first (visible defaults to true, offsets to 0),
  // edits as an object with null for a cleared cell, backstitch ends as two-number arrays, then
  // "kind" and the kind's own fields after it.
  EXPECT_EQ(
      reply_text(to_json(p)),
      R"({"title":"T","author":null,"fabric_count":14,"brand":"anchor","canvas":[30,20],"layers":[)"
      R"({"id":"b","name":"Blank","visible":true,"offset_x":-2,"offset_y":0,"pixel_edits":{"1,2":"310","3,4":null},)"
      R"("backstitches":[{"a":[0,0],"b":[1,-1],"color_code":"310"}],"french_knots":[{"x":2,"y":3,"color_code":"310"}],"kind":"blank"},)"
      R"({"id":"t","name":"Text","visible":false,"offset_x":0,"offset_y":0,"pixel_edits":{},"backstitches":[],"french_knots":[],)"
      R"("kind":"text","content":"Hi","font":"serif","size":9.5,"weight":"bold","align":null,"color_code":"310"},)"
      R"({"id":"s","name":"Sym","visible":true,"offset_x":0,"offset_y":0,"pixel_edits":{},"backstitches":[],"french_knots":[],)"
      R"("kind":"symbol","symbol_id":"heart","size":12,"color_code":"666"}]})");

  // The reply that writes the edits, backstitches and knots straight into its text gives the
  // writer's text, with several layers of them.
  p.layers[1].backstitches = {{{-2147483647 - 1, 2147483647}, {0, 0}, "a\"b\u00e9"}, {{5, 6}, {7, 8}, ""}};
  // The extreme coordinates on the previous line give the lowest 32-bit int, written as
  // -2147483647 - 1 because 2147483648 does not fit an int. Together with knots whose colour codes
  // are a newline and a normal code, and a single cleared edit, these make every list need careful
  // writing.
  p.layers[2].french_knots = {{-1, -2, "\n"}, {3, 4, "B5200"}};
  p.layers[2].pixel_edits = {{"0,0", std::nullopt}};
  const std::string written = reply_text(to_json(p));
  EXPECT_EQ(reply_text(ProjectDto(p)), written);
  // One empty picture entry per layer. With no pictures at all, the picture-taking reply must
  // equal the plain one.
  std::vector<std::optional<PreviewBytes>> none(p.layers.size());
  EXPECT_EQ(reply_text(p, none), written);
  // Writing p again after both replies still gives the same text, so neither reply changed the
  // record.
  EXPECT_EQ(reply_text(to_json(p)), written);
}

TEST(CmdHelpers, PreviewDataUrl) {
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  // Four bytes make one full base64 group plus one byte left over, hence the two '=' signs at the
  // end.
  EXPECT_EQ(make_preview_data_url(bytes, "image/png"), "data:image/png;base64,YWJjZA==");
  // No bytes gives the prefix with an empty payload, not an error.
  EXPECT_EQ(make_preview_data_url({}, "image/jpeg"), "data:image/jpeg;base64,");
}

TEST(CmdHelpers, TitlesFromFileNames) {
  // The title is the last path segment with only its final extension removed. A name that begins
  // with its only dot is kept whole, and a trailing dot is dropped. No name, an empty name, or a
  // last segment of "/", ".." or "." gives "Untitled".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"holiday.photo.jpg", "holiday.photo"},
      {"dir/sub/pic.png", "pic"},
      {".hidden", ".hidden"},
      {"a.b.jpg", "a.b"},
      {"photo.", "photo"},
      {"noext", "noext"},
      {std::nullopt, "Untitled"},
      {"", "Untitled"},
      {"/", "Untitled"},
      {"..", "Untitled"},
      {"dir/.", "Untitled"},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(title_from_filename(name), title) << name.value_or("<none>");
}

TEST(CmdHelpers, DocumentIdsAreUniqueAndIncreasing) {
  std::vector<std::string> ids;
  // Ten thousand ids in a tight loop, to catch repeats or reordering when ids are made faster than
  // any clock tick.
  for (int i = 0; i < 10000; ++i) ids.push_back(new_doc_id());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    // The characters after the first four are read as a number; each id's number must be at least
    // one more than the previous.
    const auto a = std::stoull(ids[i - 1].substr(4)), b = std::stoull(ids[i].substr(4));
    ASSERT_GE(b, a + 1) << ids[i - 1] << " " << ids[i];
  }
  // Each id is four characters followed by nineteen, so the numeric part is fixed width.
  EXPECT_EQ(ids[0].size(), 4u + 19u);
}

// A chart that was read is made before use; the refusal names the chart. The made chart is the
// one that was read.
TEST(CmdHelpers, ChartMadeFromWhatWasRead) {
  Pattern p = small_chart();
  auto made = chart_made_from(p, "chart");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, small_chart());
  // One cell for a 2 × 1 chart is refused. The message counts the cells and shows the expected
  // width × height product, and names the chart by the label passed in.
  p.cells = {0};
  EXPECT_EQ(chart_made_from(p, "composed chart").error().text, "composed chart has 1 cells, expected 2 × 1 = 2");
  p.cells = {0, 1};
  // Cell 1 with a palette of one entry is out of range. display puts the "invalid request: "
  // prefix before the error text, which .error().text alone does not include.
  EXPECT_EQ(display(chart_made_from(p, "stored chart").error()),
            "invalid request: stored chart cell 1 holds 1, which is neither -1 nor a palette position (palette of 1)");
  p.cells = {-5, 0};
  EXPECT_FALSE(chart_made_from(p, "chart").ok());
}

// The interface's form of a chart, read by the chart's own reader.
json::Read<Pattern> read_composed(const json::Value& v) { return pattern_from_json(v, ChartJson::WithoutOklab); }

TEST(CmdWireRecords, PatternWireInMessages) {
  const std::string thread = R"({"code":"310","name":"Black","rgb":[0,0,0],"symbol":"X"})";
  struct Case {
    std::string json;
    std::string message;
  };
  // The reader checks types and shapes only. An unknown brand and an out-of-range cell are
  // accepted, while wrong integer ranges, floats for integers, missing fields and wrong lengths
  // are refused with the messages listed.
  const Case cases[] = {
      {R"({"width":1,"height":1,"cells":[0],"palette":[)" + thread + R"(],"brand":"dmc"})", "<accepted>"},
      {R"({"width":1,"height":1,"cells":[-5],"palette":[],"brand":"x"})", "<accepted>"},
      {R"({"width":-3,"height":1,"cells":[],"palette":[],"brand":"dmc"})", "invalid value: integer `-3`, expected u32"},
      {R"({"width":1,"height":1,"cells":[40000],"palette":[],"brand":"dmc"})",
       "invalid value: integer `40000`, expected i16"},
      {R"({"width":1,"height":1,"cells":[1.0],"palette":[],"brand":"dmc"})",
       "invalid type: floating point `1.0`, expected i16"},
      {R"({"width":"w","height":1,"cells":[],"palette":[],"brand":7})", "invalid type: integer `7`, expected a string"},
      {R"({"height":1,"palette":[],"brand":"dmc"})", "missing field `width`"},
      {R"(3)", "invalid type: integer `3`, expected struct PatternWireIn"},
      {R"([1,1,[],[]])", "invalid length 4, expected struct PatternWireIn with 5 elements"},
      {R"({"width":1,"height":1,"cells":[],"palette":[{"code":"1","name":"n","rgb":[1,2],"symbol":""}],"brand":"dmc"})",
       "invalid length 2, expected an array of length 3"},
      {R"({"width":1,"height":1,"cells":[],"palette":[{"code":"1","name":"n","rgb":[1,2,3,4],"symbol":""}],"brand":"dmc"})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"width":1,"height":1,"cells":[],"palette":[{"code":"1","name":"n","rgb":[1,2,256],"symbol":""}],"brand":"dmc"})",
       "invalid value: integer `256`, expected u8"},
      {R"({"width":1,"height":1,"cells":[],"palette":[{"code":"1","name":"n","rgb":[1,2,3],"symbol":"","equivalents":null}],"brand":"dmc"})",
       "invalid type: null, expected a sequence"},
      {R"({"width":1,"height":1,"cells":[],"palette":[["1","n",[1,2,3]]],"brand":"dmc"})",
       "invalid length 3, expected struct PatternThreadWireIn with 6 elements"},
      {R"({"width":1,"height":1,"cells":[],"palette":[{"code":"1","name":"n","rgb":[1,2,3],"symbol":"","equivalents":[{"brand":"Anchor"}]}],"brand":"dmc"})",
       "missing field `code`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(read_composed(J(c.json))), c.message) << c.json;
  // The master-pattern reader refuses a non-record value with the same message as the chart
  // reader.
  EXPECT_EQ(message_of(read_master_pattern(J("3"))), "invalid type: integer `3`, expected struct PatternWireIn");
  // JSON null for the master pattern is accepted and gives an empty optional rather than a
  // refusal.
  auto none = read_master_pattern(J("null"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(CmdWireRecords, PatternFromWire) {
  // Threads are read in both object and array form in one palette. The brand key comes after the
  // cells here, showing that key order in the input does not matter.
  auto w = read_composed(J(R"({"width":2,"height":1,"cells":[0,-1],"brand":"madeira","palette":[
      {"code":"a","name":"A","rgb":[255,0,128],"symbol":""},
      ["b","B",[0,0,0],"XY"],
      {"code":"c","name":"C","rgb":[1,2,3],"symbol":"★️","stitch_count":5,"equivalents":[["DMC","310"]]}]})"));
  ASSERT_TRUE(w.ok()) << w.error().message;
  const Pattern& p = *w;
  EXPECT_EQ(p.brand, Brand::Madeira);
  EXPECT_EQ(p.cells, (std::vector<std::int16_t>{0, -1}));
  ASSERT_EQ(p.palette.size(), 3u);
  // An empty symbol text becomes '?'.
  EXPECT_EQ(p.palette[0].symbol, U'?');
  volatile std::uint8_t r = 255, g = 0, b = 128;  // computed at run time, as the reader does
  EXPECT_EQ(p.palette[0].oklab, srgb_to_oklab({r, g, b}));
  // A symbol text longer than one character keeps only its first character, as with "XY". Missing
  // stitch count and equivalents default to zero and empty.
  EXPECT_EQ(p.palette[1].symbol, U'X');
  EXPECT_EQ(p.palette[1].stitch_count, 0u);
  EXPECT_TRUE(p.palette[1].equivalents.empty());
  EXPECT_EQ(p.palette[2].symbol, U'★');
  EXPECT_EQ(p.palette[2].stitch_count, 5u);
  EXPECT_EQ(p.palette[2].equivalents, (std::vector<EquivalentOwned>{{"DMC", "310"}}));
  // Only the exact lower-case names select another brand. Upper-case or capitalised names, an
  // empty string and unknown names all fall back to DMC.
  for (const char* brand : {"MADEIRA", "Anchor", "", "dmc", "cosmo"}) {
    auto x =
        read_composed(J(std::string(R"({"width":0,"height":0,"cells":[],"palette":[],"brand":")") + brand + "\"}"));
    ASSERT_TRUE(x.ok()) << brand;
    EXPECT_EQ(x->brand, Brand::Dmc) << brand;
  }
}

TEST(CmdWireRecords, Overlays) {
  // The overlay readers take a set of forms that decides the record names shown in refusals: the
  // PDF forms name Pdf records, the materials forms name Materials records.
  EXPECT_EQ(message_of(backstitch_from_json(J(R"({"a":[1],"b":[0,0],"color_code":"x"})"), kPdfOverlayForms)),
            "invalid length 1, expected an array of length 2");
  // Negative coordinates are accepted, and an extra key such as layer_id is ignored rather than
  // refused.
  EXPECT_EQ(message_of(
                backstitch_from_json(J(R"({"a":[-4,7],"b":[0,0],"color_code":"x","layer_id":"l"})"), kPdfOverlayForms)),
            "<accepted>");
  EXPECT_EQ(message_of(backstitch_from_json(J("true"), kMaterialsOverlayForms)),
            "invalid type: boolean `true`, expected struct MaterialsBackstitchWireIn");
  EXPECT_EQ(message_of(french_knot_from_json(J(R"([3,4])"), kPdfOverlayForms)),
            "invalid length 2, expected struct PdfFrenchKnotWireIn with 3 elements");
  // A knot as a three-element array is read by position as x, y and colour code.
  auto k = french_knot_from_json(J(R"([3,4,"310"])"), kPdfOverlayForms);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->x, 3);
  EXPECT_EQ(k->y, 4);
  EXPECT_EQ(k->color_code, "310");
}

TEST(CmdArgRecords, ExportPdfDefaultsAndRefusals) {
  // Only the required keys are given, so every optional setting takes its default.
  auto a = read_export_pdf_args(J(R"({"doc_id":"d","path":"p","paper":"a4","fabric_count":14,"overlap_stitches":0,
      "cells_per_page_x":60,"cells_per_page_y":80})"));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->margins, "medium");
  EXPECT_EQ(a->symbols, "unicode");
  EXPECT_TRUE(a->include_legend);
  EXPECT_TRUE(a->include_page_numbers);
  EXPECT_FALSE(a->include_original_thumbnail);
  EXPECT_FALSE(a->include_stitch_check_sheet);
  EXPECT_FALSE(a->master_pattern.has_value());
  const std::string base =
      R"("doc_id":"d","path":"p","paper":"a4","fabric_count":14,"overlap_stitches":0,"cells_per_page_x":60,"cells_per_page_y":80)";
  // Null is not treated as absent for booleans or lists: both are refused with a type message.
  EXPECT_EQ(message_of(read_export_pdf_args(J("{" + base + R"(,"include_legend":null})"))),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(message_of(read_export_pdf_args(J("{" + base + R"(,"backstitches":null})"))),
            "invalid type: null, expected a sequence");
  // Appending to base repeats the fabric_count key; the refusal shows the second, floating-point
  // value is refused.
  EXPECT_EQ(message_of(read_export_pdf_args(J("{" + base + R"(,"fabric_count":14.0})"))),
            "invalid type: floating point `14.0`, expected u32");
  // For title, author and master pattern, null is accepted as no value.
  EXPECT_EQ(message_of(read_export_pdf_args(J("{" + base + R"(,"title":null,"author":null,"master_pattern":null})"))),
            "<accepted>");
}

// The strands the key names: three counts from 1 to 6; absent or null, none given.
TEST(CmdArgRecords, ExportPdfStrands) {
  const std::string base =
      R"("doc_id":"d","path":"p","paper":"a4","fabric_count":14,"overlap_stitches":0,"cells_per_page_x":60,"cells_per_page_y":80)";
  auto given = read_export_pdf_args(J("{" + base + R"(,"strands":{"cross":3,"backstitch":2,"knot":6}})"));
  ASSERT_TRUE(given.ok()) << given.error().message;
  ASSERT_TRUE(given->strands.has_value());
  EXPECT_EQ(given->strands->cross, 3);
  EXPECT_EQ(given->strands->backstitch, 2);
  EXPECT_EQ(given->strands->knot, 6);
  auto absent = read_export_pdf_args(J("{" + base + "}"));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->strands.has_value());
  // The strands record is also readable as a three-element array, by position cross, backstitch,
  // knot.
  auto array = read_pdf_strands(J("[1,1,1]"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->knot, 1);

  struct Case {
    std::string strands;
    std::string message;
  };
  // A count is first read as an 8-bit unsigned integer and only then checked against 1 to 6. So
  // 300 and -1 fail the integer read, while 0 and 7 fail the range check with its own message.
  const Case cases[] = {
      {"null", "<accepted>"},
      {R"({"cross":0,"backstitch":1,"knot":2})", "invalid value: integer `0`, expected a strand count from 1 to 6"},
      {R"({"cross":2,"backstitch":7,"knot":2})", "invalid value: integer `7`, expected a strand count from 1 to 6"},
      {R"({"cross":2,"backstitch":1,"knot":300})", "invalid value: integer `300`, expected u8"},
      {R"({"cross":2,"backstitch":1,"knot":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"cross":2.0,"backstitch":1,"knot":2})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"cross":2,"backstitch":1})", "missing field `knot`"},
      {R"({"cross":"2","backstitch":1,"knot":2})", "invalid type: string \"2\", expected u8"},
      {"2", "invalid type: integer `2`, expected struct PdfStrandsWireIn"},
      {"[2,1]", "invalid length 2, expected struct PdfStrandsWireIn with 3 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(read_export_pdf_args(J("{" + base + R"(,"strands":)" + c.strands + "}"))), c.message)
        << c.strands;
  }
}

TEST(CmdArgRecords, MaterialsRefusals) {
  const std::string base = R"("doc_id":"d","fabric_kind":"aida","fabric_count":14,"stitching_mode":"over_2",
      "strands_backstitch":1,"strands_french_knot":2,"loss_factor":"recommended","brand":"dmc")";
  // Unlike the PDF strand counts, a full-stitch strand count of 0 is accepted here; only the 8-bit
  // range is checked.
  EXPECT_EQ(message_of(read_materials_calc_args(J("{" + base + R"(,"strands_full":0})"))), "<accepted>");
  EXPECT_EQ(message_of(read_materials_calc_args(J("{" + base + R"(,"strands_full":300})"))),
            "invalid value: integer `300`, expected u8");
  // A custom loss value is accepted even when the loss factor is "recommended".
  EXPECT_EQ(message_of(read_materials_calc_args(J("{" + base + R"(,"strands_full":2,"custom_loss_value":1})"))),
            "<accepted>");
  EXPECT_EQ(message_of(read_materials_calc_args(J("{" + base + R"(,"strands_full":2,"french_knots":null})"))),
            "invalid type: null, expected a sequence");
  // The positional form with ten entries is accepted and the null custom value gives none. Nine
  // entries are refused, naming thirteen fields, so at least ten positions are required.
  auto arr = read_materials_calc_args(J(R"(["d","aida",14,"over_1",2,1,2,"custom",null,"dmc"])"));
  ASSERT_TRUE(arr.ok()) << arr.error().message;
  EXPECT_FALSE(arr->custom_loss_value.has_value());
  EXPECT_EQ(message_of(read_materials_calc_args(J(R"(["d","aida",14,"over_1",2,1,2,"custom",null])"))),
            "invalid length 9, expected struct MaterialsCalcArgs with 13 elements");
}

TEST(CmdArgRecords, ProjectSaveLayerMessages) {
  struct Case {
    std::string json;
    std::string message;
  };
  const std::string common = R"("id":"l","name":"n","visible":true,"offset_x":-1,"offset_y":-2)";
  // The kind is read either by name or by index 0 to 3, and index 2 reads symbol fields. Names are
  // case sensitive. Keys that do not belong to the kind, such as content on a blank layer, are
  // ignored.
  const Case cases[] = {
      {"{" + common + R"(,"kind":"image","backend_doc_id":"doc-1","params":{},"pattern":null,"source_preview":"x"})",
       "<accepted>"},
      {"{" + common + R"(,"kind":"blank","content":5})", "<accepted>"},
      {"{" + common + R"(,"kind":2,"symbol_id":"s","size":3,"color_code":"c"})", "<accepted>"},
      {"{" + common + R"(,"kind":"Image"})",
       "unknown variant `Image`, expected one of `image`, `text`, `symbol`, `blank`"},
      {"{" + common + R"(,"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"{" + common + R"(,"kind":null})", "invalid type: null, expected variant identifier"},
      {"{" + common + R"(,"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {"{" + common + R"(,"kind":"blank","backstitches":null})", "invalid type: null, expected a sequence"},
      {"{" + common + R"(,"kind":"blank","pixel_edits":[]})", "invalid type: sequence, expected a map"},
      {"{" + common + R"(,"kind":"blank","pixel_edits":{"1,1":3}})", "invalid type: integer `3`, expected a string"},
      {"{" + common + R"(,"kind":"blank","backstitches":[[[0,0],[1,1]]]})",
       "invalid length 2, expected struct BackstitchSegmentDto with 3 elements"},
      {"{" + common + R"(,"kind":"blank","french_knots":[5]})",
       "invalid type: integer `5`, expected struct FrenchKnotPointDto"},
      {R"({"id":"l","visible":true,"offset_x":0,"offset_y":0})", "missing field `name`"},
      {"{" + common + "}", "missing field `kind`"},
      {R"({"id":"l","name":"n","visible":"yes","offset_x":0,"offset_y":0})",
       "invalid type: string \"yes\", expected a boolean"},
      {"{" + common + R"(,"kind":"text","content":"c","font":"f","size":9.5,"weight":"w","color_code":"c"})",
       "<accepted>"},
      {"{" + common + R"(,"kind":"text","content":"c","font":"f","size":9.5,"weight":"w","color_code":"c","align":3})",
       "invalid type: integer `3`, expected a string"},
      {"{" + common + R"(,"kind":"text","content":1,"font":"f","size":"big","weight":"w","color_code":"c"})",
       "invalid type: integer `1`, expected a string"},
      {"{" + common + R"(,"kind":"symbol","symbol_id":"s","size":1.5,"color_code":"c"})",
       "invalid type: floating point `1.5`, expected u32"},
      {"{" + common + R"(,"kind":"symbol","symbol_id":"s","size":-1,"color_code":"c"})",
       "invalid value: integer `-1`, expected u32"},
      {"{" + common + R"(,"kind":"image"})", "missing field `backend_doc_id`"},
      {R"(["l","n",true,0,0])", "invalid type: sequence, expected struct ProjectSaveLayer"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(read_project_save_layer(J(c.json))), c.message) << c.json;

  // An explicit null align gives no value. Missing pixel edits give an empty map, and the negative
  // offset from common is kept.
  auto text = read_project_save_layer(
      J("{" + common +
        R"(,"kind":"text","content":"c","font":"f","size":9.5,"weight":"w","color_code":"c","align":null})"));
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(std::get<TextBody>(text->body).align.has_value());
  EXPECT_TRUE(text->pixel_edits.empty());
  EXPECT_EQ(text->offset_x, -1);
}

// project_save reads a layer with the project file's own readers, under its own record names, its
// own expectation for a short vertex and with "visible" required; everything else words the same.
TEST(CmdArgRecords, SaveLayerAndFileLayerWordTheirRefusals) {
  struct Case {
    std::string json;
    std::string file;
    std::string save;
  };
  const std::string head = R"("id":"l","name":"n","offset_x":0,"offset_y":0,"kind":"blank")";
  const std::string shown = R"("id":"l","name":"n","visible":true,"offset_x":0,"offset_y":0)";
  // Each case gives the file reader's message, then the save reader's. The save reader requires
  // "visible" while the file reader accepts it absent. An image layer's missing key is "source"
  // for the file and "backend_doc_id" for the save; other differences are only in record and tuple
  // wording.
  const Case cases[] = {
      {"{" + head + "}", "<accepted>", "missing field `visible`"},
      {R"(["l","n",true,0,0])", "invalid type: sequence, expected struct Layer",
       "invalid type: sequence, expected struct ProjectSaveLayer"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[5]})",
       "invalid type: integer `5`, expected struct BackstitchSegment",
       "invalid type: integer `5`, expected struct BackstitchSegmentDto"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[[[0,0],[1,1]]]})",
       "invalid length 2, expected struct BackstitchSegment with 3 elements",
       "invalid length 2, expected struct BackstitchSegmentDto with 3 elements"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[{"a":[1],"b":[0,0],"color_code":"c"}]})",
       "invalid length 1, expected a tuple of size 2", "invalid length 1, expected an array of length 2"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[{"a":"x","b":[0,0],"color_code":"c"}]})",
       "invalid type: string \"x\", expected a tuple of size 2",
       "invalid type: string \"x\", expected an array of length 2"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[{"a":[1,2,3],"b":[0,0],"color_code":"c"}]})",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected fewer elements in array"},
      {"{" + shown + R"(,"kind":"blank","backstitches":[{"a":[1,2],"b":[0,0]}]})", "missing field `color_code`",
       "missing field `color_code`"},
      {"{" + shown + R"(,"kind":"blank","backstitches":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {"{" + shown + R"(,"kind":"blank","french_knots":[true]})",
       "invalid type: boolean `true`, expected struct FrenchKnotPoint",
       "invalid type: boolean `true`, expected struct FrenchKnotPointDto"},
      {"{" + shown + R"(,"kind":"blank","french_knots":[[3,4]]})",
       "invalid length 2, expected struct FrenchKnotPoint with 3 elements",
       "invalid length 2, expected struct FrenchKnotPointDto with 3 elements"},
      {"{" + shown + R"(,"kind":"blank","french_knots":[[3,4,"c"]],"backstitches":[[[0,0],[1,1],"c"]]})", "<accepted>",
       "<accepted>"},
      {"{" + shown + R"(,"kind":"blank","pixel_edits":{"1,1":null,"2,2":3}})",
       "invalid type: integer `3`, expected a string", "invalid type: integer `3`, expected a string"},
      {R"({"id":"l","visible":"yes","offset_x":0,"offset_y":0})", "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"l","visible":true,"offset_x":0,"offset_y":0})", "missing field `name`", "missing field `name`"},
      {"{" + shown + "}", "missing field `kind`", "missing field `kind`"},
      {"{" + shown + R"(,"kind":"Text"})", "unknown variant `Text`, expected one of `image`, `text`, `symbol`, `blank`",
       "unknown variant `Text`, expected one of `image`, `text`, `symbol`, `blank`"},
      {"{" + shown + R"(,"kind":1,"content":"c","font":"f","weight":"w","color_code":"c"})", "missing field `size`",
       "missing field `size`"},
      {"{" + shown + R"(,"kind":"symbol","symbol_id":"s","size":-1,"color_code":"c"})",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {"{" + shown + R"(,"kind":"image"})", "missing field `source`", "missing field `backend_doc_id`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(layer_from_json(J(c.json))), c.file) << c.json;
    EXPECT_EQ(message_of(read_project_save_layer(J(c.json))), c.save) << c.json;
  }
}

TEST(CmdArgRecords, ProjectSaveCanvasAndLayers) {
  const std::string base = R"("path":"p","title":"t","fabric_count":14,"brand":"dmc")";
  // The canvas is a two-number array; a third number is refused with the "fewer elements" message.
  EXPECT_EQ(message_of(read_project_save_args(J("{" + base + R"(,"canvas":[1,2,3],"layers":[]})"))),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(message_of(read_project_save_args(J("{" + base + R"(,"canvas":[1,2],"layers":{}})"))),
            "invalid type: map, expected a sequence");
  // Author may be null, and an empty layer list is accepted.
  EXPECT_EQ(message_of(read_project_save_args(J("{" + base + R"(,"canvas":[1,2],"layers":[],"author":null})"))),
            "<accepted>");
}

}  // namespace
}  // namespace cv::app::test
