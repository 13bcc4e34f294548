// Recognition and decoding of PNG (libpng), JPEG (libjpeg-turbo) and WebP (libwebp).
//
// libpng and libjpeg report errors by longjmp. The functions that call setjmp keep every
// C++ object that must survive an error in a state record owned by their caller, so that the
// jump never skips a destructor.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "colour_profile.hpp"
#include "cv/image.hpp"

namespace cv {

namespace {

ImageError memory_limit_error(std::uint64_t w, std::uint64_t h) {
  return ImageError{"Memory limit exceeded: decoding a " + std::to_string(w) + " x " + std::to_string(h) +
                    " image needs more than the allowed memory"};
}

// Pixel bytes (plus per-row bookkeeping) of a w × h image; saturates instead of overflowing.
std::uint64_t pixel_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t channels, std::uint64_t bytes_per_sample,
                          std::uint64_t per_row = 0) {
  const long double total =
      static_cast<long double>(w) * h * channels * bytes_per_sample + static_cast<long double>(h) * per_row;
  if (total >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(total);
}

// ---------------------------------------------------------------------------------------------
// PNG

// The PNG reader is libpng's progressive one, fed the file piece by piece: once the image rows
// are complete libpng inflates no further image data (a few bytes of a file can inflate to
// gigabytes after the last row), and the ancillary chunks are skipped unread, since nothing of
// them is applied (compressed text chunks could otherwise inflate 8 MB each, again and again),
// but for the colour profile (iCCP, one chunk, whose inflated size libpng checks against the
// size its header gives).

struct PngState {
  std::string error;
  bool over_limit = false;
  std::uint64_t limit = 0;
  std::uint64_t granted = 0;  // the memory the size check allowed
  int last_pass = 0;          // 6 for an interlaced image
  bool rows_done = false;     // the last row of the last pass arrived
  bool ended = false;         // IEND seen
  DecodedImage image;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> profile;  // the embedded ICC profile, if any
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  if (st->error.empty()) st->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Checks the size and sets up the output once the header chunks are read, before libpng
// allocates its row buffers.
void png_info_fn(png_structp png, png_infop info) {
  auto* st = static_cast<PngState*>(png_get_progressive_ptr(png));
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);

  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  unsigned planned_channels = 3;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: planned_channels = trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: planned_channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: planned_channels = 4; break;
    default: planned_channels = trns ? 4 : 3; break;  // RGB, palette
  }
  const std::uint64_t planned_bps = depth == 16 ? 2 : 1;
  const std::uint64_t row_bytes = pixel_bytes(w, 1, planned_channels, planned_bps);
  if (pixel_bytes(w, h, planned_channels, planned_bps, sizeof(png_bytep)) > st->limit || row_bytes > st->limit / 4) {
    st->over_limit = true;
    st->image.width = w;
    st->image.height = h;
    png_error(png, "memory limit");
  }

  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // samples as native little-endian 16-bit values
  st->last_pass = png_set_interlace_handling(png) - 1;
  png_read_update_info(png, info);

  const int out_channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  if ((out_depth != 8 && out_depth != 16) || out_channels < 1 || out_channels > 4) {
    png_error(png, "unsupported pixel format");
  }
  const std::uint64_t bps = out_depth / 8;
  if (pixel_bytes(w, h, out_channels, bps, sizeof(png_bytep)) > st->limit) {
    st->over_limit = true;
    st->image.width = w;
    st->image.height = h;
    png_error(png, "memory limit");
  }
  st->granted = pixel_bytes(w, h, out_channels, bps, sizeof(png_bytep));

  DecodedImage& img = st->image;
  img.width = w;
  img.height = h;
  img.layout = static_cast<PixelLayout>(out_channels);
  img.bit_depth = static_cast<std::uint8_t>(out_depth);
  const std::size_t row_samples = static_cast<std::size_t>(w) * out_channels;
  // An allocation that fails within the limit (the process's memory is short) must not unwind
  // through libpng: it becomes libpng's own error once the handler is left.
  bool allocated = true;
  try {
    st->rows.resize(h);
    if (out_depth == 8) {
      img.data8.assign(row_samples * h, 0);
      for (png_uint_32 y = 0; y < h; ++y) st->rows[y] = img.data8.data() + y * row_samples;
    } else {
      img.data16.assign(row_samples * h, 0);
      for (png_uint_32 y = 0; y < h; ++y) {
        st->rows[y] = reinterpret_cast<png_bytep>(img.data16.data() + y * row_samples);
      }
    }
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) png_error(png, "out of memory");
}

// One row of one pass; for an interlaced image the pass's pixels are merged into the row.
// With interlace handling every row is reported in every pass that has columns, the last pass
// (of seven, or the only one) always among them, so the image is whole once the last row of the
// last pass has come.
void png_row_fn(png_structp png, png_bytep new_row, png_uint_32 row_num, int pass) {
  auto* st = static_cast<PngState*>(png_get_progressive_ptr(png));
  if (pass == st->last_pass && row_num + 1 == st->rows.size()) st->rows_done = true;
  if (new_row == nullptr || row_num >= st->rows.size()) return;
  png_progressive_combine_row(png, st->rows[row_num], new_row);
}

void png_end_fn(png_structp png, png_infop) { static_cast<PngState*>(png_get_progressive_ptr(png))->ended = true; }

// Returns true on success; on failure st->error (or st->over_limit) tells why.
bool png_decode_into(PngState* st, std::span<const std::uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st, png_error_fn, png_warning_fn);
  if (!png) {
    st->error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    st->error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // No limit on the width or the height of their own: the memory limit decides.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Every chunk but the image's own (IHDR, PLTE, tRNS, IDAT, IEND) and its colour profile is
  // skipped without being decompressed or kept.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, reinterpret_cast<png_const_bytep>("iCCP"), 1);
  png_set_progressive_read_fn(png, st, png_info_fn, png_row_fn, png_end_fn);
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t pos = 0; pos < bytes.size() && !st->ended; pos += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - pos);
    png_process_data(png, info, const_cast<png_bytep>(bytes.data() + pos), n);
  }
  // A profile that libpng found damaged, or whose colour space is not the image's, was dropped
  // by it with a warning.
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (st->ended && png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0 && profile) {
    bool copied = true;
    try {
      st->profile.assign(profile, profile + profile_size);
    } catch (const std::bad_alloc&) {
      copied = false;
    }
    if (!copied) {
      png_destroy_read_struct(&png, &info, nullptr);
      st->error = "out of memory";
      return false;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!st->ended) {
    st->error = st->rows_done ? "unexpected end of file" : "not enough image data";
    return false;
  }
  // A complete compressed stream may still hold fewer rows than the image has.
  if (!st->rows_done) {
    st->error = "not enough image data";
    return false;
  }
  return true;
}

Result<DecodedImage, ImageError> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                            std::uint64_t& granted) {
  PngState st;
  st.limit = limits.max_alloc;
  const bool decoded = png_decode_into(&st, bytes);
  granted = st.granted;
  if (!decoded) {
    if (st.over_limit) return err(memory_limit_error(st.image.width, st.image.height));
    return err(ImageError{"PNG decoding failed: " + st.error, st.granted});
  }
  st.rows.clear();
  image_detail::convert_to_srgb(st.image, st.profile);
  return std::move(st.image);
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

void jpeg_output_message(j_common_ptr) {}

// libjpeg treats a truncated file as a warning and pads it with grey; a damaged or short file
// is an error here.
void jpeg_emit_message(j_common_ptr cinfo, int msg_level) {
  if (msg_level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL: jpeg_error_exit(cinfo); break;
    default: break;  // stray bytes between markers and the like: the picture is still whole
  }
}

// A progressive file refines its picture scan by scan, each scan a pass over the blocks of the
// components it holds. A few dozen scans are plenty for any encoder, while a file may repeat
// scans by the thousand (libjpeg only warns about it), and a scan that says nothing about a
// block costs the decoder that block all the same: one run of "no coefficient" codes covers
// 32,767 blocks, so a scan of a large picture takes a few hundred bytes of the file and tens of
// milliseconds to decode. So the scans are counted, and so are the blocks they visit: encoders
// pass over each block some five to ten times (libjpeg's standard progression five or six), and
// a file whose scans visit more than 32 times the image's blocks is refused before the scan
// that would pass that.
constexpr int kMaxJpegScans = 500;
constexpr std::uint64_t kMaxJpegPasses = 32;

struct JpegProgress {
  jpeg_progress_mgr pub{};
  int counted_scan = 0;      // the last scan whose blocks are counted
  std::uint64_t visits = 0;  // blocks of every scan so far
  std::uint64_t max_visits = 0;
  std::uint64_t blocks = 0;  // of every component
};

// The jump skips destructors: the message is made without any object that owns memory.
[[noreturn]] void jpeg_refuse(j_common_ptr cinfo, const char* format, long long count) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::snprintf(mgr->message, sizeof mgr->message, format, count);
  std::longjmp(mgr->jump, 1);
}

// Called before each piece of input the decoder takes in; a new scan's header has been read by
// then, so a scan is refused before any of its data is decoded.
void jpeg_count_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* p = reinterpret_cast<JpegProgress*>(cinfo->progress);
  if (d->input_scan_number == p->counted_scan) return;
  p->counted_scan = d->input_scan_number;
  if (d->input_scan_number > kMaxJpegScans) {
    jpeg_refuse(cinfo, "more than %lld scans", kMaxJpegScans);
  }
  for (int i = 0; i < d->comps_in_scan; ++i) {
    const jpeg_component_info* c = d->cur_comp_info[i];
    p->visits += std::uint64_t{c->width_in_blocks} * c->height_in_blocks;
  }
  if (p->visits > p->max_visits) {
    jpeg_refuse(cinfo, "the scans pass over the image more than %lld times", kMaxJpegPasses);
  }
}

struct JpegState {
  std::span<const std::uint8_t> bytes;
  std::uint64_t limit = 0;
  bool over_limit = false;
  std::uint64_t granted = 0;  // the memory the size check allowed, then what the decode took
  JpegProgress progress;
  bool cmyk = false;
  bool inverted_cmyk = false;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> raw;  // decoded samples (1, 3 or 4 per pixel)
  unsigned components = 0;
  std::string error;
  // The ICC profile of an RGB file, put together from its APP2 markers by libjpeg (malloc'd).
  std::unique_ptr<JOCTET, decltype(&std::free)> profile{nullptr, &std::free};
  unsigned profile_size = 0;
};

// What a decode took is, besides its memory, the work of its passes, which for a file of many
// passes is not told by its size or its memory: each scan passes over the coefficients of every
// block of the components it holds (64 of 2 bytes a block), also where it says nothing about
// them and costs the file next to nothing. Passes as many as encoders make are the ordinary cost
// of the memory they go over; each pass beyond them is charged the coefficients it goes over.
constexpr std::uint64_t kOrdinaryJpegPasses = 10;
constexpr std::uint64_t kCoefficientBlockBytes = 64 * 2;

void charge_scans(JpegState* st) {
  const JpegProgress& p = st->progress;
  const std::uint64_t decoded = std::min(p.visits, p.max_visits);  // a refused scan is not decoded
  const std::uint64_t ordinary = kOrdinaryJpegPasses * p.blocks;
  if (st->granted == 0 || decoded <= ordinary) return;
  st->granted += (decoded - ordinary) * kCoefficientBlockBytes;
}

bool jpeg_decode_into(JpegState* st) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager jerr;
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = jpeg_error_exit;
  jerr.pub.output_message = jpeg_output_message;
  jerr.pub.emit_message = jpeg_emit_message;
  jerr.message[0] = '\0';
  if (setjmp(jerr.jump)) {
    st->error = jerr.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  JpegProgress& progress = st->progress;
  progress.pub.progress_monitor = jpeg_count_scans;
  cinfo.progress = &progress.pub;
  cinfo.mem->max_memory_to_use = static_cast<long>(
      std::min<std::uint64_t>(st->limit, static_cast<std::uint64_t>(std::numeric_limits<long>::max())));
  jpeg_mem_src(&cinfo, st->bytes.data(), static_cast<unsigned long>(st->bytes.size()));
  // The colour profile's markers (APP2) come before the first scan; only those are kept.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0);

  unsigned comps = 3;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      comps = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      comps = 4;
      st->cmyk = true;
      st->inverted_cmyk = cinfo.saw_Adobe_marker;
      break;
    default:
      cinfo.out_color_space = JCS_RGB;
      comps = 3;
      break;
  }
  // A profile whose markers are missing, repeated or out of count is no profile (libjpeg warns).
  if (comps == 3) {
    JOCTET* profile = nullptr;
    unsigned profile_size = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &profile_size)) {
      st->profile.reset(profile);
      st->profile_size = profile_size;
    }
  }
  const std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
  // Multi-scan files keep every coefficient (2 bytes per sample, padded to 8 × 8 blocks) for
  // the whole image while decoding.
  std::uint64_t need = pixel_bytes(w, h, comps, 1);
  if (jpeg_has_multiple_scans(&cinfo)) {
    need += pixel_bytes((w + 15) / 16 * 16, (h + 15) / 16 * 16, cinfo.num_components, 2);
  }
  if (need > st->limit) {
    st->over_limit = true;
    st->w = static_cast<std::uint32_t>(w);
    st->h = static_cast<std::uint32_t>(h);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  st->granted = need;
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    blocks += std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
  }
  progress.blocks = blocks;
  progress.max_visits = kMaxJpegPasses * blocks;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != static_cast<int>(comps)) {
    st->error = "unexpected number of colour components";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  st->w = cinfo.output_width;
  st->h = cinfo.output_height;
  st->components = comps;
  const std::size_t stride = static_cast<std::size_t>(st->w) * comps;
  try {
    st->raw.assign(stride * st->h, 0);
  } catch (const std::bad_alloc&) {
    st->error = "out of memory";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = st->raw.data() + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      st->error = "unexpected end of file";
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Result<DecodedImage, ImageError> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                             std::uint64_t& granted) {
  JpegState st;
  st.bytes = bytes;
  st.limit = limits.max_alloc;
  const bool decoded = jpeg_decode_into(&st);
  charge_scans(&st);
  granted = st.granted;
  if (!decoded) {
    if (st.over_limit) return err(memory_limit_error(st.w, st.h));
    return err(ImageError{"JPEG decoding failed: " + st.error, st.granted});
  }
  DecodedImage img;
  img.width = st.w;
  img.height = st.h;
  img.bit_depth = 8;
  if (st.components == 1) {
    img.layout = PixelLayout::Grey;
    img.data8 = std::move(st.raw);
  } else if (st.components == 3) {
    img.layout = PixelLayout::Rgb;
    img.data8 = std::move(st.raw);
  } else {
    // CMYK to RGB without a colour profile. Adobe files store the inks inverted (255 = none).
    img.layout = PixelLayout::Rgb;
    const std::size_t n = static_cast<std::size_t>(st.w) * st.h;
    img.data8.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c = st.raw[i * 4], m = st.raw[i * 4 + 1], y = st.raw[i * 4 + 2], k = st.raw[i * 4 + 3];
      if (!st.inverted_cmyk) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      img.data8[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
      img.data8[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      img.data8[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
  }
  if (st.profile) image_detail::convert_to_srgb(img, {st.profile.get(), st.profile_size});
  return img;
}

// ---------------------------------------------------------------------------------------------
// WebP

const char* webp_status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of file";
    default: return "unknown error";
  }
}

// The ICC profile of an extended (VP8X) file whose header says it has one: its ICCP chunk, within
// the file's bytes. Nothing for any other file, or one the demuxer can't parse.
std::span<const std::uint8_t> webp_profile(std::span<const std::uint8_t> bytes) {
  constexpr std::uint8_t kIccFlag = 0x20;
  if (bytes.size() < 30 || std::memcmp(bytes.data() + 12, "VP8X", 4) != 0 || (bytes[20] & kIccFlag) == 0) return {};
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return {};
  std::span<const std::uint8_t> profile;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    const std::uint8_t* start = chunk.chunk.bytes;
    if (start >= bytes.data() && chunk.chunk.size <= static_cast<std::size_t>(bytes.data() + bytes.size() - start)) {
      profile = {start, chunk.chunk.size};
    }
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return profile;
}

Result<DecodedImage, ImageError> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                             std::uint64_t& granted) {
  WebPBitstreamFeatures features;
  const VP8StatusCode fs = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (fs != VP8_STATUS_OK) {
    return err(ImageError{std::string("WebP decoding failed: ") + webp_status_text(fs)});
  }
  if (features.width <= 0 || features.height <= 0) {
    return err(ImageError{"WebP decoding failed: invalid image size"});
  }
  const std::uint32_t w = static_cast<std::uint32_t>(features.width);
  const std::uint32_t h = static_cast<std::uint32_t>(features.height);

  if (features.has_animation) {
    // The animation decoder keeps two RGBA canvases while compositing, and the frame is copied out.
    const std::uint64_t need = pixel_bytes(w, h, 4, 3);
    if (need > limits.max_alloc) return err(memory_limit_error(w, h));
    granted = need;
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return err(ImageError{"WebP decoding failed: library version"});
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return err(ImageError{"WebP decoding failed: invalid animation", need});
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetInfo(dec, &info) || info.canvas_width != w || info.canvas_height != h ||
        !WebPAnimDecoderGetNext(dec, &frame, &timestamp) || !frame) {
      WebPAnimDecoderDelete(dec);
      return err(ImageError{"WebP decoding failed: invalid animation frame", need});
    }
    DecodedImage img;
    img.width = w;
    img.height = h;
    img.layout = PixelLayout::Rgba;
    img.data8.assign(frame, frame + static_cast<std::size_t>(w) * h * 4);
    WebPAnimDecoderDelete(dec);
    image_detail::convert_to_srgb(img, webp_profile(bytes));
    return img;
  }

  const unsigned channels = features.has_alpha ? 4 : 3;
  // Besides the output, a lossless stream is decoded through a whole-image 32-bit buffer, and a
  // lossy one keeps a whole alpha plane when it has alpha.
  std::uint64_t internal = 0;
  if (features.format == 2) {
    internal = pixel_bytes(w, h, 4, 1);
  } else if (features.has_alpha) {
    internal = pixel_bytes(w, h, 1, 1);
  }
  const std::uint64_t need = pixel_bytes(w, h, channels, 1) + internal;
  if (need > limits.max_alloc) return err(memory_limit_error(w, h));
  granted = need;
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = features.has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
  const std::size_t stride = static_cast<std::size_t>(w) * channels;
  img.data8.assign(stride * h, 0);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return err(ImageError{"WebP decoding failed: library version"});
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.data8.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = img.data8.size();
  const VP8StatusCode ds = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (ds != VP8_STATUS_OK) {
    return err(ImageError{std::string("WebP decoding failed: ") + webp_status_text(ds), need});
  }
  image_detail::convert_to_srgb(img, webp_profile(bytes));
  return img;
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  return std::nullopt;
}

Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                              std::uint64_t& granted) {
  granted = 0;
  const auto format = detect_image_format(bytes);
  if (!format) return err(ImageError{std::string(kUnknownFormatMessage)});
  // Within the limit, memory may still run short for the process as a whole.
  try {
    switch (*format) {
      case ImageFormat::Png: return decode_png(bytes, limits, granted);
      case ImageFormat::Jpeg: return decode_jpeg(bytes, limits, granted);
      case ImageFormat::Webp: return decode_webp(bytes, limits, granted);
    }
  } catch (const std::bad_alloc&) {
    // Past its size check: it was allowed the whole limit, as far as anyone can tell now.
    granted = limits.max_alloc;
    return err(ImageError{"out of memory", limits.max_alloc});
  }
  return err(ImageError{std::string(kUnknownFormatMessage)});
}

Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
  std::uint64_t granted = 0;
  return decode_image(bytes, limits, granted);
}

}  // namespace cv
