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
void nearest_labels(const float* L, const float* A, const float* B, std::size_t count, const float* cl,
                    const float* ca, const float* cb, std::size_t k, std::uint16_t* out);

// D[i] = distance(pixel i, c) when `first`, else when that is strictly smaller than D[i].
void distance_min_update(const float* L, const float* A, const float* B, std::size_t count, float cl, float ca,
                         float cb, float* D, bool first);

// d[j] = distance(colour j, (l, a, b)).
void distances_to(const float* cl, const float* ca, const float* cb, std::size_t k, float l, float a, float b,
                  float* d);

}  // namespace cv::quantize_detail
