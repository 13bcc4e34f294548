// Number, string and name syntax of PDF files.

#include "format.hpp"

#include "cv/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace cv::pdf {

namespace {
// Upper-case hexadecimal digits indexed by a value from 0 to 15, shared by put_hex16 and put_name.
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

// Rounds once to ten-thousandths and writes the digits backwards from the end of the buffer. For
// example, 3.05 gives q = 30500, frac = 500, which is trimmed to 5 with two digits, so the output
// is "3.05".
void put_num(std::string& out, double v) {
  // NaN would pass through clamp and make llround's result unspecified, so it is replaced by 0
  // first.
  if (std::isnan(v)) v = 0;
  // The clamp keeps q within about 3.3e8, far inside long long and the 32-byte buffer.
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
    // Writes the trimmed fraction from its last digit, so its leading zeros survive (frac 5 with
    // two digits gives ".05").
    for (int i = 0; i < digits; ++i) *--p = static_cast<char>('0' + frac % 10), frac /= 10;
    *--p = '.';
  }
  // A do-while, so a zero whole part still writes "0" (0.5 gives "0.5").
  do *--p = static_cast<char>('0' + whole % 10), whole /= 10;
  while (whole != 0);
  // The sign is taken after rounding, so -0.00004 rounds to q = 0 and prints "0", not "-0".
  if (negative) *--p = '-';
  out.append(p, end);
}

void put_fine_num(std::string& out, double v) {
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, -32767.0, 32767.0);
  // Six decimals: 0.000125 gives q = 125, written "0.000125" with its zeros padded in from the
  // right.
  long long q = std::llround(v * 1e6);
  if (q < 0) out.push_back('-'), q = -q;
  put_int(out, q / 1000000);
  long long frac = q % 1000000;
  if (frac == 0) return;
  int digits = 6;
  while (frac % 10 == 0) frac /= 10, --digits;
  char buf[8];
  for (int i = digits - 1; i >= 0; --i) buf[i] = static_cast<char>('0' + frac % 10), frac /= 10;
  out.push_back('.');
  out.append(buf, static_cast<std::size_t>(digits));
}

void put_int(std::string& out, long long v) {
  char buf[24];
  // 24 bytes hold any long long: 19 digits and a sign.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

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

// Only the low 16 bits of v are written.
void put_hex16(std::string& out, unsigned v) {
  out.push_back(kHex[(v >> 12) & 15]);
  out.push_back(kHex[(v >> 8) & 15]);
  out.push_back(kHex[(v >> 4) & 15]);
  out.push_back(kHex[v & 15]);
}

void put_utf16_hex(std::string& out, char32_t c) {
  // For example, U+1F600 gives v = 0xF600, which is written as D83D then DE00.
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    put_hex16(out, 0xD800 + (v >> 10));
    put_hex16(out, 0xDC00 + (v & 0x3FF));
  } else {
    put_hex16(out, c);
  }
}

void put_text_string(std::string& out, std::string_view utf8) {
  // Tabs and newlines count as non-ASCII here, so such text goes out as hexadecimal.
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7F;
  });
  if (ascii) {
    put_literal(out, utf8);
    return;
  }
  out += "<FEFF";
  for (char32_t c : utf8::decode_replacing(utf8)) put_utf16_hex(out, c);
  out.push_back('>');
}

void put_name(std::string& out, std::string_view name) {
  out.push_back('/');
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '+') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('#');
      // c is an unsigned char, so c >> 4 is at most 15.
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

// 64-bit FNV-1a: XOR each byte in, then multiply by the FNV prime; the offset basis is the
// header's default.
std::uint64_t fnv1a(std::string_view data, std::uint64_t h) {
  for (char c : data) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace cv::pdf
