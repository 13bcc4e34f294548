#pragma once
// A small PDF writer: exactly what the printable chart needs and nothing more.
//
// Pages are sized in millimetres and carry one optional-content layer each. Text is drawn in
// the standard fonts (unembedded, WinAnsi encoding; UTF-8 input is converted) or in embedded
// TrueType fonts (Type0 / Identity-H with a ToUnicode map, so every character stays selectable
// text; only the glyphs a document uses are embedded). Characters of standard-font text that
// WinAnsi lacks are drawn, run by run, in a fallback TrueType font given for that standard font,
// or in a system font that has them; a line of separately placed pieces of text can be drawn as
// one text object. Lines, filled polygons and rectangles (also as runs of cells of a grid), RGB
// colours and RGB raster images (lossless, or JPEG for photographs). Streams are compressed with libdeflate. The
// output depends only on what was drawn, the title and the creation time (which also seeds the
// document id).
//
// Every position given to this writer is in millimetres from the bottom-left corner of the
// page, y upwards; text sizes and line widths are in points.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

struct FontFace;  // a TrueType file as the writer reads it (inside the unit)

// A registered font. Standard fonts carry only their name; a TrueType font carries its face
// (shared by every document of the process) and the glyphs drawn so far (for /W, ToUnicode and
// the subset).
struct Font {
  bool embedded = false;
  std::string base_name;  // "Helvetica", or the TrueType font's PostScript name
  std::uint16_t units_per_em = 1000;
  bool fixed_pitch = false;
  std::shared_ptr<const FontFace> face;    // TrueType only
  std::map<std::uint16_t, char32_t> used;  // glyph id → first character drawn with it
};

struct Image {
  RgbImage rgb;
  int jpeg_quality = 0;  // 0: stored losslessly (Flate); 1..100: stored as JPEG (DCT) at that quality
};

// A TrueType font that draws the characters WinAnsi lacks in text of one standard font;
// registered with the document only when some text needs it.
struct FallbackFont {
  std::uint32_t standard = 0;               // the standard font's index
  std::span<const unsigned char> file;      // must outlive the document
  bool bold = false;                        // system fonts are then asked for a bold face
  std::optional<std::uint32_t> registered;  // its index once registered
  bool unusable = false;                    // it could not be read: never tried again
  // The face, read on first use and kept while no character has needed it: text in a script it
  // lacks asks it again for every character.
  std::shared_ptr<const FontFace> face;
};

struct Page {
  double width_mm = 0, height_mm = 0;
  std::string layer;
  std::string content;  // uncompressed content-stream operators
  std::vector<std::uint32_t> images;
  // Current graphics state, so that repeated settings are written once.
  Rgb fill{}, stroke{};
  double line_width = 1.0;
  // The states saved by each open clip (begin_clip_rect), restored when it ends.
  struct SavedState {
    Rgb fill, stroke;
    double line_width = 1.0;
  };
  std::vector<SavedState> saved;
};

struct Document {
  std::string title;
  std::int64_t created_unix = 0;  // creation and modification time, seconds since the epoch (UTC)
  std::vector<Page> pages;
  std::vector<Font> fonts;
  std::vector<Image> images;
  std::vector<FallbackFont> fallbacks;
  // System fonts registered for characters no font of ours has: "file#face" → font index
  // (nothing: the font could not be used).
  std::map<std::string, std::optional<std::uint32_t>> system_fonts;
};

// A handle to draw on one page's layer. Valid while its document lives (pages may be added).
struct Layer {
  Document* doc = nullptr;
  std::size_t page = 0;
};

// A document with one first page; the creation time is the current UTC time.
Document create_document(std::string_view title, double width_mm, double height_mm, std::string_view layer_name);
Layer add_page(Document& doc, double width_mm, double height_mm, std::string_view layer_name);
Layer page_layer(Document& doc, std::size_t page);

// One of the standard fonts by name ("Helvetica", "Helvetica-Bold", …), WinAnsi encoding.
Result<FontId, Error> add_standard_font(Document& doc, std::string_view name);
// A TrueType font from its file bytes (face 0); the glyphs that the document draws are embedded.
Result<FontId, Error> add_truetype_font(Document& doc, std::span<const unsigned char> file);
// Text drawn with the standard font `standard` shows the characters that WinAnsi lacks in
// `file` (a TrueType font that must outlive the document), registered after the fonts that
// exist when it is first needed; characters that `file` lacks too are drawn in a system font
// that has them (bold asked for when `bold`); what no font has prints "?". A fallback that
// cannot be read or found never fails the document: its characters print "?".
void set_fallback_font(Document& doc, FontId standard, std::span<const unsigned char> file, bool bold);

void set_fill_color(Layer l, Rgb c);
void set_outline_color(Layer l, Rgb c);
void set_outline_thickness(Layer l, double points);

// Text as UTF-8, baseline start at (x, y). With a standard font, characters outside WinAnsi
// are drawn in its fallback (see set_fallback_font), else "?"; with a TrueType font, characters
// the font lacks draw its missing-glyph box. Control characters print "?" (a tab a space).
void draw_text(Layer l, std::string_view utf8, double size_pt, double x_mm, double y_mm, FontId font);

// A piece of text with its own baseline start and size, for draw_text_line.
struct PlacedText {
  std::string_view utf8;
  double x_mm = 0;
  double size_pt = 0;
};
// Pieces of text in one embedded font on one baseline y, drawn as one line of text: one text
// object whose glyphs are moved into place by the spacing of the text array, so each piece sits
// where draw_text would set it on its own (to a ten-thousandth of a point) and stays its own text for
// extraction. Pieces in a standard font are drawn one by one with draw_text. Pieces set on a
// fixed pitch (`pitch_mm`, the distance from one place to the next) are written with that
// character spacing, so that neighbouring pieces need no move between them; where they sit is the
// same either way.
void draw_text_line(Layer l, std::span<const PlacedText> pieces, double y_mm, FontId font, double pitch_mm = 0);

// The advance width of the text in points, as draw_text sets it: with a standard font, the
// characters WinAnsi has by that font's widths (known for the Helvetica and Courier families, 0
// for the others) and the rest by the font that draws them. Registers no font.
double text_width_pt(Document& doc, FontId font, std::string_view utf8, double size_pt);

// A stroked line through the points, closed back to the first one when asked.
void add_line(Layer l, std::span<const Point> points, bool closed);
// Many separate stroked segments at once (same as one add_line per segment).
void add_segments(Layer l, std::span<const Segment> segments);
// One ring filled with the even-odd rule, not outlined.
void add_polygon(Layer l, std::span<const Point> ring);
// A filled axis-aligned rectangle between two corners (same as the four-point polygon).
void fill_rect(Layer l, Point a, Point b);

// Filled rectangles on a grid of square cells whose cell (0, 0) has its lower-left corner at
// `origin`, columns to the right and rows upwards: each run covers `count` cells of one row from
// (col, row). Drawn in cell units, the runs of one colour as one path, in the order the colours
// first appear, and runs of one colour stacked in neighbouring rows over the same columns as one
// rectangle; the same as one fill_rect per run, in its colour.
struct CellRun {
  std::uint32_t col = 0, row = 0, count = 0;
  Rgb color;
};
void fill_cell_runs(Layer l, Point origin, double cell_mm, std::span<const CellRun> runs);

// Drawing after begin_clip_rect shows only inside the rectangle between two corners, until the
// matching end_clip; colours and thicknesses set in between end with it. Clips nest; a clip left
// open when the page is written ends there.
void begin_clip_rect(Layer l, Point a, Point b);
void end_clip(Layer l);

// An RGB image with its lower-left corner at (x, y), interpolation on, printed at the given
// resolution (pixels per inch); stored losslessly, or as JPEG at `jpeg_quality` (1..100) when
// that is given. An image whose pixel buffer does not match its size is ignored.
void add_image(Layer l, RgbImage image, double x_mm, double y_mm, double dpi, int jpeg_quality = 0);

// The whole file.
Result<std::vector<unsigned char>, Error> save_to_bytes(const Document& doc);

// UTF-8 to WinAnsi (Windows-1252) bytes; unmappable characters become "?".
std::string to_winansi(std::string_view utf8);

}  // namespace cv::pdf
