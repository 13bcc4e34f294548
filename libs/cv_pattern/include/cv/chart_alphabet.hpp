#pragma once
// The chart alphabet: the 99 symbols that chart threads are given, in their fixed order. The
// darkest thread of a new chart gets the first. The interface keeps the same list in the same
// order (web/src/lib/chartSymbols.ts, CHART_SYMBOLS); a test compares the two.

#include <array>
#include <optional>
#include <string>

namespace cv {

inline constexpr std::array<char32_t, 99> kChartAlphabet = {
    // 1–12
    U'\u25A0', U'\u25CF', U'\u25B2', U'\u25C6', U'\u2605', U'\u271A', U'\u25FC', U'\u25C9', U'\u25E4', U'\u25E2',
    U'\u25E3', U'\u25E5',
    // 13–24
    U'\u2726', U'\u2736', U'\u2731', U'\u25D0', U'\u25D1', U'\u25D2', U'\u25D3', U'\u25E7', U'\u25E8', U'\u25E9',
    U'\u25EA', U'\u25A3',
    // 25–37
    U'\u25A4', U'\u25A5', U'\u25A6', U'\u25A7', U'\u25A8', U'\u25A9', U'\u25C7', U'\u25CB', U'\u25B3', U'\u25BD',
    U'\u25A1', U'\u2606', U'\u2715',
    // 38–39: plus and middle dot
    U'+', U'\u00B7',
    // 40–65
    U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R', U'S',
    U'T', U'U', U'V', U'W', U'X', U'Y', U'Z',
    // 66–75
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9',
    // 76–99: small letters without l and o
    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'm', U'n', U'p', U'q', U'r', U's', U't', U'u',
    U'v', U'w', U'x', U'y', U'z'};

// The mark of a thread that has no place in the alphabet; not one of the 99.
inline constexpr char32_t kNoSymbol = U'?';

// The 1-based position of a symbol in the alphabet, or nothing.
inline std::optional<int> chart_symbol_position(char32_t c) {
  for (std::size_t i = 0; i < kChartAlphabet.size(); ++i) {
    if (kChartAlphabet[i] == c) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

}  // namespace cv
