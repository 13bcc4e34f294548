// PNG encoding into memory.
//
// The working image of every import is stored as PNG, so the encoder sits on the path the user
// waits on: each row is filtered with the filter that libpng's own heuristic would pick (the
// smallest sum of the filtered bytes taken as signed values), rows are filtered side by side on
// the pool, and the whole is compressed in one zlib stream by libdeflate at its fastest level.
// The file is a few per cent larger than zlib's default level gives and an order of magnitude
// faster to make.

#include <libdeflate.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "cv/image.hpp"
#include "cv/thread_scratch.hpp"

namespace cv {

namespace {

constexpr int kDeflateLevel = 1;
constexpr std::size_t kIdatPiece = std::size_t{1} << 20;  // bytes of compressed data per IDAT chunk

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one row of `n` bytes (`prev` is the row above, all zero for the first row) into `out`.
void apply_filter(Filter f, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                  std::uint8_t* out) {
  switch (f) {
    case kNone: std::copy(row, row + n, out); break;
    case kSub:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + prev[i]) >> 1));
      }
      break;
    case kPaeth:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(a, prev[i], c));
      }
      break;
  }
}

// The heuristic's score of a filtered row: the sum of its bytes read as signed values, absolute.
std::uint64_t score(const std::uint8_t* filtered, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(filtered[i])));
  return s;
}

// Filters a row with the best-scoring filter (the lowest filter number on a tie) into `out`,
// whose first byte is the filter number. `scratch` holds n bytes.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp, std::uint8_t* out,
                std::uint8_t* scratch) {
  Filter best = kNone;
  std::uint64_t best_score = score(row, n);
  for (Filter f : {kSub, kUp, kAverage, kPaeth}) {
    apply_filter(f, row, prev, n, bpp, scratch);
    const std::uint64_t s = score(scratch, n);
    if (s < best_score) best_score = s, best = f;
  }
  out[0] = best;
  apply_filter(best, row, prev, n, bpp, out + 1);
}

// The bytes of row y as they go into the file: 16-bit samples big-endian.
const std::uint8_t* row_bytes(const DecodedImage& img, std::uint32_t y, std::size_t samples, std::uint8_t* buffer) {
  if (img.bit_depth == 8) return img.data8.data() + y * samples;
  const std::uint16_t* src = img.data16.data() + y * samples;
  for (std::size_t i = 0; i < samples; ++i) {
    buffer[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
    buffer[2 * i + 1] = static_cast<std::uint8_t>(src[i] & 0xFF);
  }
  return buffer;
}

// Memory an encoding works in, kept by each thread between encodings: every import encodes its
// working image, and fresh pages cost a fault each on first touch, more than the filtering of
// them. Nothing of it carries over: each encoding writes what it reads. The buffers of a very
// large image are let go after its encoding.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> rows;  // the filtered rows, each with its filter byte
  std::size_t rows_size = 0;
  std::unique_ptr<std::uint8_t[]> compressed;  // the zlib stream
  std::size_t compressed_size = 0;
};

constexpr std::size_t kKeepScratchBytes = std::size_t{32} << 20;

// Room of at least n bytes, not initialised.
std::uint8_t* room(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& size, std::size_t n) {
  if (size < n) {
    buffer.reset();
    size = 0;
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    size = n;
  }
  return buffer.get();
}

bool too_large_to_keep(const Scratch& s) {
  return s.rows_size > kKeepScratchBytes || s.compressed_size > kKeepScratchBytes;
}

using ScratchLease = ThreadScratch<Scratch, too_large_to_keep>;

// Every row with its filter byte into `out` (height × (row bytes + 1)), rows filtered in parallel
// (each row depends only on the image).
void filtered_rows(const DecodedImage& img, std::uint8_t* out) {
  const std::size_t samples = static_cast<std::size_t>(img.width) * img.channels();
  const std::size_t bpp = img.channels() * (img.bit_depth / 8u);
  const std::size_t n = samples * (img.bit_depth / 8u);
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, img.height, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        std::vector<std::uint8_t> scratch(n), zero(n, 0), cur, prev;
        if (img.bit_depth == 16) cur.resize(n), prev.resize(n);
        const std::uint8_t* above = r.begin() == 0 ? zero.data() : row_bytes(img, r.begin() - 1, samples, prev.data());
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
          const std::uint8_t* row = row_bytes(img, y, samples, cur.data());
          filter_row(row, above, n, bpp, out + y * (n + 1), scratch.data());
          if (img.bit_depth == 16) std::swap(cur, prev);
          above = img.bit_depth == 16 ? prev.data() : row;
        }
      });
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept: making one costs more than compressing a small image.
libdeflate_compressor* compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(kDeflateLevel));
  return c.get();
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (n != 0) out.insert(out.end(), data, data + n);
  put_u32(out, libdeflate_crc32(0, out.data() + start, n + 4));
}

std::uint8_t png_color_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey: return 0;
    case PixelLayout::GreyAlpha: return 4;
    case PixelLayout::Rgb: return 2;
    case PixelLayout::Rgba: return 6;
  }
  return 2;
}

}  // namespace

Result<std::vector<std::uint8_t>, ImageError> encode_png(const DecodedImage& image) {
  const unsigned ch = image.channels();
  const std::size_t n = image.sample_count();
  const bool shape_ok =
      ch >= 1 && ch <= 4 &&
      ((image.bit_depth == 8 && image.data8.size() == n) || (image.bit_depth == 16 && image.data16.size() == n));
  if (!shape_ok) return err(ImageError{"PNG encoding failed: malformed image buffer"});
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
    return err(ImageError{"PNG encoding failed: invalid image size " + std::to_string(image.width) + " x " +
                          std::to_string(image.height)});
  }
  libdeflate_compressor* c = compressor();
  if (c == nullptr) return err(ImageError{"PNG encoding failed: out of memory"});

  ScratchLease lease;
  Scratch& scratch = *lease;
  const std::size_t row_size = static_cast<std::size_t>(image.width) * ch * (image.bit_depth / 8u) + 1;
  const std::size_t rows_size = row_size * image.height;
  std::uint8_t* rows = room(scratch.rows, scratch.rows_size, rows_size);
  filtered_rows(image, rows);
  const std::size_t bound = libdeflate_zlib_compress_bound(c, rows_size);
  std::uint8_t* compressed_data = room(scratch.compressed, scratch.compressed_size, bound);
  const std::size_t size = libdeflate_zlib_compress(c, rows, rows_size, compressed_data, bound);
  if (size == 0) return err(ImageError{"PNG encoding failed: compression failed"});
  const std::span<const std::uint8_t> compressed(compressed_data, size);

  std::vector<std::uint8_t> out;
  const std::size_t pieces = (compressed.size() + kIdatPiece - 1) / kIdatPiece;
  out.reserve(8 + 25 + compressed.size() + 12 * pieces + 12);
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, image.width);
  put_u32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {image.bit_depth, png_color_type(image.layout), 0, 0, 0});
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t at = 0; at < compressed.size(); at += kIdatPiece) {
    put_chunk(out, "IDAT", compressed.data() + at, std::min(kIdatPiece, compressed.size() - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace cv
