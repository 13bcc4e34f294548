/*
 * Tests the quantizer that maps an OkLab image onto a thread catalogue: the SplitMix64 generator,
 * nearest-colour assignment and its vector kernel, k-means++ subpalette picking with snapping to
 * distinct threads, Floyd–Steinberg and ordered dithering, label clean-up, and the shape and
 * determinism of the final QuantizedPattern. Several tests rebuild a step in plain scalar code and
 * require the library to match it exactly, including ties going to the lower index and the
 * grouping of floating-point sums. Helpers build grey catalogues coded by index, images of given
 * pixels, and EngineParams passed through engine_params.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <random>
#include <string>

#include <tbb/global_control.h>

#include "../src/nearest_kernel.hpp"
#include "cv/quantize.hpp"

namespace {

using cv::OkLab;
using cv::ThreadColor;

// Only code and oklab matter to the tests; the name is derived from the code.
ThreadColor thread(std::string code, OkLab lab) {
  ThreadColor t;
  t.code = std::move(code);
  t.name = "thread " + t.code;
  t.oklab = lab;
  return t;
}

// Greys of the given lightness, coded by their index.
std::vector<ThreadColor> greys(std::initializer_list<float> ls) {
  std::vector<ThreadColor> out;
  // Each code is the index the thread will take, so tests can name a catalogue entry by its
  // position.
  for (float l : ls) out.push_back(thread(std::to_string(out.size()), {l, 0, 0}));
  return out;
}

cv::PreprocessedImage image(std::uint32_t w, std::uint32_t h, std::vector<OkLab> px) {
  cv::PreprocessedImage img;
  img.width = w;
  img.height = h;
  img.pixels = std::move(px);
  return img;
}

cv::PreprocessedImage grey_image(std::uint32_t w, std::uint32_t h, std::vector<float> ls) {
  std::vector<OkLab> px;
  for (float l : ls) px.push_back({l, 0, 0});
  return image(w, h, std::move(px));
}

// Goes through engine_params, so max_colors 0 becomes 1 and the cleanup level becomes a threshold.
cv::EngineParams params(std::uint32_t max_colors, cv::Dithering d = cv::Dithering::None, std::uint8_t cleanup = 0,
                        std::uint64_t seed = 0) {
  cv::QuantizeParams p;
  p.max_colors = max_colors;
  p.dither = d;
  p.cleanup_level = cleanup;
  p.seed = seed;
  return cv::engine_params(p);
}

// A smooth, photo-like picture in OkLab: gradients, a disc and some noise.
cv::PreprocessedImage photo_like(std::uint32_t w, std::uint32_t h, unsigned seed = 5) {
  // A fixed seed gives the same noise on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  std::vector<OkLab> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = float(x) / w, fy = float(y) / h;
      const float dx = fx - 0.6f, dy = fy - 0.4f;
      const bool disc = dx * dx + dy * dy < 0.05f;
      // All channels stay inside 0–255 for fx and fy in [0, 1): red 40–219, green 60–209 (30 in
      // the disc), blue from 120 down to just above 20 (200 in the disc).
      cv::Srgb c{static_cast<std::uint8_t>(40 + 180 * fx), static_cast<std::uint8_t>(disc ? 30 : 60 + 150 * fy),
                 static_cast<std::uint8_t>(disc ? 200 : 120 - 100 * fx * fy)};
      OkLab lab = cv::srgb_to_oklab(c);
      // Noise is added to lightness only, after the conversion.
      lab.l += noise(rng);
      px.push_back(lab);
    }
  }
  return image(w, h, std::move(px));
}

// Checks the shape every pattern must have: one label per cell, one count per palette entry,
// between 1 and max_threads entries, and every label in range. Counts must equal a recount of the
// labels with none at zero, so unused threads are dropped, and they must sum to the cell count.
void expect_invariants(const cv::QuantizedPattern& q, std::size_t max_threads) {
  ASSERT_EQ(q.labels.size(), std::size_t(q.width) * q.height);
  ASSERT_EQ(q.counts.size(), q.palette.size());
  ASSERT_GE(q.palette.size(), 1u);
  EXPECT_LE(q.palette.size(), max_threads);
  std::vector<std::uint32_t> seen(q.palette.size(), 0);
  for (std::uint16_t l : q.labels) {
    ASSERT_LT(l, q.palette.size());
    ++seen[l];
  }
  EXPECT_EQ(seen, q.counts);
  for (std::uint32_t c : q.counts) EXPECT_GE(c, 1u);
  EXPECT_EQ(std::accumulate(q.counts.begin(), q.counts.end(), std::uint64_t{0}), q.labels.size());
}

// ---------------------------------------------------------------------------------------------

TEST(QuantizeSplitMix64, DrawsThePinnedSequence) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t first, second, third;
  };
  for (const Case& c : {Case{0, 0x910a2dec89025cc1, 0xbeeb8da1658eec67, 0xf893a2eefb32555e},
                        // seed + 1 wraps to 0: the classic generator's sequence from state 0
                        Case{~0ull, 0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f},
                        Case{42, 0xba69ec90eb4fef88, 0x9cde98852e60034b, 0x6ec624aa85685867}}) {
    // Each next() must equal a fixed constant, so any change to the state update or the mixing
    // shows here; such a change would alter every seeded result.
    cv::SplitMix64 rng(c.seed);
    EXPECT_EQ(rng.next(), c.first);
    EXPECT_EQ(rng.next(), c.second);
    EXPECT_EQ(rng.next(), c.third);
  }
}

TEST(QuantizeAssignNearest, FirstOfEqualMinimaWins) {
  // Colours 0 and 2 are identical, so index 0 must win any tie between them. The pixel at 1.0 is
  // nearest to 0.6, index 1.
  const std::vector<OkLab> colours = {{0.2f, 0, 0}, {0.6f, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}};
  const std::vector<OkLab> pixels = {{0.2f, 0, 0}, {0.3f, 0, 0}, {0.5f, 0, 0}, {1.0f, 0, 0}, {0.41f, 0, 0}};
  // 0.3 is equally near 0.2 and 0.4 only up to rounding; 0.5 lies exactly between 0.4 and 0.6.
  const auto labels = cv::assign_nearest(pixels, colours);
  EXPECT_EQ(labels[0], 0);
  EXPECT_EQ(labels[3], 1);
  EXPECT_EQ(labels[4], 3);
  const float d04 = cv::oklab_distance(pixels[2], colours[3]), d06 = cv::oklab_distance(pixels[2], colours[1]);
  // Float rounding of the two distances decides this case, so the expectation is computed with the
  // same distance function rather than fixed.
  EXPECT_EQ(labels[2], d06 < d04 ? 1 : 3);
  // Identical colours: the earlier one always.
  const auto same = cv::assign_nearest(pixels, std::vector<OkLab>(5, OkLab{0.5f, 0.1f, 0.1f}));
  for (auto l : same) EXPECT_EQ(l, 0);
}

TEST(QuantizeAssignNearest, VectorKernelAgreesWithThePlainSearch) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-0.3f, 1.0f);
  // Pixel counts just below, at and just above 16, plus larger ones, are paired with several
  // palette sizes.
  for (std::size_t n : {1u, 15u, 16u, 17u, 100u, 5000u}) {
    for (std::size_t k : {1u, 2u, 7u, 64u}) {
      std::vector<OkLab> px(n), cs(k);
      for (auto& p : px) p = {u(rng), u(rng) * 0.3f, u(rng) * 0.3f};
      for (auto& c : cs) c = {u(rng), u(rng) * 0.3f, u(rng) * 0.3f};
      // Some exact ties: copy a centre onto a later one, and pixels onto centres.
      if (k > 2) cs[k - 1] = cs[1];
      for (std::size_t i = 0; i < n; i += 5) px[i] = cs[i % k];
      const auto labels = cv::assign_nearest(px, cs);
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t best = 0;
        float best_d = FLT_MAX;
        for (std::size_t j = 0; j < k; ++j) {
          const float d = cv::oklab_distance(px[i], cs[j]);
          // Strict < keeps the first index among equal distances, which is the rule the kernel
          // must follow.
          if (d < best_d) {
            best_d = d;
            best = j;
          }
        }
        ASSERT_EQ(labels[i], best) << "n " << n << " k " << k << " i " << i;
      }
    }
  }
}

TEST(Quantize, OneColourIsTheThreadNearestToTheMean) {
  // Half the pixels at L 0.2, half at 0.6: the mean is 0.4, nearest to the thread at 0.38.
  std::vector<float> ls;
  for (int i = 0; i < 20; ++i) ls.push_back(i % 2 ? 0.6f : 0.2f);
  const auto img = grey_image(5, 4, ls);
  const auto cat = greys({0.0f, 0.38f, 0.5f, 1.0f, 0.21f});
  for (auto d : {cv::Dithering::None, cv::Dithering::FloydSteinberg, cv::Dithering::Ordered}) {
    // max_colors 0 and 1 both mean one thread, since engine_params raises 0 to 1. Neither
    // dithering nor clean-up may change a one-colour result.
    for (std::uint32_t max_colors : {0u, 1u}) {
      const auto q = cv::quantize_from_oklab(img, params(max_colors, d, 1, 77), cat);
      ASSERT_EQ(q.palette.size(), 1u);
      // Thread "1" at 0.38 is nearest the mean 0.4, while "4" at 0.21 is nearer half the pixels.
      // So the single centre is the mean, not a pixel.
      EXPECT_EQ(q.palette[0].code, "1");
      EXPECT_EQ(q.counts, std::vector<std::uint32_t>{20});
      expect_invariants(q, 1);
    }
  }
}

TEST(Quantize, ColourLimitAtLeastTheCatalogueOffersItWhole) {
  const auto img = photo_like(40, 30);
  const auto cat = cv::runtime_for_brand(cv::Brand::Dmc);
  ASSERT_EQ(cat.size(), 489u);
  // 489 is exactly the catalogue size and 100000 exceeds it. Both must give the same pattern
  // despite different seeds, so with the whole catalogue on offer the seed has no effect.
  const auto a = cv::quantize_from_oklab(img, params(489, cv::Dithering::None, 0, 1), cat);
  const auto b = cv::quantize_from_oklab(img, params(100000, cv::Dithering::None, 0, 999), cat);
  EXPECT_EQ(a, b);
  expect_invariants(a, 489);
  // The palette keeps catalogue order and holds only threads with stitches.
  std::size_t last = 0;
  for (const auto& t : a.palette) {
    std::size_t pos = 0;
    while (cat[pos].code != t.code) ++pos;
    // Each thread after the first must come later in the catalogue than the one before it.
    EXPECT_TRUE(&t == &a.palette.front() || pos > last);
    last = pos;
  }
  // Every stitch is its pixel's nearest catalogue thread.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    // With no dithering, each stitch is the nearest thread over the full catalogue.
    EXPECT_EQ(a.palette[a.labels[i]].code, cat[cv::nearest_thread(cat, img.pixels[i])].code);
  }
}

// Every pixel is 0.42, so after the first centre all distances are zero and seeding stops at one
// centre even though 10 are allowed. Thread "2" at 0.4 is the nearest.
TEST(Quantize, UniformImageStopsSeedingAfterOneCentre) {
  const auto img = grey_image(6, 5, std::vector<float>(30, 0.42f));
  const auto q = cv::quantize_from_oklab(
      img, params(10), greys({0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.05f}));
  ASSERT_EQ(q.palette.size(), 1u);
  EXPECT_EQ(q.palette[0].code, "2");
  EXPECT_EQ(cv::pick_subpalette(img.pixels,
                                greys({0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.05f}), 10, 0)
                .size(),
            1u);
}

TEST(Quantize, ThreeColoursGiveAtMostThreeThreads) {
  std::vector<float> ls;
  for (int i = 0; i < 48; ++i) ls.push_back(i % 3 == 0 ? 0.1f : (i % 3 == 1 ? 0.5f : 0.9f));
  const auto img = grey_image(8, 6, ls);
  std::vector<float> cat_l;
  // Forty evenly spaced greys, so 0.1, 0.5 and 0.9 each have a thread of their own.
  for (int i = 0; i < 40; ++i) cat_l.push_back(i / 40.0f);
  std::vector<ThreadColor> cat;
  for (float l : cat_l) cat.push_back(thread(std::to_string(cat.size()), {l, 0, 0}));
  for (std::uint64_t seed : {0ull, 1ull, 2ull, 12345ull}) {
    const auto q = cv::quantize_from_oklab(img, params(10, cv::Dithering::None, 0, seed), cat);
    expect_invariants(q, 3);
    // Exactly three for every seed: seeding stops once the three distinct values are centres.
    EXPECT_EQ(q.palette.size(), 3u);
  }
}

TEST(Quantize, CentresNearOneThreadSnapToDistinctThreads) {
  // Two pixel colours, both nearest to thread A; the second centre takes the next free thread B,
  // which then gets no stitches and is dropped.
  const auto img = grey_image(4, 1, {0.50f, 0.52f, 0.50f, 0.52f});
  const auto cat = greys({0.0f, 0.505f, 0.6f});  // codes "0", "1" (A), "2" (B)
  // Indices come back in centre order, the second centre pushed on to the nearest free thread.
  const auto chosen = cv::pick_subpalette(img.pixels, cat, 2, 3);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{1, 2}));
  // In the full run every pixel is nearer "1" than "2", so "2" gets no stitches and is removed;
  // labels index the reduced palette.
  const auto q = cv::quantize_from_oklab(img, params(2, cv::Dithering::None, 0, 3), cat);
  ASSERT_EQ(q.palette.size(), 1u);
  EXPECT_EQ(q.palette[0].code, "1");
  EXPECT_EQ(q.labels, (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

TEST(Quantize, FloydSteinbergOnOneRowDiffusesToTheRightOnly) {
  const auto cat = greys({0.0f, 1.0f});  // the whole catalogue (max_colors 2)
  // 0.4 → black (error +0.4); next 0.4 + 0.175 = 0.575 → white (error -0.425); next 0.214 → black.
  const auto row =
      cv::quantize_from_oklab(grey_image(3, 1, {0.4f, 0.4f, 0.4f}), params(2, cv::Dithering::FloydSteinberg), cat);
  std::vector<std::string> codes;
  for (auto l : row.labels) codes.push_back(row.palette[l].code);
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "0"}));
  // Without dithering every pixel is black.
  const auto plain = cv::quantize_from_oklab(grey_image(3, 1, {0.4f, 0.4f, 0.4f}), params(2), cat);
  // Without diffusion every 0.4 is nearer black, so white gets no stitches and is dropped.
  EXPECT_EQ(plain.palette.size(), 1u);
  // A column: 0.4 → black; below gets 5/16: 0.525 → white; then 0.4 - 0.475 × 5/16 → black.
  const auto col =
      cv::quantize_from_oklab(grey_image(1, 3, {0.4f, 0.4f, 0.4f}), params(2, cv::Dithering::FloydSteinberg), cat);
  codes.clear();
  for (auto l : col.labels) codes.push_back(col.palette[l].code);
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "0"}));
  // 1 × 1: nothing to diffuse to.
  const auto one = cv::quantize_from_oklab(grey_image(1, 1, {0.4f}), params(2, cv::Dithering::FloydSteinberg), cat);
  // A lone pixel has nowhere to diffuse and simply takes the nearest thread, black.
  EXPECT_EQ(one.palette.size(), 1u);
  EXPECT_EQ(one.palette[0].code, "0");
}

TEST(Quantize, FloydSteinbergSpreadsErrorToTheNextRow) {
  // 2 × 2 at 0.4: (0,0) black, error 0.4 → (1,0) + 7/16 = 0.575 white, error -0.425;
  // (0,1) = 0.4 + 0.4 × 5/16 - 0.425 × 3/16 = 0.445 → black; (1,1) = 0.4 + 0.4/16 - 0.425 × 5/16
  // + 0.445 × 7/16 = 0.487 → black.
  const auto q = cv::quantize_from_oklab(grey_image(2, 2, {0.4f, 0.4f, 0.4f, 0.4f}),
                                         params(2, cv::Dithering::FloydSteinberg), greys({0.0f, 1.0f}));
  std::vector<std::string> codes;
  for (auto l : q.labels) codes.push_back(q.palette[l].code);
  // Row-major order: (0,0), (1,0), (0,1), (1,1).
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "0", "0"}));
}

TEST(Quantize, FloydSteinbergMatchesAPlainImplementation) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<ThreadColor> cat;
  for (int i = 0; i < 37; ++i)
    cat.push_back(thread(std::to_string(i), {u(rng), u(rng) * 0.4f - 0.2f, u(rng) * 0.4f - 0.2f}));
  cat[20].oklab = cat[3].oklab;  // an exact tie between two threads: the earlier wins
  const std::uint32_t w = 53, h = 41;
  std::vector<OkLab> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.push_back({u(rng), u(rng) * 0.4f - 0.2f, u(rng) * 0.4f - 0.2f});
  // max_colors 100 exceeds the 37 threads, so the whole catalogue is used and the reference can
  // search every thread.
  const auto q = cv::quantize_from_oklab(image(w, h, px), params(100, cv::Dithering::FloydSteinberg), cat);

  // work holds each pixel with the error already diffused into it; error only reaches cells not
  // yet visited in raster order.
  std::vector<OkLab> work = px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      std::size_t best = 0;
      float best_d = FLT_MAX;
      for (std::size_t j = 0; j < cat.size(); ++j) {
        const float d = cv::oklab_distance(work[i], cat[j].oklab);
        if (d < best_d) {
          best_d = d;
          best = j;
        }
      }
      ASSERT_EQ(q.palette[q.labels[i]].code, cat[best].code) << x << "," << y;
      // The error is the adjusted pixel minus its thread, with no clamping in this reference.
      const OkLab e{work[i].l - cat[best].oklab.l, work[i].a - cat[best].oklab.a, work[i].b - cat[best].oklab.b};
      auto spread = [&](std::size_t t, float wgt) {
        work[t].l = work[t].l + e.l * wgt;
        work[t].a = work[t].a + e.a * wgt;
        work[t].b = work[t].b + e.b * wgt;
      };
      // 7/16 goes right, 3/16 below-left, 5/16 below and 1/16 below-right, each only when that
      // cell exists. The share for a missing cell is dropped, not passed on to another cell.
      if (x + 1 < w) spread(i + 1, 7.0f / 16);
      if (y + 1 < h) {
        if (x > 0) spread(i + w - 1, 3.0f / 16);
        spread(i + w, 5.0f / 16);
        if (x + 1 < w) spread(i + w + 1, 1.0f / 16);
      }
    }
  }
}

TEST(Quantize, OrderedDitheringFollowsTheBayerMatrix) {
  // Grey 0.5 between threads 0.25 and 0.75: the offset's sign decides; t = 0.5 (offset 0) is a
  // tie that the first thread wins.
  const auto img = grey_image(4, 4, std::vector<float>(16, 0.5f));
  const auto q = cv::quantize_from_oklab(img, params(2, cv::Dithering::Ordered), greys({0.25f, 0.75f}));
  // The 4 × 4 Bayer thresholds in row-major order, in sixteenths.
  const float bayer[16] = {0,       0.5f,    0.125f,  0.625f,  0.75f,   0.25f,   0.875f,  0.375f,
                           0.1875f, 0.6875f, 0.0625f, 0.5625f, 0.9375f, 0.4375f, 0.8125f, 0.3125f};
  for (int i = 0; i < 16; ++i) {
    // A threshold above 0.5 pushes the grey toward the lighter thread, and exactly 0.5 leaves a
    // tie won by thread "0".
    EXPECT_EQ(q.palette[q.labels[i]].code, bayer[i] > 0.5f ? "1" : "0") << i;
  }
}

TEST(Quantize, OrderedLightnessIsClampedToOne) {
  // L 0.99 plus up to 0.04375 would pass 1 and reach the thread at 1.05; clamped it stays with 1.0.
  const auto img = grey_image(4, 4, std::vector<float>(16, 0.99f));
  const auto q = cv::quantize_from_oklab(img, params(2, cv::Dithering::Ordered), greys({1.0f, 1.05f}));
  ASSERT_EQ(q.palette.size(), 1u);
  EXPECT_EQ(q.palette[0].code, "0");
  // Only the lightness moves: a and b pick the thread as without dithering.
  std::vector<OkLab> px(16, OkLab{0.5f, 0.1f, -0.1f});
  std::vector<ThreadColor> cat = {thread("n", {0.5f, 0.0f, 0.0f}), thread("c", {0.5f, 0.1f, -0.1f})};
  const auto q2 = cv::quantize_from_oklab(image(4, 4, px), params(2, cv::Dithering::Ordered), cat);
  ASSERT_EQ(q2.palette.size(), 1u);
  // a and b are left untouched, so the exact chromatic match "c" wins over the neutral grey of the
  // same lightness.
  EXPECT_EQ(q2.palette[0].code, "c");
}

// ---------------------------------------------------------------------------------------------
// Clean-up

struct CleanupCase {
  const char* what;
  std::uint32_t w, h;
  // Row-major labels of a w × h grid, before and after clean-up.
  std::vector<std::uint16_t> in;
  std::uint8_t level;
  std::vector<std::uint16_t> out;
};

class QuantizeCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(QuantizeCleanup, JudgesEveryCellOnTheLabelsBeforeThePass) {
  const CleanupCase& c = GetParam();
  // Every cell is judged on the input labels. In the 2 × 1 case each cell takes the other's old
  // label and the two swap, where updating in place would leave them alike.
  EXPECT_EQ(cv::cleanup_labels(c.in, c.w, c.h, c.level), c.out) << c.what;
}

// A cell takes a neighbour label that differs from its own once enough of its up-to-four
// orthogonal neighbours share it: four at level 1, three at level 2, two from level 3 on. The
// one-wide and corner cases show that a cell with fewer neighbours than that changes when all of
// its neighbours agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizeCleanup,
    ::testing::Values(
        CleanupCase{"level 0 changes nothing", 3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        CleanupCase{
            "single stitch in four of another", 3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        CleanupCase{"pair stays at level 1",
                    4,
                    3,
                    {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
                    1,
                    {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
        CleanupCase{"pair goes at level 2, both cells",
                    4,
                    3,
                    {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
                    2,
                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Centre: left and right 2, up and down its own 1 → 2 from level 3 on. The edge cells see
        // two 0s of three neighbours and turn 0 as well.
        CleanupCase{"level 3: two of four suffice", 3, 3, {0, 1, 0, 2, 1, 2, 0, 1, 0}, 3, {0, 0, 0, 0, 2, 0, 0, 0, 0}},
        CleanupCase{"level 2 needs three", 3, 3, {0, 1, 0, 2, 1, 2, 0, 1, 0}, 2, {0, 1, 0, 2, 1, 2, 0, 1, 0}},
        CleanupCase{"level 255 behaves as 3", 3, 3, {0, 1, 0, 2, 1, 2, 0, 1, 0}, 255, {0, 0, 0, 0, 2, 0, 0, 0, 0}},
        CleanupCase{"equal counts: the first to reach the count",
                    3,
                    3,
                    {9, 2, 9, 1, 0, 2, 9, 1, 9},
                    3,
                    // Centre: left 1, right 2, up 2, down 1: 2 reaches two (at up) before 1 does
                    // (at down), and 1 never gets strictly higher. The edge cells have two 9s
                    // among three neighbours; the top-right corner sees two 2s, the bottom-left
                    // two 1s.
                    {9, 9, 2, 9, 2, 9, 1, 9, 9}},
        CleanupCase{"equal counts in runs: the first label wins",
                    3,
                    3,
                    {9, 1, 9, 1, 0, 2, 9, 2, 9},
                    3,
                    // Centre: left 1, right 2, up 1, down 2: 1 reaches two first. The top-left
                    // corner sees two 1s, the bottom-right two 2s, the other corners one of each.
                    {1, 9, 9, 9, 1, 9, 9, 9, 2}},
        CleanupCase{"one stitch wide: ends take their one neighbour", 1, 3, {0, 1, 0}, 1, {1, 0, 1}},
        CleanupCase{"1 × 1 never changes", 1, 1, {4}, 3, {4}},
        CleanupCase{"2 × 1 with two threads swaps them", 2, 1, {0, 1}, 1, {1, 0}},
        CleanupCase{"corner with both neighbours alike changes at level 1", 2, 2, {5, 0, 0, 0}, 1, {0, 0, 0, 0}}));

TEST(Quantize, CleanupLevelReachesTheResult) {
  // A 5 × 5 field of 0.2 with one 0.8 pixel; threads at 0.2 and 0.8 (whole catalogue).
  std::vector<float> ls(25, 0.2f);
  ls[12] = 0.8f;
  const auto img = grey_image(5, 5, ls);
  const auto cat = greys({0.2f, 0.8f});
  // At level 0 the lone 0.8 stitch stays. At level 1 its four 0.2 neighbours replace it, and its
  // thread disappears from both palette and counts.
  EXPECT_EQ(cv::quantize_from_oklab(img, params(2, cv::Dithering::None, 0), cat).palette.size(), 2u);
  const auto cleaned = cv::quantize_from_oklab(img, params(2, cv::Dithering::None, 1), cat);
  ASSERT_EQ(cleaned.palette.size(), 1u);
  EXPECT_EQ(cleaned.counts, std::vector<std::uint32_t>{25});
}

// ---------------------------------------------------------------------------------------------
// Determinism

TEST(Quantize, SameResultOnOneAndManyThreadsAndOnRepeatedRuns) {
  const auto img = photo_like(120, 90);
  const auto cat = cv::runtime_for_brand(cv::Brand::Dmc);
  for (auto d : {cv::Dithering::None, cv::Dithering::FloydSteinberg, cv::Dithering::Ordered}) {
    // Clean-up level 1 and a fixed seed; each mode must give identical patterns across parallelism
    // limits and repeated runs.
    const auto p = params(24, d, 1, 0xC0FFEE);
    cv::QuantizedPattern one, many, again;
    {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
      one = cv::quantize_from_oklab(img, p, cat);
    }
    {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
      many = cv::quantize_from_oklab(img, p, cat);
      again = cv::quantize_from_oklab(img, p, cat);
    }
    EXPECT_EQ(one, many) << int(d);
    EXPECT_EQ(many, again) << int(d);
    expect_invariants(one, 24);
    // More than ten threads rules out a degenerate result that would match trivially.
    EXPECT_GT(one.palette.size(), 10u);
  }
}

TEST(Quantize, TheSeedChangesTheChoice) {
  const auto img = photo_like(60, 40);
  const auto cat = cv::runtime_for_brand(cv::Brand::Anchor);
  std::vector<std::vector<std::size_t>> picks;
  // Twelve threads from the Anchor catalogue under four seeds; at least one selection must differ,
  // so the seed reaches the seeding draws.
  for (std::uint64_t seed : {1ull, 2ull, 3ull, 4ull}) picks.push_back(cv::pick_subpalette(img.pixels, cat, 12, seed));
  bool differ = false;
  for (const auto& p : picks) differ |= p != picks[0];
  EXPECT_TRUE(differ);
}

struct InvariantCase {
  cv::Dithering dither;
  std::uint8_t cleanup;
  std::uint32_t max_colors;
  cv::Brand brand;
};

class QuantizeInvariants : public ::testing::TestWithParam<InvariantCase> {};

// The choice of threads written out step by step, one pixel after another: k-means++ seeding
// (the total in the grouping the header documents), snapping to free threads, refinement.
std::vector<std::size_t> plain_pick(const std::vector<OkLab>& px, const std::vector<ThreadColor>& cat, std::size_t k,
                                    std::uint64_t seed) {
  // Grouped as (dl² + da²) + db²; the exact comparison with the library depends on this grouping.
  auto dist = [](OkLab x, OkLab y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return (dl * dl + da * da) + db * db;
  };
  // The nearest catalogue thread not in taken; strict < keeps the lower index on ties.
  auto nearest_free = [&](OkLab c, const std::vector<std::size_t>& taken) {
    std::size_t best = 0;
    float best_d = FLT_MAX;
    for (std::size_t j = 0; j < cat.size(); ++j) {
      if (std::find(taken.begin(), taken.end(), j) != taken.end()) continue;
      const float d = dist(c, cat[j].oklab);
      if (d < best_d) {
        best_d = d;
        best = j;
      }
    }
    return best;
  };
  // Sums distances per chunk of kSeedingChunk. Within a chunk, eight double lanes each take every
  // eighth value and are combined in a fixed tree, and the tail of fewer than eight is added one
  // by one; chunk sums are then added in order. The library's total must reproduce this grouping
  // exactly.
  auto total = [](const std::vector<float>& d) {
    double t = 0;
    for (std::size_t lo = 0; lo < d.size(); lo += cv::kSeedingChunk) {
      const std::size_t hi = std::min(d.size(), lo + cv::kSeedingChunk);
      double s[8] = {};
      std::size_t i = lo;
      for (; i + 8 <= hi; i += 8)
        for (int j = 0; j < 8; ++j) s[j] += double(d[i + j]);
      // Lanes 0+4 and 2+6 are combined first, then 1+5 and 3+7, and finally the two halves.
      double c = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
      for (; i < hi; ++i) c += double(d[i]);
      t += c;
    }
    return t;
  };
  const std::size_t n = px.size();
  cv::SplitMix64 rng(seed);
  // px must not be empty. The first centre is the pixel at the first draw modulo n, and d then
  // holds each pixel's squared distance to its nearest centre so far.
  std::vector<OkLab> centres = {px[rng.next() % n]};
  std::vector<float> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = dist(px[i], centres[0]);
  while (centres.size() < k) {
    const double t = total(d);
    // A total at or below this tiny bound means every pixel already sits on a centre, so seeding
    // ends early with fewer than k centres, as in the uniform-image test.
    if (t <= 2.220446049250313e-16) break;
    // A 64-bit draw times 2^-64 lies in [0, 1], so the target falls within the total distance
    // mass.
    const double target = (double(rng.next()) * 0x1p-64) * t;
    // If rounding keeps the running sum below the target, the last pixel is picked.
    std::size_t pick = n - 1;
    double run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      run += double(d[i]);
      // Walking the running sum in pixel order makes each pixel's chance proportional to its
      // distance; >= takes the first index at which the sum reaches the target.
      if (run >= target) {
        pick = i;
        break;
      }
    }
    centres.push_back(px[pick]);
    for (std::size_t i = 0; i < n; ++i) d[i] = std::min(d[i], dist(px[i], centres.back()));
  }
  std::vector<std::size_t> chosen;
  // Centres snap in seeding order, each to its nearest thread not already chosen by an earlier
  // centre.
  for (const OkLab& c : centres) chosen.push_back(nearest_free(c, chosen));
  // Each round assigns every pixel to its nearest chosen thread, then moves each group with pixels
  // to the thread nearest its mean that no earlier group took this round. Refinement stops when no
  // index changes, or after 50 rounds.
  for (int round = 0; round < 50; ++round) {
    std::vector<double> sl(chosen.size()), sa(chosen.size()), sb(chosen.size());
    std::vector<std::uint64_t> count(chosen.size());
    for (const OkLab& p : px) {
      std::size_t best = 0;
      float best_d = FLT_MAX;
      for (std::size_t j = 0; j < chosen.size(); ++j) {
        const float dd = dist(p, cat[chosen[j]].oklab);
        if (dd < best_d) {
          best_d = dd;
          best = j;
        }
      }
      sl[best] += p.l;
      sa[best] += p.a;
      sb[best] += p.b;
      ++count[best];
    }
    std::vector<std::size_t> next;
    bool changed = false;
    for (std::size_t j = 0; j < chosen.size(); ++j) {
      // An empty group keeps its thread, and pushing it onto next stops later groups from taking
      // it.
      if (count[j] == 0) {
        next.push_back(chosen[j]);
        continue;
      }
      // Means are accumulated in double and rounded to float only for the thread search.
      const double c = double(count[j]);
      const std::size_t t = nearest_free({float(sl[j] / c), float(sa[j] / c), float(sb[j] / c)}, next);
      changed = changed || t != chosen[j];
      next.push_back(t);
    }
    chosen = next;
    if (!changed) break;
  }
  return chosen;
}

TEST(QuantizePickSubpalette, FollowsThePlainSteps) {
  const std::vector<ThreadColor> dmc = cv::runtime_for_brand(cv::Brand::Dmc);
  struct Case {
    std::uint32_t w, h, k;
    std::uint64_t seed;
  };
  // 90 × 60 spans two seeding chunks and a partial group of eight.
  for (const Case& c : {Case{7, 5, 3, 0}, Case{16, 9, 12, 42}, Case{31, 17, 24, 0xFFFFFFFFFFFFFFFFull},
                        Case{90, 60, 40, 7}, Case{64, 48, 64, 123456789}}) {
    // Deriving the image seed from the case seed varies the picture between cases.
    const auto img = photo_like(c.w, c.h, static_cast<unsigned>(c.seed % 1000));
    EXPECT_EQ(cv::pick_subpalette(img.pixels, dmc, c.k, c.seed), plain_pick(img.pixels, dmc, c.k, c.seed))
        << c.w << "x" << c.h << " k " << c.k;
  }
}

TEST_P(QuantizeInvariants, HoldForEveryMode) {
  const InvariantCase& c = GetParam();
  const auto img = photo_like(37, 23, 2);
  const auto q =
      cv::quantize_from_oklab(img, params(c.max_colors, c.dither, c.cleanup, 7), cv::runtime_for_brand(c.brand));
  EXPECT_EQ(q.width, 37u);
  EXPECT_EQ(q.height, 23u);
  // The bound follows engine_params, which raises a max_colors of 0 to 1.
  expect_invariants(q, std::max<std::uint32_t>(c.max_colors, 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, QuantizeInvariants,
                         ::testing::Values(InvariantCase{cv::Dithering::None, 0, 8, cv::Brand::Dmc},
                                           InvariantCase{cv::Dithering::FloydSteinberg, 1, 16, cv::Brand::Anchor},
                                           InvariantCase{cv::Dithering::Ordered, 2, 32, cv::Brand::Madeira},
                                           InvariantCase{cv::Dithering::FloydSteinberg, 9, 64, cv::Brand::Dmc},
                                           InvariantCase{cv::Dithering::None, 1, 500, cv::Brand::Madeira}));

// An image with no pixels gives no labels and no palette. An empty catalogue gives an empty
// palette even for one pixel, which is why expect_invariants, requiring at least one entry, is not
// called here.
TEST(Quantize, EmptyInputsGiveAnEmptyResult) {
  const auto q = cv::quantize_from_oklab(image(0, 0, {}), params(4), greys({0.5f}));
  EXPECT_TRUE(q.labels.empty());
  EXPECT_TRUE(q.palette.empty());
  const auto q2 = cv::quantize_from_oklab(grey_image(1, 1, {0.5f}), params(4), {});
  EXPECT_TRUE(q2.palette.empty());
}

// The seeding's pick found from the chunk sums is the pick of the running sum in pixel order,
// also where the target is exactly a running sum or the next double above it, at the end of a
// chunk, beyond the total, and among distances of every size from subnormal to large and zero.
TEST(QuantizeSeeding, PickFromTheChunkSumsIsThePickInOrder) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 6; ++trial) {
    // Trial 0 fills exactly three chunks; each later trial adds 1000 more pixels.
    const std::size_t n = 3 * cv::kSeedingChunk + 1000 * static_cast<std::size_t>(trial);
    std::vector<float> d(n);
    for (auto& v : d) {
      switch (rng() % 5) {
        case 0: v = 0.0f; break;
        case 1: v = std::ldexp(static_cast<float>(rng() % 1000 + 1), -140); break;  // subnormal
        case 2: v = std::ldexp(static_cast<float>(rng() % 100000), -40); break;
        default:  // all 24 bits of a float at any scale: sums grouped otherwise round otherwise
          v = std::ldexp(static_cast<float>(rng() % (1u << 24)), -static_cast<int>(rng() % 40) - 24);
          break;
      }
    }
    // Rounds up, so a partial last chunk gets its own sum.
    std::vector<double> sums((n + cv::kSeedingChunk - 1) / cv::kSeedingChunk);
    double total = 0.0;
    for (std::size_t c = 0; c < sums.size(); ++c) {
      sums[c] = cv::quantize_detail::chunk_sum(d.data() + c * cv::kSeedingChunk,
                                               std::min(cv::kSeedingChunk, n - c * cv::kSeedingChunk));
      total += sums[c];
    }
    // Edge targets: zero, the total, twice the total (beyond it), and the double just below the
    // total.
    std::vector<double> targets = {0.0, total, total * 2, std::nextafter(total, 0.0)};
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      running += static_cast<double>(d[i]);
      // Targets sit at running sums and the doubles on either side, taken at every 997th pixel and
      // at both ends of each chunk, where a search over chunk sums could cross the wrong boundary.
      if (i % 997 == 0 || i % cv::kSeedingChunk == cv::kSeedingChunk - 1 || i % cv::kSeedingChunk == 0) {
        targets.push_back(running);
        targets.push_back(std::nextafter(running, 1e300));
        targets.push_back(std::nextafter(running, 0.0));
      }
    }
    // mt19937 yields 32-bit values, so dividing by 2^32 gives random fractions of the total.
    for (int i = 0; i < 200; ++i) targets.push_back(static_cast<double>(rng()) / 4294967296.0 * total);
    for (double t : targets) {
      // pixel_at searches the chunk sums and must agree, for every target, with the plain
      // running-sum walk of pixel_at_in_order.
      ASSERT_EQ(cv::quantize_detail::pixel_at(d, sums, total, t), cv::quantize_detail::pixel_at_in_order(d, t))
          << "trial " << trial << ", target " << t;
    }
  }
}

}  // namespace
