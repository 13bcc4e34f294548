#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cv/json.hpp"

// Allocations counted while a test asks for it, to show that a document is freed without any,
// and the bytes held, to show the most a parse holds at once. The replacements below pair the
// allocator's new and delete with malloc and free, which the compiler cannot see through once it
// inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
thread_local bool g_measuring = false;
thread_local std::size_t g_held = 0;
thread_local std::size_t g_most_held = 0;

void freed(void* p) {
  if (g_measuring && p != nullptr) g_held -= std::min(g_held, malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) {
    if (g_measuring) g_most_held = std::max(g_most_held, g_held += malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { freed(p); }
void operator delete(void* p, std::size_t) noexcept { freed(p); }

namespace cv::json {
namespace {

Value P(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("<ok>") : r.error().message;
}

TEST(JsonParse, RefusalsAndDuplicates) {
  EXPECT_FALSE(parse("").ok());
  EXPECT_FALSE(parse("{} {}").ok());
  // A NUL byte is no JSON token wherever it stands: after the value, before it, or raw in a string.
  for (std::string_view text : {std::string_view("{}\0\0\0\0", 6), std::string_view("[1]\0x", 5),
                                std::string_view("\0{}", 3), std::string_view("[\"a\0\"]", 6)}) {
    EXPECT_FALSE(parse(text).ok()) << text.size();
  }
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}").ok());
  EXPECT_TRUE(parse("\xEF\xBB\xBF{}", {.allow_bom = true}).ok());
  EXPECT_FALSE(parse("\"\xff\"").ok());
  EXPECT_TRUE(parse(" {} \n\t").ok());
  Value v = P(R"({"b": 1, "a": 2, "b": 3})");
  EXPECT_EQ(v["b"], 3);
  EXPECT_EQ(v.begin().key(), "a");  // keys come back sorted
  EXPECT_EQ(P("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(JsonParse, MinusZeroIsAFloatingPointValue) {
  // "-0" is minus zero, not the integer 0, wherever it stands; "0", "-0.5" and a "-0" inside a
  // string are untouched.
  Value v = P(R"({"a": -0, "b": [0, -0, -0.5, "-0", -0e0], "c": "x-0", "d": -0})");
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_TRUE(std::signbit(v["a"].get<double>()));
  EXPECT_TRUE(v["b"][0].is_number_unsigned());
  EXPECT_TRUE(v["b"][1].is_number_float());
  EXPECT_TRUE(std::signbit(v["b"][1].get<double>()));
  EXPECT_EQ(v["b"][2].get<double>(), -0.5);
  EXPECT_EQ(v["b"][3], "-0");
  EXPECT_TRUE(v["b"][4].is_number_float());
  EXPECT_EQ(v["c"], "x-0");
  EXPECT_TRUE(v["d"].is_number_float());
  EXPECT_EQ(P("-0").get<double>(), 0.0);
  EXPECT_TRUE(P("-0").is_number_float());
  EXPECT_TRUE(P("-1").is_number_integer());
  EXPECT_EQ(error_of(read_u32(P("-0"))), "invalid type: floating point `-0.0`, expected u32");
  EXPECT_EQ(error_of(read_i32(P("[-0]")[0])), "invalid type: floating point `-0.0`, expected i32");
}

// Texts read as the library reads them: the same document for every text it takes, down to the
// kind of each number, and the same refusal for every text it refuses, whichever way each one is
// read. Long strings, escapes, multi-byte characters and numbers at the edges of their kinds.
TEST(JsonParse, ReadsAndRefusesAsTheLibraryDoes) {
  const std::string long_plain(100000, 'A');
  const std::string long_mixed = std::string(5000, 'x') + "\\n\\u00e9\xC3\xA9" + std::string(5000, '/') + "\\\"";
  const std::vector<std::string> taken = {
      "{\"data\": \"" + long_plain + "\", \"more\": [\"" + long_mixed + "\"]}",
      R"(["\u0000", "\ud83d\ude00", "\u00E9\t\"", "\b\f\n\r\t\/\\", "a\u0041b", ""])",
      "[\"\xC2\x80\", \"\xE0\xA0\x80\", \"\xED\x9F\xBF\", \"\xF0\x90\x80\x80\", \"\xF4\x8F\xBF\xBF\", \"abcdefgh\xE2\x82\xAC\"]",
      R"([0, 1, -1, 9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615])",
      R"([18446744073709551616, -9223372036854775809, 1.5, -2.5e-3, 1E+2, 0.1, 2.2250738585072014e-308, 1e308])",
      R"({"k": {"k": [true, false, null, {}, []]}, "a": 1, "k": 2})",
      " \t\r\n{ \"x\" : [ 1 , 2 ] }\n ",
  };
  for (const auto& text : taken) {
    auto ours = parse(text);
    ASSERT_TRUE(ours.ok()) << text.substr(0, 80) << ": " << ours.error();
    const Value theirs = Value::parse(text);
    EXPECT_EQ(*ours, theirs) << text.substr(0, 80);
    EXPECT_EQ(ours->dump(), theirs.dump()) << text.substr(0, 80);
  }
  const std::vector<std::string> refused = {
      "\"" + long_plain,
      "[\"" + long_plain + "\x01\"]",
      "[\"" + long_plain + "\xC0\x80\"]",
      R"(["\ud83d"])",
      R"(["\ude00"])",
      R"(["\ud83dx"])",
      R"(["\x"])",
      R"(["\u12G4"])",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE0\x9F\xBF\"]",
      "[\"\xC3\"]",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[+1]",
      "[1e400]",
      "[-1e400]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{1:2}",
      "tru",
      "nulll",
      "[]]",
      "[",
      "{\"a\":",
  };
  for (const auto& text : refused) {
    std::string expected;
    try {
      [[maybe_unused]] const Value taken = Value::parse(text);
      ADD_FAILURE() << "the library takes " << text.substr(0, 80);
    } catch (const nlohmann::json::parse_error& e) {
      expected = e.what();
      expected.erase(0, expected.find("] ") + 2);
    } catch (const nlohmann::json::out_of_range& e) {
      expected = e.what();
      expected.erase(0, expected.find("] ") + 2);
    }
    EXPECT_EQ(error_of(parse_document(text)), expected) << text.substr(0, 80);
  }
}

TEST(JsonParse, DepthLimit) {
  std::string ok(127, '['), ok_close(127, ']');
  EXPECT_TRUE(parse(ok + ok_close).ok());
  std::string deep(128, '['), deep_close(128, ']');
  EXPECT_FALSE(parse(deep + deep_close).ok());
  // Far beyond the limit: refused without building it.
  std::string huge(1000000, '[');
  EXPECT_FALSE(parse(huge).ok());
}

// The most the heap holds at once while `f` runs, beyond what it held before.
template <class F>
std::size_t most_held_while(F&& f) {
  g_held = g_most_held = 0;
  g_measuring = true;
  f();
  g_measuring = false;
  return g_most_held;
}

// `n` copies of `item`, comma-separated, in an array.
std::string array_of(std::string_view item, std::size_t n) {
  std::string out;
  out.reserve(n * (item.size() + 1) + 2);
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

// A text of few bytes per container costs the document many times its length; past the limit
// that its length sets, it is refused, having held little more than that limit (growing arrays
// keep up to twice their elements' room). Records as the interface sends them, compact, cost
// about 13 bytes per byte of text, and one of the same length is read in full.
TEST(JsonParse, MemoryIsBoundedByTheTextsLength) {
  const std::size_t n = 10'000'000;
  const std::string empties = array_of("{}", n / 3);
  const std::size_t limit = document_memory_limit(empties.size());
  Result<Value, ParseError> refused = Value();
  const std::size_t held = most_held_while([&] { refused = parse_document(empties); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().failure, ParseFailure::TooLarge);
  EXPECT_EQ(refused.error().message, "too many values for a text of " + std::to_string(empties.size()) +
                                         " bytes: its document would take more than " + std::to_string(limit) +
                                         " bytes");
  EXPECT_LT(held, limit + limit / 2);

  // Blank layers and French knots as the page sends them.
  const std::string layer = R"({"id":"b","name":"b","offset_x":0,"offset_y":0,"kind":3})";
  const std::string knot = R"({"x":1,"y":2,"color_code":"310"})";
  for (const auto& item : {layer, knot}) {
    const std::string records = array_of(item, n / (item.size() + 1));
    Result<Value, ParseError> read = Value();
    const std::size_t records_held = most_held_while([&] { read = parse_document(records); });
    ASSERT_TRUE(read.ok()) << item << ": " << read.error().message;
    EXPECT_EQ(read->size(), n / (item.size() + 1));
    EXPECT_LT(records_held, limit + limit / 2);
    release(*read);
  }
}

// A text refused for its size is still read to its end: one that is not JSON after all, or that
// nests too deep, is refused as not JSON, as it always was. Numbers, strings, keys, arrays and
// objects all count.
TEST(JsonParse, ATextTooLargeIsStillCheckedToItsEnd) {
  const ParseOptions small{.memory_limit = 4096};
  const std::string empties = array_of("{}", 100);
  const std::string body = empties.substr(0, empties.size() - 1);
  struct Case {
    std::string text;
    ParseFailure failure;
  };
  const Case cases[] = {
      {empties, ParseFailure::TooLarge},
      {array_of("[]", 200), ParseFailure::TooLarge},
      {array_of("-0", 300), ParseFailure::TooLarge},
      {array_of("\"\"", 100), ParseFailure::TooLarge},
      {array_of("{\"k\":1}", 50), ParseFailure::TooLarge},
      {"{\"a\": " + empties + ", \"b\": [-0, 1]}  \n", ParseFailure::TooLarge},
      {body, ParseFailure::NotJson},                 // never closed
      {empties + " {}", ParseFailure::NotJson},      // a second value
      {body + ",[1,]]", ParseFailure::NotJson},      // a syntax error at the end
      {body + ",\"\xff\"]", ParseFailure::NotJson},  // invalid UTF-8 at the end
      {body + "," + std::string(127, '[') + std::string(127, ']') + "]", ParseFailure::NotJson},  // too deep
      {body + "," + std::string(126, '[') + std::string(126, ']') + "]", ParseFailure::TooLarge},
  };
  for (const auto& c : cases) {
    auto r = parse_document(c.text, small);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().failure, c.failure) << c.text << ": " << r.error().message;
    // The plain form gives the same description.
    EXPECT_EQ(parse(c.text, small).error(), r.error().message);
  }
  // Within the limit, each reads as before.
  EXPECT_TRUE(parse(array_of("{}", 10), small).ok());
  EXPECT_TRUE(parse(array_of("-0", 100), small).ok());
  EXPECT_EQ(parse_document("[1,]").error().failure, ParseFailure::NotJson);
  EXPECT_EQ(parse_document("\xEF\xBB\xBF{}").error().failure, ParseFailure::NotJson);
}

TEST(JsonRead, ScalarTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case u32_cases[] = {
      {"5", "<ok>"},
      {"4294967295", "<ok>"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-3", "invalid value: integer `-3`, expected u32"},
      {"2.0", "invalid type: floating point `2.0`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1e1", "invalid type: floating point `10.0`, expected u32"},
      {"\"abc\"", "invalid type: string \"abc\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  };
  for (const auto& c : u32_cases) EXPECT_EQ(error_of(read_u32(P(c.text))), c.message) << c.text;

  EXPECT_EQ(error_of(read_i16(P("40000"))), "invalid value: integer `40000`, expected i16");
  EXPECT_EQ(*read_i16(P("-5")), -5);
  EXPECT_EQ(error_of(read_u8(P("256"))), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(*read_u64(P("18446744073709551615")), 18446744073709551615ull);
  EXPECT_EQ(error_of(read_string(P("7"))), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(error_of(read_bool(P("0"))), "invalid type: integer `0`, expected a boolean");
}

TEST(JsonRead, Floats) {
  EXPECT_EQ(*read_f32(P("1")), 1.0f);
  EXPECT_EQ(*read_f32(P("0.1")), 0.1f);
  EXPECT_EQ(*read_f32(P("-0.5")), -0.5f);
  EXPECT_EQ(error_of(read_f32(P("1e39"))), "invalid value: floating point `1e+39`, expected f32");
  EXPECT_EQ(error_of(read_f32(P("1e300"))), "invalid value: floating point `1e+300`, expected f32");
  EXPECT_EQ(error_of(read_f32(P("\"1\""))), "invalid type: string \"1\", expected f32");
}

TEST(JsonRead, Characters) {
  EXPECT_EQ(*read_char(P("\"a\"")), U'a');
  EXPECT_EQ(*read_char(P("\"\xE2\x96\xA0\"")), U'\u25A0');
  EXPECT_EQ(error_of(read_char(P("\"\""))), "invalid value: string \"\", expected a character");
  EXPECT_EQ(error_of(read_char(P("\"ab\""))), "invalid value: string \"ab\", expected a character");
  EXPECT_EQ(error_of(read_char(P("1"))), "invalid type: integer `1`, expected a character");
}

TEST(JsonRead, SequencesAndFixedArrays) {
  auto seq = read_seq<std::int16_t>(P("[1, -1, 7]"), read_i16);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, (std::vector<std::int16_t>{1, -1, 7}));
  EXPECT_EQ(error_of(read_seq<std::int16_t>(P("null"), read_i16)), "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(read_seq<std::int16_t>(P("[1, 40000]"), read_i16)),
            "invalid value: integer `40000`, expected i16");

  auto map = read_map<std::string>(P(R"({"b": "2", "a": "1", "b": "3"})"), read_string);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(error_of(read_map<std::string>(P("[]"), read_string)), "invalid type: sequence, expected a map");
  EXPECT_EQ(error_of(read_map<std::string>(P(R"({"a": null})"), read_string)), "invalid type: null, expected a string");

  auto three = [](std::string_view t) { return read_fixed<std::uint8_t, 3>(P(t), read_u8); };
  EXPECT_TRUE(three("[1,2,3]").ok());
  EXPECT_EQ(error_of(three("[255, 0]")), "invalid length 2, expected an array of length 3");
  EXPECT_EQ(error_of(three("[1,2,3,4]")), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(error_of(three("[256,0,0]")), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(three("{}")), "invalid type: map, expected an array of length 3");
  auto tuple = read_fixed<std::uint32_t, 2>(P("[5]"), read_u32, "a tuple of size 2");
  EXPECT_EQ(error_of(tuple), "invalid length 1, expected a tuple of size 2");
}

TEST(JsonRead, Variants) {
  static constexpr std::string_view names[] = {"dmc", "anchor", "madeira"};
  struct Case {
    std::string text;
    std::string message;
    bool allow_empty = false;
  };
  const Case cases[] = {
      {R"("anchor")", "<ok>"},
      {R"({"madeira": null})", "<ok>"},
      {R"("DMC")", "unknown variant `DMC`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"(" dmc")", "unknown variant ` dmc`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"({"Anchor": null})", "unknown variant `Anchor`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"dmc": null, "anchor": null})", "invalid value: map, expected map with a single key"},
      {R"({"dmc": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"dmc": {}})", "invalid type: map, expected unit variant"},
      {R"({"dmc": {}})", "<ok>", true},
      {R"(2)", "invalid type: integer `2`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read_variant(P(c.text), names, {.allow_empty_object = c.allow_empty})), c.message) << c.text;
  }
  EXPECT_EQ(*read_variant(P(R"({"madeira": null})"), names), 2u);
}

struct Rec {
  std::string a;
  std::uint32_t b = 0;
  std::uint32_t c = 99;  // optional, trailing
};

std::optional<Error> read_rec(const Value& v, Rec& r, RecordForms forms = RecordForms::ObjectOrArray) {
  const Field fields[] = {
      field("a", true, &r.a, read_string),
      field("b", true, &r.b, read_u32),
      field("c", false, &r.c, read_u32),
  };
  return read_record(v, "struct Rec", fields, forms);
}

TEST(JsonRead, Records) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"a": "x", "b": 1})", "<ok>"},
      {R"({"a": "x", "b": 1, "zz": [1, {}]})", "<ok>"},
      {R"({})", "missing field `a`"},
      {R"({"a": "x"})", "missing field `b`"},
      // Present keys are checked in ascending key order before absent ones are named.
      {R"({"b": "no", "zz": 1})", "invalid type: string \"no\", expected u32"},
      {R"({"c": -1, "b": "no"})", "invalid type: string \"no\", expected u32"},
      {R"({"c": -1})", "invalid value: integer `-1`, expected u32"},
      {R"(["x", 1])", "<ok>"},
      {R"(["x", 1, 2])", "<ok>"},
      {R"(["x"])", "invalid length 1, expected struct Rec with 3 elements"},
      {R"([])", "invalid length 0, expected struct Rec with 3 elements"},
      {R"(["x", 1, 2, 3])", "invalid length 4, expected fewer elements in array"},
      {R"([7])", "invalid type: integer `7`, expected a string"},
      {R"("rec")", "invalid type: string \"rec\", expected struct Rec"},
      {R"(null)", "invalid type: null, expected struct Rec"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto e = read_rec(P(c.text), r);
    EXPECT_EQ(e ? e->message : "<ok>", c.message) << c.text;
  }
  Rec r;
  ASSERT_FALSE(read_rec(P(R"({"b": 4, "a": "q", "b": 5})"), r));
  EXPECT_EQ(r.a, "q");
  EXPECT_EQ(r.b, 5u);
  EXPECT_EQ(r.c, 99u);
  Rec r2;
  auto e = read_rec(P(R"(["x", 1])"), r2, RecordForms::ObjectOnly);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "invalid type: sequence, expected struct Rec");
}

TEST(JsonWrite, FloatForms) {
  struct Case {
    float in;
    std::string out;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-2.5f, "-2.5"},
      {0.98909f, "0.98909"},
      {1e-8f, "1e-08"},
      {16777216.0f, "16777216.0"},
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  for (const auto& c : cases) {
    std::string text = dump_compact(f32(c.in));
    EXPECT_EQ(text, c.out) << c.in;
    if (std::isfinite(c.in)) {
      EXPECT_EQ(*read_f32(P(text)), c.in) << text;
    }
  }
  // Every f32 written reads back to the same value.
  for (std::uint32_t bits = 0x3f000000; bits < 0x3f800000; bits += 4099) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    EXPECT_EQ(*read_f32(P(dump_compact(f32(x)))), x);
  }
}

TEST(JsonWrite, LayoutAndStrings) {
  Out o = Out::object();
  o["z"] = 1;
  o["a"] = Out::array({1, 2});
  o["e"] = Out::array();
  o["m"] = Out::object();
  o["s"] = "q\"\\\n\t\x1b/\x7f\xC3\xA9\xE2\x96\xA0";
  EXPECT_EQ(dump_compact(o),
            "{\"z\":1,\"a\":[1,2],\"e\":[],\"m\":{},\"s\":\"q\\\"\\\\\\n\\t\\u001b/\x7f\xC3\xA9\xE2\x96\xA0\"}");
  EXPECT_EQ(dump_pretty(o),
            "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"e\": [],\n  \"m\": {},\n  \"s\": "
            "\"q\\\"\\\\\\n\\t\\u001b/\x7f\xC3\xA9\xE2\x96\xA0\"\n}");
  EXPECT_EQ(dump_compact(Out(std::uint64_t{18446744073709551615ull})), "18446744073709551615");
  // Invalid UTF-8 never throws.
  EXPECT_NO_THROW(dump_compact(Out(std::string("\xff"))));
}

// The library's destructor allocates a list of a container's members before it frees them;
// release frees a parsed or a written document without allocating, and leaves it empty.
TEST(JsonRelease, FreesADocumentWithoutAllocating) {
  const std::string text = R"({"a":[1,[2,[3,{"b":"a text too long for a short string"}]],{}],"c":{"d":[[],[[4]]]}})";
  auto count = [](auto&& free_it) {
    g_allocations = 0;
    g_counting = true;
    free_it();
    g_counting = false;
    return g_allocations;
  };
  {
    Value v = P(text);
    EXPECT_GT(count([&] { v = nullptr; }), 0);  // what release avoids
  }
  Value v = P(text);
  EXPECT_EQ(count([&] { release(v); }), 0);
  EXPECT_TRUE(v.is_object() && v.empty());
  EXPECT_EQ(count([&] { v = nullptr; }), 0);

  Out o = Out::parse(text);
  EXPECT_EQ(count([&] { release(o); }), 0);
  EXPECT_EQ(o.dump(), "{}");
  Out scalar = 5;
  release(scalar);
  EXPECT_EQ(scalar, 5);
}

}  // namespace
}  // namespace cv::json
