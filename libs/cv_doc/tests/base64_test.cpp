/*
 * Checks the base64 codec against fixed cases and random data. decoded_text folds a failed decode
 * into a marker string, so encoding and lenient decoding can be compared as text. Lenient decoding
 * covers optional or extra padding, white space anywhere and unchecked unused bits. Refusals are
 * checked separately, and the random test also decodes the same output wrapped in CRLF lines.
 */
#include "cv/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace cv {
namespace {

// Returns "<invalid>" on failure, so an unexpected refusal shows up as a mismatch rather than a
// crash.
std::string decoded_text(std::string_view text) {
  auto r = base64::decode(text);
  if (!r) return "<invalid>";
  return std::string(r->begin(), r->end());
}

TEST(Base64, EncodeWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef\xbe", "++++"},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(decoded_text(text), bytes);
  }
}

TEST(Base64, LenientDecoding) {
  // A lone trailing character carries only six bits, less than a byte, so "Y" decodes to nothing
  // and "YWJjZ" to "abc".
  const std::pair<std::string_view, std::string_view> cases[] = {
      // padding full, short, absent or too long
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YQ=", "a"},
      {"YQ====", "a"},
      {"YWI", "ab"},
      // white space anywhere
      {" Y Q = = ", "a"},
      {"Y\tQ\r\n==", "a"},
      {"\fYW\nJj\n", "abc"},
      {"YWJj\r\nYWJj", "abcabc"},
      // the unused low bits are not checked
      {"YR==", "a"},
      {"YWJ", "ab"},
      {"YWK", "ab"},
      // nothing to decode
      {"", ""},
      {" \t\r\n\f", ""},
      {"====", ""},
      {"= =\n=", ""},
      {"Y", ""},
      {"YWJjZ", "abc"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decoded_text(text), bytes) << '"' << text << '"';
}

TEST(Base64, RefusedCharacters) {
  // Refused: padding followed by more data, or padding before any data, the URL-safe - and _, a
  // vertical tab (not taken as white space), NUL, and non-ASCII bytes.
  const std::string_view cases[] = {
      "YQ==YQ==", "Y=Q",   "=YQ",
      "YQ-_",     "YQ_",   "-",
      "Y\vQ",     "YQ\v",  std::string_view("Y\0Q", 3),
      "é",        "YQé",   "Y*",
      "%",        "YWJj.", "\x80\x80\x80\x80",
  };
  for (auto text : cases) {
    auto r = base64::decode(text);
    EXPECT_FALSE(r) << '"' << text << '"';
  }
  EXPECT_EQ(base64::message(base64::DecodeError{}), "invalid base64 character");
}

TEST(Base64, RandomBytesRoundTripAndSurviveLineBreaks) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  // 57 bytes encode to exactly one 76-character line. By (n + 2) / 3 * 4, n = 1 gives 4 characters
  // and n = 65537 gives 87384.
  for (std::size_t n : {0u, 1u, 2u, 3u, 57u, 1000u, 65537u}) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64::encode(data);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = base64::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    // The same text broken into 76-character lines, MIME style.
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    back = base64::decode(wrapped);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
  }
}

}  // namespace
}  // namespace cv
