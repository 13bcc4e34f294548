// Quantisation: seeded k-means++ snapped to catalogue threads, refinement, dithering, clean-up.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "cv/quantize.hpp"
#include "cv/thread_scratch.hpp"
#include "nearest_kernel.hpp"

namespace cv {

namespace {

using quantize_detail::Soa;

constexpr std::size_t kPixelGrain = 2048;

// Nearest of `colours` to (l, a, b) among the indices not marked in `taken`: the search starts
// from the largest finite float and a candidate replaces the best only when strictly nearer, so
// the first of equal minima wins (the first free index when none is below that start). Returns
// colours.size() when every index is taken.
std::size_t snap_to_free(const Soa& colours, const std::vector<bool>& taken, float l, float a, float b) {
  std::size_t best = colours.size();
  float best_d = FLT_MAX;
  for (std::size_t j = 0; j < colours.size(); ++j) {
    if (taken[j]) continue;
    if (best == colours.size()) best = j;
    const float dl = l - colours.l[j];
    const float da = a - colours.a[j];
    const float db = b - colours.b[j];
    const float d = (dl * dl + da * da) + db * db;
    if (d < best_d) {
      best_d = d;
      best = j;
    }
  }
  return best;
}

// Sum of D in fixed chunks (each summed in a fixed grouping, widened to 64 bits), chunk totals
// added in chunk order: the same value on any number of threads.
double seeding_total(const std::vector<float>& d, std::vector<double>& chunk_sums) {
  const std::size_t n = d.size();
  const std::size_t chunks = (n + kSeedingChunk - 1) / kSeedingChunk;
  chunk_sums.assign(chunks, 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      const std::size_t lo = c * kSeedingChunk, hi = std::min(n, lo + kSeedingChunk);
      chunk_sums[c] = quantize_detail::chunk_sum(d.data() + lo, hi - lo);
    }
  });
  double total = 0.0;
  for (double s : chunk_sums) total += s;
  return total;
}

// D[i] = min(D[i], distance(pixel i, centre)) on the pool; with `first` D[i] is set outright.
void update_distances(const Soa& px, std::vector<float>& d, OkLab c, bool first) {
  const std::size_t n = d.size();
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, kPixelGrain * 4), [&](const tbb::blocked_range<std::size_t>& r) {
        quantize_detail::distance_min_update(px.l.data() + r.begin(), px.a.data() + r.begin(), px.b.data() + r.begin(),
                                             r.size(), c.l, c.a, c.b, d.data() + r.begin(), first);
      });
}

// labels (already of the pixel count) = the nearest colour of every pixel.
void assign_soa_into(const Soa& px, const Soa& colours, std::vector<std::uint16_t>& labels) {
  const std::size_t n = px.size();
  if (n == 0 || colours.size() == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kPixelGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    quantize_detail::nearest_labels(px.l.data() + r.begin(), px.a.data() + r.begin(), px.b.data() + r.begin(), r.size(),
                                    colours.l.data(), colours.a.data(), colours.b.data(), colours.size(),
                                    labels.data() + r.begin());
  });
}

std::vector<std::uint16_t> assign_soa(const Soa& px, const Soa& colours) {
  std::vector<std::uint16_t> labels(px.size(), 0);
  assign_soa_into(px, colours, labels);
  return labels;
}

void soa_of_into(std::span<const OkLab> c, Soa& s) {
  s.resize(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    s.l[i] = c[i].l;
    s.a[i] = c[i].a;
    s.b[i] = c[i].b;
  }
}

Soa soa_of(std::span<const OkLab> c) {
  Soa s;
  soa_of_into(c, s);
  return s;
}

// out = the colours of `cat` at the given indices, in their order.
void gather_into(const Soa& cat, const std::vector<std::size_t>& indices, Soa& out) {
  out.resize(indices.size());
  for (std::size_t j = 0; j < indices.size(); ++j) {
    out.l[j] = cat.l[indices[j]];
    out.a[j] = cat.a[indices[j]];
    out.b[j] = cat.b[indices[j]];
  }
}

Soa soa_of_threads(std::span<const ThreadColor> cat) {
  Soa s;
  s.resize(cat.size());
  for (std::size_t i = 0; i < cat.size(); ++i) {
    s.l[i] = cat[i].oklab.l;
    s.a[i] = cat[i].oklab.a;
    s.b[i] = cat[i].oklab.b;
  }
  return s;
}

// The per-pixel scratch lists of one quantisation. Each thread keeps one between calls so that
// repeated generations (the setup screen regenerates on every change) reuse warm memory instead
// of faulting in fresh pages; the lists of a very large chart are released after its run. The
// contents never carry over: every list is fully written before it is read.
struct Workspace {
  Soa px;
  Soa work;
  std::vector<float> dist;
  std::vector<std::uint16_t> labels;
  std::vector<std::uint16_t> labels2;
  std::vector<double> chunk_sums;
};

constexpr std::size_t kKeepPixels = std::size_t{1} << 20;

bool too_large_to_keep(const Workspace& ws) { return ws.px.size() > kKeepPixels || ws.labels.size() > kKeepPixels; }

using WorkspaceLease = ThreadScratch<Workspace, too_large_to_keep>;

// The seeding stops early once the pixels' remaining distance to their nearest centre adds up
// to no more than this (the double epsilon): every further centre would repeat one.
constexpr double kSeedingExhausted = 2.220446049250313e-16;

// A 64-bit random number times this is uniform in [0, 1).
constexpr double kUnitFrom64Bits = 0x1p-64;

// k-means++ seeding: the first centre a random pixel, each further one a pixel drawn with
// probability proportional to its distance to the nearest centre so far. Fewer than k centres
// when the distances run out.
std::vector<OkLab> seed_centres(const Soa& px, std::size_t k, std::uint64_t seed, Workspace& ws) {
  const std::size_t n = px.size();
  SplitMix64 rng(seed);
  std::vector<OkLab> centres;
  centres.reserve(k);
  const std::size_t first = static_cast<std::size_t>(rng.next() % n);
  centres.push_back({px.l[first], px.a[first], px.b[first]});
  std::vector<float>& dist = ws.dist;
  dist.resize(n);
  update_distances(px, dist, centres.back(), true);
  while (centres.size() < k) {
    const double total = seeding_total(dist, ws.chunk_sums);
    if (total <= kSeedingExhausted) break;
    const double target = (static_cast<double>(rng.next()) * kUnitFrom64Bits) * total;
    const std::size_t pick = quantize_detail::pixel_at(dist, ws.chunk_sums, total, target);
    centres.push_back({px.l[pick], px.a[pick], px.b[pick]});
    update_distances(px, dist, centres.back(), false);
  }
  return centres;
}

// Each centre, in order, to its nearest thread not yet chosen.
std::vector<std::size_t> snap_centres(const Soa& cat, const std::vector<OkLab>& centres) {
  std::vector<std::size_t> chosen;
  chosen.reserve(centres.size());
  std::vector<bool> taken(cat.size(), false);
  for (const OkLab& c : centres) {
    const std::size_t t = snap_to_free(cat, taken, c.l, c.a, c.b);
    chosen.push_back(t);
    taken[t] = true;
  }
  return chosen;
}

// Refinement: assign every pixel to the nearest chosen thread, move each thread to the distinct
// thread nearest its pixels' mean (a thread without pixels stays), until nothing moves or after
// kMaxRefinementRounds rounds.
std::vector<std::size_t> refine(const Soa& px, const Soa& cat, std::vector<std::size_t> chosen, Workspace& ws) {
  const std::size_t n = px.size();
  const std::size_t m = cat.size();
  const std::size_t kc = chosen.size();
  Soa centre_soa;
  std::vector<double> sl(kc), sa(kc), sb(kc);
  std::vector<std::uint64_t> count(kc);
  std::vector<bool> taken(m, false);
  std::vector<std::uint16_t>& labels = ws.labels;
  labels.resize(n);
  for (int round = 0; round < kMaxRefinementRounds; ++round) {
    gather_into(cat, chosen, centre_soa);
    assign_soa_into(px, centre_soa, labels);
    std::fill(sl.begin(), sl.end(), 0.0);
    std::fill(sa.begin(), sa.end(), 0.0);
    std::fill(sb.begin(), sb.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    // Per-centre sums in pixel order. A run of equal labels is summed in registers: the same
    // additions in the same order as adding into the table one pixel at a time.
    for (std::size_t i = 0; i < n;) {
      const std::uint16_t c = labels[i];
      double l = sl[c], a = sa[c], b = sb[c];
      std::size_t j = i;
      for (; j < n && labels[j] == c; ++j) {
        l += static_cast<double>(px.l[j]);
        a += static_cast<double>(px.a[j]);
        b += static_cast<double>(px.b[j]);
      }
      sl[c] = l;
      sa[c] = a;
      sb[c] = b;
      count[c] += j - i;
      i = j;
    }
    std::vector<std::size_t> next;
    next.reserve(kc);
    std::fill(taken.begin(), taken.end(), false);
    bool changed = false;
    for (std::size_t j = 0; j < kc; ++j) {
      if (count[j] == 0) {
        next.push_back(chosen[j]);
        taken[chosen[j]] = true;
        continue;
      }
      const double cnt = static_cast<double>(count[j]);
      const float ml = static_cast<float>(sl[j] / cnt);
      const float ma = static_cast<float>(sa[j] / cnt);
      const float mb = static_cast<float>(sb[j] / cnt);
      std::size_t t = snap_to_free(cat, taken, ml, ma, mb);
      if (t == m) t = chosen[j];  // cannot happen: fewer centres than threads
      if (t != chosen[j]) changed = true;
      next.push_back(t);
      taken[t] = true;
    }
    chosen = std::move(next);
    if (!changed) break;
  }
  return chosen;
}

// The choice of k threads (k at least 1): seeding, snapping, refinement (see pick_subpalette).
std::vector<std::size_t> pick_soa(const Soa& px, const Soa& cat, std::size_t k, std::uint64_t seed, Workspace& ws) {
  const std::size_t m = cat.size();
  if (k >= m) {
    std::vector<std::size_t> all(m);
    for (std::size_t i = 0; i < m; ++i) all[i] = i;
    return all;
  }
  if (px.size() == 0) return {};
  return refine(px, cat, snap_centres(cat, seed_centres(px, k, seed, ws)), ws);
}

void floyd_steinberg(const Soa& px, const Soa& pal, std::uint32_t w, std::uint32_t h, Soa& work,
                     std::vector<std::uint16_t>& labels) {
  work.l.assign(px.l.begin(), px.l.end());
  work.a.assign(px.a.begin(), px.a.end());
  work.b.assign(px.b.begin(), px.b.end());
  // The palette padded to a multiple of 8 with colours at infinity, which never win.
  const std::size_t k8 = (pal.size() + 7) / 8 * 8;
  Soa padded = pal;
  padded.l.resize(k8, INFINITY);
  padded.a.resize(k8, INFINITY);
  padded.b.resize(k8, INFINITY);
  constexpr float k7 = 7.0f / 16.0f, k3 = 3.0f / 16.0f, k5 = 5.0f / 16.0f, k1 = 1.0f / 16.0f;
  float* wl = work.l.data();
  float* wa = work.a.data();
  float* wb = work.b.data();
  auto spread = [&](std::size_t i, float el, float ea, float eb, float wgt) {
    wl[i] = wl[i] + el * wgt;
    wa[i] = wa[i] + ea * wgt;
    wb[i] = wb[i] + eb * wgt;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const auto t = static_cast<std::uint16_t>(
          quantize_detail::nearest_one(padded.l.data(), padded.a.data(), padded.b.data(), k8, wl[i], wa[i], wb[i]));
      labels[i] = t;
      const float el = wl[i] - pal.l[t];
      const float ea = wa[i] - pal.a[t];
      const float eb = wb[i] - pal.b[t];
      if (x + 1 < w) spread(i + 1, el, ea, eb, k7);
      if (y + 1 < h) {
        if (x > 0) spread(i + w - 1, el, ea, eb, k3);
        spread(i + w, el, ea, eb, k5);
        if (x + 1 < w) spread(i + w + 1, el, ea, eb, k1);
      }
    }
  }
}

constexpr float kBayer[4][4] = {{0.0f, 0.5f, 0.125f, 0.625f},
                                {0.75f, 0.25f, 0.875f, 0.375f},
                                {0.1875f, 0.6875f, 0.0625f, 0.5625f},
                                {0.9375f, 0.4375f, 0.8125f, 0.3125f}};

void ordered(const Soa& px, const Soa& pal, std::uint32_t w, Soa& shifted, std::vector<std::uint16_t>& labels) {
  const std::size_t n = px.size();
  shifted.l.resize(n);
  shifted.a.assign(px.a.begin(), px.a.end());
  shifted.b.assign(px.b.begin(), px.b.end());
  const float amp = 0.05f;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t x = w ? i % w : 0, y = w ? i / w : 0;
    const float t = kBayer[y % 4][x % 4];
    const float l = px.l[i] + ((t - 0.5f) * 2.0f) * amp;
    shifted.l[i] = l < 0.0f ? 0.0f : (l > 1.0f ? 1.0f : l);
  }
  assign_soa_into(shifted, pal, labels);
}

// One clean-up pass from `in` into `out` (both w × h); threshold 0 leaves the labels unchanged.
void cleanup_into(const std::vector<std::uint16_t>& in, std::uint32_t w, std::uint32_t h, unsigned threshold,
                  std::vector<std::uint16_t>& out) {
  out.assign(in.begin(), in.end());
  if (threshold == 0) return;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const std::uint16_t c = in[i];
      std::uint16_t nb[4];
      unsigned n = 0;
      if (x > 0) nb[n++] = in[i - 1];
      if (x + 1 < w) nb[n++] = in[i + 1];
      if (y > 0) nb[n++] = in[i - w];
      if (y + 1 < h) nb[n++] = in[i + w];
      if (n == 0) continue;
      // Candidate: the first differing label to reach the highest count while the neighbours
      // are counted in order; a later label takes over only with a strictly higher count.
      std::uint16_t cand = 0;
      unsigned cand_count = 0;
      for (unsigned p = 0; p < n; ++p) {
        if (nb[p] == c) continue;
        unsigned cnt = 0;
        for (unsigned q = 0; q <= p; ++q) cnt += nb[q] == nb[p];
        if (cnt > cand_count) {
          cand = nb[p];
          cand_count = cnt;
        }
      }
      if (cand_count > 0 && cand_count >= std::min(n, threshold)) out[i] = cand;
    }
  }
}

}  // namespace

std::vector<std::uint16_t> cleanup_labels(const std::vector<std::uint16_t>& labels, std::uint32_t w, std::uint32_t h,
                                          std::uint8_t level) {
  if (labels.size() != static_cast<std::size_t>(w) * h) return labels;
  QuantizeParams p;
  p.cleanup_level = level;
  std::vector<std::uint16_t> out;
  cleanup_into(labels, w, h, engine_params(p).cleanup_threshold(), out);
  return out;
}

std::vector<std::uint16_t> assign_nearest(std::span<const OkLab> pixels, std::span<const OkLab> colours) {
  return assign_soa(soa_of(pixels), soa_of(colours));
}

std::vector<std::size_t> pick_subpalette(std::span<const OkLab> pixels, std::span<const ThreadColor> catalogue,
                                         std::uint32_t max_colors, std::uint64_t seed) {
  QuantizeParams p;
  p.max_colors = max_colors;
  WorkspaceLease ws;
  soa_of_into(pixels, (*ws).px);
  return pick_soa((*ws).px, soa_of_threads(catalogue), engine_params(p).threads(), seed, *ws);
}

QuantizedPattern quantize_from_oklab(const PreprocessedImage& image, const EngineParams& params,
                                     std::vector<ThreadColor> catalogue) {
  QuantizedPattern out;
  out.width = image.width;
  out.height = image.height;
  if (catalogue.size() > 65536) catalogue.resize(65536);
  if (image.pixels.empty() || catalogue.empty()) return out;

  WorkspaceLease lease;
  Workspace& ws = *lease;
  soa_of_into(image.pixels, ws.px);
  const Soa& px = ws.px;
  const Soa cat = soa_of_threads(catalogue);
  const std::vector<std::size_t> chosen = pick_soa(px, cat, params.threads(), params.seed(), ws);

  Soa pal;
  gather_into(cat, chosen, pal);

  // A buffer whose size does not match width × height is taken as one row.
  const bool shaped = image.pixels.size() == static_cast<std::size_t>(image.width) * image.height;
  const std::uint32_t w = shaped ? image.width : static_cast<std::uint32_t>(px.size());
  const std::uint32_t h = shaped ? image.height : 1;
  std::vector<std::uint16_t>& labels = ws.labels;
  labels.resize(px.size());
  switch (params.dither()) {
    case Dithering::FloydSteinberg: floyd_steinberg(px, pal, w, h, ws.work, labels); break;
    case Dithering::Ordered: ordered(px, pal, w, ws.work, labels); break;
    case Dithering::None:
    default: assign_soa_into(px, pal, labels); break;
  }
  cleanup_into(labels, w, h, params.cleanup_threshold(), ws.labels2);
  const std::vector<std::uint16_t>& final_labels = ws.labels2;

  // Counting and renumbering.
  std::vector<std::uint32_t> counts(chosen.size(), 0);
  for (std::uint16_t l : final_labels) ++counts[l];
  std::vector<std::uint16_t> renumber(chosen.size(), 0);
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    if (counts[j] == 0) continue;
    renumber[j] = static_cast<std::uint16_t>(out.palette.size());
    out.palette.push_back(catalogue[chosen[j]]);
    out.counts.push_back(counts[j]);
  }
  out.labels.resize(final_labels.size());
  for (std::size_t i = 0; i < final_labels.size(); ++i) out.labels[i] = renumber[final_labels[i]];
  return out;
}

}  // namespace cv

namespace cv::quantize_detail {

std::size_t pixel_at_in_order(const std::vector<float>& d, double target) {
  double running = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    running += static_cast<double>(d[i]);
    if (running >= target) return i;
  }
  return d.size() - 1;
}

// The chunk sums lead to the chunk where the running sum reaches the target, and only that
// chunk is walked, from the sum of the chunks before it. Those sums are grouped otherwise than
// the running sum, so they differ from it, but by no more than the rounding of n additions of
// non-negative terms can give: at most n · 2^-53 · total each, of which four times is allowed
// for. Where the target lies that near to a sum at the pixel found or before it, the pixels are
// walked in order from the first, as the pick is defined.
std::size_t pixel_at(const std::vector<float>& d, const std::vector<double>& chunk_sums, double total, double target) {
  const std::size_t n = d.size();
  const double slack = 4.0 * static_cast<double>(n) * 0x1p-53 * total;
  double before = 0.0;
  std::size_t c = 0;
  for (; c + 1 < chunk_sums.size() && before + chunk_sums[c] < target; ++c) before += chunk_sums[c];
  if (before + slack >= target) return pixel_at_in_order(d, target);
  double running = before;
  for (std::size_t i = c * kSeedingChunk, end = std::min(n, i + kSeedingChunk); i < end; ++i) {
    const double previous = running;
    running += static_cast<double>(d[i]);
    if (running >= target) {
      return previous + slack < target && running - slack >= target ? i : pixel_at_in_order(d, target);
    }
  }
  return pixel_at_in_order(d, target);
}

}  // namespace cv::quantize_detail
