#pragma once
// Building a chart from the quantiser's result, and the symbols of its threads.

#include <span>
#include <vector>

#include "cv/brand.hpp"
#include "cv/chart_alphabet.hpp"
#include "cv/palette.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize.hpp"

namespace cv {

// One symbol per thread, by lightness: the threads sorted stably by OkLab L, darkest first (a
// thread comes first only when its L is strictly smaller), get the alphabet in order; the 100th
// and every lighter one get kNoSymbol ('?'). Element i is the symbol of thread i.
std::vector<char32_t> assign_symbols(std::span<const ThreadColor> threads);

// The chart of a quantiser's result (taken over) for the brand whose catalogue it came from: the
// palette in the quantiser's thread order, each thread with its code, name, rgb, OkLab, symbol
// (assign_symbols), stitch count and equivalents in the other two brands; the labels as cells.
// Made by make_pattern: a result whose labels do not fill its size or name no thread is refused.
Result<Pattern, PatternFault> from_quantized(QuantizedPattern q, Brand brand);

}  // namespace cv
