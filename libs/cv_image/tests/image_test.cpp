/*
 * Tests the cv image library end to end: decode_image turning PNG, JPEG and WebP bytes into a
 * DecodedImage, and its refusal of unknown, corrupt, truncated and oversized input with a reported
 * message and granted byte count. It then covers encode_png round trips, to_rgb8 conversion,
 * rotations and flips, resize_exact and fit_within. Fixture files come from CV_TEST_DATA_DIR
 * through read_file. Small helpers build PNG, JPEG and WebP files that claim huge sizes in a few
 * dozen bytes, so memory limits can be hit without large inputs. Most checks compare whole
 * DecodedImage values with ==.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <zlib.h>

#include "cv/image.hpp"
#include "scan_heavy_jpeg.hpp"

namespace {

using cv::DecodedImage;
using cv::PixelLayout;

// Reads a fixture below CV_TEST_DATA_DIR/tests/data as raw bytes. A file that cannot be opened is
// recorded as a non-fatal failure and the test goes on with whatever the stream yields.
std::vector<std::uint8_t> read_file(const std::string& rel) {
  const std::string path = std::string(CV_TEST_DATA_DIR) + "/tests/data/" + rel;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Decodes with default options. On failure it records the file and message and returns a default
// DecodedImage, so later comparisons fail instead of touching a missing value. The message is only
// read when the result is not ok.
DecodedImage decode_ok(const std::string& rel) {
  auto r = cv::decode_image(read_file(rel));
  EXPECT_TRUE(r.ok()) << rel << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : DecodedImage{};
}

// Wraps a caller-supplied buffer as 8-bit RGB without checking its length, which lets tests build
// both well-formed and deliberately short images.
DecodedImage rgb8(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
  DecodedImage img = cv::make_image(w, h, PixelLayout::Rgb);
  img.data8 = std::move(data);
  return img;
}

// A grey image whose pixel (x, y) has the value given by the list in reading order.
DecodedImage grey8(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
  DecodedImage img = cv::make_image(w, h, PixelLayout::Grey);
  img.data8 = std::move(data);
  return img;
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
  // Fixture path relative to tests/data.
  const char* file;
  std::uint32_t width, height;
  PixelLayout layout;
  // 8 or 16. Selects which of data8 and data16 must hold the samples.
  int depth;
};

class ImageDecodeLayout : public ::testing::TestWithParam<DecodeCase> {};

// Besides the shape, this pins that exactly one sample buffer is filled: the one matching the
// depth holds sample_count() samples and the other stays empty.
TEST_P(ImageDecodeLayout, KeepsTheFilesPixelLayout) {
  const DecodeCase& c = GetParam();
  const DecodedImage img = decode_ok(c.file);
  EXPECT_EQ(img.width, c.width);
  EXPECT_EQ(img.height, c.height);
  EXPECT_EQ(img.layout, c.layout);
  EXPECT_EQ(img.bit_depth, c.depth);
  EXPECT_EQ(c.depth == 8 ? img.data8.size() : img.data16.size(), img.sample_count());
  EXPECT_TRUE(c.depth == 8 ? img.data16.empty() : img.data8.empty());
}

// Every expected depth is 8 or 16, so decoded samples land in one of the two buffers. Some
// RGB-type files are expected back as RGBA and the CMYK JPEG as RGB. cdfn2c08 checks a non-square
// 8 × 32 shape and s01n3p01 a 1 × 1 image.
INSTANTIATE_TEST_SUITE_P(Files, ImageDecodeLayout,
                         ::testing::Values(DecodeCase{"png/basn0g01.png", 32, 32, PixelLayout::Grey, 8},
                                           DecodeCase{"png/basn0g08.png", 32, 32, PixelLayout::Grey, 8},
                                           DecodeCase{"png/basn0g16.png", 32, 32, PixelLayout::Grey, 16},
                                           DecodeCase{"png/basn2c08.png", 32, 32, PixelLayout::Rgb, 8},
                                           DecodeCase{"png/basn2c16.png", 32, 32, PixelLayout::Rgb, 16},
                                           DecodeCase{"png/basn3p08.png", 32, 32, PixelLayout::Rgb, 8},
                                           DecodeCase{"png/basn4a08.png", 32, 32, PixelLayout::GreyAlpha, 8},
                                           DecodeCase{"png/basn4a16.png", 32, 32, PixelLayout::GreyAlpha, 16},
                                           DecodeCase{"png/basn6a08.png", 32, 32, PixelLayout::Rgba, 8},
                                           DecodeCase{"png/basn6a16.png", 32, 32, PixelLayout::Rgba, 16},
                                           DecodeCase{"png/basi2c08.png", 32, 32, PixelLayout::Rgb, 8},
                                           DecodeCase{"png/tbrn2c08.png", 32, 32, PixelLayout::Rgba, 8},
                                           DecodeCase{"png/tbbn2c16.png", 32, 32, PixelLayout::Rgba, 16},
                                           DecodeCase{"png/cdfn2c08.png", 8, 32, PixelLayout::Rgb, 8},
                                           DecodeCase{"png/s01n3p01.png", 1, 1, PixelLayout::Rgb, 8},
                                           DecodeCase{"jpeg/testorig.jpg", 227, 149, PixelLayout::Rgb, 8},
                                           DecodeCase{"jpeg/testimgp.jpg", 227, 149, PixelLayout::Rgb, 8},
                                           DecodeCase{"jpeg/testimggray.jpg", 227, 149, PixelLayout::Grey, 8},
                                           DecodeCase{"jpeg/jpg-cmyk-1.jpg", 32, 32, PixelLayout::Rgb, 8},
                                           DecodeCase{"webp/test.webp", 128, 128, PixelLayout::Rgb, 8},
                                           DecodeCase{"webp/lossy_alpha4.webp", 100, 100, PixelLayout::Rgba, 8},
                                           DecodeCase{"webp/lossless_vec_1_0.webp", 16, 16, PixelLayout::Rgba, 8},
                                           DecodeCase{"webp/random_lossless.webp", 64, 63, PixelLayout::Rgba, 8}));

// Widening an 8-bit value v to 16 bits as v × 257 gives only multiples of 257, so a single sample
// that is not one shows the full 16-bit value came through.
TEST(ImageDecode, SixteenBitSamplesAreKeptWhole) {
  // basn0g16 is a grey ramp using the full 16-bit range: some samples are not multiples of 257.
  const DecodedImage img = decode_ok("png/basn0g16.png");
  bool fine = false;
  // One qualifying sample is enough. An empty data16 leaves fine false and fails the test.
  for (std::uint16_t v : img.data16) fine |= (v % 257) != 0;
  EXPECT_TRUE(fine);
}

// The three files must decode to identical images, compared with == on the whole DecodedImage.
TEST(ImageDecode, JpegCodingsOfTheSameCoefficientsGiveTheSamePixels) {
  const DecodedImage base = decode_ok("jpeg/testimgint.jpg");
  EXPECT_EQ(decode_ok("jpeg/testimgp.jpg"), base);
  EXPECT_EQ(decode_ok("jpeg/testimgari.jpg"), base);
}

TEST(ImageDecode, CmykJpegMatchesItsReference) {
  const DecodedImage img = decode_ok("jpeg/jpg-cmyk-1.jpg");
  // The PNG reference goes through to_rgb8 so both sides are 8-bit RGB of the same sample count.
  const DecodedImage ref = cv::to_rgb8(decode_ok("jpeg/jpg-cmyk-1.png"));
  // Stops the test before the loop could index past the end of ref.data8.
  ASSERT_EQ(img.sample_count(), ref.sample_count());
  int worst = 0;
  for (std::size_t i = 0; i < img.data8.size(); ++i) {
    worst = std::max(worst, std::abs(int(img.data8[i]) - int(ref.data8[i])));
  }
  // Allows a difference of one per sample for rounding in the colour conversion.
  EXPECT_LE(worst, 1);
}

TEST(ImageDecode, LosslessWebpMatchesItsReference) {
  const DecodedImage grid = decode_ok("webp/grid.png");
  const DecodedImage img = decode_ok("webp/lossless_vec_1_0.webp");
  // Asserting RGBA first means the exact comparison below includes the alpha channel.
  ASSERT_EQ(grid.layout, PixelLayout::Rgba);
  EXPECT_EQ(img, grid);
  // This pair is compared only after to_rgb8, so a difference in layout or alpha between the WebP
  // and the PNG does not count.
  EXPECT_EQ(cv::to_rgb8(decode_ok("webp/lossless_vec_2_0.webp")), cv::to_rgb8(decode_ok("webp/peak.png")));
}

TEST(ImageDecode, AnimatedWebpGivesItsFirstFrame) {
  const DecodedImage img = decode_ok("webp/random_lossless.webp");
  const DecodedImage ref = decode_ok("webp/random_lossless-1.png");
  // Both sides are reduced to 8-bit RGB, so only the colour of the first frame is compared.
  EXPECT_EQ(cv::to_rgb8(img), cv::to_rgb8(ref));
}

struct RefusalCase {
  std::vector<std::uint8_t> bytes;
  const char* what;
};

TEST(ImageDecode, UnrecognisedBytesNameTheUnknownFormat) {
  // Empty input, a GIF header, a PNG signature cut short, a RIFF container of another form type, a
  // bare JPEG start and plain text must all give the same unknown-format message, not a decoder's
  // own error.
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
      {0x89, 'P', 'N', 'G'},  // a signature cut short
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
      {0xFF, 0xD8},  // two bytes of a JPEG marker
      {'h', 'e', 'l', 'l', 'o'},
  };
  for (const auto& bytes : cases) {
    auto r = cv::decode_image(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, cv::kUnknownFormatMessage);
  }
}

// Damaged files only need to be refused with some non-empty message. The exact words are left to
// the decoders.
TEST(ImageDecode, CorruptPngSuiteFilesAreRefused) {
  for (const char* name : {"xc1n0g08", "xc9n2c08", "xcrn0g04", "xcsn0g01", "xd0n2c08", "xd3n2c08", "xd9n2c08",
                           "xdtn0g01", "xhdn0g08", "xlfn0g04", "xs1n0g01", "xs2n0g01", "xs4n0g01", "xs7n0g01"}) {
    auto r = cv::decode_image(read_file(std::string("png/") + name + ".png"));
    EXPECT_FALSE(r.ok()) << name;
    // EXPECT_FALSE does not stop the loop, so the message is read only when the result really is
    // an error.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty()) << name;
    }
  }
}

TEST(ImageDecode, TwelveBitJpegIsRefused) {
  auto r = cv::decode_image(read_file("jpeg/testorig12.jpg"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("JPEG"), std::string::npos);
}

// A prefix of a valid file must never decode, not even into a partial image.
TEST(ImageDecode, TruncatedFilesAreErrorsAtEveryCut) {
  for (const char* name :
       {"png/basn2c08.png", "png/basi2c08.png", "jpeg/testorig.jpg", "jpeg/testimgp.jpg", "webp/test.webp",
        "webp/lossy_alpha4.webp", "webp/lossless_vec_2_0.webp", "webp/random_lossless.webp"}) {
    const auto bytes = read_file(name);
    for (std::size_t cut :
         {std::size_t{12}, std::size_t{40}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 20, bytes.size() - 1}) {
      // Skips cuts past the end of short files. For a file under 20 bytes, bytes.size() - 20 wraps
      // around to a huge value and is skipped here too.
      if (cut >= bytes.size()) continue;
      const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
      auto r = cv::decode_image(part);
      EXPECT_FALSE(r.ok()) << name << " cut at " << cut;
    }
  }
}

// A fixed seed keeps the damaged inputs the same on every run, so a failure can be reproduced.
TEST(ImageDecode, FlippedBytesNeverCrash) {
  std::mt19937 rng(7);
  for (const char* name : {"png/basn6a08.png", "jpeg/testorig.jpg", "webp/test.webp", "webp/lossless_vec_2_0.webp"}) {
    const auto bytes = read_file(name);
    for (int round = 0; round < 60; ++round) {
      auto damaged = bytes;
      // Four single-bit flips per round, all at offset 16 or later, so the signature and opening
      // header survive and the bytes reach a decoder. Needs files longer than 16 bytes.
      for (int k = 0; k < 4; ++k) damaged[16 + rng() % (damaged.size() - 16)] ^= 1u << (rng() % 8);
      auto r = cv::decode_image(damaged);  // either outcome is fine; it must return
      if (r.ok()) {
        // A damaged file that still decodes must keep the buffer invariant: one buffer holds
        // sample_count() samples and the other is empty.
        EXPECT_EQ(r->data8.size() + r->data16.size(), r->sample_count());
      }
    }
  }
}

// Writes the most significant byte first, as PNG lengths, sizes and CRCs require.
void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// Writes a PNG chunk: a length that counts only the data, then the type and data, then a CRC-32
// over the type and data together. The CRC is computed with zlib, so damage added later is to the
// content only.
void put_chunk(std::vector<std::uint8_t>& v, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(v, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  v.insert(v.end(), body.begin(), body.end());
  put_be32(v, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A complete but tiny 8-bit RGB PNG whose header claims w × h. Its single IDAT holds a fixed short
// stream, so the file stays a few dozen bytes whatever size it claims.
std::vector<std::uint8_t> png_claiming(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  put_chunk(v, "IHDR", ihdr);
  put_chunk(v, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  put_chunk(v, "IEND", {});
  return v;
}

std::vector<std::uint8_t> jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  auto bytes = read_file("jpeg/testorig.jpg");
  // Starting at 2 skips the start-of-image marker. The i + 9 bound keeps all four writes inside
  // the buffer. If no frame marker is found, the bytes come back unchanged.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<std::uint8_t>(h >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(h);
      bytes[i + 7] = static_cast<std::uint8_t>(w >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
  }
  return bytes;
}

// A RIFF/WEBP file with one lossless chunk whose header claims w × h and whose image data is 16
// zero bytes.
std::vector<std::uint8_t> webp_lossless_claiming(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  // The chunk payload is the signature byte and the four header bytes, then the 16 zero bytes.
  const std::uint32_t payload = 5 + 16;
  for (int s = 0; s < 32; s += 8) v.push_back(static_cast<std::uint8_t>(payload >> s));
  // Width − 1 takes the low 14 bits and height − 1 the next 14, then one flag bit. 16384 − 1 =
  // 16383 still fits in 14 bits, so 16384 is the largest size this can claim.
  const std::uint64_t bits = (w - 1) | (std::uint64_t(h - 1) << 14) | (std::uint64_t(1) << 28);
  v.push_back(0x2F);
  for (int s = 0; s < 32; s += 8) v.push_back(static_cast<std::uint8_t>(bits >> s));
  v.resize(v.size() + 16, 0);
  // The RIFF size counts everything after the first 8 bytes. It is patched in little-endian once
  // the file is complete.
  const std::uint32_t riff = static_cast<std::uint32_t>(v.size() - 8);
  for (int s = 0; s < 4; ++s) v[4 + s] = static_cast<std::uint8_t>(riff >> (8 * s));
  return v;
}

TEST(ImageDecode, ImagesBeyondTheMemoryLimitAreRefused) {
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"png 100000 x 100000", png_claiming(100000, 100000)},
      {"png 2^31-1 x 2^31-1", png_claiming(0x7fffffff, 0x7fffffff)},
      {"png 1 x 200000000 (row table)", png_claiming(1, 200000000)},
      {"jpeg 65000 x 65000", jpeg_claiming(65000, 65000)},
      {"webp 16384 x 16384", webp_lossless_claiming(16384, 16384)},
  };
  for (const auto& [what, bytes] : cases) {
    // Each forged file is under 6000 bytes, so the refusal must come from the claimed size and not
    // from the input length.
    ASSERT_LT(bytes.size(), 6000u) << what;
    auto r = cv::decode_image(bytes);
    ASSERT_FALSE(r.ok()) << what;
    // The cases cover a plain large product, 2^31 − 1 squared, whose byte count overflows 32 bits,
    // a one-pixel-wide image tall enough that a per-row table alone is too big, and the JPEG and
    // WebP paths.
    EXPECT_NE(r.error().message.find("Memory limit exceeded"), std::string::npos) << what << ": " << r.error().message;
  }
}

TEST(ImageDecode, TheLimitIsTheDecodedBufferSize) {
  // 32 × 32 RGB is 3072 bytes.
  const auto bytes = read_file("png/basn2c08.png");
  // With max_alloc 3000 the 3072-byte RGB buffer is refused, and with 4096 it fits.
  EXPECT_FALSE(cv::decode_image(bytes, {.max_alloc = 3000}).ok());
  EXPECT_TRUE(cv::decode_image(bytes, {.max_alloc = 4096}).ok());
  const auto webp = read_file("webp/test.webp");  // 128 × 128 RGB, lossy
  // For lossy WebP the limit is inclusive: exactly 128 × 128 × 3 bytes decodes, one byte less is
  // refused.
  EXPECT_FALSE(cv::decode_image(webp, {.max_alloc = 128 * 128 * 3 - 1}).ok());
  EXPECT_TRUE(cv::decode_image(webp, {.max_alloc = 128 * 128 * 3}).ok());
  // A lossless stream also needs its 32-bit decoding buffer: 128 × 128 × (3 + 4).
  const auto lossless = read_file("webp/lossless_vec_2_0.webp");
  auto decoded = cv::decode_image(lossless);
  ASSERT_TRUE(decoded.ok());
  // sample_count() stands for the output bytes because the samples are 8-bit.
  const std::uint64_t out = decoded->sample_count();
  // The lossless limit is output plus 4 bytes per pixel for the decoding buffer, again inclusive
  // at the boundary.
  EXPECT_FALSE(cv::decode_image(lossless, {.max_alloc = out + 128 * 128 * 4 - 1}).ok());
  EXPECT_TRUE(cv::decode_image(lossless, {.max_alloc = out + 128 * 128 * 4}).ok());
}

// A progressive file may pass over the image's blocks 32 times, not once more; a decode refused that late, or failing
// on its data, still tells what it took (what its size check granted it and, past ten passes, two bytes for each
// coefficient that a further pass went over), as one that succeeds does, while one refused for its size was granted
// nothing.
TEST(ImageDecode, ProgressiveScansPassOverTheImageAtMost32Times) {
  struct Case {
    std::uint16_t width, height;
    std::size_t ac_scans;
    bool decodes;
  };
  // 31 AC scans plus the DC scan make exactly 32 passes and still decode, while 32 AC scans make
  // 33 and are refused. 8 × 8 with 400 scans is refused the same way.
  const Case cases[] = {{1024, 1024, 1, true}, {1024, 1024, 31, true}, {1024, 1024, 32, false},
                        {1000, 9, 31, true},   {1000, 9, 32, false},   {8, 8, 400, false}};
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.ac_scans) + " AC scans";
    // Filled by this decode_image overload with the bytes its size check granted, on success and
    // on failure.
    std::uint64_t granted = 0;
    auto r = cv::decode_image(cv::test::scan_heavy_jpeg(c.width, c.height, c.ac_scans), {}, granted);
    ASSERT_EQ(r.ok(), c.decodes) << what << ": " << (r.ok() ? "" : r.error().message);
    // The pixels and, padded to 16 × 16, the coefficients of two bytes each; then the passes past ten (the DC scan
    // and the AC scans, at most 32 decoded) over 64 coefficients a block.
    const std::uint64_t padded = std::uint64_t{(c.width + 15u) / 16u * 16u} * ((c.height + 15u) / 16u * 16u);
    const std::uint64_t blocks = std::uint64_t{(c.width + 7u) / 8u} * ((c.height + 7u) / 8u);
    // The cap at 32 makes the refused 32-scan cases expect the same granted count as the 31-scan
    // ones: the refusal comes once 32 passes have been paid for.
    const std::uint64_t passes = std::min<std::uint64_t>(c.ac_scans + 1, 32);
    const std::uint64_t took =
        std::uint64_t{c.width} * c.height + 2 * padded + (passes > 10 ? (passes - 10) * blocks * 128 : 0);
    EXPECT_EQ(granted, took) << what;
    if (c.decodes) {
      EXPECT_EQ(r->width, c.width) << what;
      EXPECT_EQ(r->layout, PixelLayout::Grey) << what;
      // The generated file must decode to a uniform grey of 128 in every sample.
      EXPECT_EQ(r->data8, std::vector<std::uint8_t>(r->sample_count(), 128)) << what;
    } else {
      EXPECT_EQ(r.error().message, "JPEG decoding failed: the scans pass over the image more than 32 times") << what;
      EXPECT_EQ(r.error().granted, took) << what;
    }
  }
  // Half a valid PNG gets past the size check and then fails on its data.
  auto half = read_file("png/basn2c08.png");
  half.resize(half.size() / 2);
  auto damaged = cv::decode_image(half);
  ASSERT_FALSE(damaged.ok());
  // What it took is the 32 × 32 × 3 pixel buffer plus one pointer per row.
  EXPECT_EQ(damaged.error().granted, 32u * 32 * 3 + 32 * sizeof(void*)) << damaged.error().message;
  // A file refused for its claimed size, and one not recognised at all, report nothing granted.
  for (const auto& refused :
       {png_claiming(100000, 100000), jpeg_claiming(65000, 65000), std::vector<std::uint8_t>{1, 2, 3}}) {
    auto r = cv::decode_image(refused);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().granted, 0u) << r.error().message;
  }
}

// Grey 8-bit PNGs whose one compressed stream holds `raw` (filter bytes and samples).
std::vector<std::uint8_t> grey_png_holding(std::uint32_t w, std::uint32_t h, bool interlaced,
                                           const std::vector<std::uint8_t>& raw) {
  // PNG signature, then an IHDR for w × h at depth 8, colour type 0, the interlace flag last, then
  // one IDAT and IEND.
  std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  put_chunk(v, "IHDR", ihdr);
  // n starts as the worst-case compressed size, and compress2 overwrites it with the real length
  // before the resize.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  z.resize(n);
  put_chunk(v, "IDAT", z);
  put_chunk(v, "IEND", {});
  return v;
}

TEST(ImageDecode, PngWithFewerRowsThanItsHeightIsRefused) {
  // 3 × 3: three rows of a filter byte and three samples; interlaced, the seven passes' rows.
  const std::vector<std::uint8_t> plain = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9};
  // Adam7 on 3 × 3 yields five non-empty passes: pass 1 is pixel 1, pass 4 pixel 3, pass 5 pixels
  // 7 and 9, pass 6 two one-pixel rows 2 and 8, and pass 7 the middle row 4 5 6. Each row has its
  // own filter byte.
  const std::vector<std::uint8_t> adam7 = {0, 1, 0, 3, 0, 7, 9, 0, 2, 0, 8, 0, 4, 5, 6};
  auto whole = cv::decode_image(grey_png_holding(3, 3, false, plain));
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(whole->data8, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto woven = cv::decode_image(grey_png_holding(3, 3, true, adam7));
  ASSERT_TRUE(woven.ok()) << woven.error().message;
  EXPECT_EQ(woven->data8, whole->data8);
  // A complete stream that ends a row early, or a pass early, is not padded out.
  for (bool interlaced : {false, true}) {
    const auto& raw = interlaced ? adam7 : plain;
    // Dropping the last four bytes removes the whole last row in the plain stream, and the whole
    // pass-7 row in the interlaced one. The stream is still a complete zlib stream, just short of
    // rows.
    auto r =
        cv::decode_image(grey_png_holding(3, 3, interlaced, std::vector<std::uint8_t>(raw.begin(), raw.end() - 4)));
    ASSERT_FALSE(r.ok()) << interlaced;
    EXPECT_EQ(r.error().message, "PNG decoding failed: not enough image data");
  }
  // More data than the rows need is never looked at.
  auto extra = plain;
  extra.insert(extra.end(), 1000, 0xAB);
  EXPECT_EQ(cv::decode_image(grey_png_holding(3, 3, false, extra)).value(), *whole);
}

// Damaged image data is refused in the words of zlib and libpng for what is wrong with it, as
// libpng reading row by row from the start words it, not as a picture short of rows; and image
// data after a chunk that follows the image data in libpng's word for it.
TEST(ImageDecode, PngWithDamagedImageDataIsRefusedForWhatIsWrong) {
  std::vector<std::uint8_t> raw;
  // Six rows of filter type 0 and eight varying samples.
  for (int y = 0; y < 6; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 8; ++x) raw.push_back(static_cast<std::uint8_t>(x * 31 + y * 7));
  }
  const auto whole = grey_png_holding(8, 6, false, raw);
  ASSERT_TRUE(cv::decode_image(whole).ok());
  // The file's last 12 bytes are IEND; the 4 before them the IDAT's CRC, the 4 before those the
  // stream's check value.
  auto with_stream = [&](auto change) {
    std::vector<std::uint8_t> v(whole.begin(), whole.end() - 12);
    // Offset 33 is past the 8-byte signature and the 25-byte IHDR chunk. The IDAT length is at
    // 33..36, its type at 37..40 and its data from 41.
    const std::size_t length = (std::size_t{v[33]} << 24) | (v[34] << 16) | (v[35] << 8) | v[36];
    std::vector<std::uint8_t> stream(v.begin() + 41, v.begin() + 41 + static_cast<std::ptrdiff_t>(length));
    change(stream);
    // Keeps just the signature and IHDR before writing the edited IDAT and a new IEND.
    v.resize(33);
    put_chunk(v, "IDAT", stream);
    put_chunk(v, "IEND", {});
    return v;
  };
  const std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  // Appends a tEXt chunk and then a second IDAT after the original image data, before IEND.
  auto after_text = [&](const std::vector<std::uint8_t>& idat) {
    std::vector<std::uint8_t> v(whole.begin(), whole.end() - 12);
    put_chunk(v, "tEXt", text);
    put_chunk(v, "IDAT", idat);
    put_chunk(v, "IEND", {});
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  const Case cases[] = {
      {"bad check value", with_stream([](auto& s) {
         // A zlib stream ends in its Adler-32 check value, so flipping bits in the last byte
         // spoils only the check.
         if (!s.empty()) s.back() ^= 0x55;
       }),
       "PNG decoding failed: IDAT: incorrect data check"},
      {"bad block type", with_stream([](auto& s) { s[2] |= 6; }), "PNG decoding failed: IDAT: invalid block type"},
      {"empty IDAT after a text chunk", after_text({}), "PNG decoding failed: Too many IDATs found"},
      {"IDAT after a text chunk", after_text({1, 2, 3}), "PNG decoding failed: Too many IDATs found"},
      {"rows too few", grey_png_holding(8, 6, false, std::vector<std::uint8_t>(raw.begin(), raw.end() - 9)),
       "PNG decoding failed: not enough image data"},
  };
  for (const auto& c : cases) {
    for (bool taken : {false, true}) {
      // Each file is decoded once through a const reference and once from a temporary, so both
      // call forms must give the same message.
      auto r = taken ? cv::decode_image(std::vector<std::uint8_t>(c.file)) : cv::decode_image(c.file);
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

TEST(ImageDecode, PngWiderThanLibpngsDefaultLimitIsNotRefusedForItsWidth) {
  // 1,200,000 × 1 grey: libpng's own default refuses widths over 1,000,000.
  DecodedImage img = cv::make_image(1200000, 1, PixelLayout::Grey);
  for (std::size_t i = 0; i < img.data8.size(); ++i) img.data8[i] = static_cast<std::uint8_t>(i);
  auto png = cv::encode_png(img);
  ASSERT_TRUE(png.ok());
  auto back = cv::decode_image(*png);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, img);
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(ImageEncodePng, RoundTripsEveryLayoutAndDepth) {
  std::mt19937 rng(1);
  for (PixelLayout layout : {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb, PixelLayout::Rgba}) {
    for (int depth : {8, 16}) {
      // An odd 7 × 5 size for each of the four layouts at both depths.
      DecodedImage img = cv::make_image(7, 5, layout, static_cast<std::uint8_t>(depth));
      for (auto& s : img.data8) s = static_cast<std::uint8_t>(rng());
      // Filling both buffers covers whichever one make_image sized for the requested depth.
      for (auto& s : img.data16) s = static_cast<std::uint16_t>(rng());
      auto png = cv::encode_png(img);
      ASSERT_TRUE(png.ok());
      // The encoder's output must be recognised as PNG by format detection.
      EXPECT_EQ(cv::detect_image_format(*png), cv::ImageFormat::Png);
      auto back = cv::decode_image(*png);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, img) << "layout " << int(layout) << " depth " << depth;
    }
  }
}

// The filter byte of every row of a PNG written by encode_png (one zlib stream over its IDATs).
std::set<int> row_filters(const std::vector<std::uint8_t>& png, std::size_t row_bytes) {
  std::vector<std::uint8_t> z;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t n =
        (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) | (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
      z.insert(z.end(), png.begin() + at + 8, png.begin() + at + 8 + n);
    at += 12 + n;
  }
  std::vector<std::uint8_t> raw(1 << 22);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, z.data(), z.size()) != Z_OK) return {};
  std::set<int> used;
  for (std::size_t at = 0; at < size; at += row_bytes + 1) used.insert(raw[at]);
  return used;
}

TEST(ImageEncodePng, EveryRowFilterRoundTripsInEveryLayoutAndDepth) {
  // Bands of horizontal, vertical and diagonal ramps, a checkerboard and noise make the
  // heuristic pick every one of the five filters; rows are filtered in parallel groups of 16, so
  // the 70 rows also cross group boundaries. A 1-pixel-wide image has no left neighbour at all.
  std::mt19937 rng(7);
  for (PixelLayout layout : {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb, PixelLayout::Rgba}) {
    for (int depth : {8, 16}) {
      for (std::uint32_t width : {1u, 37u}) {
        DecodedImage img = cv::make_image(width, 70, layout, static_cast<std::uint8_t>(depth));
        const unsigned ch = img.channels();
        const int top = depth == 16 ? 65535 : 255;
        for (std::uint32_t y = 0; y < img.height; ++y) {
          for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < ch; ++c) {
              int v = 0;
              // Five bands of 14 rows over the 70 rows: horizontal ramp, vertical ramp, diagonal
              // ramp, checkerboard, then noise.
              switch (y / 14) {
                case 0: v = static_cast<int>(x * 7 + c * 40); break;
                case 1: v = static_cast<int>(y * 5 + c * 30); break;
                case 2: v = static_cast<int>((x + y) * 3 + c); break;
                case 3: v = ((x + y) % 2) ? 200 : 17; break;
                default: v = static_cast<int>(rng() % 256); break;
              }
              // For 16 bits, v × 257 plus a small x-dependent term from 0 to 6 varies the low
              // bytes too. At v = 255 that can exceed 65535, which is why the store clamps to top.
              v = depth == 16 ? v * 257 + static_cast<int>(x * 13 % 7) : v % 256;
              const std::size_t i = (std::size_t{y} * width + x) * ch + c;
              if (depth == 16) img.data16[i] = static_cast<std::uint16_t>(std::min(v, top));
              else img.data8[i] = static_cast<std::uint8_t>(v);
            }
          }
        }
        auto png = cv::encode_png(img);
        ASSERT_TRUE(png.ok());
        auto back = cv::decode_image(*png);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, img) << "layout " << int(layout) << " depth " << depth << " width " << width;
        // Only wide RGB images are checked for filter use. Their row is 37 × 3 bytes, or twice
        // that at 16 bits, and all five filter types 0–4 must appear.
        if (width > 1 && layout == PixelLayout::Rgb) {
          EXPECT_EQ(row_filters(*png, std::size_t{width} * ch * (depth / 8)), (std::set<int>{0, 1, 2, 3, 4})) << depth;
        }
      }
    }
  }
}

TEST(ImageEncodePng, DecodedFilesSurviveReencoding) {
  // Decoded fixtures, including a JPEG, must survive encode_png and decode_image unchanged.
  for (const char* name : {"png/basn0g16.png", "png/basn6a16.png", "png/tbrn2c08.png", "jpeg/testorig.jpg"}) {
    const DecodedImage img = decode_ok(name);
    auto png = cv::encode_png(img);
    ASSERT_TRUE(png.ok()) << name;
    auto back = cv::decode_image(*png);
    ASSERT_TRUE(back.ok()) << name;
    EXPECT_EQ(*back, img) << name;
  }
}

TEST(ImageEncodePng, RefusesImagesWithoutPixelsOrWithAMismatchedBuffer) {
  // A zero-width image has no pixels to write and is refused.
  EXPECT_FALSE(cv::encode_png(cv::make_image(0, 4, PixelLayout::Rgb)).ok());
  DecodedImage bad = cv::make_image(4, 4, PixelLayout::Rgb);
  // One sample short of the shape must be refused, not written.
  bad.data8.pop_back();
  EXPECT_FALSE(cv::encode_png(bad).ok());
}

// ---------------------------------------------------------------------------------------------
// Conversion and geometry

TEST(ImageToRgb8, ConvertsEveryLayout) {
  DecodedImage ga = cv::make_image(2, 1, PixelLayout::GreyAlpha);
  ga.data8 = {10, 0, 200, 255};
  // Grey is copied into all three channels and alpha is dropped.
  EXPECT_EQ(cv::to_rgb8(ga).data8, (std::vector<std::uint8_t>{10, 10, 10, 200, 200, 200}));

  DecodedImage rgba = cv::make_image(2, 1, PixelLayout::Rgba);
  // Alpha is dropped without blending, so fully transparent pixels keep their colour.
  rgba.data8 = {1, 2, 3, 0, 4, 5, 6, 128};  // transparent colours count like any other
  EXPECT_EQ(cv::to_rgb8(rgba).data8, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  DecodedImage g16 = cv::make_image(6, 1, PixelLayout::Grey, 16);
  g16.data16 = {0, 128, 129, 257, 65406, 65535};
  const DecodedImage out = cv::to_rgb8(g16);
  EXPECT_EQ(out.layout, PixelLayout::Rgb);
  EXPECT_EQ(out.bit_depth, 8);
  // 16-bit samples round to the nearest of v / 257: 128 gives 0.498, hence 0, and 129 gives 0.502,
  // hence 1; 65406 gives 254.5 less a little, hence 254.
  EXPECT_EQ(out.data8, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 254, 254, 254, 255, 255, 255}));

  DecodedImage rgba16 = cv::make_image(1, 1, PixelLayout::Rgba, 16);
  rgba16.data16 = {65535, 32896, 0, 0};
  // 32896 is exactly 128 × 257, so it maps to 128.
  EXPECT_EQ(cv::to_rgb8(rgba16).data8, (std::vector<std::uint8_t>{255, 128, 0}));
}

TEST(ImageTransform, MovesPixelsLikeTheChartEdits) {
  // rows (a b c) and (d e f)
  const DecodedImage img = grey8(3, 2, {'a', 'b', 'c', 'd', 'e', 'f'});
  struct Case {
    const char* op;
    std::uint32_t w, h;
    const char* rows;
  };
  // Clockwise rotation turns the 3 × 2 image into 2 × 3 rows (d a), (e b), (f c).
  // Counter-clockwise gives (c f), (b e), (a d).
  for (const Case& c :
       {Case{"rotate_cw", 2, 3, "daebfc"}, Case{"rotate_ccw", 2, 3, "cfbead"}, Case{"flip_h", 3, 2, "cbafed"},
        Case{"flip_v", 3, 2, "defabc"}, Case{"rotate_180", 3, 2, "fedcba"}}) {
    auto out = cv::transform_image(img, c.op);
    ASSERT_TRUE(out.has_value()) << c.op;
    EXPECT_EQ(out->width, c.w) << c.op;
    EXPECT_EQ(out->height, c.h) << c.op;
    EXPECT_EQ(std::string(out->data8.begin(), out->data8.end()), c.rows) << c.op;
  }
  // Operation names must match exactly, case included. Unknown names give no value.
  EXPECT_FALSE(cv::transform_image(img, "ROTATE_CW").has_value());
  EXPECT_FALSE(cv::transform_image(img, "flip").has_value());
}

TEST(ImageTransform, MultiChannelPixelsMoveWhole) {
  DecodedImage img = cv::make_image(2, 1, PixelLayout::Rgba, 16);
  img.data16 = {1, 2, 3, 4, 5, 6, 7, 8};
  // All four samples of a pixel move together, not sample by sample.
  EXPECT_EQ(cv::flip_horizontal(img).data16, (std::vector<std::uint16_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  const DecodedImage turned = cv::rotate_cw(img);
  EXPECT_EQ(turned.width, 1u);
  EXPECT_EQ(turned.height, 2u);
  // A 2 × 1 image rotated clockwise becomes 1 × 2 with its pixels in the same buffer order.
  EXPECT_EQ(turned.data16, img.data16);
  DecodedImage back = img;
  for (int i = 0; i < 4; ++i) back = cv::rotate_cw(back);
  // Four clockwise turns and a clockwise then counter-clockwise turn both give back the original.
  EXPECT_EQ(back, img);
  EXPECT_EQ(cv::rotate_ccw(cv::rotate_cw(img)), img);
}

TEST(ImageTransform, EmptyAndMalformedImagesGiveEmptyResults) {
  const DecodedImage empty = cv::make_image(0, 3, PixelLayout::Rgb);
  const DecodedImage turned = cv::rotate_cw(empty);
  // Rotation swaps the dimensions even when one is zero, so 0 × 3 becomes 3 × 0.
  EXPECT_EQ(turned.width, 3u);
  EXPECT_EQ(turned.height, 0u);
  DecodedImage bad = cv::make_image(4, 4, PixelLayout::Rgb);
  bad.data8.resize(5);
  // A buffer shorter than its shape gives an image with no samples from both flip_vertical and
  // to_rgb8.
  EXPECT_EQ(cv::flip_vertical(bad).sample_count(), 0u);
  EXPECT_EQ(cv::to_rgb8(bad).sample_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Resampling

const cv::ResampleFilter kFilters[] = {cv::ResampleFilter::Nearest, cv::ResampleFilter::Triangle,
                                       cv::ResampleFilter::CatmullRom, cv::ResampleFilter::Lanczos3};

TEST(ImageResize, GivesExactlyTheRequestedSizeAndKeepsFlatColours) {
  DecodedImage flat = cv::make_image(37, 23, PixelLayout::Rgba);
  for (std::size_t i = 0; i < flat.data8.size(); i += 4) {
    flat.data8[i] = 200;
    flat.data8[i + 1] = 17;
    flat.data8[i + 2] = 90;
    flat.data8[i + 3] = 255;
  }
  for (auto f : kFilters) {
    // Shrinking, growing, 1 × 1 and growing on one axis only. Each filter must reproduce a flat
    // colour exactly, so its weights must sum to one with no rounding drift.
    for (auto [w, h] : {std::pair{5u, 3u}, std::pair{100u, 61u}, std::pair{1u, 1u}, std::pair{37u, 200u}}) {
      const DecodedImage out = cv::resize_exact(flat, w, h, f);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      ASSERT_EQ(out.data8.size(), std::size_t(w) * h * 4);
      for (std::size_t i = 0; i < out.data8.size(); i += 4) {
        ASSERT_EQ(out.data8[i], 200);
        ASSERT_EQ(out.data8[i + 1], 17);
        ASSERT_EQ(out.data8[i + 2], 90);
        ASSERT_EQ(out.data8[i + 3], 255);
      }
    }
  }
}

TEST(ImageResize, SameSizeIsTheIdentity) {
  std::mt19937 rng(3);
  DecodedImage img = cv::make_image(13, 9, PixelLayout::Rgb);
  for (auto& s : img.data8) s = static_cast<std::uint8_t>(rng());
  // At the same size every filter must return the source sample for sample.
  for (auto f : kFilters) EXPECT_EQ(cv::resize_exact(img, 13, 9, f), img);
}

TEST(ImageResize, NearestStretchesTwoPixelsToThreeByThree) {
  const DecodedImage img = rgb8(2, 1, {255, 0, 0, 0, 0, 255});
  const DecodedImage out = cv::resize_exact(img, 3, 3, cv::ResampleFilter::Nearest);
  // Column centres 0.5, 1.5, 2.5 map to source x = 0.33, 1.0, 1.67: red, blue, blue.
  for (std::uint32_t y = 0; y < 3; ++y) {
    const std::uint8_t* row = out.data8.data() + y * 9;
    EXPECT_EQ(std::vector<std::uint8_t>(row, row + 9), (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255, 0, 0, 255}));
  }
}

TEST(ImageResize, ShrinkingAveragesAndGrowingInterpolates) {
  // Triangle 4 → 2 along a row: each output covers two inputs equally.
  const DecodedImage row = grey8(4, 1, {0, 100, 200, 40});
  const DecodedImage half = cv::resize_exact(row, 2, 1, cv::ResampleFilter::Triangle);
  // Output 0: centre 1.0, the triangle widened to support 2: pixels 0, 1, 2 weigh 0.75, 0.75,
  // 0.25 → (0 + 75 + 50) / 1.75 = 71.4.
  EXPECT_EQ(half.data8[0], 71);
  // Growing 2 → 4 with the triangle lies between the two values and is monotone.
  const DecodedImage two = grey8(2, 1, {0, 200});
  // The output centres fall at offsets −0.25, 0.25, 0.75 and 1.25 from the source centres. The two
  // ends clamp to 0 and 200, and the middle two interpolate to 50 and 150.
  const DecodedImage four = cv::resize_exact(two, 4, 1, cv::ResampleFilter::Triangle);
  EXPECT_EQ(four.data8, (std::vector<std::uint8_t>{0, 50, 150, 200}));
}

TEST(ImageResize, SixteenBitImagesStaySixteenBit) {
  DecodedImage img = cv::make_image(2, 2, PixelLayout::Grey, 16);
  img.data16 = {65535, 65535, 65535, 65535};
  // Lanczos3 has negative lobes. A flat white 16-bit image must still come back exactly 65535
  // everywhere, with no overflow or wrap.
  const DecodedImage out = cv::resize_exact(img, 5, 3, cv::ResampleFilter::Lanczos3);
  EXPECT_EQ(out.bit_depth, 16);
  EXPECT_EQ(out.data16, std::vector<std::uint16_t>(15, 65535));
}

TEST(ImageResize, ResultDoesNotDependOnTheThreadCount) {
  std::mt19937 rng(11);
  DecodedImage img = cv::make_image(301, 207, PixelLayout::Rgb);
  for (auto& s : img.data8) s = static_cast<std::uint8_t>(rng());
  for (auto f : kFilters) {
    DecodedImage one, many;
    {
      // The global_control limits TBB to one thread while it is in scope. The second block allows
      // eight, and the two results must be identical.
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
      one = cv::resize_exact(img, 97, 133, f);
    }
    {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
      many = cv::resize_exact(img, 97, 133, f);
    }
    EXPECT_EQ(one, many);
  }
}

TEST(ImageResize, EmptySourceGivesBlackAndEmptyTargetGivesNoPixels) {
  // A 0 × 0 source resized to 2 × 2 RGB gives 12 zero samples.
  const DecodedImage out = cv::resize_exact(cv::make_image(0, 0, PixelLayout::Rgb), 2, 2, cv::ResampleFilter::Lanczos3);
  EXPECT_EQ(out.data8, std::vector<std::uint8_t>(12, 0));
  // A zero target dimension yields no samples.
  EXPECT_EQ(cv::resize_exact(rgb8(1, 1, {1, 2, 3}), 0, 5, cv::ResampleFilter::Nearest).sample_count(), 0u);
}

TEST(ImageResize, MalformedSourceGivesBlack) {
  // A layout outside grey .. RGBA (more samples per pixel than any kernel sums) and a buffer
  // shorter than the shape are both refused before any sample is read.
  DecodedImage wide;
  wide.width = 2;
  wide.height = 2;
  // A layout value beyond the four named ones. The expected output below takes six samples per
  // pixel for it.
  wide.layout = static_cast<PixelLayout>(6);
  wide.data8.assign(wide.sample_count(), 200);
  for (cv::ResampleFilter f : kFilters) {
    const DecodedImage out = cv::resize_exact(wide, 3, 3, f);
    EXPECT_EQ(out.data8, std::vector<std::uint8_t>(3 * 3 * 6, 0));
  }
  DecodedImage short_buffer = rgb8(2, 2, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  // Seven samples against the twelve a 2 × 2 RGB shape needs.
  short_buffer.data8.resize(7);
  EXPECT_EQ(cv::resize_exact(short_buffer, 3, 1, cv::ResampleFilter::Triangle).data8, std::vector<std::uint8_t>(9, 0));
}

TEST(ImageFitWithin, ReducesTheLongerSideTo1024) {
  struct Case {
    std::uint32_t w, h, ew, eh;
  };
  // The longer side becomes 1024 and the other scales in proportion, rounded to the nearest. 1025
  // × 10 gives 9.99, hence 10. 5000 × 2 gives 0.41 but is kept at 1. Sizes already within 1024 are
  // unchanged.
  for (const Case& c :
       {Case{4000, 3000, 1024, 768}, Case{3000, 4000, 768, 1024}, Case{800, 600, 800, 600}, Case{1024, 10, 1024, 10},
        Case{1025, 10, 1024, 10}, Case{5000, 2, 1024, 1}, Case{2048, 1536, 1024, 768}}) {
    EXPECT_EQ(cv::fit_within_size(c.w, c.h, 1024), (cv::ImageSize{c.ew, c.eh})) << c.w << "x" << c.h;
  }
  const DecodedImage big = cv::make_image(1100, 20, PixelLayout::Rgb, 16);
  const DecodedImage fit = cv::fit_within(big, 1024);
  EXPECT_EQ(fit.width, 1024u);
  // 20 × 1024 / 1100 = 18.6 rounds to 19, and the 16-bit depth is kept through the resize.
  EXPECT_EQ(fit.height, 19u);
  EXPECT_EQ(fit.bit_depth, 16);
}

}  // namespace
