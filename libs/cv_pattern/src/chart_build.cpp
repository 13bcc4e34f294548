#include "cv/chart_build.hpp"

#include <algorithm>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "cv/equivalents.hpp"

namespace cv {

std::vector<char32_t> assign_symbols(std::span<const ThreadColor> threads) {
  std::vector<std::size_t> order(threads.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return threads[x].oklab.l < threads[y].oklab.l; });
  std::vector<char32_t> symbols(threads.size(), kNoSymbol);
  for (std::size_t j = 0; j < order.size() && j < kChartAlphabet.size(); ++j) {
    symbols[order[j]] = kChartAlphabet[j];
  }
  return symbols;
}

Result<Pattern, PatternFault> from_quantized(QuantizedPattern q, Brand brand) {
  const std::vector<char32_t> symbols = assign_symbols(q.palette);
  // Each lookup may scan two whole catalogues; the threads are independent, so they are looked
  // up side by side on the pool.
  std::vector<std::vector<EquivalentOwned>> equivalents(q.palette.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, q.palette.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        equivalents[i] = equivalents_owned(brand, q.palette[i].code);
                    });
  std::vector<PatternThread> palette;
  palette.reserve(q.palette.size());
  for (std::size_t i = 0; i < q.palette.size(); ++i) {
    ThreadColor& t = q.palette[i];
    PatternThread pt;
    pt.equivalents = std::move(equivalents[i]);
    pt.code = std::move(t.code);
    pt.name = std::move(t.name);
    pt.rgb = t.rgb;
    pt.oklab = t.oklab;
    pt.symbol = symbols[i];
    pt.stitch_count = i < q.counts.size() ? q.counts[i] : 0;
    palette.push_back(std::move(pt));
  }
  std::vector<std::int16_t> cells;
  cells.reserve(q.labels.size());
  // A label past 32767 turns negative here and is refused with the others that name no thread.
  for (std::uint16_t l : q.labels) cells.push_back(static_cast<std::int16_t>(l));
  return make_pattern(q.width, q.height, std::move(cells), std::move(palette), brand);
}

}  // namespace cv
