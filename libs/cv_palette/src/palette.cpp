// The compiled-in catalogue tables and the lookups over them.

#include "cv/palette.hpp"

#include <array>
#include <cassert>
#include <cstddef>

namespace cv {
namespace {

// Rows generated at build time from data/*.csv (tools/gen_thread_tables.cmake), in file order.
constexpr StaticThreadColor kDmc[] = {
#include "dmc_rows.inc"
};
constexpr StaticThreadColor kAnchor[] = {
#include "anchor_rows.inc"
};
constexpr StaticThreadColor kMadeira[] = {
#include "madeira_rows.inc"
};

// The catalogue shapes the rest of the engine and the stored charts rely on.
static_assert(std::size(kDmc) == 489);
// The three lengths differ, which oklab_of below relies on: its cached table is keyed by the array
// length alone.
static_assert(std::size(kAnchor) == 444);
static_assert(std::size(kMadeira) == 369);
// Codes compare exactly here, so DMC's first row is stored as lower-case blanc even though lookups
// ignore case.
static_assert(kDmc[0].code == "blanc" && kDmc[488].code == "35");
static_assert(kAnchor[0].code == "1" && kAnchor[443].code == "9575");
static_assert(kMadeira[0].code == "0101" && kMadeira[368].code == "2714");

// ASCII-only lower-casing; any byte outside A–Z, including each byte of a multi-byte UTF-8
// character, passes through unchanged.
constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ThreadColor ThreadColor::from_static(const StaticThreadColor& row) {
  // Owned copies of code and name, with the OkLab worked out again from the row's rgb on every
  // call.
  return ThreadColor{std::string(row.code), std::string(row.name), srgb_to_oklab(row.rgb), row.rgb};
}

// The span views a static array, so it and pointers into it stay valid for the whole program; a
// Brand value outside the three cases gets an empty span.
std::span<const StaticThreadColor> catalogue(Brand brand) {
  switch (brand) {
    case Brand::Dmc: return kDmc;
    case Brand::Anchor: return kAnchor;
    case Brand::Madeira: return kMadeira;
  }
  return {};
}

std::vector<ThreadColor> runtime_for_brand(Brand brand) {
  const std::span<const StaticThreadColor> rows = catalogue(brand);
  std::vector<ThreadColor> out;
  out.reserve(rows.size());
  for (const StaticThreadColor& row : rows) out.push_back(ThreadColor::from_static(row));
  return out;
}

bool codes_equal_ignore_case(std::string_view x, std::string_view y) {
  // Unequal lengths fail before the loop, so the loop never indexes past the shorter code.
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (fold(x[i]) != fold(y[i])) return false;
  }
  return true;
}

// Linear scan in catalogue order; the first case-insensitive match wins and nullptr means none.
const StaticThreadColor* find_in_catalogue(Brand brand, std::string_view code) {
  for (const StaticThreadColor& row : catalogue(brand)) {
    if (codes_equal_ignore_case(row.code, code)) return &row;
  }
  return nullptr;
}

std::size_t nearest_thread(std::span<const ThreadColor> candidates, OkLab target) {
  assert(!candidates.empty());
  std::size_t best = 0;
  float best_d = oklab_distance(target, candidates[0].oklab);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const float d = oklab_distance(target, candidates[i].oklab);
    // Strictly smaller, so among equally distant candidates the lowest index is kept.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

namespace {

// Each brand's rows in OkLab, in catalogue order, worked out once at the first lookup.
template <std::size_t N>
std::span<const OkLab> oklab_of(const StaticThreadColor (&rows)[N]) {
  // One static per template instantiation, built on the first call; the language makes that first
  // initialisation thread-safe.
  static const std::array<OkLab, N> values = [&rows] {
    std::array<OkLab, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = srgb_to_oklab(rows[i].rgb);
    return out;
  }();
  return values;
}

std::span<const OkLab> catalogue_oklab(Brand brand) {
  switch (brand) {
    case Brand::Dmc: return oklab_of(kDmc);
    case Brand::Anchor: return oklab_of(kAnchor);
    case Brand::Madeira: return oklab_of(kMadeira);
  }
  return {};
}

}  // namespace

const StaticThreadColor& nearest_in_catalogue(Brand brand, Srgb rgb) {
  const std::span<const StaticThreadColor> rows = catalogue(brand);
  const std::span<const OkLab> lab = catalogue_oklab(brand);
  const OkLab target = srgb_to_oklab(rgb);
  std::size_t best = 0;
  // lab[0] needs a non-empty catalogue, which the static_asserts guarantee for the three brands;
  // lab and rows share order, so index best names the same row in both.
  float best_d = oklab_distance(target, lab[0]);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const float d = oklab_distance(target, lab[i]);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return rows[best];
}

}  // namespace cv
