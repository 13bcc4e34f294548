// The PDF writer: the document, its pages and fonts, and drawing into per-page content streams.
// The file itself is written by file_bytes.cpp.

#include "cv/pdf_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "cv/utf8.hpp"
#include "fonts.hpp"
#include "format.hpp"

namespace cv::pdf {

namespace {

Rgb clamp(Rgb c) {
  auto f = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  return {f(c.r), f(c.g), f(c.b)};
}

Page& page_of(Layer l) { return l.doc->pages[l.page]; }

FontId register_face(Document& doc, std::shared_ptr<const FontFace> face) {
  Font f;
  f.embedded = true;
  f.base_name = face->postscript_name;
  f.units_per_em = face->units_per_em;
  f.fixed_pitch = face->fixed_pitch;
  f.face = std::move(face);
  doc.fonts.push_back(std::move(f));
  return FontId{static_cast<std::uint32_t>(doc.fonts.size() - 1)};
}

}  // namespace

// ---- document and pages ----------------------------------------------------------------------

Document create_document(std::string_view title, double width_mm, double height_mm, std::string_view layer_name) {
  Document doc;
  doc.title = std::string(title);
  doc.created_unix =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  add_page(doc, width_mm, height_mm, layer_name);
  return doc;
}

Layer add_page(Document& doc, double width_mm, double height_mm, std::string_view layer_name) {
  Page p;
  p.width_mm = width_mm;
  p.height_mm = height_mm;
  p.layer = std::string(layer_name);
  doc.pages.push_back(std::move(p));
  return Layer{&doc, doc.pages.size() - 1};
}

Layer page_layer(Document& doc, std::size_t page) { return Layer{&doc, page}; }

// ---- fonts -----------------------------------------------------------------------------------

Result<FontId, Error> add_standard_font(Document& doc, std::string_view name) {
  static constexpr std::string_view kStandard[] = {
      "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
      "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
      "Symbol",      "ZapfDingbats"};
  if (std::find(std::begin(kStandard), std::end(kStandard), name) == std::end(kStandard)) {
    return err(Error{"not a standard font: " + std::string(name)});
  }
  Font f;
  f.base_name = std::string(name);
  doc.fonts.push_back(std::move(f));
  return FontId{static_cast<std::uint32_t>(doc.fonts.size() - 1)};
}

Result<FontId, Error> add_truetype_font(Document& doc, std::span<const unsigned char> file) {
  auto face = load_font_face(file);
  if (!face) return err(face.error());
  return register_face(doc, std::move(*face));
}

void set_fallback_font(Document& doc, FontId standard, std::span<const unsigned char> file, bool bold) {
  if (standard.index >= doc.fonts.size() || doc.fonts[standard.index].embedded) return;
  for (FallbackFont& fb : doc.fallbacks) {
    if (fb.standard == standard.index) {
      fb = FallbackFont{standard.index, file, bold, std::nullopt, false, nullptr};
      return;
    }
  }
  doc.fallbacks.push_back(FallbackFont{standard.index, file, bold, std::nullopt, false, nullptr});
}

namespace {

// What draws one character of standard-font text: the standard font with a WinAnsi byte, or a
// TrueType font with a glyph id.
struct Piece {
  std::uint32_t font = 0;
  std::uint16_t code = 0;
};

std::uint16_t glyph_of(const Document& doc, std::uint32_t font, char32_t c) { return doc.fonts[font].face->glyph(c); }

// The fallback's face, read on first use; none when it cannot be read.
const FontFace* fallback_face(FallbackFont& fb) {
  if (fb.unusable) return nullptr;
  if (!fb.face) {
    auto face = load_font_face(fb.file);
    if (!face) {
      fb.unusable = true;
      return nullptr;
    }
    fb.face = std::move(*face);
  }
  return fb.face.get();
}

FallbackFont* fallback_of(Document& doc, std::uint32_t standard) {
  FallbackFont* fb = nullptr;
  for (FallbackFont& f : doc.fallbacks) {
    if (f.standard == standard) fb = &f;
  }
  return fb;
}

// The fallback's glyph for `c`, registering the font with the document when it is first used.
std::optional<Piece> fallback_piece(Document& doc, FallbackFont& fb, char32_t c) {
  if (!fb.registered) {
    const FontFace* face = fallback_face(fb);
    if (!face || face->glyph(c) == 0) return std::nullopt;
    fb.registered = register_face(doc, fb.face).index;
  }
  if (const std::uint16_t g = glyph_of(doc, *fb.registered, c)) return Piece{*fb.registered, g};
  return std::nullopt;
}

std::optional<std::uint32_t> system_font(Document& doc, const SystemFont& sys) {
  const std::string key = sys.path + "#" + std::to_string(sys.face_index);
  auto it = doc.system_fonts.find(key);
  if (it == doc.system_fonts.end()) {
    auto face = load_system_font(sys);
    std::optional<std::uint32_t> index;
    if (face) index = register_face(doc, std::move(*face)).index;
    it = doc.system_fonts.emplace(key, index).first;
  }
  return it->second;
}

Piece resolve(Document& doc, std::uint32_t standard, char32_t c) {
  const int byte = winansi_code(c);
  if (byte >= 0) return {standard, static_cast<std::uint16_t>(byte)};
  FallbackFont* fb = fallback_of(doc, standard);
  if (fb) {
    if (auto piece = fallback_piece(doc, *fb, c)) return *piece;
  }
  if (auto sys = system_font_for(c, fb && fb->bold)) {
    if (auto font = system_font(doc, *sys)) {
      if (const std::uint16_t g = glyph_of(doc, *font, c)) return {*font, g};
    }
  }
  return {standard, '?'};
}

// The advance of a face's glyph for `c` (its missing glyph when it has none), in text sizes.
double advance_of(const FontFace& face, char32_t c) {
  const std::uint16_t gid = face.glyph(c);
  return gid < face.advances.size() ? static_cast<double>(face.advances[gid]) / face.units_per_em : 0.0;
}

// The advance of `c` in text of the standard font `standard`, in text sizes: the font that
// resolve() draws it in, found without registering any font with the document.
double standard_advance(Document& doc, std::uint32_t standard, char32_t c) {
  const std::string& name = doc.fonts[standard].base_name;
  auto own = [&](int byte) { return std::max(standard_width(name, byte), 0) / 1000.0; };
  const int byte = winansi_code(c);
  if (byte >= 0) return own(byte);
  FallbackFont* fb = fallback_of(doc, standard);
  if (fb) {
    if (const FontFace* face = fallback_face(*fb); face && face->glyph(c) != 0) return advance_of(*face, c);
  }
  if (auto sys = system_font_for(c, fb && fb->bold)) {
    const FontFace* face = nullptr;
    std::shared_ptr<const FontFace> loaded;
    auto it = doc.system_fonts.find(sys->path + "#" + std::to_string(sys->face_index));
    if (it != doc.system_fonts.end()) {
      if (it->second) face = doc.fonts[*it->second].face.get();
    } else if (auto f = load_system_font(*sys)) {
      loaded = std::move(*f);
      face = loaded.get();
    }
    if (face && face->glyph(c) != 0) return advance_of(*face, c);
  }
  return own('?');
}

void put_font_size(std::string& out, std::uint32_t font, double size_pt) {
  out += '/';
  out += 'F';
  put_int(out, font + 1);
  out.push_back(' ');
  put_num(out, size_pt);
  out += " Tf ";
}

// Glyph ids as a hexadecimal string (Identity-H), each recorded as used.
void put_glyphs(std::string& out, Font& f, std::span<const Piece> glyphs, std::span<const char32_t> chars) {
  out.push_back('<');
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    if (glyphs[k].code != 0) f.used.emplace(glyphs[k].code, chars[k]);
    put_hex16(out, glyphs[k].code);
  }
  out.push_back('>');
}

}  // namespace

// ---- drawing ---------------------------------------------------------------------------------

void set_fill_color(Layer l, Rgb c) {
  Page& p = page_of(l);
  c = clamp(c);
  if (c == p.fill) return;
  p.fill = c;
  put_rgb(p.content, c);
  p.content += " rg\n";
}

void set_outline_color(Layer l, Rgb c) {
  Page& p = page_of(l);
  c = clamp(c);
  if (c == p.stroke) return;
  p.stroke = c;
  put_rgb(p.content, c);
  p.content += " RG\n";
}

void set_outline_thickness(Layer l, double points) {
  Page& p = page_of(l);
  if (!std::isfinite(points) || points < 0) points = 0;
  if (points == p.line_width) return;
  p.line_width = points;
  put_num(p.content, points);
  p.content += " w\n";
}

void draw_text(Layer l, std::string_view utf8, double size_pt, double x_mm, double y_mm, FontId font) {
  Document& doc = *l.doc;
  if (font.index >= doc.fonts.size() || utf8.empty()) return;
  std::string& out = page_of(l).content;
  out += "BT ";
  put_font_size(out, font.index, size_pt);
  put_xy(out, {x_mm, y_mm});
  out += " Td ";
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  const std::u32string decoded = ascii ? std::u32string() : utf8::decode_replacing(utf8);
  if (doc.fonts[font.index].embedded) {
    std::vector<Piece> glyphs;
    std::u32string chars;
    const std::size_t n = ascii ? utf8.size() : decoded.size();
    for (std::size_t k = 0; k < n; ++k) {
      const char32_t c = ascii ? static_cast<char32_t>(utf8[k]) : decoded[k];
      glyphs.push_back({font.index, glyph_of(doc, font.index, c)});
      chars.push_back(c);
    }
    put_glyphs(out, doc.fonts[font.index], glyphs, chars);
    out += " Tj ET\n";
    return;
  }
  if (ascii) {
    put_literal(out, utf8);
    out += " Tj ET\n";
    return;
  }
  // Runs of characters that one font draws, each shown where the previous one ended.
  std::vector<Piece> pieces;
  pieces.reserve(decoded.size());
  for (char32_t c : decoded) pieces.push_back(resolve(doc, font.index, c));
  std::uint32_t current = font.index;
  for (std::size_t start = 0; start < pieces.size();) {
    std::size_t end = start;
    while (end < pieces.size() && pieces[end].font == pieces[start].font) ++end;
    const std::uint32_t f = pieces[start].font;
    if (f != current) {
      put_font_size(out, f, size_pt);
      current = f;
    }
    if (doc.fonts[f].embedded) {
      put_glyphs(out, doc.fonts[f], std::span(pieces).subspan(start, end - start),
                 std::u32string_view(decoded).substr(start, end - start));
    } else {
      std::string bytes;
      for (std::size_t k = start; k < end; ++k) bytes.push_back(static_cast<char>(pieces[k].code));
      put_literal(out, bytes);
    }
    out += " Tj ";
    start = end;
  }
  out += "ET\n";
}

void draw_text_line(Layer l, std::span<const PlacedText> pieces, double y_mm, FontId font, double pitch_mm) {
  Document& doc = *l.doc;
  if (font.index >= doc.fonts.size()) return;
  Font& f = doc.fonts[font.index];
  if (!f.embedded) {
    for (const PlacedText& p : pieces) draw_text(l, p.utf8, p.size_pt, p.x_mm, y_mm, font);
    return;
  }
  const FontFace& face = *f.face;
  // A glyph's advance as readers take it: its /W width, or /DW for the missing glyph.
  auto width = [&](std::uint16_t gid) {
    if (gid < face.advances.size()) return scaled(face.advances[gid], f.units_per_em);
    return gid == 0 && face.advances.empty() ? 1000 : 0;
  };
  std::string& out = page_of(l).content;
  std::vector<Piece> glyphs;
  std::u32string chars;
  bool started = false;
  double size = 0, line_x = 0, pen = 0;  // points: the text line's start and where the next glyph goes
  double spacing = 0;                    // points after every glyph (Tc), as written
  bool in_string = false;                // a string of the text array is open
  auto close_string = [&] {
    if (in_string) out.push_back('>');
    in_string = false;
  };
  // On a fixed pitch the spacing carries each glyph to the next place, so that only a gap of
  // empty places needs a move of its own: taken from the first piece of one glyph.
  if (pitch_mm > 0) {
    for (const PlacedText& p : pieces) {
      const std::u32string one = utf8::decode_replacing(p.utf8);
      if (one.size() != 1 || !(p.size_pt > 0)) continue;
      spacing = std::round((pt(pitch_mm) - width(glyph_of(doc, font.index, one[0])) * p.size_pt / 1000.0) * 1e6) / 1e6;
      if (!(std::abs(spacing) <= 1000)) spacing = 0;
      break;
    }
  }
  for (const PlacedText& p : pieces) {
    if (p.utf8.empty()) continue;
    chars = utf8::decode_replacing(p.utf8);
    glyphs.clear();
    for (char32_t c : chars) glyphs.push_back({font.index, glyph_of(doc, font.index, c)});
    const double x = pt(p.x_mm);
    // The move from the previous glyph in thousandths of the text size, two decimals: a glyph
    // lands within 0.0001 of a point of its place. Moves too long for a number go by Td.
    const double shift = started && size > 0 ? std::round((pen - x) * 1000.0 / size * 100.0) / 100.0 : 0;
    if (!started) {
      // The spacing is text state, which outlives the text object: the line sets it before and
      // takes it back after.
      if (spacing != 0) {
        put_fine_num(out, spacing);
        out += " Tc ";
      }
      out += "BT ";
      put_font_size(out, font.index, p.size_pt);
      put_xy(out, {p.x_mm, y_mm});
      out += " Td [";
      line_x = pen = as_written(x);
      size = p.size_pt;
      started = true;
    } else if (p.size_pt != size || !(size > 0) || !(std::abs(shift) <= 30000)) {
      close_string();
      out += "] TJ ";
      if (p.size_pt != size) put_font_size(out, font.index, p.size_pt);
      const double dx = as_written(x - line_x);
      put_num(out, dx);
      out += " 0 Td [";
      line_x += dx;
      pen = line_x;
      size = p.size_pt;
    } else if (shift != 0) {
      close_string();
      put_num(out, shift);
      pen -= shift * size / 1000.0;
    }
    // Within a piece of several glyphs the spacing is taken back, so they sit as draw_text sets them.
    const double undo = size > 0 ? std::round(spacing * 1000.0 / size * 100.0) / 100.0 : 0;
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
      if (k > 0 && undo != 0) {
        close_string();
        put_num(out, undo);
        pen -= undo * size / 1000.0;
      }
      if (!in_string) out.push_back('<');
      in_string = true;
      if (glyphs[k].code != 0) f.used.emplace(glyphs[k].code, chars[k]);
      put_hex16(out, glyphs[k].code);
      pen += width(glyphs[k].code) * size / 1000.0 + spacing;
    }
  }
  close_string();
  if (started) out += spacing != 0 ? "] TJ ET 0 Tc\n" : "] TJ ET\n";
}

double text_width_pt(Document& doc, FontId font, std::string_view utf8, double size_pt) {
  if (font.index >= doc.fonts.size()) return 0;
  const Font& f = doc.fonts[font.index];
  double units = 0;
  if (f.embedded) {
    for (char32_t c : utf8::decode_replacing(utf8)) {
      const std::uint16_t gid = f.face->glyph(c);
      if (gid < f.face->advances.size()) units += f.face->advances[gid];
    }
    return units / f.units_per_em * size_pt;
  }
  double ems = 0;
  for (char32_t c : utf8::decode_replacing(utf8)) ems += standard_advance(doc, font.index, c);
  return ems * size_pt;
}

void add_line(Layer l, std::span<const Point> points, bool closed) {
  if (points.size() < 2) return;
  std::string& out = page_of(l).content;
  for (std::size_t i = 0; i < points.size(); ++i) {
    put_xy(out, points[i]);
    out += i == 0 ? " m " : " l ";
  }
  out += closed ? "s\n" : "S\n";
}

void add_segments(Layer l, std::span<const Segment> segments) {
  if (segments.empty()) return;
  std::string& out = page_of(l).content;
  for (const Segment& s : segments) {
    put_xy(out, s.a);
    out += " m ";
    put_xy(out, s.b);
    out += " l\n";
  }
  out += "S\n";
}

void add_polygon(Layer l, std::span<const Point> ring) {
  if (ring.size() < 3) return;
  std::string& out = page_of(l).content;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    put_xy(out, ring[i]);
    out += i == 0 ? " m " : " l ";
  }
  out += "h f*\n";
}

namespace {

// The rectangle between two corners as "x y w h re".
void put_rect(std::string& out, Point a, Point b) {
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  put_xy(out, {x, y});
  out.push_back(' ');
  put_num(out, pt(std::max(a.x, b.x)) - pt(x));
  out.push_back(' ');
  put_num(out, pt(std::max(a.y, b.y)) - pt(y));
  out += " re";
}

}  // namespace

void fill_rect(Layer l, Point a, Point b) {
  std::string& out = page_of(l).content;
  put_rect(out, a, b);
  out += " f\n";
}

void fill_cell_runs(Layer l, Point origin, double cell_mm, std::span<const CellRun> runs) {
  if (std::all_of(runs.begin(), runs.end(), [](const CellRun& r) { return r.count == 0; })) return;
  Page& p = page_of(l);
  std::string& out = p.content;
  // The runs by colour, colours in the order they first appear.
  std::vector<Rgb> colors;
  std::vector<std::uint32_t> color_of(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].count == 0) continue;
    const Rgb c = clamp(runs[i].color);
    auto it = std::find(colors.begin(), colors.end(), c);
    color_of[i] = static_cast<std::uint32_t>(it - colors.begin());
    if (it == colors.end()) colors.push_back(c);
  }
  // Runs of one colour that line up in neighbouring rows (the same first column and length) are
  // one rectangle as tall as the stack. The run that starts at each place, to find the one that
  // continues a stack: a table over the runs' extent when it is not much larger than their number
  // (as on a chart page), else a map.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t col_min = UINT32_MAX, col_max = 0, row_min = UINT32_MAX, row_max = 0;
  for (const CellRun& r : runs) {
    if (r.count == 0) continue;
    col_min = std::min(col_min, r.col), col_max = std::max(col_max, r.col);
    row_min = std::min(row_min, r.row), row_max = std::max(row_max, r.row);
  }
  const std::uint64_t span_cols = std::uint64_t{col_max} - col_min + 1,
                      span_rows = std::uint64_t{row_max} - row_min + 1;
  const bool dense = span_cols * span_rows <= 4 * std::uint64_t{runs.size()} + 4096;
  std::vector<std::uint32_t> table(dense ? span_cols * span_rows : 0, kNone);
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  auto key = [](std::uint32_t col, std::uint32_t row) { return std::uint64_t{row} << 32 | col; };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].count == 0) continue;
    if (dense) {
      std::uint32_t& at = table[(runs[i].row - row_min) * span_cols + (runs[i].col - col_min)];
      if (at == kNone) at = static_cast<std::uint32_t>(i);
    } else {
      map.emplace(key(runs[i].col, runs[i].row), static_cast<std::uint32_t>(i));
    }
  }
  auto run_at = [&](std::uint32_t col, std::uint32_t row) {
    if (dense) {
      if (row < row_min || row > row_max) return kNone;
      return table[(row - row_min) * span_cols + (col - col_min)];
    }
    auto it = map.find(key(col, row));
    return it == map.end() ? kNone : it->second;
  };
  // The run indices of each colour, in list order.
  std::vector<std::uint32_t> first(colors.size() + 1, 0), by_color(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].count != 0) ++first[color_of[i] + 1];
  }
  for (std::size_t k = 0; k < colors.size(); ++k) first[k + 1] += first[k];
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].count != 0) by_color[next[color_of[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<bool> taken(runs.size(), false);
  out += "q ";
  put_fine_num(out, pt(cell_mm));
  out += " 0 0 ";
  put_fine_num(out, pt(cell_mm));
  out.push_back(' ');
  put_xy(out, origin);
  out += " cm\n";
  for (std::uint32_t k = 0; k < colors.size(); ++k) {
    put_rgb(out, colors[k]);
    out += " rg\n";
    for (std::uint32_t n = first[k]; n < first[k + 1]; ++n) {
      const std::uint32_t i = by_color[n];
      if (taken[i]) continue;
      const CellRun& r = runs[i];
      std::uint32_t low = r.row, high = r.row;  // the stack's bottom and top rows
      auto extend = [&](std::uint32_t row) {
        const std::uint32_t j = run_at(r.col, row);
        if (j == kNone || taken[j] || color_of[j] != k || runs[j].count != r.count) return false;
        taken[j] = true;
        return true;
      };
      taken[i] = true;
      while (low > 0 && extend(low - 1)) --low;
      while (high < UINT32_MAX && extend(high + 1)) ++high;
      put_int(out, r.col);
      out.push_back(' ');
      put_int(out, low);
      out.push_back(' ');
      put_int(out, r.count);
      out.push_back(' ');
      put_int(out, std::int64_t{high} - low + 1);
      out += " re\n";
    }
    out += "f\n";
  }
  // The fill colour before q is the one in effect again.
  out += "Q\n";
}

void begin_clip_rect(Layer l, Point a, Point b) {
  Page& p = page_of(l);
  p.saved.push_back({p.fill, p.stroke, p.line_width});
  p.content += "q\n";
  put_rect(p.content, a, b);
  p.content += " W n\n";
}

void end_clip(Layer l) {
  Page& p = page_of(l);
  if (p.saved.empty()) return;
  p.fill = p.saved.back().fill;
  p.stroke = p.saved.back().stroke;
  p.line_width = p.saved.back().line_width;
  p.saved.pop_back();
  p.content += "Q\n";
}

void add_image(Layer l, RgbImage image, double x_mm, double y_mm, double dpi, int jpeg_quality) {
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 3;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != need || !(dpi > 0)) return;
  Document& doc = *l.doc;
  const double w_pt = image.width / dpi * 72.0, h_pt = image.height / dpi * 72.0;
  doc.images.push_back(Image{std::move(image), std::clamp(jpeg_quality, 0, 100)});
  const auto index = static_cast<std::uint32_t>(doc.images.size() - 1);
  Page& p = page_of(l);
  p.images.push_back(index);
  std::string& out = p.content;
  out += "q ";
  put_num(out, w_pt);
  out += " 0 0 ";
  put_num(out, h_pt);
  out.push_back(' ');
  put_xy(out, {x_mm, y_mm});
  out += " cm /Im";
  put_int(out, index + 1);
  out += " Do Q\n";
}

}  // namespace cv::pdf
