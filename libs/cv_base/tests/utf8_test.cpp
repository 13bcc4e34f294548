/*
 * Checks the UTF-8 codec against a table of byte strings, each paired with what the replacing
 * reader and the strict reader give. For each case, sanitize must equal the encoding of the
 * replacing decode, which ties all three readers to the one next step.
 */
#include "cv/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct Case {
  std::string bytes;
  std::u32string decoded;  // by the replacing reader
  std::optional<char32_t> first;
};

// One U+FFFD per malformed sequence: a stray byte, a sequence cut short (the bytes read so far),
// or a whole overlong, surrogate or out-of-range sequence.
TEST(Utf8, StrictAndReplacingReadersAgreeOnWellFormedTextAndDifferOnTheRest) {
  // Edges come in pairs: \xED\x9F\xBF (U+D7FF) decodes while \xED\xA0\x80 (U+D800) is a surrogate,
  // and \xF4\x8F\xBF\xBF is the last scalar value before \xF4\x90\x80\x80. \xF8 starts no
  // sequence, and neither does any of its four continuation bytes, so they give five U+FFFD.
  const Case cases[] = {
      {"", U"", std::nullopt},
      {"a", U"a", U'a'},
      {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9", U'\u00E9'},
      {"\xE2\x96\xA0x", U"\u25A0x", U'\u25A0'},
      {"\xF0\x9F\x98\x80", U"\U0001F600", U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", U'\U0010FFFF'},
      {"\xFF\xFE", U"\uFFFD\uFFFD", std::nullopt},
      {"\x80x", U"\uFFFDx", std::nullopt},
      {"\xC3", U"\uFFFD", std::nullopt},
      {"\xC3.", U"\uFFFD.", std::nullopt},
      {"\xE2\x82x", U"\uFFFDx", std::nullopt},
      {"\xC0\xAF", U"\uFFFD", std::nullopt},
      {"\xE0\x80\xAF", U"\uFFFD", std::nullopt},
      {"\xED\xA0\x80", U"\uFFFD", std::nullopt},
      {"\xED\x9F\xBF", U"\uD7FF", U'\uD7FF'},
      {"\xF4\x90\x80\x80", U"\uFFFD", std::nullopt},
      {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", std::nullopt},
      {"a\0b"s, U"a\0b"s, U'a'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::utf8::decode_replacing(c.bytes), c.decoded) << c.bytes;
    EXPECT_EQ(cv::utf8::first(c.bytes), c.first) << c.bytes;
    EXPECT_EQ(cv::utf8::sanitize(c.bytes), cv::utf8::encode(c.decoded)) << c.bytes;
  }
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
  EXPECT_EQ(cv::utf8::encode(U'A'), "A");
  EXPECT_EQ(cv::utf8::encode(U'\u00B7'), "\xC2\xB7");
  EXPECT_EQ(cv::utf8::encode(U'\u2715'), "\xE2\x9C\x95");
  EXPECT_EQ(cv::utf8::encode(U'\U0001F600'), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cv::utf8::encode(char32_t{0xD800}), "\xEF\xBF\xBD");
  EXPECT_EQ(cv::utf8::encode(char32_t{0x110000}), "\xEF\xBF\xBD");
  // Values on each side of a length boundary must round-trip through first and match
  // encoded_length; U+07FF takes 2 bytes and U+0800 takes 3.
  for (char32_t c : {U'a', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000'}) {
    const std::string s = cv::utf8::encode(c);
    EXPECT_EQ(s.size(), cv::utf8::encoded_length(c));
    EXPECT_EQ(cv::utf8::first(s), c);
  }
}

}  // namespace
