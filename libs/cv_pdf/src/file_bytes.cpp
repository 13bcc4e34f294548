// Writing the file. The costly parts (the font subsets, the compressed page streams and the
// encoded images) are made side by side on the pool first; then the objects are written in
// sections (catalogue, fonts, images, pages) and closed by the cross-reference table.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <libdeflate.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <ctime>
#include <memory>

#include "cv/pdf_writer.hpp"
#include "fonts.hpp"
#include "format.hpp"

namespace cv::pdf {

namespace {

// ---- compression -------------------------------------------------------------------------------

// Content streams, rows of lossless images, font files and character maps.
constexpr int kDeflateLevel = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

Result<std::string, Error> deflate(std::string_view data) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(kDeflateLevel));
  // The compressor is made once per thread for that thread's lifetime, so the parallel jobs in
  // pack never share one. If its allocation fails, c stays null for that thread and every later
  // call on the same thread ends here as well.
  if (!c) return err(Error{"compression failed to start"});
  // The buffer is sized to libdeflate's worst-case bound for this input and then shrunk to the
  // bytes actually written. A zero result means the output did not fit and is reported as a
  // failure.
  std::string out(libdeflate_zlib_compress_bound(c.get(), data.size()), '\0');
  const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) return err(Error{"compression failed"});
  out.resize(n);
  return out;
}

// mgr is the first member, so the jpeg_error_mgr pointer that libjpeg keeps in c->err can be cast
// back to the whole JpegFailure in jpeg_fail.
struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// Takes the place of libjpeg's default error_exit, which would end the process. It formats the
// library's message into the struct and jumps back to the setjmp in jpeg, so it never returns.
void jpeg_fail(j_common_ptr c) {
  auto* f = reinterpret_cast<JpegFailure*>(c->err);
  c->err->format_message(c, f->message);
  std::longjmp(f->jump, 1);
}

// Baseline JPEG of 8-bit RGB pixels at the given quality.
Result<std::string, Error> jpeg(const RgbImage& img, int quality) {
  // c is zero-initialised so that the error path can destroy it even when libjpeg fails before
  // creation has finished.
  jpeg_compress_struct c{};
  JpegFailure failure;
  c.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = jpeg_fail;
  // jpeg_mem_dest fills buffer and size with a block that libjpeg allocates with malloc, so both
  // exits release it with std::free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // setjmp returns 0 on the first pass. A libjpeg error comes back here with a nonzero value; the
  // code then tears down what was built and returns the formatted message.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return err(Error{std::string("JPEG encoding failed: ") + failure.message});
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // TRUE limits the quantisation tables to baseline-compatible values.
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Scanlines are fed one at a time. Row r starts at byte r × width × 3 of the packed RGB pixels;
  // for example, a width of 400 puts row 2 at byte 2400.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + std::size_t{c.next_scanline} * img.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The encoded bytes are copied out before libjpeg's buffer is freed.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// ---- objects -----------------------------------------------------------------------------------

struct Writer {
  // The file as it grows. offsets[id] is the byte position where object id begins;
  // write_cross_reference reads these positions back.
  std::string out;
  std::vector<std::size_t> offsets{0};  // object 0 is the free-list head

  // Hands out the next object number with offset 0 until begin records the real position. Numbers
  // are dense from 1, which matches the count written in the xref.
  std::uint32_t reserve() {
    offsets.push_back(0);
    return static_cast<std::uint32_t>(offsets.size() - 1);
  }
  // Each reserved id must be begun once before write_cross_reference. Otherwise its xref entry
  // still holds offset 0.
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
  // A stream object; its dictionary gets /Filter and /Length appended.
  void stream(std::uint32_t id, std::string_view dict_entries, std::string_view filter, std::string_view data) {
    begin(id);
    out += "<<";
    out += dict_entries;
    out += " /Filter /";
    out += filter;
    out += " /Length ";
    put_int(out, static_cast<long long>(data.size()));
    out += " >>\nstream\n";
    // /Length counts exactly the data bytes. The newline added before endstream falls outside that
    // count.
    out += data;
    out += "\nendstream\n";
    end();
  }
};

// Does the same job as Writer::ref, but for dictionaries built in separate strings before they are
// handed to Writer::object.
void put_ref(std::string& s, std::uint32_t id) {
  put_int(s, id);
  s += " 0 R";
}

// The object numbers of every part of the file, given out before anything is written.
struct Numbers {
  std::uint32_t catalog = 0, pages = 0, info = 0;
  std::vector<std::uint32_t> ocg, page, content, font, image;
  struct Embedded {
    std::uint32_t cid = 0, descriptor = 0, file = 0, to_unicode = 0;
  };
  std::vector<Embedded> embedded;  // per font; used by TrueType fonts only
};

// The order of reservation fixes the object numbers: catalog 1, pages 2, info 3, then OCGs, fonts
// and images, then page/content pairs, then four per embedded font. For example, 2 pages, 1
// standard font and no images give OCGs 4–5, font 6, page 7 with content 8, and page 9 with
// content 10.
Numbers number_objects(Writer& w, const Document& doc) {
  Numbers n;
  n.catalog = w.reserve();
  n.pages = w.reserve();
  n.info = w.reserve();
  for (std::size_t i = 0; i < doc.pages.size(); ++i) n.ocg.push_back(w.reserve());
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) n.font.push_back(w.reserve());
  for (std::size_t i = 0; i < doc.images.size(); ++i) n.image.push_back(w.reserve());
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    n.page.push_back(w.reserve());
    n.content.push_back(w.reserve());
  }
  n.embedded.resize(doc.fonts.size());
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) {
    if (!doc.fonts[i].embedded) continue;
    // A braced list evaluates left to right, so cid, descriptor, file and to_unicode receive
    // consecutive rising numbers. Standard fonts keep the zeroed Embedded entry.
    n.embedded[i] = {w.reserve(), w.reserve(), w.reserve(), w.reserve()};
  }
  return n;
}

// ---- the costly parts, made side by side ---------------------------------------------------------

struct PackedFont {
  std::string name;  // the subset's name, "ABCDEF+PostScriptName"
  std::string file;  // the compressed subset
  // The uncompressed subset length, which becomes /Length1 on the font-file stream.
  std::size_t file_size = 0;
  std::string to_unicode;  // the compressed character map
};

struct Packed {
  std::vector<std::string> contents;  // compressed page streams, each marked as its page's layer
  // The FNV-1a hash of each compressed page stream. save_to_bytes folds these hashes into the
  // document id.
  std::vector<std::uint64_t> content_hashes;
  std::vector<std::string> images;
  std::vector<PackedFont> fonts;  // per font; empty for standard fonts
};

// Maps each used glyph id, written as a 2-byte code to match Identity-H, to its text in UTF-16.
// The entries go into bfchar blocks of at most 100, so 250 used glyphs give blocks of 100, 100 and
// 50.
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
      put_utf16_hex(s, it->second);
      s += ">\n";
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

// The subset tag and the subset file are both derived from the face and the used set. An error
// from subsetting or from either compression is returned unchanged.
Result<PackedFont, Error> pack_font(const Font& f) {
  PackedFont p;
  p.name = subset_tag(*f.face, f.used) + "+" + f.base_name;
  auto subset = subset_font_file(*f.face, f.used);
  if (!subset) return err(subset.error());
  p.file_size = subset->size();
  auto file = deflate(*subset);
  if (!file) return err(file.error());
  p.file = std::move(*file);
  auto cmap = deflate(to_unicode_cmap(f));
  if (!cmap) return err(cmap.error());
  p.to_unicode = std::move(*cmap);
  return p;
}

Result<std::string, Error> pack_content(const Page& p) {
  // The page's drawing, marked as its one optional-content layer.
  static constexpr std::string_view kOpen = "/OC /OC1 BDC\n", kClose = "EMC\n";
  std::string marked;
  // The reservation is exact: the two markers, the content, and two bytes for each "Q\n".
  marked.reserve(kOpen.size() + p.content.size() + 2 * p.saved.size() + kClose.size());
  marked += kOpen;
  marked += p.content;
  for (std::size_t i = 0; i < p.saved.size(); ++i) marked += "Q\n";  // clips left open
  marked += kClose;
  return deflate(marked);
}

Result<std::string, Error> pack_image(const Image& im) {
  // A positive jpeg_quality selects JPEG; otherwise the raw pixel bytes are deflated. write_images
  // applies the same test to choose DCTDecode or FlateDecode.
  if (im.jpeg_quality > 0) return jpeg(im.rgb, im.jpeg_quality);
  return deflate({reinterpret_cast<const char*>(im.rgb.pixels.data()), im.rgb.pixels.size()});
}

// Jobs are indexed as fonts [0, fonts), then images, then pages. With 2 fonts, 1 image and 3
// pages, job 2 is image 0 and job 4 is page 1. After all jobs finish, the failure lowest in job
// order is the one returned, whichever happened first in time.
Result<Packed, Error> pack(const Document& doc) {
  const std::size_t pages = doc.pages.size(), images = doc.images.size(), fonts = doc.fonts.size();
  Packed out;
  out.contents.resize(pages);
  out.content_hashes.resize(pages);
  out.images.resize(images);
  out.fonts.resize(fonts);
  std::vector<std::optional<Error>> failed(pages + images + fonts);
  // One job per part, the fonts first (a subset takes longest); every job writes its own slot.
  tbb::parallel_for(std::size_t{0}, failed.size(), [&](std::size_t job) {
    if (job < fonts) {
      // Standard fonts leave their PackedFont empty; write_fonts never reads it for them.
      if (!doc.fonts[job].embedded) return;
      auto f = pack_font(doc.fonts[job]);
      if (f) out.fonts[job] = std::move(*f);
      else failed[job] = f.error();
    } else if (job < fonts + images) {
      auto im = pack_image(doc.images[job - fonts]);
      if (im) out.images[job - fonts] = std::move(*im);
      else failed[job] = im.error();
    } else {
      const std::size_t i = job - fonts - images;
      auto c = pack_content(doc.pages[i]);
      if (!c) {
        failed[job] = c.error();
        return;
      }
      out.content_hashes[i] = fnv1a(*c);
      out.contents[i] = std::move(*c);
    }
  });
  for (auto& f : failed) {
    if (f) return err(std::move(*f));
  }
  return out;
}

// ---- sections ----------------------------------------------------------------------------------

std::string pdf_date(std::int64_t unix_seconds) {
  // gmtime_r gives UTC, so the string ends in Z and is the same whatever the local time zone.
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The catalogue with the optional-content properties (every layer listed and on), the page
// tree, the document information and one optional-content group per page.
void write_catalogue(Writer& w, const Document& doc, const Numbers& n, const std::string& date) {
  // One list of every page's OCG serves as /OCGs, /Order and /ON. This keeps each layer visible
  // and ordered by page.
  std::string refs;
  for (std::uint32_t id : n.ocg) {
    refs += ' ';
    put_ref(refs, id);
  }
  std::string d = "<< /Type /Catalog /Pages ";
  put_ref(d, n.pages);
  d += " /OCProperties << /OCGs [" + refs + " ] /D << /Order [" + refs + " ] /ON [" + refs +
       " ] /OFF [ ] /BaseState /ON >> >> >>";
  w.object(n.catalog, d);

  d = "<< /Type /Pages /Count ";
  put_int(d, static_cast<long long>(doc.pages.size()));
  d += " /Kids [";
  for (std::uint32_t id : n.page) {
    d += ' ';
    put_ref(d, id);
  }
  d += " ] >>";
  w.object(n.pages, d);

  d = "<< /Title ";
  put_text_string(d, doc.title);
  d += " /Producer (Corvane Studio) /Creator (Corvane Studio) /CreationDate ";
  put_literal(d, date);
  d += " /ModDate ";
  put_literal(d, date);
  d += " >>";
  w.object(n.info, d);

  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    d = "<< /Type /OCG /Name ";
    put_text_string(d, doc.pages[i].layer);
    d += " >>";
    w.object(n.ocg[i], d);
  }
}

// /W entries for the used glyphs: runs of consecutive glyph ids share one array.
std::string widths_array(const Font& f) {
  const std::vector<std::uint16_t>& advances = f.face->advances;
  std::string s = "[";
  auto it = f.used.begin();
  while (it != f.used.end()) {
    const std::uint16_t first = it->first;
    s += ' ';
    put_int(s, first);
    s += " [";
    std::uint32_t expect = first;
    // The run grows while glyph ids stay consecutive. For example, used ids 3, 4, 5, 9 give " 3 [
    // a b c ] 9 [ d ]". expect is 32-bit, so stepping past 65535 cannot wrap back onto a used id.
    // A glyph id outside the face's advances gets width 0.
    while (it != f.used.end() && it->first == expect) {
      const std::uint16_t adv = it->first < advances.size() ? advances[it->first] : 0;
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

// Standard fonts by name; each TrueType font as a Type0 font over its subset (CIDFontType2,
// Identity-H, glyph ids as CIDs) with its widths, descriptor and ToUnicode map.
void write_fonts(Writer& w, const Document& doc, const Numbers& n, const Packed& packed) {
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) {
    const Font& f = doc.fonts[i];
    if (!f.embedded) {
      std::string d = "<< /Type /Font /Subtype /Type1 /BaseFont ";
      put_name(d, f.base_name);
      d += " /Encoding /WinAnsiEncoding >>";
      w.object(n.font[i], d);
      continue;
    }
    const FontFace& face = *f.face;
    const Numbers::Embedded& e = n.embedded[i];
    const PackedFont& p = packed.fonts[i];
    std::string d = "<< /Type /Font /Subtype /Type0 /BaseFont ";
    put_name(d, p.name);
    d += " /Encoding /Identity-H /DescendantFonts [";
    put_ref(d, e.cid);
    d += "] /ToUnicode ";
    put_ref(d, e.to_unicode);
    d += " >>";
    w.object(n.font[i], d);

    d = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont ";
    put_name(d, p.name);
    d += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
    put_ref(d, e.descriptor);
    d += " /CIDToGIDMap /Identity /DW ";
    // The default width comes from glyph 0's advance, or 1000 when the face has no advances; /W
    // overrides it for every used glyph.
    put_int(d, face.advances.empty() ? 1000 : scaled(face.advances[0], f.units_per_em));
    d += " /W " + widths_array(f) + " >>";
    w.object(e.cid, d);

    // Flags: fixed pitch (1) and symbolic (4): the font carries characters outside Latin.
    d = "<< /Type /FontDescriptor /FontName ";
    put_name(d, p.name);
    d += " /Flags ";
    put_int(d, (f.fixed_pitch ? 1 : 0) | 4);
    d += " /FontBBox [";
    for (int v : face.bbox) {
      d += ' ';
      put_int(d, scaled(v, f.units_per_em));
    }
    d += " ] /ItalicAngle ";
    put_num(d, face.italic_angle);
    d += " /Ascent ";
    put_int(d, scaled(face.ascent, f.units_per_em));
    d += " /Descent ";
    put_int(d, scaled(face.descent, f.units_per_em));
    d += " /CapHeight ";
    put_int(d, scaled(face.cap_height, f.units_per_em));
    d += " /StemV 80 /FontFile2 ";
    put_ref(d, e.file);
    d += " >>";
    w.object(e.descriptor, d);

    // /Length1 carries the uncompressed subset size. /Length, added by stream, is the compressed
    // size.
    std::string entries = " /Length1 ";
    put_int(entries, static_cast<long long>(p.file_size));
    w.stream(e.file, entries, "FlateDecode", p.file);
    w.stream(e.to_unicode, "", "FlateDecode", p.to_unicode);
  }
}

void write_images(Writer& w, const Document& doc, const Numbers& n, const Packed& packed) {
  for (std::size_t i = 0; i < doc.images.size(); ++i) {
    const Image& im = doc.images[i];
    std::string entries = " /Type /XObject /Subtype /Image /Width ";
    put_int(entries, im.rgb.width);
    entries += " /Height ";
    put_int(entries, im.rgb.height);
    entries += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true";
    w.stream(n.image[i], entries, im.jpeg_quality > 0 ? "DCTDecode" : "FlateDecode", packed.images[i]);
  }
}

// Every page with every font in its resources, its images and its one layer as /OC1.
void write_pages(Writer& w, const Document& doc, const Numbers& n, const Packed& packed) {
  // Resource names come from indexes: font i is /F(i+1) and image im is /Im(im+1). The font
  // dictionary is built once and shared by every page.
  std::string font_res = "/Font <<";
  for (std::size_t i = 0; i < doc.fonts.size(); ++i) {
    font_res += " /F";
    put_int(font_res, static_cast<long long>(i + 1));
    font_res += ' ';
    put_ref(font_res, n.font[i]);
  }
  font_res += " >>";
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    const Page& p = doc.pages[i];
    std::string d = "<< /Type /Page /Parent ";
    put_ref(d, n.pages);
    d += " /MediaBox [0 0 ";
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
        put_ref(d, n.image[im]);
      }
      d += " >>";
    }
    d += " /Properties << /OC1 ";
    put_ref(d, n.ocg[i]);
    d += " >> >> /Contents ";
    put_ref(d, n.content[i]);
    d += " >>";
    w.object(n.page[i], d);
    w.stream(n.content[i], "", "FlateDecode", packed.contents[i]);
  }
}

// The cross-reference table and the trailer; the document id is a hash of the title, the time,
// the page streams and the table.
void write_cross_reference(Writer& w, const Numbers& n, std::uint64_t hash) {
  // The position where the table starts, written after startxref so a reader can find the table.
  const std::size_t xref = w.out.size();
  w.out += "xref\n0 ";
  put_int(w.out, static_cast<long long>(w.offsets.size()));
  // Object 0 is the free-list head with generation 65535. Every in-use entry is exactly 20 bytes:
  // a 10-digit offset, a 5-digit generation, "n", a space and a newline.
  w.out += "\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < w.offsets.size(); ++i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", w.offsets[i]);
    w.out += buf;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view table = std::string_view(w.out).substr(xref);
  // The second half of the id hashes at most the table's final 4096 bytes, seeded from hash. A
  // 10000-byte table contributes only its last 4096 bytes.
  const std::uint64_t h2 =
      fnv1a(table.substr(table.size() > 4096 ? table.size() - 4096 : 0), hash ^ 0x9e3779b97f4a7c15ULL);
  std::string id;
  for (std::uint64_t v : {hash, h2}) {
    // Each 64-bit value becomes 16 hex digits, high nibble first, giving a 32-digit id. The
    // trailer repeats that id in both positions.
    for (int k = 15; k >= 0; --k) id.push_back(kHex[(v >> (k * 4)) & 15]);
  }
  w.out += "trailer\n<< /Size ";
  put_int(w.out, static_cast<long long>(w.offsets.size()));
  w.out += " /Root ";
  w.ref(n.catalog);
  w.out += " /Info ";
  w.ref(n.info);
  w.out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n";
  put_int(w.out, static_cast<long long>(xref));
  w.out += "\n%%EOF\n";
}

}  // namespace

// The costly parts are packed first, so a failure there returns before anything is written. The
// output is then reserved as 64 KiB plus each packed part and a per-object allowance, so appending
// rarely reallocates. Numbering comes before any section because dictionaries refer to objects
// that are written later.
Result<std::vector<unsigned char>, Error> save_to_bytes(const Document& doc) {
  auto packed = pack(doc);
  if (!packed) return err(packed.error());
  Writer w;
  std::size_t size = 1 << 16;
  for (const auto& c : packed->contents) size += c.size() + 256;
  for (const auto& im : packed->images) size += im.size() + 256;
  for (const auto& f : packed->fonts) size += f.file.size() + f.to_unicode.size() + 4096;
  w.out.reserve(size);
  w.out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const Numbers n = number_objects(w, doc);
  const std::string date = pdf_date(doc.created_unix);
  write_catalogue(w, doc, n, date);
  write_fonts(w, doc, n, *packed);
  write_images(w, doc, n, *packed);
  write_pages(w, doc, n, *packed);
  // The hash folds in the title, the date, and each page's content hash in page order. Without
  // pages, the title and the time alone decide it.
  std::uint64_t hash = fnv1a(date, fnv1a(doc.title));
  for (std::uint64_t h : packed->content_hashes) hash = (hash ^ h) * 0x100000001b3ULL;
  write_cross_reference(w, n, hash);
  return std::vector<unsigned char>(w.out.begin(), w.out.end());
}

}  // namespace cv::pdf
