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
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <libdeflate.h>
#include <png.h>
#include <webp/decode.h>
#include <sys/mman.h>
#include <webp/demux.h>
#include <zlib.h>

#include "colour_profile.hpp"
#include "png_inflate.hpp"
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

// Sizes `v` to `n` elements, each 0. A large buffer is asked to be backed by huge pages first
// (where the system gives them on request): memory that is touched for the first time costs a
// page fault every 4 KiB, which for an image of a hundred megabytes takes longer than decoding it.
template <class T>
void assign_zeroed(std::vector<T>& v, std::size_t n) {
  constexpr std::size_t kHuge = 2 * 1024 * 1024;
  v.clear();
  v.reserve(n);
  const std::size_t bytes = n * sizeof(T);
  if (bytes >= 4 * kHuge) {
    const auto start = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t from = (start + kHuge - 1) / kHuge * kHuge;
    const std::uintptr_t to = (start + bytes) / kHuge * kHuge;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice only
  }
  v.assign(n, T{});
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
  // The image data inflated ahead (below), its filtered rows one after another: the buffer that
  // becomes the image's samples, each row written over the filtered one it came from.
  std::vector<std::uint8_t> inflated;
  bool in_place = false;
  bool in_place_refused = false;  // the image's samples turned out not to fit that buffer
  bool info_seen = false;         // the header chunks were read and the output set up
  bool stream_damaged = false;    // zlib found the image data damaged (libpng only warns)
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  if (st->error.empty()) st->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}

// How libpng's warning ends for any error zlib finds in the image data before the last row (the
// check value or the data itself), which it only warns of; the rows then fall short.
constexpr std::string_view kPngDamagedStream = "ADLER32 checksum mismatch";

void png_warning_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  if (msg && std::string_view(msg).ends_with(kPngDamagedStream)) st->stream_damaged = true;
}

// Checks the size and sets up the output once the header chunks are read, before libpng
// allocates its row buffers.
void png_info_fn(png_structp png, png_infop info) {
  auto* st = static_cast<PngState*>(png_get_progressive_ptr(png));
  // libpng comes here again for image data after another chunk that follows the image data,
  // which it takes for a fault it need not stop for ("Too many IDATs found"); the output is set
  // up once, and the file is refused in libpng's words.
  if (st->info_seen) png_error(png, "Too many IDATs found");
  st->info_seen = true;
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
    if (st->in_place) {
      // Each row has a filter byte ahead of its samples, so the samples of row y are written
      // before the filtered row y + 1 starts: y * row + row < (y + 1) * (row + 1).
      if (out_depth != 8 || st->inflated.size() < (row_samples + 1) * h) {
        st->in_place_refused = true;
        png_error(png, "unsupported pixel format");
      }
      img.data8 = std::move(st->inflated);
      for (png_uint_32 y = 0; y < h; ++y) st->rows[y] = img.data8.data() + y * row_samples;
    } else if (out_depth == 8) {
      assign_zeroed(img.data8, row_samples * h);
      for (png_uint_32 y = 0; y < h; ++y) st->rows[y] = img.data8.data() + y * row_samples;
    } else {
      assign_zeroed(img.data16, row_samples * h);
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

// The image data of a file, inflated by libdeflate in one piece ahead of libpng, which is then
// fed the same filtered rows in stored (uncompressed) deflate blocks: libpng still reads every
// chunk, checks the header, unfilters and converts the rows as before; only the inflating is
// done elsewhere, straight into the buffer of the image's samples. This is taken only where
// libpng's own inflating is known to give the same rows and the same outcome: the IDAT chunks
// follow one another, each with a sound CRC; the zlib stream has a 32 KiB window and no preset
// dictionary, has block headers that zlib takes (libdeflate takes more codes than zlib allows),
// inflates without error (Adler-32 included) to exactly the bytes the rows need, and
// ends with the last IDAT chunk. And only for an image whose samples take as many bytes as its
// filtered rows but for the filter bytes (8-bit grey, grey + alpha, RGB and RGBA without a tRNS
// chunk, not interlaced), so that each row unfiltered is written over its own filtered bytes.
// Any other file is read by libpng alone, as it always was, so that its answer stays libpng's.
struct IdatRun {
  std::size_t first = 0;  // offset of the first IDAT chunk
  std::size_t end = 0;    // offset just past the last one
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | static_cast<std::uint8_t>(name[3]);
}

// Empties `v` and gives its memory back.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// An empty vector with room for `n` elements; one without any room when memory ran short.
template <class T>
std::vector<T> reserved(std::size_t n) {
  std::vector<T> v;
  try {
    v.reserve(n);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return v;
}

// The data of a run of IDAT chunks gathered in place, one after the other from the first chunk's
// data on, over the headers and CRCs between them; put back as it was by `restore`.
struct GatheredInPlace {
  std::uint8_t* file = nullptr;
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<std::uint8_t> gaps;  // the 12 bytes before each chunk's data but the first's
  std::size_t gathered_end = 0;    // just past the data gathered

  void gather() {
    std::size_t put = first + 8 + be32(file + first);
    for (std::size_t c = first + 12 + be32(file + first); c < end;) {
      const std::uint32_t length = be32(file + c);
      gaps.insert(gaps.end(), file + c - 4, file + c + 8);  // a CRC, a length and a type
      std::memmove(file + put, file + c + 8, length);
      put += length;
      c += 12 + std::size_t{length};
    }
    gathered_end = put;
  }
  void restore() {
    // Last to first, each chunk's data moved back behind its own header.
    std::size_t put = gathered_end;
    std::size_t chunk_end = end;
    for (std::size_t k = gaps.size() / 12; k-- > 0;) {
      const std::uint32_t length = be32(gaps.data() + k * 12 + 4);
      const std::size_t c = chunk_end - 12 - length;
      put -= length;
      std::memmove(file + c + 8, file + put, length);
      std::memcpy(file + c - 4, gaps.data() + k * 12, 12);
      chunk_end = c;
    }
  }
};

// The walk over a stream's blocks (see deflate_headers_as_zlib_takes), when it goes on beside
// the decode: on a thread of its own, over the stream it holds (a copy, when the stream was put
// together from several chunks). Waited for when the record goes.
struct BlockWalk {
  std::vector<std::uint8_t> joined;
  bool sound = false;
  std::optional<std::jthread> thread;

  // Whether the stream's block headers are all ones zlib takes.
  bool result() {
    if (thread) {
      thread->join();
      thread.reset();
    }
    return sound;
  }
};

// Inflates the image data of `bytes` into `rows` where the above holds; nothing otherwise (and
// `rows` is then left empty). With `pending`, the walk over a larger stream's blocks may still be
// going on when this returns: the rows then count only once pending->result() is true. With `writable` (the same bytes,
// the caller's to change) the data of several IDAT chunks is gathered within them for the inflating instead of in a
// copy, and put back as it was afterwards unless the image data was inflated.
std::optional<IdatRun> inflate_idat(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                    std::vector<std::uint8_t>& rows, std::uint8_t* writable = nullptr,
                                    BlockWalk* pending = nullptr) {
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
  if (n < 8 + 8 + 13 + 4 || be32(b + 8) != 13 || be32(b + 12) != chunk_type("IHDR")) return std::nullopt;
  const std::uint8_t* ihdr = b + 16;
  const std::uint32_t w = be32(ihdr), h = be32(ihdr + 4);
  const unsigned depth = ihdr[8], colour = ihdr[9];
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || depth != 8 || ihdr[10] != 0 || ihdr[11] != 0 ||
      ihdr[12] != 0) {
    return std::nullopt;
  }
  unsigned samples = 0;
  switch (colour) {
    case 0: samples = 1; break;
    case 2: samples = 3; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: return std::nullopt;
  }
  const std::uint64_t expected = pixel_bytes(h, 1 + std::uint64_t{w} * samples, 1, 1);
  // The most a stream of the rows takes stored in 32 KiB blocks, with its zlib header and check.
  const std::uint64_t stored_size = expected + 6 + 5 * (expected / 32566 + 1);

  // Find the run of IDAT chunks.
  IdatRun run;
  std::size_t at = 8;
  std::uint64_t compressed = 0;
  std::size_t chunks = 0;
  bool in_run = false;
  for (;;) {
    if (n - at < 12) return std::nullopt;
    const std::uint32_t length = be32(b + at);
    const std::uint32_t type = be32(b + at + 4);
    if (length > 0x7fffffffu || n - at - 12 < length) return std::nullopt;
    if (type == chunk_type("IDAT")) {
      if (!in_run) run.first = at;
      in_run = true;
      // Longer than the rows stored without compression: libpng may hold the chunk too large.
      if (length > stored_size) return std::nullopt;
      const std::uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, b + at + 4, 4), b + at + 8, length);
      if (crc != be32(b + at + 8 + length)) return std::nullopt;
      compressed += length;
      ++chunks;
    } else if (in_run) {
      break;
    } else if (type == chunk_type("IEND") || type == chunk_type("tRNS")) {
      return std::nullopt;
    }
    at += 12 + std::size_t{length};
  }
  run.end = at;
  // The stream (when it is spread over several chunks) is held besides the image, within the
  // limit.
  const std::uint64_t pixels = pixel_bytes(w, h, samples, 1, sizeof(png_bytep));
  const std::uint64_t joined_size = chunks > 1 && !writable ? compressed : 0;
  if (compressed < 2 || pixels > limit || joined_size > limit - pixels || expected > pixels) return std::nullopt;

  // The stream in one piece: the chunk's own data when there is only one.
  std::vector<std::uint8_t> joined;
  GatheredInPlace gathered;
  const std::uint8_t* stream = b + run.first + 8;
  // Memory that runs short for the process here leaves the file to libpng alone, which then
  // answers as it always did.
  if (chunks > 1 && writable) {
    gathered.gaps = reserved<std::uint8_t>((chunks - 1) * 12);
    if (gathered.gaps.capacity() == 0) return std::nullopt;
    gathered.file = writable;
    gathered.first = run.first;
    gathered.end = run.end;
    gathered.gather();
  } else if (chunks > 1) {
    joined = reserved<std::uint8_t>(compressed);
    if (joined.capacity() == 0) return std::nullopt;
    joined.resize(compressed);
    std::size_t put = 0;
    for (std::size_t c = run.first; c < run.end;) {
      const std::uint32_t length = be32(b + c);
      std::memcpy(joined.data() + put, b + c + 8, length);
      put += length;
      c += 12 + std::size_t{length};
    }
    stream = joined.data();
  }
  // The zlib header: deflate with a 32 KiB window (libpng's inflater uses the window the header
  // gives), no preset dictionary.
  const unsigned cmf = stream[0], flg = stream[1];
  libdeflate_decompressor* d = nullptr;
  if (cmf == 0x78 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0) d = libdeflate_alloc_decompressor();
  bool inflated = false;
  if (d) {
    try {
      assign_zeroed(rows, static_cast<std::size_t>(expected));
    } catch (const std::bad_alloc&) {
      release(rows);
    }
  }
  if (d && !rows.empty()) {
    // libdeflate takes block headers that zlib refuses: the blocks are walked besides, and a
    // stream zlib would refuse is left to libpng. A larger stream is walked on a thread of its
    // own while it is inflated and, where it stays where it is, while libpng goes on with the
    // rows; the stream gathered within the file is walked before it is put back.
    BlockWalk local;
    BlockWalk& walk = pending && !gathered.file ? *pending : local;
    const std::uint8_t* walked = stream;
    if (!joined.empty()) {
      walk.joined = std::move(joined);  // the buffer stays where it is
      walked = walk.joined.data();
    }
    const std::span<const std::uint8_t> blocks(walked + 2, compressed - 2);
    constexpr std::uint64_t kWalkedBesides = 256 * 1024;
    if (compressed >= kWalkedBesides) {
      try {
        walk.thread.emplace([&walk, blocks] { walk.sound = image_detail::deflate_headers_as_zlib_takes(blocks); });
      } catch (const std::system_error&) {
        // No thread to be had: walked first, below.
      }
    }
    if (!walk.thread) walk.sound = image_detail::deflate_headers_as_zlib_takes(blocks);
    std::size_t used = 0;
    libdeflate_result r = LIBDEFLATE_BAD_DATA;
    if (walk.thread || walk.sound) {
      r = libdeflate_zlib_decompress_ex(d, walked, compressed, rows.data(), rows.size(), &used, nullptr);
    }
    libdeflate_free_decompressor(d);
    inflated = r == LIBDEFLATE_SUCCESS && used == compressed;
    // The walk's answer now, unless it goes on beside libpng.
    if (!inflated || &walk == &local) inflated = walk.result() && inflated;
  } else if (d) {
    libdeflate_free_decompressor(d);
  }
  if (gathered.file) gathered.restore();
  if (!inflated) {
    // Freed before libpng reads the file again, which takes as much.
    release(rows);
    return std::nullopt;
  }
  return run;
}

// Feeds libpng `data` in pieces of at most kPiece bytes, until the end of the file is seen.
void png_feed(png_structp png, png_infop info, PngState* st, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t pos = 0; pos < size && !st->ended; pos += kPiece) {
    const std::size_t n = std::min(kPiece, size - pos);
    png_process_data(png, info, const_cast<png_bytep>(data + pos), n);
  }
}

// Feeds libpng the inflated rows as a zlib stream of stored blocks, one IDAT chunk a block. The
// stream is made here and its checksums are sound, so libpng is spared checking them again.
// libpng reads each block's bytes straight from `rows` while it writes the image's samples into
// the same buffer; a row's samples are written only once its filtered bytes have been read, and
// end before the next row's filtered bytes begin.
void png_feed_stored(png_structp png, png_infop info, const std::uint8_t* rows, std::size_t size) {
  constexpr std::size_t kBlock = 65535;
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  const std::uint32_t adler = libdeflate_adler32(1, rows, size);
  std::size_t pos = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kBlock, size - pos);
    const bool last = pos + n == size;
    std::uint8_t head[8 + 2 + 5];
    std::size_t head_size = 8;
    if (first) {
      head[head_size++] = 0x78;  // deflate, 32 KiB window, no dictionary
      head[head_size++] = 0x01;
    }
    head[head_size++] = last ? 1 : 0;  // a stored block, the final one or not
    head[head_size++] = static_cast<std::uint8_t>(n);
    head[head_size++] = static_cast<std::uint8_t>(n >> 8);
    head[head_size++] = static_cast<std::uint8_t>(~n);
    head[head_size++] = static_cast<std::uint8_t>(~n >> 8);
    std::uint8_t tail[8];
    std::size_t tail_size = 0;
    if (last) {
      put_be32(tail, adler);
      tail_size = 4;
    }
    put_be32(head, static_cast<std::uint32_t>(head_size - 8 + n + tail_size));
    std::memcpy(head + 4, "IDAT", 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, head_size - 4);
    crc = libdeflate_crc32(crc, rows + pos, n);
    crc = libdeflate_crc32(crc, tail, tail_size);
    put_be32(tail + tail_size, crc);
    png_process_data(png, info, head, head_size);
    if (n > 0) png_process_data(png, info, const_cast<png_bytep>(rows + pos), n);
    png_process_data(png, info, tail, tail_size + 4);
    pos += n;
    first = false;
  } while (pos < size);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_OFF);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
}

// What zlib says of the image data of a PNG file, in the words libpng reading it row by row
// from the start uses: the chunk's name and zlib's message; "" where zlib finds nothing wrong
// within the data the rows take. Only asked of a file that fell short of rows.
std::string png_stream_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  if (n < 8 + 8 + 13 + 4) return {};
  // As far as the rows reach at most (each pass of an interlaced image with its filter bytes).
  const std::uint64_t w = be32(b + 16), h = be32(b + 20), bits = std::uint64_t{b[24]} * 4;
  const std::uint64_t reach = 2 * h * (1 + (w * bits + 7) / 8) + (1 << 20);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  std::string fault;
  std::uint8_t out[64 * 1024];
  std::uint64_t inflated = 0;
  int ret = Z_OK;
  for (std::size_t at = 8; ret == Z_OK && n - at >= 12 && inflated < reach;) {
    const std::uint32_t length = be32(b + at);
    if (length > n - at - 12) break;
    if (std::memcmp(b + at + 4, "IDAT", 4) == 0) {
      z.next_in = const_cast<Bytef*>(b + at + 8);
      z.avail_in = length;
      while (ret == Z_OK && z.avail_in > 0 && inflated < reach) {
        z.next_out = out;
        z.avail_out = sizeof out;
        ret = inflate(&z, Z_NO_FLUSH);
        inflated += sizeof out - z.avail_out;
        if (ret == Z_BUF_ERROR) ret = Z_OK;  // no progress for want of room: go on
      }
    }
    at += 12 + std::size_t{length};
  }
  if (ret != Z_OK && ret != Z_STREAM_END) fault = std::string("IDAT: ") + (z.msg ? z.msg : "damaged data");
  inflateEnd(&z);
  return fault;
}

// Returns true on success; on failure st->error (or st->over_limit) tells why.
// With `run`, st->inflated holds that run's rows, inflated ahead.
bool png_decode_into(PngState* st, std::span<const std::uint8_t> bytes, const IdatRun* run) {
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
  if (run) {
    // The buffer is handed to the image when libpng reaches the image data; it stays where it is.
    const std::uint8_t* rows = st->inflated.data();
    const std::size_t rows_size = st->inflated.size();
    st->in_place = true;
    png_feed(png, info, st, bytes.data(), run->first);
    if (!st->ended) png_feed_stored(png, info, rows, rows_size);
    png_feed(png, info, st, bytes.data() + run->end, bytes.size() - run->end);
  } else {
    png_feed(png, info, st, bytes.data(), bytes.size());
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
  if (!st->rows_done) {
    // Rows short of the image: a damaged stream (its check value included) in zlib's words, or
    // a stream, complete or not, that holds fewer rows than the image has.
    const std::string fault = st->stream_damaged ? png_stream_fault(bytes) : std::string();
    st->error = fault.empty() ? "not enough image data" : fault;
    return false;
  }
  if (!st->ended) {
    st->error = "unexpected end of file";
    return false;
  }
  return true;
}

// With `writable` (the same bytes, the caller's to change), see inflate_idat.
Result<DecodedImage, ImageError> decode_png_with(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                                 std::uint64_t& granted, bool inflate_ahead,
                                                 std::uint8_t* writable = nullptr) {
  PngState st;
  st.limit = limits.max_alloc;
  std::optional<IdatRun> run;
  BlockWalk walk;
  if (inflate_ahead) run = inflate_idat(bytes, limits.max_alloc, st.inflated, writable, &walk);
  bool decoded = png_decode_into(&st, bytes, run ? &*run : nullptr);
  // A stream whose blocks turn out to have headers zlib refuses is libpng's to read.
  if (st.in_place_refused || (run && !walk.result())) {
    st = PngState{};
    st.limit = limits.max_alloc;
    decoded = png_decode_into(&st, bytes, nullptr);
  }
  granted = st.granted;
  if (!decoded) {
    if (st.over_limit) return err(memory_limit_error(st.image.width, st.image.height));
    return err(ImageError{"PNG decoding failed: " + st.error, st.granted});
  }
  st.rows.clear();
  // Inflated ahead, the buffer also held each row's filter byte.
  if (st.in_place) st.image.data8.resize(st.image.sample_count());
  image_detail::convert_to_srgb(st.image, st.profile);
  return std::move(st.image);
}

}  // namespace

namespace image_detail {

Result<DecodedImage, ImageError> decode_png_by_libpng(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                                      std::uint64_t& granted) {
  granted = 0;
  return decode_png_with(bytes, limits, granted, false);
}

bool png_inflated_ahead(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
  std::vector<std::uint8_t> rows;
  return inflate_idat(bytes, limits.max_alloc, rows).has_value();
}

}  // namespace image_detail

namespace {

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

namespace {

Result<DecodedImage, ImageError> decode_any(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                            std::uint64_t& granted, std::uint8_t* writable) {
  granted = 0;
  const auto format = detect_image_format(bytes);
  if (!format) return err(ImageError{std::string(kUnknownFormatMessage)});
  // Within the limit, memory may still run short for the process as a whole.
  try {
    switch (*format) {
      case ImageFormat::Png: return decode_png_with(bytes, limits, granted, true, writable);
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

}  // namespace

Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                                              std::uint64_t& granted) {
  return decode_any(bytes, limits, granted, nullptr);
}

Result<DecodedImage, ImageError> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
  std::uint64_t granted = 0;
  return decode_image(bytes, limits, granted);
}

Result<DecodedImage, ImageError> decode_image(std::vector<std::uint8_t>&& bytes, DecodeLimits limits,
                                              std::uint64_t& granted) {
  std::vector<std::uint8_t> file = std::move(bytes);
  return decode_any(file, limits, granted, file.data());
}

Result<DecodedImage, ImageError> decode_image(std::vector<std::uint8_t>&& bytes, DecodeLimits limits) {
  std::uint64_t granted = 0;
  return decode_image(std::move(bytes), limits, granted);
}

}  // namespace cv
