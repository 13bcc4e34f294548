#pragma once
// Number, string and name syntax of PDF files, shared by the drawing and the file writing.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/pdf_writer.hpp"

namespace cv::pdf {

// A number with at most four decimals, trailing zeros dropped ("12.5", "0", "-3.1416"), kept
// within ±32767 (the range every reader takes); not-a-number is 0.
void put_num(std::string& out, double v);
void put_int(std::string& out, long long v);
// The same with six decimals, for a scale that many units multiply.
void put_fine_num(std::string& out, double v);
inline double pt(double mm) { return mm * kPointsPerMm; }
// A number as put_num writes it (four decimals), for positions that follow from written ones.
inline double as_written(double v) { return static_cast<double>(std::llround(v * 10000.0)) / 10000.0; }
// Font units in thousandths of the text size, as the font's widths are written (/W, /DW).
inline int scaled(int font_units, unsigned units_per_em) {
  return static_cast<int>(std::lround(font_units * 1000.0 / units_per_em));
}
// A literal string: parentheses and backslashes escaped, anything outside printable ASCII as an
// octal escape, so that no byte of the text can end the string or start an operator.
void put_literal(std::string& out, std::string_view bytes);
// Four hexadecimal digits.
void put_hex16(std::string& out, unsigned v);
// A Unicode scalar value as UTF-16BE hexadecimal digits (a surrogate pair above U+FFFF).
void put_utf16_hex(std::string& out, char32_t c);
// A text string for metadata and layer names: printable ASCII as a literal, anything else as
// UTF-16BE with a byte-order mark.
void put_text_string(std::string& out, std::string_view utf8);
// A name object: letters, digits and a few safe marks as they are, others as #xx.
void put_name(std::string& out, std::string_view name);
void put_rgb(std::string& out, Rgb c);
// A point in millimetres, written in points.
void put_xy(std::string& out, Point p);

// The WinAnsi (Windows-1252) byte of a character; -1 for a printable character that WinAnsi
// lacks. Control characters give "?", a tab a space.
int winansi_code(char32_t c);
// The advance width of a WinAnsi byte in a standard font, in thousandths of the text size:
// known for the Helvetica and Courier families, -1 for the other standard fonts.
int standard_width(std::string_view base_name, int code);

std::uint64_t fnv1a(std::string_view data, std::uint64_t h = 0xcbf29ce484222325ULL);

}  // namespace cv::pdf
