// The PNG decoder's inflating ahead against libpng alone: every PNG file must decode through
// decode_image (which inflates the image data ahead wherever it can) to what libpng alone gives
// (decode_png_by_libpng): the same image, or the same refusal, text and memory taken included,
// whether the decoder reads the bytes or takes them over. Any difference aborts with both answers.
//
// An input that begins with the PNG signature is decoded as it is, and again with the CRC of every
// chunk made right (a mutated file otherwise seldom gets past the CRC check of its image data).
// Any other input describes a file made here, so that most inputs reach the inflating ahead: an
// image of a few pixels, its filtered rows from the input, compressed by zlib and cut into IDAT
// chunks, with a few ways to spoil the stream or the chunks around it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "../libs/cv_image/src/png_inflate.hpp"
#include "cv/image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(0, type_and_data, static_cast<uInt>(size)));
}

void put_chunk(Bytes& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, chunk_crc(out.data() + at, out.size() - at));
}

// The file with the CRC of each whole chunk made right.
Bytes with_sound_crcs(Bytes file) {
  for (std::size_t at = 8; file.size() - at >= 12;) {
    const std::uint32_t length = be32(file.data() + at);
    if (length > file.size() - at - 12) break;
    const std::uint32_t crc = chunk_crc(file.data() + at + 4, 4 + std::size_t{length});
    for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
  return file;
}

// Reads the input a byte at a time; 0 once it is used up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

// A PNG file made from the input (see the top of the file).
Bytes made_file(Input in) {
  static constexpr std::uint8_t kColours[] = {0, 2, 4, 6, 0, 2, 4, 6, 3};
  const std::uint8_t colour_pick = in.byte();
  const std::uint8_t colour = kColours[colour_pick % sizeof kColours];
  // Mostly 8-bit, the depth the inflating ahead takes; now and then 16-bit (or 1..8 for a palette).
  const std::uint8_t depth = colour == 3 ? std::uint8_t{1} << (colour_pick / 9 % 4) : colour_pick >= 224 ? 16 : 8;
  const std::uint32_t width = 1 + in.byte() % 48, height = 1 + in.byte() % 48;
  const std::uint8_t how = in.byte(), spoil = in.byte(), spoil_at = in.byte(), pieces = in.byte();
  const bool interlaced = (how & 0x80) != 0;
  const int level = how % 10;
  static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int strategy = kStrategies[how / 10 % 5];
  const int window_bits = 8 + (how & 0x40 ? in.byte() % 8 : 7);

  const unsigned channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : 4;
  const std::size_t row_bytes = 1 + (std::size_t{width} * channels * depth + 7) / 8;
  // Interlaced rows are shorter; the rows of a whole image are enough for any of its passes, and
  // a stream that has more than the rows need is one of the faults sought.
  Bytes raw(row_bytes * height);
  const bool any_filter = (spoil & 0x01) != 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::uint8_t b = in.byte();
    raw[i] = i % row_bytes == 0 && !any_filter ? b % 5 : b;
  }

  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) std::abort();
  Bytes stream(deflateBound(&z, raw.size()) + 16);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  stream.resize(z.total_out);
  deflateEnd(&z);

  // Ways to spoil the stream: a byte flipped, cut short, bytes after its end, a wrong check.
  if (spoil & 0x02) stream[spoil_at % stream.size()] ^= static_cast<std::uint8_t>(1 + (spoil >> 5));
  if (spoil & 0x04) stream.resize(stream.size() - std::min<std::size_t>(stream.size() - 1, 1 + spoil_at % 8));
  if (spoil & 0x08) stream.insert(stream.end(), 1 + spoil_at % 4, 0);
  if (spoil & 0x10) stream.back() ^= 1;

  Bytes file(kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = depth;
  ihdr[9] = colour;
  ihdr[12] = interlaced ? 1 : 0;
  put_chunk(file, "IHDR", ihdr, sizeof ihdr);
  if (colour == 3 || (pieces & 0x80)) {
    std::uint8_t palette[3 * 256];
    for (std::size_t i = 0; i < sizeof palette; ++i) palette[i] = static_cast<std::uint8_t>(i * 7);
    put_chunk(file, "PLTE", palette, 3 * (1 + std::size_t{spoil_at}));
  }
  if (pieces & 0x40) {
    const std::uint8_t trns[6] = {0, 1, 0, 2, 0, 3};
    put_chunk(file, "tRNS", trns, colour == 0 ? 2 : colour == 2 ? 6 : 1 + spoil_at % 4);
  }
  // The stream cut into IDAT chunks (some empty), now and then with another chunk among them.
  const std::size_t chunks = 1 + pieces % 6;
  for (std::size_t c = 0, at = 0; c < chunks; ++c) {
    const std::size_t end = c + 1 == chunks ? stream.size() : std::min(stream.size(), at + in.byte() % 64);
    put_chunk(file, "IDAT", stream.data() + at, end - at);
    at = end;
    if (c == 0 && chunks > 1 && (pieces & 0x20))
      put_chunk(file, "tEXt", reinterpret_cast<const std::uint8_t*>("a\0b"), 3);
  }
  if (pieces & 0x08) file[file.size() - 1] ^= 1;  // the last IDAT chunk's CRC
  put_chunk(file, "IEND", nullptr, 0);
  return file;
}

std::string answer(const cv::Result<cv::DecodedImage, cv::ImageError>& r, std::uint64_t granted) {
  char line[256];
  if (!r) {
    std::snprintf(line, sizeof line,
                  "refused (granted %llu, in the error %llu): ", static_cast<unsigned long long>(granted),
                  static_cast<unsigned long long>(r.error().granted));
    return line + r.error().message;
  }
  std::uint64_t sum = 0;
  for (auto v : r->data8) sum = sum * 31 + v;
  for (auto v : r->data16) sum = sum * 31 + v;
  std::snprintf(line, sizeof line, "%ux%u layout %d depth %u, %zu + %zu samples (hash %llx), granted %llu", r->width,
                r->height, static_cast<int>(r->layout), r->bit_depth, r->data8.size(), r->data16.size(),
                static_cast<unsigned long long>(sum), static_cast<unsigned long long>(granted));
  return line;
}

unsigned long long g_files = 0, g_ahead = 0, g_decoded = 0;

void print_counts() {
  std::fprintf(stderr, "png inflate: %llu files, %llu inflated ahead, %llu decoded\n", g_files, g_ahead, g_decoded);
}

// Decodes `file` each way and aborts on any difference.
void compare(const Bytes& file, const cv::DecodeLimits& limits) {
  std::uint64_t granted_libpng = 0, granted_fast = 0, granted_taken = 0;
  const auto libpng = cv::image_detail::decode_png_by_libpng(file, limits, granted_libpng);
  const auto fast = cv::decode_image(file, limits, granted_fast);
  const auto taken = cv::decode_image(Bytes(file), limits, granted_taken);
  auto same = [&](const cv::Result<cv::DecodedImage, cv::ImageError>& r, std::uint64_t granted) {
    if (granted != granted_libpng || static_cast<bool>(r) != static_cast<bool>(libpng)) return false;
    return r ? *r == *libpng : r.error() == libpng.error();
  };
  const bool fast_same = same(fast, granted_fast), taken_same = same(taken, granted_taken);
  if (!fast_same || !taken_same) {
    std::fprintf(stderr,
                 "decode_image differs from libpng alone (inflated ahead: %s)\n  libpng alone: %s\n  "
                 "decode_image: %s\n  taken over:   %s\n",
                 cv::image_detail::png_inflated_ahead(file, limits) ? "yes" : "no",
                 answer(libpng, granted_libpng).c_str(), answer(fast, granted_fast).c_str(),
                 answer(taken, granted_taken).c_str());
    std::abort();
  }
  if (std::getenv("CV_FUZZ_COUNTS")) {
    if (g_files++ == 0) std::atexit(print_counts);
    g_ahead += cv::image_detail::png_inflated_ahead(file, limits);
    g_decoded += static_cast<bool>(libpng);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A smaller limit than the program's keeps each run fast and inside the fuzzer's memory cap.
  cv::DecodeLimits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  if (size >= 8 && std::memcmp(data, kSignature, 8) == 0) {
    const Bytes file(data, data + size);
    compare(file, limits);
    const Bytes sound = with_sound_crcs(file);
    if (sound != file) compare(sound, limits);
  } else {
    compare(made_file(Input{data, size}), limits);
  }
  return 0;
}
