#pragma once
// The base64 codec of project files (standard alphabet, "=" padding).
//
// encode writes one line with padding. decode is lenient: tab, line feed, form feed, carriage
// return and space are skipped wherever they stand, every trailing "=" is dropped, a lone last
// character gives no byte and the unused low bits of the last character are not checked. Any
// other byte outside the alphabet (an inner "=" included) is refused.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/result.hpp"

namespace cv::base64 {

// The decoder's only failure; its text is always "invalid base64 character".
struct DecodeError {
  bool operator==(const DecodeError&) const = default;
};

inline constexpr std::string_view kInvalidCharacter = "invalid base64 character";
inline std::string_view message(DecodeError) { return kInvalidCharacter; }

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The length of encode's text for n bytes, and encode writing into out[0, encoded_size(n)).
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
void encode_to(std::span<const std::uint8_t> bytes, char* out);

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace cv::base64
