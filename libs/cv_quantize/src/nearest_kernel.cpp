/*
 * Stateless distance kernels for quantisation, written with GCC vector extensions and working on
 * colours laid out as separate L, a and b float arrays passed as raw pointers and counts. The
 * pixel labeller and the seeding minimum take a block of pixels against one or many colours, while
 * the single-pixel search serves the error diffusion, which must label stitch by stitch. The chunk
 * summer gives the seeding its fixed-grouping totals. Every vector lane and every scalar tail
 * evaluates the same (ΔL² + Δa²) + Δb² grouping and the same strict comparison, so the vector and
 * scalar paths return identical results.
 */
#include "nearest_kernel.hpp"

#include <cfloat>
#include <cstring>

namespace cv::quantize_detail {

namespace {

typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));
typedef double v4d __attribute__((vector_size(32)));

// memcpy reads 32 bytes from any offset into the arrays without requiring 32-byte alignment and
// without breaking aliasing rules.
inline void load8(v8f& v, const float* p) { std::memcpy(&v, p, sizeof v); }

}  // namespace

__attribute__((target_clones("avx2", "default"))) void nearest_labels(const float* L, const float* A, const float* B,
                                                                      std::size_t count, const float* cl,
                                                                      const float* ca, const float* cb, std::size_t k,
                                                                      std::uint16_t* out) {
  std::size_t i = 0;
  // Sixteen pixels at a time in two vectors; the centres are broadcast one after another.
  for (; i + 16 <= count; i += 16) {
    v8f l0, a0, b0, l1, a1, b1;
    load8(l0, L + i);
    load8(a0, A + i);
    load8(b0, B + i);
    load8(l1, L + i + 8);
    load8(a1, A + i + 8);
    load8(b1, B + i + 8);
    // Adding FLT_MAX to a zero vector broadcasts it to all eight lanes; a pixel whose every
    // distance is NaN or at least FLT_MAX keeps index 0.
    v8f best0 = v8f{} + FLT_MAX, best1 = v8f{} + FLT_MAX;
    v8i idx0 = v8i{}, idx1 = v8i{};
    for (std::size_t c = 0; c < k; ++c) {
      const float xl = cl[c], xa = ca[c], xb = cb[c];
      const v8i ci = v8i{} + static_cast<int>(c);
      const v8f dl0 = l0 - xl, da0 = a0 - xa, db0 = b0 - xb;
      const v8f dl1 = l1 - xl, da1 = a1 - xa, db1 = b1 - xb;
      const v8f d0 = (dl0 * dl0 + da0 * da0) + db0 * db0;
      const v8f d1 = (dl1 * dl1 + da1 * da1) + db1 * db1;
      // A vector comparison gives all bits set in lanes where it holds and 0 elsewhere, so the
      // ternaries below select per lane; strict less-than keeps the earlier centre on a tie.
      const v8i lt0 = d0 < best0;
      const v8i lt1 = d1 < best1;
      best0 = lt0 ? d0 : best0;
      best1 = lt1 ? d1 : best1;
      idx0 = lt0 ? ci : idx0;
      idx1 = lt1 ? ci : idx1;
    }
    // Lane indices are cut to 16 bits, which holds because callers pass at most 65536 colours.
    for (int j = 0; j < 8; ++j) {
      out[i + j] = static_cast<std::uint16_t>(idx0[j]);
      out[i + 8 + j] = static_cast<std::uint16_t>(idx1[j]);
    }
  }
  // The last count mod 16 pixels go one at a time, visiting the centres in the same order, so they
  // get the labels the vector loop would give.
  for (; i < count; ++i) {
    float best = FLT_MAX;
    std::size_t idx = 0;
    for (std::size_t c = 0; c < k; ++c) {
      const float dl = L[i] - cl[c], da = A[i] - ca[c], db = B[i] - cb[c];
      const float d = (dl * dl + da * da) + db * db;
      if (d < best) {
        best = d;
        idx = c;
      }
    }
    out[i] = static_cast<std::uint16_t>(idx);
  }
}

__attribute__((target_clones("avx2", "default"))) void distance_min_update(const float* L, const float* A,
                                                                           const float* B, std::size_t count, float cl,
                                                                           float ca, float cb, float* D, bool first) {
  // The first centre overwrites D, so D need not hold anything beforehand.
  if (first) {
    for (std::size_t i = 0; i < count; ++i) {
      const float dl = L[i] - cl, da = A[i] - ca, db = B[i] - cb;
      D[i] = (dl * dl + da * da) + db * db;
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float dl = L[i] - cl, da = A[i] - ca, db = B[i] - cb;
    const float d = (dl * dl + da * da) + db * db;
    // When d is NaN the comparison fails and the previous minimum stays.
    D[i] = d < D[i] ? d : D[i];
  }
}

}  // namespace cv::quantize_detail

namespace cv::quantize_detail {

__attribute__((target_clones("avx2", "default"))) std::uint32_t nearest_one(const float* cl, const float* ca,
                                                                            const float* cb, std::size_t k8, float l,
                                                                            float a, float b) {
  // Lane j follows the colours j, j + 8, j + 16, … in order and keeps the first of its minima.
  v8f best = v8f{} + FLT_MAX;
  v8i best_i = v8i{};
  // Lane j of block c stands for colour c + j; best_i stores that index, not the lane number.
  const v8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
  for (std::size_t c = 0; c < k8; c += 8) {
    v8f xl, xa, xb;
    load8(xl, cl + c);
    load8(xa, ca + c);
    load8(xb, cb + c);
    const v8f dl = l - xl, da = a - xa, db = b - xb;
    const v8f d = (dl * dl + da * da) + db * db;
    const v8i lt = d < best;
    best = lt ? d : best;
    best_i = lt ? lane + static_cast<int>(c) : best_i;
  }
  // The overall first minimum: the smallest value, and of the lanes holding it the smallest index.
  float m = FLT_MAX;
  for (int j = 0; j < 8; ++j) m = best[j] < m ? best[j] : m;
  // Every lane stayed at FLT_MAX, so no colour beat the start; 0 matches the scalar search.
  if (!(m < FLT_MAX)) return 0;
  // Of the lanes holding the minimum, the smallest stored index wins: lanes 3 and 1 holding
  // indices 11 and 1 give 1, the first in colour order.
  std::uint32_t idx = 0xFFFFFFFFu;
  for (int j = 0; j < 8; ++j) {
    if (best[j] == m && static_cast<std::uint32_t>(best_i[j]) < idx) idx = static_cast<std::uint32_t>(best_i[j]);
  }
  return idx;
}

}  // namespace cv::quantize_detail

namespace cv::quantize_detail {

__attribute__((target_clones("avx2", "default"))) double chunk_sum(const float* d, std::size_t count) {
  v4d lo = v4d{}, hi = v4d{};  // running sums of positions 0–3 and 4–7 modulo 8
  std::size_t i = 0;
  // Each float is widened to double before it is added, so a chunk of 4096 values loses no
  // precision on entry.
  for (; i + 8 <= count; i += 8) {
    lo += v4d{d[i], d[i + 1], d[i + 2], d[i + 3]};
    hi += v4d{d[i + 4], d[i + 5], d[i + 6], d[i + 7]};
  }
  const v4d s = lo + hi;  // s0 + s4, s1 + s5, s2 + s6, s3 + s7
  double total = (s[0] + s[2]) + (s[1] + s[3]);
  // Leftovers come last: with count 10, d[8] and d[9] are added in order after the eight lane sums
  // are combined.
  for (; i < count; ++i) total += static_cast<double>(d[i]);
  return total;
}

}  // namespace cv::quantize_detail
