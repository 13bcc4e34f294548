// TrueType fonts: reading (FreeType), subsetting (HarfBuzz) and system fallbacks (fontconfig).

#include "fonts.hpp"

#include "font_libraries.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

namespace cv::pdf {

namespace {

// Reads a face with FreeType. Memory that runs short for FreeType throws std::bad_alloc, as any
// allocation of the program does, rather than count as a font that cannot be read (which would
// leave the export without it, its characters drawn as "?").
Result<std::shared_ptr<const FontFace>, Error> read_face(std::vector<unsigned char> bytes, unsigned face_index) {
  if (!font_library_ready(FontLibrary::freetype)) return err(Error{"cannot start the font engine"});
  FT_Library lib = nullptr;
  if (const FT_Error fe = FT_Init_FreeType(&lib); fe != 0) {
    if (fe == FT_Err_Out_Of_Memory) throw std::bad_alloc();
    return err(Error{"cannot start the font engine"});
  }
  FT_Face face = nullptr;
  const FT_Error fe = FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                         static_cast<FT_Long>(face_index), &face);
  if (fe != 0) {
    FT_Done_FreeType(lib);
    if (fe == FT_Err_Out_Of_Memory) throw std::bad_alloc();
    return err(Error{"cannot read the TrueType font (FreeType error " + std::to_string(fe) + ")"});
  }
  // Released on every way out, memory that runs short included.
  struct Done {
    FT_Library lib;
    FT_Face face;
    ~Done() {
      FT_Done_Face(face);
      FT_Done_FreeType(lib);
    }
  } done{lib, face};
  FT_ULong glyf_length = 0;
  const bool has_glyf = FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_length) == 0;
  if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || !has_glyf || face->units_per_EM == 0 ||
      FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    return err(Error{"not a TrueType font with a Unicode character map"});
  }

  auto f = std::make_shared<FontFace>();
  f->face_index = face_index;
  const char* ps = FT_Get_Postscript_Name(face);
  f->postscript_name = ps ? ps : "EmbeddedFont";
  f->units_per_em = face->units_per_EM;
  f->ascent = face->ascender;
  f->descent = face->descender;
  f->bbox[0] = static_cast<int>(face->bbox.xMin);
  f->bbox[1] = static_cast<int>(face->bbox.yMin);
  f->bbox[2] = static_cast<int>(face->bbox.xMax);
  f->bbox[3] = static_cast<int>(face->bbox.yMax);
  f->fixed_pitch = FT_IS_FIXED_WIDTH(face);
  f->cap_height = f->ascent;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version >= 2) {
    f->cap_height = os2->sCapHeight;
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
    f->italic_angle = post->italicAngle / 65536.0;
  }
  FT_UInt gid = 0;
  FT_ULong ch = FT_Get_First_Char(face, &gid);
  while (gid != 0) {
    if (gid <= 0xFFFF) f->cmap.emplace(static_cast<char32_t>(ch), static_cast<std::uint16_t>(gid));
    ch = FT_Get_Next_Char(face, ch, &gid);
  }
  const FT_Long glyphs = std::min<FT_Long>(face->num_glyphs, 0x10000);
  f->advances.resize(static_cast<std::size_t>(glyphs));
  for (FT_Long g = 0; g < glyphs; ++g) {
    FT_Fixed adv = 0;
    FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &adv);
    f->advances[static_cast<std::size_t>(g)] = static_cast<std::uint16_t>(std::clamp<FT_Fixed>(adv, 0, 0xFFFF));
  }
  f->file = std::move(bytes);
  return std::shared_ptr<const FontFace>(std::move(f));
}

// A program embeds the same few fonts into every document it writes: each is read once.
template <class Key>
struct FaceCache {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<const FontFace>> faces;

  std::shared_ptr<const FontFace> find(const Key& k) {
    std::lock_guard lock(mutex);
    auto it = faces.find(k);
    return it == faces.end() ? nullptr : it->second;
  }
  void keep(const Key& k, std::shared_ptr<const FontFace> f) {
    std::lock_guard lock(mutex);
    if (faces.size() < 16) faces.emplace(k, std::move(f));
  }
};

}  // namespace

Result<std::shared_ptr<const FontFace>, Error> load_font_face(std::span<const unsigned char> file,
                                                              unsigned face_index) {
  static FaceCache<std::tuple<std::size_t, std::size_t, unsigned>> cache;
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  const auto key = std::make_tuple(file.size(), std::hash<std::string_view>{}(bytes), face_index);
  if (auto f = cache.find(key)) return f;
  auto f = read_face(std::vector<unsigned char>(file.begin(), file.end()), face_index);
  if (!f) return f;
  cache.keep(key, *f);
  return f;
}

Result<std::string, Error> subset_font_file(const FontFace& face, const std::map<std::uint16_t, char32_t>& used) {
  if (!font_library_ready(FontLibrary::harfbuzz)) return err(Error{"font subsetting failed to start"});
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face.file.data()),
                                   static_cast<unsigned>(face.file.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* full = hb_face_create(blob, face.face_index);
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) {
    hb_face_destroy(full);
    return err(Error{"font subsetting failed to start"});
  }
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  for (const auto& [gid, c] : used) {
    hb_set_add(glyphs, gid);
    hb_set_add(unicodes, c);
  }
  // Glyph ids stay those of the whole font; the layout tables serve no purpose in a PDF, whose
  // text is placed glyph by glyph.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t t : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                     HB_TAG('k', 'e', 'r', 'n'), HB_TAG('F', 'F', 'T', 'M'), HB_TAG('M', 'A', 'T', 'H')}) {
    hb_set_add(drop, t);
  }
  hb_face_t* sub = hb_subset_or_fail(full, input);
  hb_subset_input_destroy(input);
  hb_face_destroy(full);
  if (sub == nullptr) return err(Error{"font subsetting failed"});
  hb_blob_t* out = hb_face_reference_blob(sub);
  unsigned length = 0;
  const char* data = hb_blob_get_data(out, &length);
  std::string bytes(data ? data : "", data ? length : 0);
  hb_blob_destroy(out);
  hb_face_destroy(sub);
  if (bytes.empty()) return err(Error{"font subsetting failed"});
  return bytes;
}

std::string subset_tag(const FontFace& face, const std::map<std::uint16_t, char32_t>& used) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  };
  for (char c : face.postscript_name) mix(static_cast<unsigned char>(c));
  for (const auto& entry : used) mix(entry.first);
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag.push_back(static_cast<char>('A' + h % 26));
  return tag;
}

namespace {

// The system's TrueType fonts in fontconfig's order of preference for sans-serif text of one
// weight, each with the characters it has. Sorting the fonts is what costs (a fraction of a
// millisecond, which a title of thousands of Chinese characters used to pay for every new
// character), and the order hardly depends on the character: fontconfig ranks a font's coverage
// of the asked characters above its family and the rest, so among the fonts that have a
// character the order is that of the sort without it (only the one font it favours for the
// user's language may differ). So the fonts are sorted once per weight, and a character takes
// the first of them that has it.
struct SortedSystemFonts {
  struct Entry {
    FcCharSet* charset = nullptr;  // owned by `set`
    SystemFont font;
  };
  FcFontSet* set = nullptr;
  std::vector<Entry> fonts;

  SortedSystemFonts() = default;
  SortedSystemFonts(const SortedSystemFonts&) = delete;
  SortedSystemFonts& operator=(const SortedSystemFonts&) = delete;
  ~SortedSystemFonts() {
    if (set) FcFontSetDestroy(set);
  }
};

// fontconfig does not survive every allocation that fails: it ends the process inside its
// configuration reader. Its setup takes well under a megabyte, but of a thread's own heap of the
// C library: when that heap is full the library makes a new one, which takes 64 MiB mapped at a
// 64 MiB boundary (128 MiB of address space to find one), and without them each small
// allocation becomes a mapping of its own page, which the setup's thousands of allocations
// soon exhaust. So the setup starts only when that much address space is free, and an export
// that finds less runs out of memory there instead.
constexpr std::size_t kFontconfigRoom = 128u << 20;

bool room_for_fontconfig() {
  void* room = mmap(nullptr, kFontconfigRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, kFontconfigRoom);
  return true;
}

// Sorts the system's fonts into `out` (empty on entry). Memory that runs short, before or
// inside fontconfig, throws std::bad_alloc with `out` left empty, so that the next export sorts
// again: a font missing for lack of memory is not missing for the rest of the process. Without
// fontconfig there is no system font.
void sort_system_fonts(SortedSystemFonts& out, bool bold) {
  if (!room_for_fontconfig()) throw std::bad_alloc();
  if (!font_library_ready(FontLibrary::fontconfig)) return;
  if (!FcInit()) throw std::bad_alloc();
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) throw std::bad_alloc();
  const bool made = FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif")) &&
                    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR) &&
                    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue) &&
                    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  if (!made) {
    FcPatternDestroy(pattern);
    throw std::bad_alloc();
  }
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  out.set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (out.set == nullptr && result == FcResultOutOfMemory) throw std::bad_alloc();
  try {
    for (int i = 0; out.set != nullptr && i < out.set->nfont; ++i) {
      FcPattern* f = out.set->fonts[i];
      FcCharSet* has = nullptr;
      FcChar8* format = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch) continue;
      if (FcPatternGetString(f, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
          std::string_view(reinterpret_cast<const char*>(format)) != "TrueType") {
        continue;  // CFF outlines would need another embedding
      }
      if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(f, FC_INDEX, 0, &index);
      out.fonts.push_back(
          {has, SystemFont{reinterpret_cast<const char*>(file), static_cast<unsigned>(std::max(index, 0))}});
    }
  } catch (...) {
    out.fonts.clear();
    if (out.set) FcFontSetDestroy(out.set);
    out.set = nullptr;
    throw;
  }
}

}  // namespace

std::optional<SystemFont> system_font_for(char32_t c, bool bold) {
  static std::mutex mutex;
  static SortedSystemFonts sorted[2];
  static bool sorted_yet[2] = {false, false};
  static std::map<std::pair<char32_t, bool>, std::optional<SystemFont>> answers;
  std::lock_guard lock(mutex);
  if (auto it = answers.find({c, bold}); it != answers.end()) return it->second;
  if (!sorted_yet[bold]) {
    sort_system_fonts(sorted[bold], bold);
    sorted_yet[bold] = true;
  }
  std::optional<SystemFont> found;
  for (const auto& entry : sorted[bold].fonts) {
    if (FcCharSetHasChar(entry.charset, c)) {
      found = entry.font;
      break;
    }
  }
  answers.emplace(std::make_pair(c, bold), found);
  return found;
}

Result<std::shared_ptr<const FontFace>, Error> load_system_font(const SystemFont& font) {
  static FaceCache<std::pair<std::string, unsigned>> cache;
  const auto key = std::make_pair(font.path, font.face_index);
  if (auto f = cache.find(key)) return f;
  // A font for Chinese, Japanese or Korean is megabytes: read whole, in one piece.
  std::ifstream in(font.path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return err(Error{"cannot read " + font.path});
  const std::streamoff size = in.tellg();
  if (size < 0) return err(Error{"cannot read " + font.path});
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return err(Error{"cannot read " + font.path});
  auto f = read_face(std::move(bytes), font.face_index);
  if (!f) return f;
  cache.keep(key, *f);
  return f;
}

}  // namespace cv::pdf
