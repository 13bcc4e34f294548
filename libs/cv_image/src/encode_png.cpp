// PNG encoding with libpng, into memory.

#include <csetjmp>
#include <string>

#include <png.h>

#include "cv/image.hpp"

namespace cv {

namespace {

struct PngWriteState {
  const DecodedImage* image = nullptr;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows;
  std::string error;
};

void write_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  st->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}

void write_warning_fn(png_structp, png_const_charp) {}

void write_data_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out.insert(st->out.end(), data, data + n);
}

void flush_fn(png_structp) {}

bool png_encode_into(PngWriteState* st) {
  const DecodedImage& img = *st->image;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st, write_error_fn, write_warning_fn);
  if (!png) {
    st->error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    st->error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, st, write_data_fn, flush_fn);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  int color_type = PNG_COLOR_TYPE_RGB;
  switch (img.layout) {
    case PixelLayout::Grey: color_type = PNG_COLOR_TYPE_GRAY; break;
    case PixelLayout::GreyAlpha: color_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case PixelLayout::Rgb: color_type = PNG_COLOR_TYPE_RGB; break;
    case PixelLayout::Rgba: color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  png_set_IHDR(png, info, img.width, img.height, img.bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (img.bit_depth == 16) png_set_swap(png);  // native little-endian samples to PNG's order
  const std::size_t row_samples = static_cast<std::size_t>(img.width) * img.channels();
  st->rows.resize(img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    if (img.bit_depth == 8) {
      st->rows[y] = const_cast<png_bytep>(img.data8.data() + y * row_samples);
    } else {
      st->rows[y] = reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(img.data16.data() + y * row_samples));
    }
  }
  png_write_image(png, st->rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>, ImageError> encode_png(const DecodedImage& image) {
  const unsigned ch = image.channels();
  const std::size_t n = image.sample_count();
  const bool shape_ok = ch >= 1 && ch <= 4 &&
                        ((image.bit_depth == 8 && image.data8.size() == n) ||
                         (image.bit_depth == 16 && image.data16.size() == n));
  if (!shape_ok) return err(ImageError{"PNG encoding failed: malformed image buffer"});
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
    return err(ImageError{"PNG encoding failed: invalid image size " + std::to_string(image.width) +
                          " x " + std::to_string(image.height)});
  }
  PngWriteState st;
  st.image = &image;
  if (!png_encode_into(&st)) return err(ImageError{"PNG encoding failed: " + st.error});
  return std::move(st.out);
}

}  // namespace cv
