#pragma once
// A progressive grey JPEG whose cost to decode is not its size, made in the tests and the
// benchmarks: one DC scan, then `ac_scans` scans of the AC coefficients that say "no
// coefficient" for every block of the image. One end-of-band run covers up to 32,767 blocks, so
// each AC scan of a 13,300 × 13,300 picture (2.7 million blocks) takes about 170 bytes, and the
// decoder still visits every block in every scan. All pixels are mid-grey (128).

#include <cstdint>
#include <vector>

namespace cv::test {

inline std::vector<std::uint8_t> scan_heavy_jpeg(std::uint16_t width, std::uint16_t height, std::size_t ac_scans) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  auto u16 = [&out](unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto marker = [&](std::uint8_t code, std::size_t length) {
    out.push_back(0xFF);
    out.push_back(code);
    u16(static_cast<unsigned>(length + 2));
  };
  // Entropy-coded bits, most significant first, 0xFF stuffed with a zero byte.
  std::uint32_t acc = 0;
  int count = 0;
  auto put = [&](std::uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1u);
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        if ((acc & 0xFF) == 0xFF) out.push_back(0);
        acc = 0;
        count = 0;
      }
    }
  };
  auto end_scan = [&] {
    if (count > 0) put(0xFF, 8 - count);  // padded with one bits
  };

  marker(0xDB, 65);  // every quantiser 1
  out.push_back(0x00);
  out.insert(out.end(), 64, 1);
  marker(0xC2, 9);  // progressive, 8-bit, one component
  out.push_back(8);
  u16(height);
  u16(width);
  out.insert(out.end(), {1, 1, 0x11, 0});
  // DC table: one code "0" for a difference of category 0. AC table: "0" for a run of 2^14
  // end-of-bands, five-bit codes 10000.. for the runs of 2^0 to 2^13.
  marker(0xC4, 1 + 16 + 1);
  out.insert(out.end(), {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  marker(0xC4, 1 + 16 + 15);
  out.insert(out.end(), {0x10, 1, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0});
  for (std::uint8_t r = 0; r < 14; ++r) out.push_back(static_cast<std::uint8_t>(r << 4));

  auto sos = [&](std::uint8_t ss, std::uint8_t se) {
    marker(0xDA, 6);
    out.insert(out.end(), {1, 1, 0x00, ss, se, 0x00});
  };
  const std::uint64_t blocks = std::uint64_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
  sos(0, 0);
  for (std::uint64_t b = 0; b < blocks; ++b) put(0, 1);
  end_scan();
  for (std::size_t s = 0; s < ac_scans; ++s) {
    sos(1, 63);
    for (std::uint64_t left = blocks; left > 0;) {
      const std::uint32_t run = static_cast<std::uint32_t>(left < 32767 ? left : 32767);
      int r = 0;
      while ((2u << r) <= run) ++r;
      if (r == 14) {
        put(0, 1);
      } else {
        put(0x10u + static_cast<std::uint32_t>(r), 5);
      }
      put(run - (1u << r), r);
      left -= run;
    }
    end_scan();
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace cv::test
