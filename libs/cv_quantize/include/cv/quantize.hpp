#pragma once
// Quantisation: a pre-processed image reduced to threads of one brand's catalogue.
//
// Seeded k-means++ over the pixel colours, centres snapped to catalogue threads and refined (at
// most 50 rounds), then every stitch mapped to a chosen thread ("none", Floyd–Steinberg or
// ordered dithering), isolated stitches cleaned up, and threads without stitches dropped.
// Distances are (ΔL² + Δa²) + Δb² in 32-bit floats; every nearest search keeps the first
// candidate on a tie.
//
// The per-pixel loops run on the global oneTBB pool. The result depends only on the inputs,
// never on the number of threads or the instruction set: the one parallel sum (the seeding
// total) is added in fixed chunks of kSeedingChunk pixels, each chunk in a fixed grouping of
// eight running sums, and the chunk totals in chunk order. Everything else is per pixel or runs
// on the calling thread in pixel order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cv/color.hpp"
#include "cv/palette.hpp"
#include "cv/preprocess.hpp"
#include "cv/quantize_params.hpp"

namespace cv {

// The random generator of the seeding. The state starts at seed + 1 (wrapping).
struct SplitMix64 {
  std::uint64_t state;
  explicit SplitMix64(std::uint64_t seed) : state(seed + 1) {}
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

inline constexpr std::size_t kSeedingChunk = 4096;
inline constexpr int kMaxRefinementRounds = 50;

// The quantiser's result: one label per stitch (an index into palette), the threads that have
// at least one stitch, and their stitch counts (each at least 1, adding up to width × height).
struct QuantizedPattern {
  std::vector<std::uint16_t> labels;
  std::vector<ThreadColor> palette;
  std::vector<std::uint32_t> counts;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const QuantizedPattern&) const = default;
};

// Quantises the image to the catalogue (the brand's whole catalogue in catalogue order, taken
// over). Uses the thread count k, dither, clean-up threshold and seed of the parameters; the size
// comes from the image. When k is at least the catalogue's size the palette is the whole
// catalogue (no seeding, the seed has no effect). No failure. An image without pixels or an empty
// catalogue gives a result without labels and threads. At most the first 65536 catalogue entries
// are used (labels are 16-bit).
QuantizedPattern quantize_from_oklab(const PreprocessedImage& image, const EngineParams& params,
                                     std::vector<ThreadColor> catalogue);

// The choice of the threads: k-means++ seeding with the seed, snapping to distinct catalogue
// threads, refinement, with k taken from max_colors as engine_params takes it. Returns catalogue
// indices in centre order; an index may repeat (a centre that lost its pixels keeps its thread).
// When k is at least the catalogue's size: every index in catalogue order. Pixels and catalogue
// must not be empty.
std::vector<std::size_t> pick_subpalette(std::span<const OkLab> pixels, std::span<const ThreadColor> catalogue,
                                         std::uint32_t max_colors, std::uint64_t seed);

// For every pixel the index of the nearest colour (first wins a tie), in pixel order, computed
// on the pool. Colours must not be empty and hold at most 65536 entries.
std::vector<std::uint16_t> assign_nearest(std::span<const OkLab> pixels, std::span<const OkLab> colours);

// Clean-up of isolated stitches (one pass; every cell judged on the labels before the pass), at
// the threshold that engine_params gives the level; level 0 leaves the labels unchanged.
std::vector<std::uint16_t> cleanup_labels(const std::vector<std::uint16_t>& labels, std::uint32_t width,
                                          std::uint32_t height, std::uint8_t level);

}  // namespace cv
