#pragma once
// The writer's TrueType fonts: reading a font file once per process, cutting it down to the
// glyphs a document uses, and finding a system font for a character no font of ours has.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/pdf_writer.hpp"

namespace cv::pdf {

// A TrueType font file (glyf outlines) and what a PDF needs to describe it.
struct FontFace {
  std::vector<unsigned char> file;  // the whole file (a collection keeps all its faces)
  unsigned face_index = 0;
  std::string postscript_name;
  std::uint16_t units_per_em = 1000;
  int ascent = 0, descent = 0, cap_height = 0;  // font units
  int bbox[4] = {0, 0, 0, 0};                   // font units
  double italic_angle = 0;
  bool fixed_pitch = false;
  std::unordered_map<char32_t, std::uint16_t> cmap;  // character → glyph id
  std::vector<std::uint16_t> advances;               // glyph id → advance, font units

  std::uint16_t glyph(char32_t c) const {
    auto it = cmap.find(c);
    return it == cmap.end() ? 0 : it->second;
  }
};

// The face read from the file bytes (copied), shared by every document of the process that embeds
// the same file. Fails for anything but a scalable TrueType face with a Unicode character map.
Result<std::shared_ptr<const FontFace>, Error> load_font_face(std::span<const unsigned char> file,
                                                              unsigned face_index = 0);

// The font file cut down to the glyphs in `used` (glyph id → character), for embedding. Glyph ids
// are kept, so the content streams' ids of the whole font stay valid, and the file keeps a
// character map for the characters drawn.
Result<std::string, Error> subset_font_file(const FontFace& face, const std::map<std::uint16_t, char32_t>& used);

// The six capital letters that name a subset ("ABCDEF+Name"), made from the glyphs it holds, so
// that the same glyphs of the same font always get the same name.
std::string subset_tag(const FontFace& face, const std::map<std::uint16_t, char32_t>& used);

// A system font (TrueType outlines) with a glyph for `c`, found through fontconfig, preferring a
// bold face when asked; nothing when none is installed. The system's fonts are listed in order
// of preference once per process and weight; answers are kept for the process. Memory that runs
// short for that list throws std::bad_alloc (the export then runs out of memory, rather than draw
// the characters as "?"), and the next call lists the fonts again.
struct SystemFont {
  std::string path;
  unsigned face_index = 0;
};
std::optional<SystemFont> system_font_for(char32_t c, bool bold);
// That font's face, read once per process.
Result<std::shared_ptr<const FontFace>, Error> load_system_font(const SystemFont& font);

}  // namespace cv::pdf
