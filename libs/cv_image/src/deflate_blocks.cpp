// A walk over a deflate stream's blocks that decodes their codes but writes nothing: what zlib
// checks of each block's header that libdeflate does not (at most 286 literal/length codes and
// 30 distance codes), for a stream libdeflate is to inflate in zlib's place.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "png_inflate.hpp"

namespace cv::image_detail {

namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kTableBits = 11;  // codes up to this long are found in one look

// The bits of the stream, first bit lowest.
struct BitReader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::uint64_t bits = 0;
  unsigned count = 0;
  unsigned padded = 0;  // zero bytes put in past the end

  // At least 56 bits in hand (some of them zeros past the end). False once the walk has gone
  // well past the end: a damaged stream whose codes would go on forever.
  bool refill() {
    if (end - p >= 8) {
      std::uint64_t next;
      std::memcpy(&next, p, 8);
      bits |= next << count;
      p += (63 - count) >> 3;
      count |= 56;
      return true;
    }
    while (count <= 56) {
      if (p < end) {
        bits |= std::uint64_t{*p++} << count;
      } else {
        ++padded;
      }
      count += 8;
    }
    return padded <= 16;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Whether the bits used so far were all in the stream.
  bool within() const { return std::uint64_t{padded} * 8 <= count; }
};

// A canonical Huffman code, looked up in two steps: a table of every code's first kTableBits bits,
// whose entry is a symbol and its code's length, or for the codes longer than that the start of
// a table of their remaining bits (as many as the longest code has past kTableBits). An entry of
// 0 is no code.
struct Code {
  static constexpr std::uint32_t kLonger = 1u << 31;
  std::array<std::uint32_t, 1u << kTableBits> table{};
  std::vector<std::uint32_t> longer;
  unsigned longer_bits = 0;

  // False for a set of lengths that zlib refuses: over-subscribed, or incomplete but for no code
  // at all or (with `single_allowed`, as for the codes of the data) a single code of one bit.
  bool build(const std::uint8_t* lengths, unsigned n, bool single_allowed = true) {
    std::array<unsigned, kMaxCodeLength + 1> counts{};
    for (unsigned s = 0; s < n; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left <<= 1;
      left -= static_cast<int>(counts[len]);
      if (left < 0) return false;
      if (counts[len]) longest = len;
    }
    if (left > 0 && longest != 0 && (longest != 1 || !single_allowed)) return false;
    std::array<std::uint32_t, kMaxCodeLength + 1> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code = (code + counts[len - 1]) << 1;
      next[len] = code;
    }
    table.fill(0);
    longer.clear();
    longer_bits = longest > kTableBits ? longest - kTableBits : 0;
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t c = next[len]++;
      std::uint32_t reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      if (len <= kTableBits) {
        for (std::uint32_t at = reversed; at < table.size(); at += 1u << len) table[at] = s << 4 | len;
        continue;
      }
      std::uint32_t& first = table[reversed & ((1u << kTableBits) - 1)];
      if (first == 0) {
        first = kLonger | static_cast<std::uint32_t>(longer.size());
        longer.resize(longer.size() + (std::size_t{1} << longer_bits), 0);
      }
      const std::size_t base = first & ~kLonger;
      const unsigned rest = len - kTableBits;
      for (std::uint32_t at = reversed >> kTableBits; at < (1u << longer_bits); at += 1u << rest) {
        longer[base + at] = s << 4 | rest;
      }
    }
    return true;
  }

  // The next symbol, or -1 where the bits are no code. Needs 15 bits in hand.
  int decode(BitReader& in) const {
    std::uint32_t entry = table[in.peek(kTableBits)];
    if (entry & kLonger) {
      in.drop(kTableBits);
      entry = longer[(entry & ~kLonger) + in.peek(longer_bits)];
    }
    if (entry == 0) return -1;
    in.drop(entry & 15u);
    return static_cast<int>(entry >> 4);
  }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The codes of one block up to its end.
bool walk_codes(BitReader& stream, const Code& lengths, const Code& distances) {
  BitReader in = stream;  // a copy the compiler keeps in registers
  bool sound = false;
  for (;;) {
    // 48 bits are the most one code takes: a length, its extra bits, a distance and its own.
    if (in.count < 48 && !in.refill()) break;
    const int symbol = lengths.decode(in);
    if (symbol < 256) {
      if (symbol < 0) break;
      continue;
    }
    if (symbol == 256) {
      sound = in.within();
      break;
    }
    if (symbol > 285) break;
    in.drop(kLengthExtra[symbol - 257]);
    const int distance = distances.decode(in);
    if (distance < 0 || distance > 29) break;
    in.drop(kDistanceExtra[distance]);
  }
  stream = in;
  return sound;
}

}  // namespace

bool deflate_headers_as_zlib_takes(std::span<const std::uint8_t> stream) {
  BitReader in{stream.data(), stream.data() + stream.size()};
  static const Code fixed_lengths = [] {
    std::uint8_t l[288];
    for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    Code c;
    c.build(l, 288);
    return c;
  }();
  // The fixed distance code has 32 codes of five bits, of which the last two stand for nothing.
  static const Code fixed_distances = [] {
    std::uint8_t l[32];
    std::memset(l, 5, sizeof l);
    Code c;
    c.build(l, 32);
    return c;
  }();
  Code lengths, distances, precode;
  for (bool last = false; !last;) {
    if (!in.refill()) return false;
    last = in.take(1) != 0;
    const unsigned type = in.take(2);
    if (type == 0) {
      // Stored: from the next byte on, a length, its complement and that many bytes.
      in.drop(in.count & 7u);
      const std::uint32_t length = in.take(16), complement = in.take(16);
      if (!in.within() || (length ^ 0xffffu) != complement) return false;
      // Whole bytes still in hand go first, then the rest from the stream.
      const std::size_t held = in.count / 8 - in.padded;
      if (length <= held) {
        for (std::uint32_t i = 0; i < length; ++i) in.drop(8);
      } else {
        const std::size_t rest = length - held;
        if (static_cast<std::size_t>(in.end - in.p) < rest) return false;
        in.p += rest;
        in.bits = 0;
        in.count = 0;
      }
    } else if (type == 1) {
      if (!walk_codes(in, fixed_lengths, fixed_distances)) return false;
    } else if (type == 2) {
      const unsigned n_lengths = in.take(5) + 257, n_distances = in.take(5) + 1, n_precode = in.take(4) + 4;
      if (n_lengths > 286 || n_distances > 30) return false;
      static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::uint8_t precode_lengths[19] = {};
      for (unsigned i = 0; i < n_precode; ++i) {
        if (i == 8 && !in.refill()) return false;  // 14 bits of the header and up to 57 of these
        precode_lengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
      }
      if (!precode.build(precode_lengths, 19, false)) return false;
      std::uint8_t all[286 + 30];
      for (unsigned i = 0; i < n_lengths + n_distances;) {
        if (!in.refill()) return false;
        const int symbol = precode.decode(in);
        if (symbol < 0) return false;
        if (symbol < 16) {
          all[i++] = static_cast<std::uint8_t>(symbol);
          continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
          if (i == 0) return false;
          value = all[i - 1];
          repeat = 3 + in.take(2);
        } else if (symbol == 17) {
          repeat = 3 + in.take(3);
        } else {
          repeat = 11 + in.take(7);
        }
        if (i + repeat > n_lengths + n_distances) return false;
        while (repeat--) all[i++] = value;
      }
      if (all[256] == 0) return false;  // no code for the end of the block
      if (!lengths.build(all, n_lengths) || !distances.build(all + n_lengths, n_distances)) return false;
      if (!walk_codes(in, lengths, distances)) return false;
    } else {
      return false;
    }
  }
  return in.within();
}

}  // namespace cv::image_detail
