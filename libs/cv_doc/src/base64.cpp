#include "cv/base64.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace cv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Per byte: 0..63 its value, kSkip for the white space the decoder ignores, kBad otherwise.
constexpr std::uint8_t kSkip = 0x80;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = kBad;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = kSkip;
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_to(bytes, out.data());
  return out;
}

void encode_to(std::span<const std::uint8_t> bytes, char* o) {
  const std::size_t n = bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t g = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    o[0] = kAlphabet[g >> 18];
    o[1] = kAlphabet[(g >> 12) & 63];
    o[2] = kAlphabet[(g >> 6) & 63];
    o[3] = kAlphabet[g & 63];
    o += 4;
  }
  if (n - i == 2) {
    const std::uint32_t g = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    o[0] = kAlphabet[g >> 18];
    o[1] = kAlphabet[(g >> 12) & 63];
    o[2] = kAlphabet[(g >> 6) & 63];
    o[3] = '=';
  } else if (n - i == 1) {
    const std::uint32_t g = std::uint32_t{p[i]} << 16;
    o[0] = kAlphabet[g >> 18];
    o[1] = kAlphabet[(g >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  }
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  // Pass 1: drop the skipped white space. Text written by encode has none, so the copy is made
  // only from the first white-space byte on.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::string compact;
  std::size_t first_skip = 0;
  while (first_skip < n && kTable[in[first_skip]] != kSkip) ++first_skip;
  if (first_skip < n) {
    compact.resize(n);
    std::memcpy(compact.data(), in, first_skip);
    std::size_t k = first_skip;
    for (std::size_t i = first_skip; i < n; ++i) {
      const unsigned char c = in[i];
      compact[k] = static_cast<char>(c);
      k += kTable[c] != kSkip;
    }
    compact.resize(k);
    in = reinterpret_cast<const unsigned char*>(compact.data());
    n = k;
  }

  // Every "=" at the end is padding, however many there are.
  while (n > 0 && in[n - 1] == '=') --n;

  // Pass 2: translate groups of four characters into three bytes, a block at a time through a
  // small buffer, so that the result is written once (not cleared first).
  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3 + 2);
  constexpr std::size_t kBlockGroups = 1024;
  std::uint8_t block[3 * kBlockGroups];
  std::size_t i = 0;
  while (i + 4 <= n) {
    std::uint8_t* o = block;
    const std::size_t stop = std::min(n & ~std::size_t{3}, i + 4 * kBlockGroups);
    for (; i < stop; i += 4) {
      const std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
      if ((a | b | c | d) & 0xC0) return err(DecodeError{});
      const std::uint32_t g = (a << 18) | (b << 12) | (c << 6) | d;
      o[0] = static_cast<std::uint8_t>(g >> 16);
      o[1] = static_cast<std::uint8_t>(g >> 8);
      o[2] = static_cast<std::uint8_t>(g);
      o += 3;
    }
    out.insert(out.end(), block, o);
  }
  // A tail of one character gives no byte, of two one byte, of three two bytes; the bits left
  // over after the last whole byte are dropped unchecked.
  const std::size_t rest = n - i;
  std::uint32_t g = 0;
  for (std::size_t k = 0; k < rest; ++k) {
    const std::uint32_t v = kTable[in[i + k]];
    if (v & 0xC0) return err(DecodeError{});
    g |= v << (18 - 6 * k);
  }
  if (rest >= 2) out.push_back(static_cast<std::uint8_t>(g >> 16));
  if (rest == 3) out.push_back(static_cast<std::uint8_t>(g >> 8));
  return out;
}

}  // namespace cv::base64
