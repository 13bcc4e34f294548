// The PNG decoder inflates a file's image data ahead of libpng, into the image's own buffer, where
// it can (8-bit grey, grey + alpha, RGB and RGBA, not interlaced, without tRNS): every file must
// decode to the same pixels, or be refused with the same text, as when libpng reads it alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "../src/png_inflate.hpp"
#include "cv/image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes `file` both ways and expects the same outcome; returns whether it was inflated ahead.
bool expect_same_decode(const Bytes& file, const std::string& what) {
  const cv::DecodeLimits limits{};
  if (cv::detect_image_format(file) != cv::ImageFormat::Png) return false;  // not read as PNG at all
  std::uint64_t granted_new = 0, granted_old = 0;
  auto got = cv::decode_image(file, limits, granted_new);
  auto want = cv::image_detail::decode_png_by_libpng(file, limits, granted_old);
  EXPECT_EQ(granted_new, granted_old) << what;
  EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << what;
  if (got && want) {
    EXPECT_EQ(got->width, want->width) << what;
    EXPECT_EQ(got->height, want->height) << what;
    EXPECT_EQ(got->layout, want->layout) << what;
    EXPECT_EQ(got->bit_depth, want->bit_depth) << what;
    EXPECT_TRUE(got->data8 == want->data8) << what;
    EXPECT_TRUE(got->data16 == want->data16) << what;
  } else if (!got && !want) {
    EXPECT_EQ(got.error().message, want.error().message) << what;
    EXPECT_EQ(got.error().granted, want.error().granted) << what;
  }
  // And taken over by the decoder, which puts the image data of several chunks together in place.
  std::uint64_t granted_taken = 0;
  auto taken = cv::decode_image(Bytes(file), limits, granted_taken);
  EXPECT_EQ(granted_taken, granted_old) << what << " taken over";
  EXPECT_EQ(static_cast<bool>(taken), static_cast<bool>(want)) << what << " taken over";
  if (taken && want) {
    EXPECT_TRUE(*taken == *want) << what << " taken over";
  } else if (!taken && !want) {
    EXPECT_EQ(taken.error(), want.error()) << what << " taken over";
  }
  return cv::image_detail::png_inflated_ahead(file, limits);
}

void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data, bool good_crc = true) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at)));
  put32(out, good_crc ? crc : crc ^ 1);
}

Bytes zlib_stream(const Bytes& raw, int level, int window_bits, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, raw.size()) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Layout {
  int colour;  // PNG colour type
  int depth;
};

constexpr Layout kLayouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

int samples_of(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// The filtered rows of a w × h image: random samples under random filters (0 to 4).
Bytes filtered_rows(std::uint32_t w, std::uint32_t h, const Layout& l, bool interlaced, std::mt19937& rng) {
  static constexpr unsigned kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr unsigned kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
  Bytes raw;
  const int passes = interlaced ? 7 : 1;
  for (int p = 0; p < passes; ++p) {
    const std::uint32_t pw = interlaced ? (w + kDx[p] - 1 - kX0[p]) / kDx[p] : w;
    const std::uint32_t ph = interlaced ? (h + kDy[p] - 1 - kY0[p]) / kDy[p] : h;
    if (pw == 0 || ph == 0) continue;
    const std::size_t row_bytes = (static_cast<std::size_t>(pw) * samples_of(l.colour) * l.depth + 7) / 8;
    for (std::uint32_t y = 0; y < ph; ++y) {
      raw.push_back(static_cast<std::uint8_t>(rng() % 5));
      for (std::size_t i = 0; i < row_bytes; ++i) raw.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return raw;
}

struct PngParts {
  std::uint32_t w = 0, h = 0;
  Layout layout{};
  bool interlaced = false;
  Bytes plte, trns;
  Bytes stream;                   // the zlib stream
  std::vector<std::size_t> cuts;  // where the stream is split into IDAT chunks (may repeat)
  bool text_before = true, text_after = true;
};

Bytes assemble(const PngParts& p) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, p.w);
  put32(ihdr, p.h);
  ihdr.push_back(static_cast<std::uint8_t>(p.layout.depth));
  ihdr.push_back(static_cast<std::uint8_t>(p.layout.colour));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(p.interlaced ? 1 : 0);
  put_chunk(out, "IHDR", ihdr);
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  if (p.text_before) put_chunk(out, "tEXt", text);
  if (!p.plte.empty()) put_chunk(out, "PLTE", p.plte);
  if (!p.trns.empty()) put_chunk(out, "tRNS", p.trns);
  std::size_t from = 0;
  for (std::size_t cut : p.cuts) {
    put_chunk(out, "IDAT", Bytes(p.stream.begin() + from, p.stream.begin() + cut));
    from = cut;
  }
  put_chunk(out, "IDAT", Bytes(p.stream.begin() + from, p.stream.end()));
  if (p.text_after) put_chunk(out, "tEXt", text);
  put_chunk(out, "IEND", {});
  return out;
}

PngParts random_png(std::uint32_t w, std::uint32_t h, const Layout& l, bool interlaced, bool trns, std::mt19937& rng) {
  PngParts p;
  p.w = w;
  p.h = h;
  p.layout = l;
  p.interlaced = interlaced;
  if (l.colour == 3) {
    const int entries = 1 + static_cast<int>(rng() % (1u << l.depth));  // indices past it occur too
    for (int i = 0; i < entries * 3; ++i) p.plte.push_back(static_cast<std::uint8_t>(rng()));
    if (trns) {
      for (int i = 0, n = 1 + static_cast<int>(rng() % entries); i < n; ++i) {
        p.trns.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
  } else if (trns && (l.colour == 0 || l.colour == 2)) {
    const std::uint32_t max = (1u << l.depth) - 1;
    for (int i = 0; i < (l.colour == 0 ? 1 : 3); ++i) {
      const std::uint32_t v = rng() % (max + 1);
      p.trns.push_back(static_cast<std::uint8_t>(v >> 8));
      p.trns.push_back(static_cast<std::uint8_t>(v));
    }
  }
  p.stream = zlib_stream(filtered_rows(w, h, l, interlaced, rng), 6, 15);
  return p;
}

TEST(PngInflate, EveryPngSuiteFileDecodesAsByLibpngAlone) {
  const std::filesystem::path dir = std::filesystem::path(CV_TEST_DATA_DIR) / "tests/data/png";
  int files = 0, ahead = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".png") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    if (expect_same_decode(file, entry.path().filename().string())) ++ahead;
    // And every file cut short, at a few places.
    for (std::size_t cut : {file.size() / 3, file.size() / 2, file.size() - 13, file.size() - 1}) {
      if (cut < 8 || cut >= file.size()) continue;
      expect_same_decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                         entry.path().filename().string() + " cut at " + std::to_string(cut));
    }
  }
  EXPECT_GE(files, 170);
  EXPECT_GE(ahead, 20);  // the suite's 8-bit files take the inflating ahead
}

TEST(PngInflate, EveryLayoutDecodesAsByLibpngAlone) {
  std::mt19937 rng(7);
  for (const Layout& l : kLayouts) {
    for (bool interlaced : {false, true}) {
      for (bool trns : {false, true}) {
        for (auto [w, h] : {std::pair{1u, 1u}, {3u, 5u}, {17u, 9u}, {33u, 40u}}) {
          PngParts p = random_png(w, h, l, interlaced, trns, rng);
          const std::string what = "colour " + std::to_string(l.colour) + " depth " + std::to_string(l.depth) +
                                   (interlaced ? " interlaced" : "") + (trns ? " tRNS" : "") + " " + std::to_string(w) +
                                   "x" + std::to_string(h);
          const bool ahead = l.depth == 8 && l.colour != 3 && !interlaced && !(trns && l.colour != 4 && l.colour != 6);
          EXPECT_EQ(expect_same_decode(assemble(p), what), ahead) << what;
          // The stream split over many IDAT chunks, some of them empty.
          for (std::size_t c = 0; c < p.stream.size(); c += 1 + rng() % 9) {
            p.cuts.push_back(c);
            if (rng() % 4 == 0) p.cuts.push_back(c);
          }
          p.text_before = p.text_after = false;
          EXPECT_EQ(expect_same_decode(assemble(p), what + " split"), ahead) << what;
        }
      }
    }
  }
}

// Files that libpng alone answers: each is refused, or decoded, as it always was.
TEST(PngInflate, UnusualAndDamagedFilesGetLibpngsAnswer) {
  std::mt19937 rng(11);
  const Layout rgb{2, 8}, palette{3, 8};
  struct Case {
    std::string what;
    Bytes file;
    bool ahead;
  };
  std::vector<Case> cases;
  auto base = [&] { return random_png(20, 12, rgb, false, false, rng); };
  {
    PngParts p = base();
    p.stream = zlib_stream(filtered_rows(20, 12, rgb, false, rng), 9, 9);  // a 512-byte window
    cases.push_back({"small window", assemble(p), false});
  }
  {
    // Blocks of the fixed codes only, with copies from far back.
    PngParts p = base();
    Bytes raw = filtered_rows(20, 12, rgb, false, rng);
    std::copy(raw.begin(), raw.begin() + 100, raw.end() - 100);
    p.stream = zlib_stream(raw, 6, 15, Z_FIXED);
    cases.push_back({"fixed codes", assemble(p), true});
  }
  {
    PngParts p = base();
    p.stream.back() ^= 0x55;  // the Adler-32
    cases.push_back({"bad Adler-32", assemble(p), false});
  }
  {
    PngParts p = base();
    p.stream[p.stream.size() / 2] ^= 0x10;
    cases.push_back({"damaged stream", assemble(p), false});
    p.cuts = {0, 1, 7, p.stream.size() / 3, p.stream.size() / 3, p.stream.size() - 2};
    cases.push_back({"damaged stream in several chunks", assemble(p), false});
  }
  {
    PngParts p = base();
    p.stream.insert(p.stream.end(), {1, 2, 3, 4});
    cases.push_back({"bytes after the stream", assemble(p), false});
  }
  {
    PngParts p = base();
    Bytes more = filtered_rows(20, 13, rgb, false, rng);
    p.stream = zlib_stream(more, 6, 15);
    cases.push_back({"a row too many", assemble(p), false});
    more.resize(more.size() - 40);
    p.stream = zlib_stream(more, 6, 15);
    cases.push_back({"rows too few", assemble(p), false});
  }
  {
    PngParts p = base();
    p.cuts = {p.stream.size() / 2};
    Bytes file = assemble(p);
    // The first IDAT chunk's CRC.
    const std::size_t idat =
        std::search(file.begin(), file.end(), std::begin("IDAT"), std::end("IDAT") - 1) - file.begin() - 4;
    const std::uint32_t length =
        (std::uint32_t{file[idat]} << 24) | (file[idat + 1] << 16) | (file[idat + 2] << 8) | file[idat + 3];
    file[idat + 8 + length] ^= 1;
    cases.push_back({"IDAT CRC", file, false});
  }
  {
    PngParts p = base();
    Bytes file = assemble(p);
    file[file.size() - 1] ^= 1;  // the IEND CRC
    cases.push_back({"IEND CRC", file, true});
    Bytes no_end = assemble(p);
    no_end.resize(no_end.size() - 12);
    cases.push_back({"no IEND", no_end, true});
  }
  {
    // A second run of IDAT after another chunk.
    PngParts p = base();
    Bytes file = assemble(p);
    file.resize(file.size() - 12);
    put_chunk(file, "IDAT", {1, 2, 3});
    put_chunk(file, "IEND", {});
    cases.push_back({"IDAT after the end of the stream", file, true});
  }
  {
    PngParts p = random_png(16, 16, palette, false, true, rng);
    p.trns.resize(p.plte.size() / 3 + 5, 7);  // longer than the palette
    cases.push_back({"tRNS longer than PLTE", assemble(p), false});
    p.plte.clear();
    p.trns.clear();
    cases.push_back({"no PLTE", assemble(p), false});
  }
  {
    // A tRNS chunk where the image has an alpha channel is ignored by libpng.
    PngParts p = random_png(16, 16, Layout{6, 8}, false, false, rng);
    p.trns = {0, 1, 0, 2, 0, 3};
    cases.push_back({"tRNS with alpha", assemble(p), false});
  }
  {
    // A palette in an RGB image is only a suggestion.
    PngParts p = base();
    for (int i = 0; i < 30; ++i) p.plte.push_back(static_cast<std::uint8_t>(rng()));
    cases.push_back({"suggested palette", assemble(p), true});
  }
  {
    // Rows with filter types past 4.
    PngParts p = base();
    Bytes raw = filtered_rows(20, 12, rgb, false, rng);
    raw[(20 * 3 + 1) * 5] = 9;
    p.stream = zlib_stream(raw, 6, 15);
    cases.push_back({"bad filter type", assemble(p), true});
  }
  {
    PngParts p = base();
    Bytes file = assemble(p);
    Bytes bad;
    bad.insert(bad.end(), file.begin(), file.end() - 12);
    put_chunk(bad, "tIME", {1, 2, 3, 4, 5, 6, 7}, false);
    put_chunk(bad, "IEND", {});
    cases.push_back({"ancillary CRC after IDAT", bad, true});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(expect_same_decode(c.file, c.what), c.ahead) << c.what;
  }
}

// A zlib stream of one dynamic block that holds `raw`, all of whose bytes are equal, as a literal
// and copies of it 258 bytes at a time, under a header that declares `n_lengths` literal/length
// codes and `n_distances` distance codes, all of them complete codes.
Bytes one_dynamic_block(const Bytes& raw, unsigned n_lengths, unsigned n_distances) {
  Bytes out = {0x78, 0x01};
  std::uint64_t acc = 0;
  unsigned n = 0;
  auto put = [&](std::uint32_t v, unsigned bits) {
    acc |= std::uint64_t{v} << n;
    for (n += bits; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<std::uint8_t>(acc));
  };
  // Canonical codes of a set of lengths, each put first bit first.
  auto codes_of = [](const std::vector<unsigned>& lengths) {
    unsigned counts[16] = {}, next[16] = {};
    for (unsigned l : lengths) ++counts[l];
    counts[0] = 0;
    for (unsigned len = 1, code = 0; len < 16; ++len) next[len] = code = (code + counts[len - 1]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == 0) continue;
      const std::uint32_t c = next[lengths[s]]++;
      for (unsigned i = 0; i < lengths[s]; ++i) codes[s] |= ((c >> i) & 1u) << (lengths[s] - 1 - i);
    }
    return codes;
  };
  std::vector<unsigned> lit(n_lengths), dist(n_distances, 5);
  for (unsigned s = 0; s < n_lengths; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (unsigned s = n_lengths - (288 - n_lengths); s < n_lengths; ++s) lit[s] = 7;  // room of the missing ones
  for (unsigned s = 0; s < 32 - n_distances; ++s) dist[s] = 4;
  // The code lengths' own code: 8, 9 and 7 in two bits, 5 and 4 in three.
  std::vector<unsigned> pre(19, 0);
  pre[8] = pre[9] = pre[7] = 2;
  pre[5] = pre[4] = 3;
  const auto lit_codes = codes_of(lit), dist_codes = codes_of(dist), pre_codes = codes_of(pre);
  put(1, 1);
  put(2, 2);
  put(n_lengths - 257, 5);
  put(n_distances - 1, 5);
  put(12 - 4, 4);
  for (unsigned sym : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4}) put(pre[sym], 3);
  for (const auto* set : {&lit, &dist}) {
    for (unsigned l : *set) put(pre_codes[l], pre[l]);
  }
  std::size_t left = raw.size();
  for (bool first = true; left > 0; first = false) {
    if (!first && left >= 258) {
      put(lit_codes[285], lit[285]);  // 258 bytes
      put(dist_codes[0], dist[0]);    // from one byte back
      left -= 258;
    } else {
      put(lit_codes[raw[0]], lit[raw[0]]);
      --left;
    }
  }
  put(lit_codes[256], lit[256]);
  if (n) put(0, 8 - n);
  const auto adler = static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
  put32(out, adler);
  return out;
}

// zlib refuses a block header that declares more than 286 literal/length codes or more than 30
// distance codes, which libdeflate takes: such a file is libpng's to refuse.
TEST(PngInflate, HeadersWithMoreCodesThanZlibTakesGetLibpngsAnswer) {
  std::mt19937 rng(5);
  const Layout rgb{2, 8};
  const Bytes raw(10 * (200 * 3 + 1), 0);  // black 200 × 10, unfiltered
  struct Case {
    unsigned lengths, distances;
    bool ahead;
  };
  for (const Case c : {Case{286, 30, true}, Case{287, 30, false}, Case{288, 30, false}, Case{286, 31, false},
                       Case{286, 32, false}, Case{288, 32, false}}) {
    PngParts p = random_png(200, 10, rgb, false, false, rng);
    p.stream = one_dynamic_block(raw, c.lengths, c.distances);
    const std::string what = std::to_string(c.lengths) + " and " + std::to_string(c.distances) + " codes";
    const Bytes file = assemble(p);
    EXPECT_EQ(expect_same_decode(file, what), c.ahead) << what;
    EXPECT_EQ(cv::decode_image(file).ok(), c.ahead) << what;
    // The same block last in a stream long enough to be walked beside the decode: 390 rows of
    // noise in blocks of their own, ended on a byte, then 10 black rows in that block.
    const std::uint32_t w = 250, noisy = 390;
    Bytes rows;
    for (std::uint32_t y = 0; y < noisy; ++y) {
      rows.push_back(0);
      for (std::uint32_t i = 0; i < w * 3; ++i) rows.push_back(static_cast<std::uint8_t>(rng()));
    }
    const Bytes black(10 * (w * 3 + 1), 0);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(deflateBound(&z, static_cast<uLong>(rows.size())) + 64);
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = stream.data() + 2;
    z.avail_out = static_cast<uInt>(stream.size() - 2);
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    stream.resize(2 + z.total_out);
    deflateEnd(&z);
    stream[0] = 0x78;
    stream[1] = 0x01;
    const Bytes last = one_dynamic_block(black, c.lengths, c.distances);
    stream.insert(stream.end(), last.begin() + 2, last.end() - 4);
    Bytes all = rows;
    all.insert(all.end(), black.begin(), black.end());
    put32(stream, static_cast<std::uint32_t>(adler32(1, all.data(), static_cast<uInt>(all.size()))));
    ASSERT_GT(stream.size(), 256u * 1024);
    PngParts large = random_png(w, noisy + 10, rgb, false, false, rng);
    large.stream = stream;
    large.cuts = {stream.size() / 2};  // two chunks: walked over a copy put together
    const Bytes large_file = assemble(large);
    EXPECT_EQ(expect_same_decode(large_file, what + ", large"), c.ahead) << what << ", large";
    EXPECT_EQ(cv::decode_image(large_file).ok(), c.ahead) << what << ", large";
  }
}

}  // namespace
