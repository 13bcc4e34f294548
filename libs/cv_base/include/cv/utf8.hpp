#pragma once
// The UTF-8 codec of the whole program. Two ways in: `first` is strict (the text must begin with a
// well-formed sequence), `decode_replacing` and `sanitize` put U+FFFD in place of every malformed
// sequence. Well-formed means the shortest form of a Unicode scalar value: no overlong forms, no
// surrogates (U+D800 to U+DFFF), nothing beyond U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cv::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The scalar value at the front of a text and the bytes it takes. A malformed front is not valid;
// its length is what a replacing reader skips: one byte for a byte that starts no sequence, the
// lead and its continuation bytes for a sequence cut short, the whole sequence for an overlong
// form, a surrogate or a value beyond U+10FFFF.
struct Step {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

constexpr Step next(std::string_view s) {
  if (s.empty()) return {};
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {c, 1, true};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k < len && k < s.size(); ++k) {
    const auto d = static_cast<unsigned char>(s[k]);
    if ((d & 0xC0) != 0x80) break;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (k < len) return {kReplacement, k, false};
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, len, false};
  return {cp, len, true};
}

// The first scalar value of the text; nothing when the text is empty or does not begin with a
// well-formed sequence.
constexpr std::optional<char32_t> first(std::string_view s) {
  const Step step = next(s);
  if (!step.valid) return std::nullopt;
  return step.value;
}

// The number of bytes of a scalar value's UTF-8 form.
constexpr std::size_t encoded_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Appends the UTF-8 form of `c`; a value that is no scalar value is written as U+FFFD.
inline void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

inline std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

inline std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

// Every scalar value of the text, U+FFFD for each malformed sequence.
inline std::u32string decode_replacing(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Step step = next(s);
    out.push_back(step.value);
    s.remove_prefix(step.length);
  }
  return out;
}

// The text with each malformed sequence replaced by U+FFFD; well-formed text comes back unchanged.
inline std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Step step = next(s);
    if (step.valid) {
      out.append(s.substr(0, step.length));
    } else {
      append(out, kReplacement);
    }
    s.remove_prefix(step.length);
  }
  return out;
}

// The text cut after its first `max` characters (a malformed sequence counting as one), with
// "…" added, when it has more; otherwise the text as it is. Messages quote values with it: a
// value can be many megabytes long.
inline constexpr std::size_t kQuotedMax = 200;
inline std::string clipped(std::string_view s, std::size_t max = kQuotedMax) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < max && at < s.size(); ++n) at += next(s.substr(at)).length;
  if (at >= s.size()) return std::string(s);
  return std::string(s.substr(0, at)) + "\u2026";
}

}  // namespace cv::utf8
