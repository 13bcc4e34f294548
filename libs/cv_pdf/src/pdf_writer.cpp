// The PDF writer: drawing into per-page content streams, then serialising the objects.

#include "cv/pdf_writer.hpp"
#include "cv/utf8.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <mutex>

namespace cv::pdf {

namespace {

// ---- number and string formatting ----------------------------------------------------------

// A number with at most four decimals, trailing zeros dropped ("12.5", "0", "-3.1416"). Values
// are kept within ±32767, the range every reader takes (far outside any page); not-a-number is 0.
void put_num(std::string& out, double v) {
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, -32767.0, 32767.0);
  long long q = std::llround(v * 10000.0);
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = q < 0;
  if (negative) q = -q;
  long long frac = q % 10000, whole = q / 10000;
  if (frac != 0) {
    int digits = 4;
    while (frac % 10 == 0) frac /= 10, --digits;
    for (int i = 0; i < digits; ++i) *--p = static_cast<char>('0' + frac % 10), frac /= 10;
    *--p = '.';
  }
  do *--p = static_cast<char>('0' + whole % 10), whole /= 10; while (whole != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

void put_int(std::string& out, long long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

double pt(double mm) { return mm * kPointsPerMm; }

// A literal string: parentheses and backslashes escaped, anything outside printable ASCII as
// an octal escape, so that no byte of the text can end the string or start an operator.
void put_literal(std::string& out, std::string_view bytes) {
  out.push_back('(');
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out.append(buf, 4);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(')');
}

constexpr char kHex[] = "0123456789ABCDEF";

void put_hex16(std::string& out, unsigned v) {
  out.push_back(kHex[(v >> 12) & 15]);
  out.push_back(kHex[(v >> 8) & 15]);
  out.push_back(kHex[(v >> 4) & 15]);
  out.push_back(kHex[v & 15]);
}

// A text string for the document's metadata and layer names: printable ASCII as a literal,
// anything else as UTF-16BE with a byte-order mark.
void put_text_string(std::string& out, std::string_view utf8) {
  bool ascii = true;
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) { ascii = false; break; }
  }
  if (ascii) {
    put_literal(out, utf8);
    return;
  }
  out += "<FEFF";
  for (char32_t c : utf8::decode_replacing(utf8)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      put_hex16(out, 0xD800 + (v >> 10));
      put_hex16(out, 0xDC00 + (v & 0x3FF));
    } else {
      put_hex16(out, c);
    }
  }
  out.push_back('>');
}

// A name object's characters: letters, digits and a few safe marks, others as #xx.
void put_name(std::string& out, std::string_view name) {
  out.push_back('/');
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '+') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('#');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

void put_rgb(std::string& out, Rgb c) {
  put_num(out, c.r);
  out.push_back(' ');
  put_num(out, c.g);
  out.push_back(' ');
  put_num(out, c.b);
}

void put_xy(std::string& out, Point p) {
  put_num(out, pt(p.x));
  out.push_back(' ');
  put_num(out, pt(p.y));
}

Rgb clamp(Rgb c) {
  auto f = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  return {f(c.r), f(c.g), f(c.b)};
}

Page& page_of(Layer l) { return l.doc->pages[l.page]; }

// ---- compression and hashing ---------------------------------------------------------------

// The zlib stream of the concatenated parts.
Result<std::string, Error> deflate_parts(std::initializer_list<std::string_view> parts, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return err(Error{"zlib compression failed to start"});
  uLong total = 0;
  for (std::string_view p : parts) total += static_cast<uLong>(p.size());
  std::string out(deflateBound(&z, total) + 16, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  const std::string_view* last = parts.end() - 1;
  for (const std::string_view* p = parts.begin(); p != parts.end(); ++p) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p->data()));
    z.avail_in = static_cast<uInt>(p->size());
    rc = deflate(&z, p == last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR || (p == last && rc != Z_STREAM_END)) break;
  }
  const std::size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return err(Error{"zlib compression failed (" + std::to_string(rc) + ")"});
  out.resize(written);
  return out;
}

Result<std::string, Error> deflate(std::string_view data, int level) { return deflate_parts({data}, level); }

std::uint64_t fnv1a(std::string_view data, std::uint64_t h) {
  for (char c : data) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string pdf_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The compressed form of a font file. A program embeds the same font into every document it
// writes, so the compression is done once per process and reused.
Result<std::shared_ptr<const std::string>, Error> packed_font_file(std::span<const unsigned char> file) {
  static std::mutex mutex;
  static std::map<std::pair<std::size_t, std::uint64_t>, std::shared_ptr<const std::string>> cache;
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  const auto key = std::make_pair(file.size(), fnv1a(bytes, 0xcbf29ce484222325ULL));
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto packed = deflate(bytes, 6);
  if (!packed) return err(packed.error());
  auto shared = std::make_shared<const std::string>(std::move(*packed));
  std::lock_guard lock(mutex);
  if (cache.size() < 8) cache.emplace(key, shared);
  return shared;
}

int scaled(int font_units, unsigned units_per_em) {
  return static_cast<int>(std::lround(font_units * 1000.0 / units_per_em));
}

}  // namespace

// ---- document and pages ----------------------------------------------------------------------

Document create_document(std::string_view title, double width_mm, double height_mm,
                         std::string_view layer_name) {
  Document doc;
  doc.title = std::string(title);
  doc.created_unix = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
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
      "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",       "Times-Italic",        "Times-BoldItalic",
      "Courier",     "Courier-Bold",     "Courier-Oblique",     "Courier-BoldOblique",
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
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return err(Error{"cannot start the font engine"});
  FT_Face face = nullptr;
  const FT_Error fe = FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face);
  if (fe != 0) {
    FT_Done_FreeType(lib);
    return err(Error{"cannot read the TrueType font (FreeType error " + std::to_string(fe) + ")"});
  }
  auto done = [&] {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  };
  if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || face->units_per_EM == 0 ||
      FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    done();
    return err(Error{"not a TrueType font with a Unicode character map"});
  }

  Font f;
  f.embedded = true;
  f.file_size = file.size();
  const char* ps = FT_Get_Postscript_Name(face);
  f.base_name = ps ? ps : "EmbeddedFont";
  f.units_per_em = face->units_per_EM;
  f.ascent = face->ascender;
  f.descent = face->descender;
  f.bbox[0] = static_cast<int>(face->bbox.xMin);
  f.bbox[1] = static_cast<int>(face->bbox.yMin);
  f.bbox[2] = static_cast<int>(face->bbox.xMax);
  f.bbox[3] = static_cast<int>(face->bbox.yMax);
  f.fixed_pitch = FT_IS_FIXED_WIDTH(face);
  f.cap_height = f.ascent;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version >= 2) {
    f.cap_height = os2->sCapHeight;
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
    f.italic_angle = post->italicAngle / 65536.0;
  }

  FT_UInt gid = 0;
  FT_ULong ch = FT_Get_First_Char(face, &gid);
  while (gid != 0) {
    if (gid <= 0xFFFF) f.cmap.emplace(static_cast<char32_t>(ch), static_cast<std::uint16_t>(gid));
    ch = FT_Get_Next_Char(face, ch, &gid);
  }
  const FT_Long glyphs = std::min<FT_Long>(face->num_glyphs, 0x10000);
  f.advances.resize(static_cast<std::size_t>(glyphs));
  for (FT_Long g = 0; g < glyphs; ++g) {
    FT_Fixed adv = 0;
    FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &adv);
    f.advances[static_cast<std::size_t>(g)] = static_cast<std::uint16_t>(std::clamp<FT_Fixed>(adv, 0, 0xFFFF));
  }
  done();
  auto packed = packed_font_file(file);
  if (!packed) return err(packed.error());
  f.packed_file = std::move(*packed);
  doc.fonts.push_back(std::move(f));
  return FontId{static_cast<std::uint32_t>(doc.fonts.size() - 1)};
}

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
  Font& f = doc.fonts[font.index];
  std::string& out = page_of(l).content;
  out += "BT /F";
  put_int(out, font.index + 1);
  out.push_back(' ');
  put_num(out, size_pt);
  out += " Tf ";
  put_xy(out, {x_mm, y_mm});
  out += " Td ";
  if (!f.embedded) {
    put_literal(out, to_winansi(utf8));
  } else {
    out.push_back('<');
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::u32string decoded = ascii ? std::u32string() : utf8::decode_replacing(utf8);
    const std::size_t n = ascii ? utf8.size() : decoded.size();
    for (std::size_t k = 0; k < n; ++k) {
      const char32_t c = ascii ? static_cast<char32_t>(utf8[k]) : decoded[k];
      auto it = f.cmap.find(c);
      const std::uint16_t gid = it == f.cmap.end() ? 0 : it->second;
      if (gid != 0) f.used.emplace(gid, c);
      put_hex16(out, gid);
    }
    out.push_back('>');
  }
  out += " Tj ET\n";
}

double text_width_pt(const Document& doc, FontId font, std::string_view utf8, double size_pt) {
  if (font.index >= doc.fonts.size()) return 0;
  const Font& f = doc.fonts[font.index];
  if (!f.embedded) return 0;
  double units = 0;
  for (char32_t c : utf8::decode_replacing(utf8)) {
    auto it = f.cmap.find(c);
    const std::uint16_t gid = it == f.cmap.end() ? 0 : it->second;
    if (gid < f.advances.size()) units += f.advances[gid];
  }
  return units / f.units_per_em * size_pt;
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

void fill_rect(Layer l, Point a, Point b) {
  std::string& out = page_of(l).content;
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  put_xy(out, {x, y});
  out.push_back(' ');
  put_num(out, pt(std::max(a.x, b.x)) - pt(x));
  out.push_back(' ');
  put_num(out, pt(std::max(a.y, b.y)) - pt(y));
  out += " re f\n";
}

void add_image(Layer l, RgbImage image, double x_mm, double y_mm, double dpi) {
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 3;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != need || !(dpi > 0)) return;
  Document& doc = *l.doc;
  const double w_pt = image.width / dpi * 72.0, h_pt = image.height / dpi * 72.0;
  doc.images.push_back(Image{std::move(image)});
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

// ---- serialisation ---------------------------------------------------------------------------

namespace {

struct Writer {
  std::string out;
  std::vector<std::size_t> offsets{0};  // object 0 is the free-list head

  std::uint32_t reserve() {
    offsets.push_back(0);
    return static_cast<std::uint32_t>(offsets.size() - 1);
  }
  void begin(std::uint32_t id) {
    offsets[id] = out.size();
    put_int(out, id);
    out += " 0 obj\n";
  }
  void end() { out += "endobj\n"; }
  void ref(std::uint32_t id) {
    put_int(out, id);
    out += " 0 R";
  }
  void object(std::uint32_t id, std::string_view dict) {
    begin(id);
    out += dict;
    out += "\n";
    end();
  }
  // A stream object whose dictionary gets /Length (and /Filter when compressed) appended.
  void stream(std::uint32_t id, std::string_view dict_entries, std::string_view data, bool flate) {
    begin(id);
    out += "<<";
    out += dict_entries;
    if (flate) out += " /Filter /FlateDecode";
    out += " /Length ";
    put_int(out, static_cast<long long>(data.size()));
    out += " >>\nstream\n";
    out += data;
    out += "\nendstream\n";
    end();
  }
};

std::string to_unicode_cmap(const Font& f) {
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = f.used.begin();
  while (it != f.used.end()) {
    const std::size_t chunk = std::min<std::size_t>(100, static_cast<std::size_t>(std::distance(it, f.used.end())));
    put_int(s, static_cast<long long>(chunk));
    s += " beginbfchar\n";
    for (std::size_t i = 0; i < chunk; ++i, ++it) {
      s.push_back('<');
      put_hex16(s, it->first);
      s += "> <";
      const char32_t c = it->second;
      if (c >= 0x10000) {
        put_hex16(s, 0xD800 + ((c - 0x10000) >> 10));
        put_hex16(s, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        put_hex16(s, c);
      }
      s += ">\n";
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

// /W entries for the used glyphs: runs of consecutive glyph ids share one array.
std::string widths_array(const Font& f) {
  std::string s = "[";
  auto it = f.used.begin();
  while (it != f.used.end()) {
    const std::uint16_t first = it->first;
    s += ' ';
    put_int(s, first);
    s += " [";
    std::uint32_t expect = first;
    while (it != f.used.end() && it->first == expect) {
      const std::uint16_t adv = it->first < f.advances.size() ? f.advances[it->first] : 0;
      s += ' ';
      put_int(s, scaled(adv, f.units_per_em));
      ++it;
      ++expect;
    }
    s += " ]";
  }
  s += " ]";
  return s;
}

}  // namespace

Result<std::vector<unsigned char>, Error> save_to_bytes(const Document& doc) {
  Writer w;
  w.out.reserve(1 << 20);
  w.out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

  const std::uint32_t catalog = w.reserve(), pages = w.reserve(), info = w.reserve();
  std::vector<std::uint32_t> ocg(doc.pages.size()), page_obj(doc.pages.size()),
      content_obj(doc.pages.size());
  for (std::size_t i = 0; i < doc.pages.size(); ++i) ocg[i] = w.reserve();
  std::vector<std::uint32_t> font_obj(doc.fonts.size());
  for (auto& id : font_obj) id = w.reserve();
  std::vector<std::uint32_t> image_obj(doc.images.size());
  for (auto& id : image_obj) id = w.reserve();
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    page_obj[i] = w.reserve();
    content_obj[i] = w.reserve();
  }

  // Catalog with the optional-content properties: every layer listed and on.
  {
    std::string d = "<< /Type /Catalog /Pages ";
    std::string refs;
    for (std::uint32_t id : ocg) {
      refs += ' ';
      put_int(refs, id);
      refs += " 0 R";
    }
    put_int(d, pages);
    d += " 0 R /OCProperties << /OCGs [" + refs + " ] /D << /Order [" + refs + " ] /ON [" + refs +
         " ] /OFF [ ] /BaseState /ON >> >> >>";
    w.object(catalog, d);
  }
  {
    std::string d = "<< /Type /Pages /Count ";
    put_int(d, static_cast<long long>(doc.pages.size()));
    d += " /Kids [";
    for (std::uint32_t id : page_obj) {
      d += ' ';
      put_int(d, id);
      d += " 0 R";
    }
    d += " ] >>";
    w.object(pages, d);
  }
  const std::string date = pdf_date(doc.created_unix);
  {
    std::string d = "<< /Title ";
    put_text_string(d, doc.title);
    d += " /Producer (Corvane Studio) /Creator (Corvane Studio) /CreationDate ";
    put_literal(d, date);
    d += " /ModDate ";
    put_literal(d, date);
    d += " >>";
    w.object(info, d);
  }
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    std::string d = "<< /Type /OCG /Name ";
    put_text_string(d, doc.pages[i].layer);
    d += " >>";
    w.object(ocg[i], d);
  }

  // Fonts.
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) {
    const Font& f = doc.fonts[i];
    if (!f.embedded) {
      std::string d = "<< /Type /Font /Subtype /Type1 /BaseFont ";
      put_name(d, f.base_name);
      d += " /Encoding /WinAnsiEncoding >>";
      w.object(font_obj[i], d);
      continue;
    }
    const std::uint32_t cid = w.reserve(), descriptor = w.reserve(), file = w.reserve(),
                        tounicode = w.reserve();
    std::string d = "<< /Type /Font /Subtype /Type0 /BaseFont ";
    put_name(d, f.base_name);
    d += " /Encoding /Identity-H /DescendantFonts [";
    put_int(d, cid);
    d += " 0 R] /ToUnicode ";
    put_int(d, tounicode);
    d += " 0 R >>";
    w.object(font_obj[i], d);

    d = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont ";
    put_name(d, f.base_name);
    d += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
    put_int(d, descriptor);
    d += " 0 R /CIDToGIDMap /Identity /DW ";
    put_int(d, f.advances.empty() ? 1000 : scaled(f.advances[0], f.units_per_em));
    d += " /W " + widths_array(f) + " >>";
    w.object(cid, d);

    // Flags: fixed pitch (1) and symbolic (4): the font carries characters outside Latin.
    d = "<< /Type /FontDescriptor /FontName ";
    put_name(d, f.base_name);
    d += " /Flags ";
    put_int(d, (f.fixed_pitch ? 1 : 0) | 4);
    d += " /FontBBox [";
    for (int v : f.bbox) {
      d += ' ';
      put_int(d, scaled(v, f.units_per_em));
    }
    d += " ] /ItalicAngle ";
    put_num(d, f.italic_angle);
    d += " /Ascent ";
    put_int(d, scaled(f.ascent, f.units_per_em));
    d += " /Descent ";
    put_int(d, scaled(f.descent, f.units_per_em));
    d += " /CapHeight ";
    put_int(d, scaled(f.cap_height, f.units_per_em));
    d += " /StemV 80 /FontFile2 ";
    put_int(d, file);
    d += " 0 R >>";
    w.object(descriptor, d);

    std::string entries = " /Length1 ";
    put_int(entries, static_cast<long long>(f.file_size));
    w.stream(file, entries, f.packed_file ? *f.packed_file : std::string(), true);

    auto cmap = deflate(to_unicode_cmap(f), 6);
    if (!cmap) return err(cmap.error());
    w.stream(tounicode, "", *cmap, true);
  }

  // Images.
  for (std::size_t i = 0; i < doc.images.size(); ++i) {
    const RgbImage& img = doc.images[i].rgb;
    auto packed = deflate({reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size()}, 6);
    if (!packed) return err(packed.error());
    std::string entries = " /Type /XObject /Subtype /Image /Width ";
    put_int(entries, img.width);
    entries += " /Height ";
    put_int(entries, img.height);
    entries += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true";
    w.stream(image_obj[i], entries, *packed, true);
  }

  // Pages: every font in every page's resources; the page's images; its one layer as /OC1.
  std::string font_res = "/Font <<";
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) {
    font_res += " /F";
    put_int(font_res, static_cast<long long>(i + 1));
    font_res += ' ';
    put_int(font_res, font_obj[i]);
    font_res += " 0 R";
  }
  font_res += " >>";
  std::uint64_t hash = fnv1a(doc.title, 0xcbf29ce484222325ULL);
  hash = fnv1a(date, hash);
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    const Page& p = doc.pages[i];
    std::string d = "<< /Type /Page /Parent ";
    put_int(d, pages);
    d += " 0 R /MediaBox [0 0 ";
    put_num(d, pt(p.width_mm));
    d += ' ';
    put_num(d, pt(p.height_mm));
    d += "] /Resources << " + font_res;
    if (!p.images.empty()) {
      d += " /XObject <<";
      for (std::uint32_t im : p.images) {
        d += " /Im";
        put_int(d, im + 1);
        d += ' ';
        put_int(d, image_obj[im]);
        d += " 0 R";
      }
      d += " >>";
    }
    d += " /Properties << /OC1 ";
    put_int(d, ocg[i]);
    d += " 0 R >> >> /Contents ";
    put_int(d, content_obj[i]);
    d += " 0 R >>";
    w.object(page_obj[i], d);

    // The page's drawing, marked as its one optional-content layer.
    static constexpr std::string_view kOpen = "/OC /OC1 BDC\n", kClose = "EMC\n";
    hash = fnv1a(p.content, hash);
    auto packed = deflate_parts({kOpen, p.content, kClose}, 6);
    if (!packed) return err(packed.error());
    w.stream(content_obj[i], "", *packed, true);
  }

  // Cross-reference table and trailer; the document id is a hash of the content and the time.
  const std::size_t xref = w.out.size();
  w.out += "xref\n0 ";
  put_int(w.out, static_cast<long long>(w.offsets.size()));
  w.out += "\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < w.offsets.size(); ++i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", w.offsets[i]);
    w.out += buf;
  }
  std::string id;
  const std::uint64_t h2 = fnv1a(w.out.substr(w.out.size() > 4096 ? w.out.size() - 4096 : 0), hash ^ 0x9e3779b97f4a7c15ULL);
  for (std::uint64_t v : {hash, h2}) {
    for (int k = 15; k >= 0; --k) id.push_back(kHex[(v >> (k * 4)) & 15]);
  }
  w.out += "trailer\n<< /Size ";
  put_int(w.out, static_cast<long long>(w.offsets.size()));
  w.out += " /Root ";
  w.ref(catalog);
  w.out += " /Info ";
  w.ref(info);
  w.out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n";
  put_int(w.out, static_cast<long long>(xref));
  w.out += "\n%%EOF\n";
  return std::vector<unsigned char>(w.out.begin(), w.out.end());
}

}  // namespace cv::pdf
