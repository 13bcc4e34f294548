// The WinAnsi (Windows-1252) conversion for the standard fonts.

#include <array>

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

}  // namespace

int winansi_code(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  if (c == '\t') return ' ';
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return '?';  // control characters
  if (c <= 0xFF) return static_cast<int>(c);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<int>(0x80 + i);
  }
  if (c == 0x2212) return '-';  // minus sign
  return -1;
}

std::string to_winansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool ascii = true;
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(utf8);
  for (char32_t c : utf8::decode_replacing(utf8)) {
    const int code = winansi_code(c);
    out.push_back(static_cast<char>(code < 0 ? '?' : code));
  }
  return out;
}

}  // namespace cv::pdf
