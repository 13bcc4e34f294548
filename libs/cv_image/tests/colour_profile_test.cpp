// Files with an embedded colour profile. The tagged files are made here: patches of known sRGB
// colours converted into the profile's colour space with Little CMS, then written as a JPEG (the
// profile in APP2 markers), a PNG (iCCP) or a WebP (ICCP chunk of an extended file).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "cv/image.hpp"

namespace {

using cv::DecodedImage;
using cv::PixelLayout;
using Bytes = std::vector<std::uint8_t>;

Bytes read_profile(const std::string& name) {
  const std::string path = std::string(CV_TEST_DATA_DIR) + "/tests/data/icc/" + name;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Bytes saved(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &n));
  Bytes out(n);
  EXPECT_TRUE(cmsSaveProfileToMem(p, out.data(), &n));
  cmsCloseProfile(p);
  return out;
}

// An RGB profile of the given primaries (D65 white) and one tone curve for all three channels.
Bytes rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsCIExyY d65;
  cmsWhitePointFromTemp(&d65, 6504);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes out = saved(cmsCreateRGBProfile(&d65, &primaries, curves));
  cmsFreeToneCurve(curve);
  return out;
}

// Display P3: the P3 primaries with the sRGB tone curve.
Bytes display_p3() {
  const cmsFloat64Number srgb_curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return rgb_profile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                     cmsBuildParametricToneCurve(nullptr, 4, srgb_curve));
}

Bytes lcms_srgb() { return saved(cmsCreate_sRGBProfile()); }

Bytes grey_gamma_profile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  Bytes out = saved(cmsCreateGrayProfile(cmsD50_xyY(), g));
  cmsFreeToneCurve(g);
  return out;
}

// Saturated colours well inside sRGB, a few greys, and orange at the edge of the gamut.
constexpr std::array<std::array<std::uint8_t, 3>, 10> kPatches = {{{220, 40, 40},
                                                                   {40, 180, 60},
                                                                   {30, 60, 200},
                                                                   {240, 200, 30},
                                                                   {0, 160, 160},
                                                                   {200, 60, 200},
                                                                   {128, 128, 128},
                                                                   {250, 250, 250},
                                                                   {20, 20, 20},
                                                                   {255, 128, 0}}};
constexpr std::uint32_t kPatch = 16;  // each patch fills two by two whole JPEG blocks

// The patches side by side; with alpha, each patch has its own opacity.
DecodedImage patches(bool alpha) {
  DecodedImage img = cv::make_image(kPatch * kPatches.size(), kPatch, alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
  const unsigned ch = img.channels();
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::size_t p = x / kPatch;
      std::uint8_t* px = img.data8.data() + (static_cast<std::size_t>(y) * img.width + x) * ch;
      std::copy(kPatches[p].begin(), kPatches[p].end(), px);
      if (alpha) px[3] = static_cast<std::uint8_t>(255 - 25 * p);
    }
  }
  return img;
}

// The image's sRGB samples converted into the profile's space (relative colorimetric).
DecodedImage in_space(const DecodedImage& srgb, const Bytes& profile) {
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  EXPECT_NE(to, nullptr);
  const bool alpha = srgb.layout == PixelLayout::Rgba;
  const cmsUInt32Number format = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM t = cmsCreateTransform(from, format, to, format, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE | (alpha ? cmsFLAGS_COPY_ALPHA : 0));
  EXPECT_NE(t, nullptr);
  DecodedImage out = srgb;
  cmsDoTransform(t, srgb.data8.data(), out.data8.data(), srgb.width * srgb.height);
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(from);
  return out;
}

DecodedImage widened(const DecodedImage& img) {
  DecodedImage wide = cv::make_image(img.width, img.height, img.layout, 16);
  for (std::size_t i = 0; i < img.data8.size(); ++i) wide.data16[i] = static_cast<std::uint16_t>(img.data8[i] * 257);
  return wide;
}

// ---------------------------------------------------------------------------------------------
// Writers of tagged files

// The APP2 payloads that carry a profile: "ICC_PROFILE", a NUL, the marker's number from 1 and
// the count of markers, then at most `piece` bytes of the profile.
std::vector<Bytes> icc_markers(const Bytes& profile, std::size_t piece = 65519) {
  const std::size_t count = (profile.size() + piece - 1) / piece;
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes m = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    m.push_back(static_cast<std::uint8_t>(i + 1));
    m.push_back(static_cast<std::uint8_t>(count));
    const std::size_t from = i * piece, to = std::min(profile.size(), from + piece);
    m.insert(m.end(), profile.begin() + from, profile.begin() + to);
    out.push_back(std::move(m));
  }
  return out;
}

// A baseline JPEG of an RGB image, with the given APP2 markers in the given order. It stores RGB
// itself at quality 100, so that its flat 8 × 8 blocks decode to exactly the samples given (a
// colour one step off near black is several steps off once converted).
Bytes jpeg_with(const DecodedImage& img, const std::vector<Bytes>& app2) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_RGB);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (const Bytes& m : app2) jpeg_write_marker(&c, JPEG_APP0 + 2, m.data(), static_cast<unsigned>(m.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.data8.data() + static_cast<std::size_t>(c.next_scanline) * img.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

void put_be32(Bytes& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// The image's PNG with an iCCP chunk holding the profile, after IHDR.
Bytes png_with(const DecodedImage& img, const Bytes& profile) {
  Bytes png = cv::encode_png(img).value();
  if (profile.empty()) return png;
  uLongf packed_size = compressBound(static_cast<uLong>(profile.size()));
  Bytes packed(packed_size);
  EXPECT_EQ(compress(packed.data(), &packed_size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  Bytes body = {'i', 'C', 'C', 'P', 'I', 'C', 'C', 0, 0};
  body.insert(body.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  Bytes chunk;
  put_be32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk.insert(chunk.end(), body.begin(), body.end());
  put_be32(chunk, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return png;
}

// A lossless WebP of the image; with a profile, an extended file with its ICCP chunk.
Bytes webp_with(const DecodedImage& img, const Bytes& profile) {
  std::uint8_t* enc = nullptr;
  const int stride = static_cast<int>(img.width * img.channels());
  const std::size_t n = img.layout == PixelLayout::Rgba
                            ? WebPEncodeLosslessRGBA(img.data8.data(), static_cast<int>(img.width),
                                                     static_cast<int>(img.height), stride, &enc)
                            : WebPEncodeLosslessRGB(img.data8.data(), static_cast<int>(img.width),
                                                    static_cast<int>(img.height), stride, &enc);
  EXPECT_GT(n, 0u);
  Bytes plain(enc, enc + n);
  WebPFree(enc);
  if (profile.empty()) return plain;
  WebPData image{plain.data(), plain.size()};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPData icc{profile.data(), profile.size()};
  EXPECT_EQ(WebPMuxSetChunk(mux, "ICCP", &icc, 1), WEBP_MUX_OK);
  WebPData out;
  EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
  Bytes tagged(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  WebPMuxDelete(mux);
  return tagged;
}

enum class Kind { Jpeg, Png, Png16, PngAlpha, Webp, WebpAlpha };

DecodedImage source_for(Kind k) {
  const bool alpha = k == Kind::PngAlpha || k == Kind::WebpAlpha;
  return patches(alpha);
}

Bytes tagged_file(Kind k, const DecodedImage& samples, const Bytes& profile) {
  switch (k) {
    case Kind::Jpeg: return jpeg_with(samples, profile.empty() ? std::vector<Bytes>{} : icc_markers(profile));
    case Kind::Png:
    case Kind::PngAlpha: return png_with(samples, profile);
    case Kind::Png16: return png_with(widened(samples), profile);
    case Kind::Webp:
    case Kind::WebpAlpha: return webp_with(samples, profile);
  }
  return {};
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    case Kind::Png16: return "16-bit PNG";
    case Kind::PngAlpha: return "PNG with alpha";
    case Kind::Webp: return "WebP";
    case Kind::WebpAlpha: return "WebP with alpha";
  }
  return "";
}

constexpr Kind kKinds[] = {Kind::Jpeg, Kind::Png, Kind::Png16, Kind::PngAlpha, Kind::Webp, Kind::WebpAlpha};

DecodedImage decode_ok(const Bytes& file) {
  auto r = cv::decode_image(file);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : DecodedImage{};
}

// The sample of channel c at the centre of patch p, on the 8-bit scale.
int centre(const DecodedImage& img, std::size_t p, unsigned c) {
  const std::size_t i =
      ((kPatch / 2) * static_cast<std::size_t>(img.width) + p * kPatch + kPatch / 2) * img.channels() + c;
  return img.bit_depth == 8 ? img.data8[i] : (img.data16[i] + 128) / 257;
}

// ---------------------------------------------------------------------------------------------

TEST(ImageColourProfile, TaggedFilesDecodeToTheirSrgbColours) {
  const std::pair<const char*, Bytes> profiles[] = {
      {"Adobe RGB (1998)", read_profile("compatibleWithAdobeRGB1998.icc")}, {"Display P3", display_p3()}};
  for (const auto& [profile_name, profile] : profiles) {
    for (Kind k : kKinds) {
      SCOPED_TRACE(std::string(kind_name(k)) + " in " + profile_name);
      const DecodedImage srgb = source_for(k);
      const DecodedImage stored = in_space(srgb, profile);
      // The fixture shows the fault: read as sRGB, its samples are far from the colours.
      int off = 0;
      for (std::size_t i = 0; i < srgb.data8.size(); ++i)
        off = std::max(off, std::abs(srgb.data8[i] - stored.data8[i]));
      ASSERT_GT(off, 20);

      const DecodedImage img = decode_ok(tagged_file(k, stored, profile));
      ASSERT_EQ(img.width, srgb.width);
      ASSERT_EQ(img.layout, srgb.layout);
      for (std::size_t p = 0; p < kPatches.size(); ++p) {
        for (unsigned c = 0; c < 3; ++c) {
          EXPECT_NEAR(centre(img, p, c), kPatches[p][c], 2) << "patch " << p << " channel " << c;
        }
        if (img.layout == PixelLayout::Rgba) {
          EXPECT_EQ(centre(img, p, 3), 255 - 25 * static_cast<int>(p));
        }
      }
    }
  }
}

TEST(ImageColourProfile, AJpegProfileIsPutTogetherFromItsMarkersInAnyOrder) {
  // Writers split a profile into markers of 65,519 bytes; any split is read.
  const Bytes profile = read_profile("compatibleWithAdobeRGB1998.icc");
  const DecodedImage srgb = patches(false);
  const DecodedImage stored = in_space(srgb, profile);
  std::vector<Bytes> markers = icc_markers(profile, 100);
  ASSERT_EQ(markers.size(), 6u);
  std::reverse(markers.begin(), markers.end());
  const DecodedImage img = decode_ok(jpeg_with(stored, markers));
  for (std::size_t p = 0; p < kPatches.size(); ++p) {
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(centre(img, p, c), kPatches[p][c], 2) << p << " " << c;
  }
  // A set of markers with one missing, one twice, or numbered beyond its count is no profile:
  // the file decodes as one without.
  const DecodedImage untagged = decode_ok(jpeg_with(stored, {}));
  std::vector<Bytes> missing = icc_markers(profile, 100);
  missing.erase(missing.begin() + 2);
  std::vector<Bytes> twice = icc_markers(profile, 100);
  twice[2] = twice[1];
  std::vector<Bytes> miscounted = icc_markers(profile, 100);
  for (Bytes& m : miscounted) m[13] = 5;
  for (const auto& set : {missing, twice, miscounted}) EXPECT_EQ(decode_ok(jpeg_with(stored, set)), untagged);
}

TEST(ImageColourProfile, SrgbAndUnreadableProfilesLeaveTheSamplesAsTheyAre) {
  const Bytes adobe = read_profile("compatibleWithAdobeRGB1998.icc");
  Bytes truncated(adobe.begin(), adobe.begin() + static_cast<std::ptrdiff_t>(adobe.size() / 2));
  Bytes scrambled = adobe;
  for (std::size_t i = 128; i < scrambled.size(); ++i) scrambled[i] = static_cast<std::uint8_t>(scrambled[i] * 7 + i);
  Bytes wrong_size = adobe;
  wrong_size[0] = 0x7F;  // the header claims 2 GB
  Bytes garbage(600, 0xA5);
  const std::pair<const char*, Bytes> profiles[] = {
      {"the Debian sRGB profile", read_profile("sRGB.icc")},
      {"Little CMS's sRGB", lcms_srgb()},
      {"a truncated profile", truncated},
      {"a scrambled profile", scrambled},
      {"a profile claiming another size", wrong_size},
      {"bytes that are no profile", garbage},
      {"a grey profile", grey_gamma_profile()},
  };
  for (const auto& [profile_name, profile] : profiles) {
    for (Kind k : kKinds) {
      SCOPED_TRACE(std::string(kind_name(k)) + " with " + profile_name);
      // Samples converted to Adobe RGB are what such a file most likely holds; they must stay.
      const DecodedImage stored = in_space(source_for(k), adobe);
      const DecodedImage untagged = decode_ok(tagged_file(k, stored, {}));
      EXPECT_EQ(decode_ok(tagged_file(k, stored, profile)), untagged);
    }
  }
  // A grey image with a grey profile keeps its samples too.
  DecodedImage grey = cv::make_image(4, 1, PixelLayout::Grey);
  grey.data8 = {0, 60, 128, 250};
  EXPECT_EQ(decode_ok(png_with(grey, grey_gamma_profile())), grey);
}

}  // namespace
