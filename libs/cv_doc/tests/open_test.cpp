// Opening a project file: the refusals, in the order they are checked.

#include <gtest/gtest.h>

#include "cv/doc.hpp"
#include "cv/json.hpp"
#include "test_util.hpp"

namespace cv {
namespace {

using test::project_with_layers;

// Expected refusal for any input that begins with the 16-byte SQLite header, even when a valid
// project follows it.
const std::string kSqlite =
    "v1 SQLite .cvstudio is no longer readable. Please re-create the project from the source photo.";
// Expected refusal for input that is not exactly one well-formed JSON value. This covers empty or
// blank input, a second value, trailing bytes other than JSON white space, a byte-order mark,
// invalid UTF-8 and nesting of 128 or deeper.
const std::string kNotJson = "Not a recognised .cvstudio file.";

// Expected text for versions below 3. The table also expects older(0) for a missing version or one
// that cannot be read as a non-negative integer, such as "4", 4.0, 4e0, -4, null or 2^64.
std::string older(int v) {
  return "This file was saved by an older Corvane Studio (v" + std::to_string(v) +
         "). Layers were introduced in v3; please re-create the project from the source photo.";
}

// Expected text for versions above 4. The table shows large versions are reduced to 32 bits first:
// 2^64 - 1 becomes 4294967295, so it lands here, while 2^32 + 2 becomes 2 and lands in older(2).
std::string newer(unsigned long long v) {
  return "unsupported version: " + std::to_string(v) + " (this build understands up to v4)";
}

// Gives a default DocError when r succeeded, so comparing it with an expected refusal fails the
// check instead of reading error() from a success.
DocError error_of(const Result<Project, DocError>& r) { return r ? DocError{} : r.error(); }

// Builds `depth` opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]". The
// table shows 127 levels still parse as JSON and 128 are refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The version is pasted in as raw text, so cases can pass tokens that are not integers, such as a
// quoted string, 4.0 or a 20-digit number.
std::string envelope(const std::string& version, const std::string& project = project_with_layers("")) {
  return R"({"magic": "corvane", "version": )" + version + R"(, "project": )" + project + "}";
}

// Cases run from the earliest check to the latest: database header, then JSON syntax, magic,
// version, and last the envelope's own fields.
TEST(OpenProjectFile, RefusalTable) {
  // The length argument keeps the final NUL, which a plain literal would drop. The "blank for the
  // zero byte" case shows the NUL is what makes the header count.
  const std::string sqlite_header("SQLite format 3\0", 16);
  // An image layer whose source data contains '*', a character outside the base64 alphabet, so the
  // only fault left is in decoding that field.
  const std::string base64_fault = project_with_layers(
      R"({"id": "i", "name": "n", "offset_x": 0, "offset_y": 0, "kind": "image",
          "source": {"data": "YWJj*", "mime_type": "image/png", "width": 0, "height": 0, "imported_at": "@1"},
          "params": [1, 1, 1, "none", 0, "nearest", 0, 0, 0, 0]})");
  // One row per refusal: a label for failure messages, the bytes to open, and the exact DocError
  // expected.
  struct Case {
    const char* name;
    std::string bytes;
    DocError expected;
  } cases[] = {
      {"database file", sqlite_header + std::string(4080, '\0'), doc_format_error(kSqlite)},
      {"bare database header", sqlite_header, doc_format_error(kSqlite)},
      {"database header with a valid file after it", sqlite_header + envelope("4"), doc_format_error(kSqlite)},
      {"header with a blank for the zero byte", "SQLite format 3 {}", doc_format_error(kNotJson)},
      {"empty input", "", doc_format_error(kNotJson)},
      {"short text", "SQLite", doc_format_error(kNotJson)},
      {"white space only", " \n\t\r ", doc_format_error(kNotJson)},
      {"second value", "{} {}", doc_format_error(kNotJson)},
      {"trailing character", envelope("4") + " x", doc_format_error(kNotJson)},
      {"form feed after the value", envelope("4") + "\f", doc_format_error(kNotJson)},
      {"NUL bytes after the value", envelope("4") + std::string(4, '\0'), doc_format_error(kNotJson)},
      {"a NUL byte, then text, after the value", envelope("4") + std::string(1, '\0') + "x",
       doc_format_error(kNotJson)},
      {"byte-order mark", "\xEF\xBB\xBF" + envelope("4"), doc_format_error(kNotJson)},
      {"invalid UTF-8 in a string",
       R"({"magic": "corv)"
       "\xC3\x28"
       R"(ane"})",
       doc_format_error(kNotJson)},
      {"unterminated", R"({"magic": "corvane")", doc_format_error(kNotJson)},
      {"nested 128 deep", nested(128), doc_format_error(kNotJson)},
      {"nested a million deep", std::string(1000000, '['), doc_format_error(kNotJson)},
      {"nested 127 deep is JSON", nested(127), doc_format_error("magic mismatch: ")},
      {"empty object", "{}", doc_format_error("magic mismatch: ")},
      {"array", R"(["corvane", 4])", doc_format_error("magic mismatch: ")},
      {"string", R"("corvane")", doc_format_error("magic mismatch: ")},
      {"no magic", R"({"version": 4})", doc_format_error("magic mismatch: ")},
      {"magic null", R"({"magic": null, "version": 4})", doc_format_error("magic mismatch: ")},
      {"magic a number", R"({"magic": 7, "version": 4})", doc_format_error("magic mismatch: ")},
      {"capitalised magic", R"({"magic": "Corvane", "version": 4})", doc_format_error("magic mismatch: Corvane")},
      {"longer magic", R"({"magic": "corvane ", "version": 4})", doc_format_error("magic mismatch: corvane ")},
      {"magic before version", R"({"magic": "other", "version": 99})", doc_format_error("magic mismatch: other")},
      {"a long magic, quoted cut", R"({"magic": ")" + std::string(300, 'm') + R"("})",
       doc_format_error("magic mismatch: " + std::string(200, 'm') + "\u2026")},
      {"no version", R"({"magic": "corvane"})", doc_format_error(older(0))},
      {"version as a string", envelope(R"("4")"), doc_format_error(older(0))},
      {"version 4.0", envelope("4.0"), doc_format_error(older(0))},
      {"version 4e0", envelope("4e0"), doc_format_error(older(0))},
      {"version -4", envelope("-4"), doc_format_error(older(0))},
      {"version null", envelope("null"), doc_format_error(older(0))},
      {"version beyond 64 bits", envelope("18446744073709551616"), doc_format_error(older(0))},
      {"version 1", envelope("1"), doc_format_error(older(1))},
      {"version 2", envelope("2"), doc_format_error(older(2))},
      {"version 5", envelope("5"), doc_format_error(newer(5))},
      {"version 2^32 - 1", envelope("4294967295"), doc_format_error(newer(4294967295ull))},
      {"version 2^64 - 1 reduced", envelope("18446744073709551615"), doc_format_error(newer(4294967295ull))},
      {"version 2^32 + 2 reduced", envelope("4294967298"), doc_format_error(older(2))},
      {"version 2^32 + 4 is read as 4 and refused by the envelope", envelope("4294967300"),
       doc_json_error("invalid value: integer `4294967300`, expected u32")},
      {"version 4 without project", R"({"magic": "corvane", "version": 4})", doc_json_error("missing field `project`")},
      {"version 4 with bad base64", envelope("4", base64_fault), doc_json_error("invalid base64 character")},
      {"version 3 without project", R"({"magic": "corvane", "version": 3})", doc_json_error("missing field `project`")},
  };
  // ASSERT_FALSE stops at the first case that opens. EXPECT_EQ then compares the whole error, so
  // both its kind (format or json) and its text must match.
  for (const auto& c : cases) {
    const auto r = from_json_bytes(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << display(r.error());
  }
}

TEST(OpenProjectFile, AcceptedEnvelopes) {
  // Trailing JSON white space is allowed; key order does not matter.
  auto r = from_json_bytes(envelope("4") + " \r\n\t ");
  // gtest evaluates the streamed message only when the assertion fails, so r.error() is never read
  // from a success here.
  ASSERT_TRUE(r) << display(r.error());
  // "T" is the title carried by the project that project_with_layers builds.
  EXPECT_EQ(r->title, "T");
  // 2^32 + 3 reduces to 3 and is migrated.
  r = from_json_bytes(R"({"project": {"title": "old", "fabric_count": 14, "canvas": [1, 1], "layers": [],
                          "created_at": "@1", "modified_at": "@2"}, "version": 4294967299, "magic": "corvane"})");
  // The project in this case has no version-4-only fields, yet it opens, because version 3 files
  // are migrated once the version is reduced to 3.
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->title, "old");
  // The user-facing texts.
  EXPECT_EQ(display(from_json_bytes(envelope("2")).error()), "unsupported format: " + older(2));
  EXPECT_EQ(display(from_json_bytes(R"({"magic": "corvane", "version": 4})").error()), "json: missing field `project`");
}

// `n` copies of `item`, comma-separated.
std::string repeated(std::string_view item, std::size_t n) {
  std::string out;
  // Reserves one comma per item, one more than is written. For example, repeated("{}", 3) is
  // "{},{},{}", 8 bytes, with 9 reserved.
  out.reserve(n * (item.size() + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out;
}

// A file of few bytes per value that would take many times its length to read is refused as a
// JSON file that asks too much, before it is read whole; one that is not JSON after all is still
// refused as not JSON. A project of the same length made of paint edits opens.
TEST(OpenProjectFile, AFileThatAsksTooMuchMemoryIsRefused) {
  // Three bytes of text per value (two braces and a comma), about 10.5 MB of text in all.
  const std::string empties = repeated("{}", 3'500'000);
  // The empties sit under a member the project does not use, showing the memory refusal does not
  // depend on whether a value would be kept.
  const std::string ignored = R"({"magic": "corvane", "version": 4, "ignored": [)" + empties + R"(], "project": )" +
                              project_with_layers("") + "}";
  // The same empties again, this time as layers inside a current file.
  const std::string as_layers = test::v4_file(project_with_layers(empties));
  for (const std::string* bytes : {&ignored, &as_layers}) {
    const auto r = from_json_bytes(*bytes);
    ASSERT_FALSE(r);
    // The limit in the message is computed from the text length by document_memory_limit, so the
    // expected text follows whatever size the input has.
    EXPECT_EQ(display(r.error()), "json: too many values for a text of " + std::to_string(bytes->size()) +
                                      " bytes: its document would take more than " +
                                      std::to_string(json::document_memory_limit(bytes->size())) + " bytes");
    // Dropping the final byte removes the closing brace, leaving the value unterminated. The
    // not-JSON refusal is then reported instead of the memory one.
    EXPECT_EQ(error_of(from_json_bytes(bytes->substr(0, bytes->size() - 1))), doc_format_error(kNotJson));
  }

  std::string edits;
  // Appends edits until the text is at least as long as the empties. Keys cycle x from 0 to 999
  // and then step y, e.g. i = 1234 gives "234,1". Every key is therefore distinct up to a million
  // entries.
  for (std::size_t i = 0; edits.size() < empties.size(); ++i) {
    edits += (i ? ",\"" : "\"") + std::to_string(i % 1000) + ',' + std::to_string(i / 1000) + "\":\"310\"";
  }
  const auto r = from_json_bytes(test::v4_file(project_with_layers(
      R"({"id":"paint","name":"Paint","offset_x":0,"offset_y":0,"kind":"blank","pixel_edits":{)" + edits + "}}")));
  ASSERT_TRUE(r) << display(r.error());
  // Each edit costs roughly 16 bytes of text, so about 10.5 MB yields more than 600,000 distinct
  // edits.
  EXPECT_GT(r->layers.at(0).pixel_edits.size(), 600'000u);
}

// A current file's paint edits, backstitches and French knots are read straight from its text;
// every form that reader does not take as it stands is read the general way. Either way the
// answer is the same: the same project, or the same refusal.
TEST(OpenProjectFile, TheTextReaderAnswersAsTheGeneralWay) {
  // Wraps extra members into a blank layer with fixed id, name and offsets.
  auto layer = [](const std::string& members) {
    return R"({"id": "l", "name": "n", "offset_x": 0, "offset_y": 0, "kind": "blank", )" + members + "}";
  };
  // Puts that one layer into a project and the project into a current-version file.
  auto file = [&](const std::string& members) { return test::v4_file(project_with_layers(layer(members))); };
  const std::string stitch = R"({"a": [0, 1], "b": [2, 3], "color_code": "310"})";
  const std::string knot = R"({"x": 4, "y": 5, "color_code": "310"})";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"all three", file(R"("pixel_edits": {"0,0": "310", "1,0": null}, "backstitches": [)" + stitch +
                         R"(], "french_knots": [)" + knot + "]")},
      {"keys out of order and repeated", file(R"("pixel_edits": {"2,0": "1", "1,0": null, "2,0": "3", "1,0": "4"})")},
      {"escaped keys and codes", file(R"("pixel_edits": {"\u0031,0": "\u00e9\ud83d\ude00", "1\/0": "a\"b"})")},
      {"members in any order",
       file(R"("backstitches": [{"color_code": "1", "b": [0, 0], "a": [-2147483648, 2147483647]}])")},
      {"a record as an array", file(R"("backstitches": [[[0, 1], [2, 3], "310"]])")},
      {"a record with a key of its own", file(R"("french_knots": [{"x": 1, "y": 2, "color_code": "3", "z": 0}])")},
      {"a record with a key twice", file(R"("french_knots": [{"x": 1, "x": 7, "y": 2, "color_code": "3"}])")},
      {"a record without a key", file(R"("french_knots": [{"x": 1, "color_code": "3"}])")},
      {"minus zero", file(R"("french_knots": [{"x": -0, "y": 2, "color_code": "3"}])")},
      {"past 32 bits", file(R"("backstitches": [{"a": [2147483648, 0], "b": [0, 0], "color_code": "3"}])")},
      {"past 64 bits", file(R"("backstitches": [{"a": [18446744073709551616, 0], "b": [0, 0], "color_code": "3"}])")},
      {"an exponent", file(R"("french_knots": [{"x": 1e2, "y": 2, "color_code": "3"}])")},
      {"a fraction", file(R"("french_knots": [{"x": 1.0, "y": 2, "color_code": "3"}])")},
      {"a leading zero", file(R"("french_knots": [{"x": 01, "y": 2, "color_code": "3"}])")},
      {"a code of another type", file(R"("pixel_edits": {"0,0": 310})")},
      {"a code in invalid UTF-8", file("\"pixel_edits\": {\"0,0\": \"\xC3\x28\"}")},
      {"a lone surrogate", file(R"("pixel_edits": {"0,0": "\ud800"})")},
      {"edits as null", file(R"("pixel_edits": null, "backstitches": [)" + stitch + "]")},
      {"edits given twice", file(R"("pixel_edits": {"0,0": "1"}, "pixel_edits": {"1,0": "2"})")},
      {"a layer's other fault", file(R"("pixel_edits": {"0,0": "1"}, "visible": 1)")},
      {"layers given twice",
       test::v4_file(R"({"title": "T", "fabric_count": 14, "canvas": [10, 10], "layers": [)" +
                     layer(R"("pixel_edits": {"0,0": "1"})") + R"(], "layers": [)" +
                     layer(R"("french_knots": [)" + knot + "]") + R"(], "created_at": "@1", "modified_at": "@2"})")},
      {"project given twice", R"({"magic": "corvane", "version": 4, "project": )" +
                                  project_with_layers(layer(R"("pixel_edits": {"0,0": "1"})")) + R"(, "project": )" +
                                  project_with_layers("") + "}"},
      {"version 3", R"({"magic": "corvane", "version": 3, "project": )" +
                        project_with_layers(layer(R"("pixel_edits": {"0,0": "1"})")) + "}"},
      {"version 5", R"({"magic": "corvane", "version": 5, "project": )" +
                        project_with_layers(layer(R"("pixel_edits": {"0,0": "1"})")) + "}"},
      {"another magic", R"({"magic": "corvan", "version": 4, "project": )" +
                            project_with_layers(layer(R"("pixel_edits": {"0,0": "1"})")) + "}"},
      {"byte-order mark", "\xEF\xBB\xBF" + file(R"("pixel_edits": {"0,0": "1"})")},
      {"cut short", file(R"("pixel_edits": {"0,0": "1"})").substr(0, 150)},
      {"a NUL byte in a code", file(std::string("\"pixel_edits\": {\"0,0\": \"1\0\"}", 28))},
  };
  // Each case is opened twice: by from_json_bytes and by from_json_bytes_through_document, which
  // the test treats as the general way.
  for (const auto& c : cases) {
    const auto direct = from_json_bytes(c.bytes);
    const auto general = from_json_bytes_through_document(c.bytes);
    // Success must agree before results can be compared. error_text on both sides shows what each
    // way answered when they differ.
    ASSERT_EQ(bool(direct), bool(general))
        << c.name << ": " << test::error_text(direct) << " / " << test::error_text(general);
    if (direct) {
      // On success the two projects must compare equal in full, not only in their layers.
      EXPECT_EQ(*direct, *general) << c.name;
    } else {
      // On failure the refusals must be equal, so a case cannot be refused with a different kind
      // or text by one of the two ways.
      EXPECT_EQ(direct.error(), general.error()) << c.name;
    }
  }
  // cases[1] repeats keys. The expected map shows the last value wins: "1,0" goes from null to
  // "4", and "2,0" goes from "1" to "3".
  const auto read = from_json_bytes(cases[1].bytes);
  ASSERT_TRUE(read) << display(read.error());
  EXPECT_EQ(read->layers.at(0).pixel_edits, (PixelEdits{{"1,0", "4"}, {"2,0", "3"}}));
}

TEST(OpenProjectFile, SameBytesSameResult) {
  // The fixture is expected to open, so any difference between the two overloads shows up as a
  // project mismatch.
  const std::string bytes = test::read_fixture("golden_v4.cvstudio");
  const auto a = from_json_bytes(bytes);
  // Views the same bytes as unsigned octets to reach the span overload.
  const auto b =
      from_json_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Both must succeed before the dereferences below are valid.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace cv
