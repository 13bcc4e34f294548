#pragma once
// The hot loops of quantisation, built for the baseline and for AVX2 (chosen at run time). Every
// lane computes (ΔL² + Δa²) + Δb² in 32-bit floats without contraction, exactly as the scalar
// expression does, so the results do not depend on the instruction set.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv::quantize_detail {

// Colours as structure of arrays.
struct Soa {
  std::vector<float> l, a, b;
  std::size_t size() const { return l.size(); }
  void resize(std::size_t n) {
    l.resize(n);
    a.resize(n);
    b.resize(n);
  }
};

// out[i] = index of the nearest of the k colours to pixel i; a colour replaces the best only when
// strictly nearer (the search starts from the largest finite float; index 0 when none is).
void nearest_labels(const float* L, const float* A, const float* B, std::size_t count, const float* cl, const float* ca,
                    const float* cb, std::size_t k, std::uint16_t* out);

// D[i] = distance(pixel i, c) when `first`, else when that is strictly smaller than D[i].
void distance_min_update(const float* L, const float* A, const float* B, std::size_t count, float cl, float ca,
                         float cb, float* D, bool first);

// Index of the nearest of k colours to (l, a, b), the first winning a tie (0 when none is below
// the largest finite float). The arrays hold k8 entries, k rounded up to a multiple of 8, the
// padding set to +infinity.
std::uint32_t nearest_one(const float* cl, const float* ca, const float* cb, std::size_t k8, float l, float a, float b);

// The sum of count values widened to 64 bits, in a fixed grouping: eight running sums, one per
// position modulo 8, added in pixel order, then combined as ((s0 + s4) + (s2 + s6)) +
// ((s1 + s5) + (s3 + s7)), the leftover values (count mod 8) added last in order. Depends only
// on the values, never on the machine.
double chunk_sum(const float* d, std::size_t count);

// The seeding's pick: the first pixel at which the running sum of d (from the first pixel, in
// pixel order, each value widened to 64 bits) reaches `target`; the last pixel when none does.
// `pixel_at` finds the same pixel from the chunk sums of d (chunk_sum over each kSeedingChunk
// values, in order) and their ordered `total`, walking one chunk instead of all before it.
std::size_t pixel_at_in_order(const std::vector<float>& d, double target);
std::size_t pixel_at(const std::vector<float>& d, const std::vector<double>& chunk_sums, double total, double target);

}  // namespace cv::quantize_detail
