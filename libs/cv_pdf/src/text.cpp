// The WinAnsi (Windows-1252) conversion for the standard fonts, and their advance widths.

#include <array>
#include <cstdint>
#include <string_view>

#include "cv/pdf_writer.hpp"
#include "cv/utf8.hpp"
#include "format.hpp"

namespace cv::pdf {

namespace {

// Characters of Windows-1252 bytes 0x80..0x9F; 0 where the byte is undefined.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

// Advance widths of WinAnsi bytes 0x20..0xFF in Helvetica and Helvetica-Bold (the obliques share
// them), in thousandths of the text size; 0 where the byte is undefined.
// clang-format off
constexpr std::array<std::uint16_t, 224> kHelvetica = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 50
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 60
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,  // 70
    556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,  // 80
    0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,  // 90
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // A0
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // B0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // C0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // D0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // E0
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // F0
};
constexpr std::array<std::uint16_t, 224> kHelveticaBold = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  // 20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 30
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // 40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // 50
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // 60
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 0,  // 70
    556, 0, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,  // 80
    0, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 0, 500, 667,  // 90
    278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // A0
    400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // B0
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // C0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // D0
    556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,  // E0
    611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,  // F0
};
// clang-format on

}  // namespace

// Maps one character to the WinAnsi byte a standard font draws it with, or returns -1 when it has
// none; resolve() and standard_advance() read -1 as the cue to try the fallback font and then a
// system font. For example, U+20AC is entry 0 of kCp1252High, so it becomes 0x80.
int winansi_code(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  // A tab is drawn as a single space.
  if (c == '\t') return ' ';
  // Control characters become '?' rather than -1, so they never send a lookup to a fallback or
  // system font.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return '?';  // control characters
  // Latin-1 characters U+00A0..U+00FF keep their own value as the byte.
  if (c <= 0xFF) return static_cast<int>(c);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<int>(0x80 + i);
  }
  // The minus sign has no WinAnsi byte, so it is drawn as a hyphen instead of being sent to
  // another font.
  if (c == 0x2212) return '-';  // minus sign
  return -1;
}

// Returns the advance of a WinAnsi byte in thousandths of the text size. It gives 0 outside
// 0x20..0xFF and -1 for fonts with no table here, such as Times, Symbol and ZapfDingbats.
// standard_advance() clamps the result with max(..., 0), so those fonts measure as zero width.
int standard_width(std::string_view base_name, int code) {
  if (code < 0x20 || code > 0xFF) return 0;
  // The tables start at byte 0x20, so 0x20 is entry 0 and 0x41 is entry 33.
  const auto i = static_cast<std::size_t>(code - 0x20);
  if (base_name == "Helvetica" || base_name == "Helvetica-Oblique") return kHelvetica[i];
  if (base_name == "Helvetica-Bold" || base_name == "Helvetica-BoldOblique") return kHelveticaBold[i];
  // Courier is fixed-pitch at 600 for every defined byte. The Helvetica table is used only to tell
  // which bytes are undefined.
  if (base_name.starts_with("Courier")) return kHelvetica[i] == 0 ? 0 : 600;
  return -1;
}

// Converts UTF-8 to WinAnsi bytes, one byte per decoded character. Any character winansi_code()
// cannot map becomes '?'.
std::string to_winansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool ascii = true;
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // A tab or any byte at 0x7F or above sends the text down the decoding path. For example,
    // "a\tb" comes out as "a b".
    if (c < 0x20 || c >= 0x7F) {
      ascii = false;
      break;
    }
  }
  // Printable ASCII is already WinAnsi, so it is returned without decoding.
  if (ascii) return std::string(utf8);
  for (char32_t c : utf8::decode_replacing(utf8)) {
    const int code = winansi_code(c);
    out.push_back(static_cast<char>(code < 0 ? '?' : code));
  }
  return out;
}

}  // namespace cv::pdf
