#pragma once
// Small files whose cost to open is not their size, made in the tests: PNGs whose image data
// inflates to gigabytes (for its rows or far beyond them), a PNG full of compressed text chunks,
// a JPEG that repeats one scan thousands of times; and (scan_heavy_jpeg.hpp) a large progressive
// JPEG of hundreds of scans that each say nothing.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "scan_heavy_jpeg.hpp"

namespace cv::app::test {

using cv::test::scan_heavy_jpeg;

inline void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

inline void put_png_chunk(std::vector<std::uint8_t>& v, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(v, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = v.size();
  v.insert(v.end(), type, type + 4);
  v.insert(v.end(), data.begin(), data.end());
  put_be32(v, static_cast<std::uint32_t>(crc32(0, v.data() + start, static_cast<uInt>(v.size() - start))));
}

// The signature and the header of a w × h 8-bit grey PNG.
inline std::vector<std::uint8_t> grey_png_start(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  put_png_chunk(v, "IHDR", ihdr);
  return v;
}

// `data` compressed whole, as a zlib stream.
inline std::vector<std::uint8_t> zlib_of(const std::vector<std::uint8_t>& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(n);
  compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(n);
  return out;
}

// A black w × h grey PNG whose image data, one valid zlib stream, holds its rows and then
// `extra` more zero bytes. The stream repeats one independently coded block of 64 MiB of zeros,
// so it is made in moments however far it inflates (a file of about a thousandth of that).
inline std::vector<std::uint8_t> black_png(std::uint32_t w, std::uint32_t h, std::uint64_t extra = 0) {
  const std::uint64_t total = std::uint64_t{h} * (std::uint64_t{w} + 1) + extra;  // a filter byte per row
  const std::uint64_t block = std::min<std::uint64_t>(total, 64u << 20);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(block), 0);
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<std::uint8_t> out(1 << 20);
  auto run = [&](std::uint64_t len, int flush) {
    std::vector<std::uint8_t> got;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(len);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      got.insert(got.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
    return got;
  };
  const std::uint64_t rest = total % block, blocks = total / block;
  std::vector<std::uint8_t> stream = run(rest, Z_FULL_FLUSH);  // the zlib header comes first
  const std::vector<std::uint8_t> repeated = run(block, Z_FULL_FLUSH);
  uLong adler = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(rest));
  const uLong block_adler = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(block));
  for (std::uint64_t i = 0; i < blocks; ++i) {
    stream.insert(stream.end(), repeated.begin(), repeated.end());
    adler = adler32_combine(adler, block_adler, static_cast<z_off_t>(block));
  }
  const std::vector<std::uint8_t> end = run(0, Z_FINISH);  // the last (empty) block
  deflateEnd(&z);
  // The stream's own check value ends it: replace the one deflate wrote for the input it saw.
  stream.insert(stream.end(), end.begin(), end.end() - 4);
  put_be32(stream, static_cast<std::uint32_t>(adler));

  auto v = grey_png_start(w, h);
  put_png_chunk(v, "IDAT", stream);
  put_png_chunk(v, "IEND", {});
  return v;
}

// A 1 × 1 grey PNG preceded by `count` compressed text chunks of `inflated` bytes each.
inline std::vector<std::uint8_t> png_with_text_chunks(std::size_t count, std::size_t inflated) {
  auto v = grey_png_start(1, 1);
  std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const auto packed = zlib_of(std::vector<std::uint8_t>(inflated, 'a'));
  text.insert(text.end(), packed.begin(), packed.end());
  for (std::size_t i = 0; i < count; ++i) put_png_chunk(v, "zTXt", text);
  put_png_chunk(v, "IDAT", zlib_of({0, 0x80}));
  put_png_chunk(v, "IEND", {});
  return v;
}

// A progressive JPEG with its shortest scan repeated `repeats` more times before the end.
// Markers are found by their bytes: inside scan data a 0xFF byte is always followed by 0 or a
// restart marker, never by the start-of-scan code.
inline std::vector<std::uint8_t> jpeg_repeating_a_scan(const std::vector<std::uint8_t>& progressive,
                                                       std::size_t repeats) {
  std::vector<std::size_t> sos;
  std::size_t eoi = progressive.size() - 2;
  for (std::size_t i = 2; i + 1 < progressive.size(); ++i) {
    if (progressive[i] != 0xFF) continue;
    if (progressive[i + 1] == 0xDA) sos.push_back(i);
    if (progressive[i + 1] == 0xD9) eoi = i;
  }
  sos.push_back(eoi);
  std::size_t best = 0;
  for (std::size_t k = 1; k + 1 < sos.size(); ++k) {
    if (sos[k + 1] - sos[k] < sos[best + 1] - sos[best]) best = k;
  }
  std::vector<std::uint8_t> out(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(eoi));
  for (std::size_t r = 0; r < repeats; ++r) {
    out.insert(out.end(), progressive.begin() + static_cast<std::ptrdiff_t>(sos[best]),
               progressive.begin() + static_cast<std::ptrdiff_t>(sos[best + 1]));
  }
  out.insert(out.end(), progressive.begin() + static_cast<std::ptrdiff_t>(eoi), progressive.end());
  return out;
}

}  // namespace cv::app::test
