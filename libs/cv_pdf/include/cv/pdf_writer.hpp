#pragma once
// A small PDF writer: exactly what the printable chart needs and nothing more.
//
// Pages are sized in millimetres and carry one optional-content layer each. Text is drawn in
// the standard fonts (unembedded, WinAnsi encoding; UTF-8 input is converted) or in one
// embedded TrueType font (Type0 / Identity-H with a ToUnicode map, so every character stays
// selectable text). Lines, filled polygons and rectangles, RGB colours and RGB raster images.
// Content streams, images and the embedded font are zlib-compressed. The output depends only on
// what was drawn, the title and the creation time (which also seeds the document id).
//
// Every position given to this writer is in millimetres from the bottom-left corner of the
// page, y upwards; text sizes and line widths are in points.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/result.hpp"

namespace cv::pdf {

inline constexpr double kPointsPerMm = 2.834646;

struct Error {
  std::string message;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A position in millimetres.
struct Point {
  double x = 0, y = 0;
};

struct Segment {
  Point a, b;
};

// 8-bit RGB pixels, three bytes per pixel, rows from the top; pixels.size() == width*height*3.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct FontId {
  std::uint32_t index = 0;
};

// A registered font. Standard fonts carry only their name; the TrueType font carries its file,
// the metrics read with FreeType, and the glyphs used so far (for /W and ToUnicode).
struct Font {
  bool embedded = false;
  std::string base_name;  // "Helvetica", or the TrueType font's PostScript name
  // Embedded TrueType only: the font file, zlib-compressed once per process and shared.
  std::shared_ptr<const std::string> packed_file;
  std::size_t file_size = 0;
  std::uint16_t units_per_em = 1000;
  int ascent = 0, descent = 0, cap_height = 0;  // font units
  int bbox[4] = {0, 0, 0, 0};                    // font units
  double italic_angle = 0;
  bool fixed_pitch = false;
  std::unordered_map<char32_t, std::uint16_t> cmap;  // character → glyph id
  std::vector<std::uint16_t> advances;                // glyph id → advance, font units
  std::map<std::uint16_t, char32_t> used;             // glyph id → first character drawn with it
};

struct Image {
  RgbImage rgb;
};

struct Page {
  double width_mm = 0, height_mm = 0;
  std::string layer;
  std::string content;  // uncompressed content-stream operators
  std::vector<std::uint32_t> images;
  // Current graphics state, so that repeated settings are written once.
  Rgb fill{}, stroke{};
  double line_width = 1.0;
};

struct Document {
  std::string title;
  std::int64_t created_unix = 0;  // creation and modification time, seconds since the epoch (UTC)
  std::vector<Page> pages;
  std::vector<Font> fonts;
  std::vector<Image> images;
};

// A handle to draw on one page's layer. Valid while its document lives (pages may be added).
struct Layer {
  Document* doc = nullptr;
  std::size_t page = 0;
};

// A document with one first page; the creation time is the current UTC time.
Document create_document(std::string_view title, double width_mm, double height_mm,
                         std::string_view layer_name);
Layer add_page(Document& doc, double width_mm, double height_mm, std::string_view layer_name);
Layer page_layer(Document& doc, std::size_t page);

// One of the standard fonts by name ("Helvetica", "Helvetica-Bold", …), WinAnsi encoding.
Result<FontId, Error> add_standard_font(Document& doc, std::string_view name);
// A TrueType font from its file bytes (face 0), embedded whole.
Result<FontId, Error> add_truetype_font(Document& doc, std::span<const unsigned char> file);

void set_fill_color(Layer l, Rgb c);
void set_outline_color(Layer l, Rgb c);
void set_outline_thickness(Layer l, double points);

// Text as UTF-8, baseline start at (x, y). With a standard font, characters outside WinAnsi
// become "?"; with the TrueType font, characters the font lacks draw its missing-glyph box.
void draw_text(Layer l, std::string_view utf8, double size_pt, double x_mm, double y_mm, FontId font);

// The advance width of the text in points; for the embedded font only (0 for standard fonts).
double text_width_pt(const Document& doc, FontId font, std::string_view utf8, double size_pt);

// A stroked line through the points, closed back to the first one when asked.
void add_line(Layer l, std::span<const Point> points, bool closed);
// Many separate stroked segments at once (same as one add_line per segment).
void add_segments(Layer l, std::span<const Segment> segments);
// One ring filled with the even-odd rule, not outlined.
void add_polygon(Layer l, std::span<const Point> ring);
// A filled axis-aligned rectangle between two corners (same as the four-point polygon).
void fill_rect(Layer l, Point a, Point b);

// An RGB image with its lower-left corner at (x, y), interpolation on, printed at the given
// resolution (pixels per inch). An image whose pixel buffer does not match its size is ignored.
void add_image(Layer l, RgbImage image, double x_mm, double y_mm, double dpi);

// The whole file.
Result<std::vector<unsigned char>, Error> save_to_bytes(const Document& doc);

// UTF-8 to WinAnsi (Windows-1252) bytes; unmappable characters become "?".
std::string to_winansi(std::string_view utf8);

}  // namespace cv::pdf
