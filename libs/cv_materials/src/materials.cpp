// The materials calculation.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "cv/materials.hpp"
#include "numbers.hpp"

namespace cv::materials {
namespace {

// The diagonal of a square cell is this factor times its side, so measures_of derives one stitch
// diagonal from the pitch with it.
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kMmPerInch = 25.4;
// Thread per French knot for each strand, a fixed length that does not scale with the fabric
// pitch.
constexpr double kFrenchKnotMmPerStrand = 50.0;
// Assumed mean length, in cells, of one backstitch segment when only a count is known; the
// BACKSTITCH_APPROXIMATED warning prints it with one decimal as "1.5".
constexpr double kCountOnlyCellsPerSegment = 1.5;
// Floor for the fabric margin on each side, whatever the chart size.
constexpr double kMinMarginMm = 75.0;
// The LARGE_PATTERN warning fires only when the stitch total is strictly above this; backstitch
// segments are not part of that total.
constexpr std::uint64_t kLargePatternStitches = 100000;

struct BrandConstants {
  double skein_length_mm;
  double price_per_skein;
};

// The return after the switch is reached only for a value outside the enumerators, which then
// prices like Dmc.
BrandConstants brand_constants(MaterialsBrand b) {
  switch (b) {
    case MaterialsBrand::Dmc: return {8000.0, 1.30};
    case MaterialsBrand::Anchor: return {8000.0, 1.25};
    case MaterialsBrand::Madeira: return {10000.0, 1.40};
    case MaterialsBrand::Cosmo: return {8000.0, 1.80};
  }
  return {8000.0, 1.30};
}

// The counts a fabric kind is woven in, each with the size of its main tapestry needle.
struct CountNeedle {
  std::uint32_t count;
  std::uint8_t needle;
};
// A count missing from the kind's table (for example Aida 12) makes check report
// UnsupportedFabricCount; Linen shares the Evenweave table.
constexpr std::array<CountNeedle, 8> kAida = {
    {{6, 18}, {8, 18}, {11, 22}, {14, 24}, {16, 26}, {18, 26}, {20, 28}, {22, 28}}};
constexpr std::array<CountNeedle, 5> kEvenweave = {{{25, 26}, {28, 26}, {32, 28}, {36, 28}, {40, 28}}};
constexpr std::array<CountNeedle, 1> kHardanger = {{{22, 28}}};

// The main needle size for a supported count, or nothing when the kind has no such count.
std::optional<std::uint8_t> main_needle(FabricKind kind, std::uint32_t count) {
  // Generic lambda so one linear search serves tables of any length.
  auto find = [count](const auto& table) -> std::optional<std::uint8_t> {
    for (const CountNeedle& c : table) {
      if (c.count == count) return c.needle;
    }
    return std::nullopt;
  };
  switch (kind) {
    case FabricKind::Aida: return find(kAida);
    case FabricKind::Evenweave:
    case FabricKind::Linen: return find(kEvenweave);
    case FabricKind::Hardanger: return find(kHardanger);
  }
  return std::nullopt;
}

// Used only by check for validation, while thread_line scales by loss_multiplier; the two switches
// must agree, e.g. Custom 0.25 gives 0.25 here and 1.25 there.
double loss_value(const LossFactor& f) {
  switch (f.kind) {
    case LossFactor::Kind::Optimistic: return 0.10;
    case LossFactor::Kind::Recommended: return 0.20;
    case LossFactor::Kind::Conservative: return 0.35;
    case LossFactor::Kind::Custom: return f.custom_value;
  }
  return 0.20;
}

double loss_multiplier(const LossFactor& f) {
  switch (f.kind) {
    case LossFactor::Kind::Optimistic: return 1.1;
    case LossFactor::Kind::Recommended: return 1.2;
    case LossFactor::Kind::Conservative: return 1.35;
    case LossFactor::Kind::Custom: return 1.0 + f.custom_value;
  }
  return 1.2;
}

// A Segments input with an empty vector, or a CountOnly of 0, counts as no backstitch; this
// decides both the empty-pattern check and whether the backstitch needle is listed.
bool has_backstitch(const BackstitchInput& b) {
  switch (b.kind) {
    case BackstitchInput::Kind::None: return false;
    case BackstitchInput::Kind::Segments: return !b.segments.empty();
    case BackstitchInput::Kind::CountOnly: return b.count > 0;
  }
  return false;
}

// A colour with no stitches of any kind; check fails only when every colour is empty.
bool is_empty_color(const ColorInput& c) {
  return c.full == 0 && c.half == 0 && c.quarter == 0 && c.three_quarter == 0 && c.french_knots == 0 &&
         !has_backstitch(c.backstitch);
}

// Unsigned addition wraps, and a wrapped sum is always smaller than a, which flags the overflow.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = a + b;
  return s < a ? std::numeric_limits<std::uint32_t>::max() : s;
}

std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Skeins to buy: the exact value rounded up, at least 1 and at most 4294967295.
std::uint32_t skeins_to_buy(double exact) {
  // The negated test also sends NaN to 1; a fractional value rounds up, e.g. 2.01 gives 3.
  const double up = std::ceil(exact);
  if (!(up >= 1.0)) return 1;
  // Clamping before the cast keeps a double beyond the uint32 range from being converted, which
  // would be undefined.
  if (up >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(up);
}

std::optional<CalcError> check(const CalcInput& in) {
  if (!main_needle(in.fabric_kind, in.fabric_count)) {
    CalcError e;
    e.kind = CalcError::Kind::UnsupportedFabricCount;
    e.fabric_count = in.fabric_count;
    return e;
  }
  // Strands are tested full, then backstitch, then French knot, and the first value outside 1..6
  // (0 or 7, say) is the one reported.
  for (std::uint8_t s : {in.strands_full, in.strands_backstitch, in.strands_french_knot}) {
    if (s < 1 || s > 6) {
      CalcError e;
      e.kind = CalcError::Kind::StrandsOutOfRange;
      e.strands = s;
      return e;
    }
  }
  const double loss = loss_value(in.loss_factor);
  // The NaN test is needed because every comparison with NaN is false and would let it through;
  // infinities fail the range tests.
  if (std::isnan(loss) || loss < 0.0 || loss > 1.0) {
    CalcError e;
    e.kind = CalcError::Kind::LossFactorOutOfRange;
    e.loss = loss;
    return e;
  }
  // all_of is true on an empty range, so an input with no colours at all is reported as
  // EmptyPattern; width and height are not checked.
  if (std::all_of(in.colors.begin(), in.colors.end(), is_empty_color)) {
    CalcError e;
    e.kind = CalcError::Kind::EmptyPattern;
    return e;
  }
  return std::nullopt;
}

// What every thread's consumption is measured with.
struct Measures {
  double pitch = 0;       // mm from one stitch to the next
  double diagonal = 0;    // mm of one diagonal of a stitch
  double multiplier = 0;  // 1 + the loss factor
  double strands_full = 0;
  double strands_backstitch = 0;
  double strands_knot = 0;
  BrandConstants brand{};
};

Measures measures_of(const CalcInput& in) {
  // over_two is ignored for Aida and Hardanger even when set.
  const bool over_two = in.over_two && (in.fabric_kind == FabricKind::Evenweave || in.fabric_kind == FabricKind::Linen);
  const double count = static_cast<double>(in.fabric_count);
  Measures m;
  // Worked out: Aida 14 gives 25.4 / 14 = 1.8143 mm; Evenweave 28 over two gives 25.4 / 14, the
  // same pitch.
  m.pitch = over_two ? kMmPerInch / (count * 0.5) : kMmPerInch / count;
  m.diagonal = kSqrt2 * m.pitch;
  m.multiplier = loss_multiplier(in.loss_factor);
  m.strands_full = in.strands_full;
  m.strands_backstitch = in.strands_backstitch;
  m.strands_knot = in.strands_french_knot;
  m.brand = brand_constants(in.brand);
  return m;
}

// One colour's line of the thread list, with the unrounded consumption and cost for the totals.
struct ThreadLine {
  ThreadEntry entry;
  double consumption = 0;
  double cost = 0;
};

// Computes one colour's backstitch length, then its total thread, skeins and cost from the shared
// Measures; fills the report entry with rounded values and keeps the unrounded ones for
// calculate's totals.
ThreadLine thread_line(const ColorInput& c, const Measures& m) {
  double backstitch_mm = 0.0;
  std::uint32_t segments = 0;
  switch (c.backstitch.kind) {
    case BackstitchInput::Kind::None: break;
    case BackstitchInput::Kind::Segments: {
      double cells = 0.0;
      for (const BackstitchSegment& s : c.backstitch.segments) {
        const double dx = s.bx - s.ax;
        const double dy = s.by - s.ay;
        // Euclidean length in cells, so diagonal segments count their true length; a zero-length
        // segment adds nothing.
        cells += std::sqrt(dx * dx + dy * dy);
      }
      backstitch_mm = cells * m.pitch;
      segments = saturate_u32(c.backstitch.segments.size());
      break;
    }
    case BackstitchInput::Kind::CountOnly:
      // Example: 10 segments on Aida 14 give 10 × 1.5 × 1.8143 = 27.21 mm.
      backstitch_mm = static_cast<double>(c.backstitch.count) * kCountOnlyCellsPerSegment * m.pitch;
      segments = c.backstitch.count;
      break;
  }

  // A full cross is two diagonals, a half one, a quarter half of one and a three-quarter one and a
  // half.
  const double diagonals = 2.0 * static_cast<double>(c.full) + static_cast<double>(c.half) +
                           0.5 * static_cast<double>(c.quarter) + 1.5 * static_cast<double>(c.three_quarter);
  // Example: 100 full crosses on Aida 14, 2 strands, recommended loss: 200 diagonals × 2.5657 mm ×
  // 2 = 1026.30 mm, × 1.2 = 1231.56 mm.
  const double consumption = (diagonals * m.diagonal * m.strands_full + backstitch_mm * m.strands_backstitch +
                              static_cast<double>(c.french_knots) * kFrenchKnotMmPerStrand * m.strands_knot) *
                             m.multiplier;

  double exact = 0.0;
  std::uint32_t to_buy = 0;
  // A colour with no consumption (no stitches, or only zero-length segments) gets 0 skeins and 0
  // cost rather than the minimum of 1.
  if (consumption > 0.0) {
    // Example continued: 1231.56 / 8000 for Dmc = 0.1539, shown as 0.15, so 1 skein at 1.30.
    exact = consumption / m.brand.skein_length_mm;
    to_buy = skeins_to_buy(exact);
  }
  // Cost is priced on whole skeins bought, not on the exact fraction.
  const double cost = static_cast<double>(to_buy) * m.brand.price_per_skein;

  ThreadLine line;
  line.entry.color_code = c.color_code;
  line.entry.color_name = c.color_name;
  line.entry.color_hex = c.color_hex;
  line.entry.stitches = {c.full, c.half, c.quarter, c.three_quarter, segments, backstitch_mm, c.french_knots};
  line.entry.consumption_mm = round2(consumption);
  line.entry.skeins_exact = round2(exact);
  line.entry.skeins_to_buy = to_buy;
  line.entry.estimated_cost = round2(cost);
  // Totals are summed from these unrounded values, not from the rounded entry fields.
  line.consumption = consumption;
  line.cost = cost;
  return line;
}

// The chart's size on the fabric and the fabric to buy, with its margin on every side.
void describe_pattern_and_fabric(const CalcInput& in, std::uint64_t stitch_total, double pitch, Output& out) {
  // The stitched area comes from the chart's cell size, not from where the stitches are.
  const double width_mm = static_cast<double>(in.width) * pitch;
  const double height_mm = static_cast<double>(in.height) * pitch;
  // Example: 100 × 80 cells on Aida 14 give 181.43 × 145.14 mm; a quarter of 145.14 is 36.29,
  // below 75, so the margin is 75 and the fabric 331.43 × 295.14 mm (13.05 × 11.62 in).
  const double margin = std::max(0.25 * std::min(width_mm, height_mm), kMinMarginMm);
  const double fabric_w = width_mm + 2.0 * margin;
  const double fabric_h = height_mm + 2.0 * margin;

  out.pattern_info.title = in.title;
  out.pattern_info.total_stitches = saturate_u32(stitch_total);
  out.pattern_info.total_colors = saturate_u32(in.colors.size());
  out.pattern_info.width_cells = in.width;
  out.pattern_info.height_cells = in.height;
  out.pattern_info.width_mm = round2(width_mm);
  out.pattern_info.height_mm = round2(height_mm);

  out.fabric_required.kind = in.fabric_kind;
  // Stays the woven count even when over_two halves the stitch density.
  out.fabric_required.count = in.fabric_count;
  out.fabric_required.width_mm = round2(fabric_w);
  out.fabric_required.height_mm = round2(fabric_h);
  out.fabric_required.width_inches = round2(fabric_w / kMmPerInch);
  out.fabric_required.height_inches = round2(fabric_h / kMmPerInch);
  out.fabric_required.recommended_margin_mm = round2(margin);
}

}  // namespace

std::string_view fabric_kind_name(FabricKind kind) {
  switch (kind) {
    case FabricKind::Aida: return "aida";
    case FabricKind::Evenweave: return "evenweave";
    case FabricKind::Linen: return "linen";
    case FabricKind::Hardanger: return "hardanger";
  }
  return "aida";
}

// Accepts any count, supported or not: Aida counts up to 8 (including 0) get the heaviest strands.
Strands recommended_strands(FabricKind kind, std::uint32_t count) {
  switch (kind) {
    case FabricKind::Hardanger: return {1, 1, 1};
    case FabricKind::Evenweave:
    case FabricKind::Linen: return count >= 36 ? Strands{1, 1, 1} : Strands{2, 1, 2};
    case FabricKind::Aida: break;
  }
  if (count <= 8) return {6, 2, 3};
  if (count <= 11) return {3, 2, 2};
  if (count <= 16) return {2, 1, 2};
  return {1, 1, 1};
}

// std::round rounds halves away from zero; e.g. 0.1539 becomes 15.39, then 15, then 0.15.
double round2(double x) { return std::round(x * 100.0) / 100.0; }

std::string format_f64_plain(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest digits that read back to x; the widest
  // case (the smallest subnormal) needs a little over 320 characters.
  std::array<char, 400> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  if (r.ec != std::errc()) return "NaN";  // cannot happen with this buffer
  return std::string(buf.data(), r.ptr);
}

// A negative decimals value is treated as 0.
std::string format_f64_fixed(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // As printf's %.Nf: the exact binary value rounded, an exact tie going to the even digit.
  std::string buf(330 + static_cast<std::size_t>(std::max(decimals, 0)), '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, std::max(decimals, 0));
  if (r.ec != std::errc()) return "NaN";  // cannot happen with this buffer
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

std::string to_string(const CalcError& e) {
  switch (e.kind) {
    case CalcError::Kind::EmptyPattern: return "pattern is empty (no stitches)";
    case CalcError::Kind::UnsupportedFabricCount: return "unsupported fabric count: " + std::to_string(e.fabric_count);
    case CalcError::Kind::StrandsOutOfRange:
      // The cast makes the uint8 print as a number instead of a character.
      return "strands out of range (1..=6): " + std::to_string(static_cast<unsigned>(e.strands));
    case CalcError::Kind::LossFactorOutOfRange: return "loss factor out of range (0..=1): " + format_f64_plain(e.loss);
  }
  return {};
}

// Validates first, then builds the thread list, needles and warnings in one pass over the colours,
// then the pattern, fabric and totals.
Result<Output, CalcError> calculate(const CalcInput& in) {
  if (std::optional<CalcError> e = check(in)) return err(*e);
  const Measures m = measures_of(in);

  // The thread list, the totals, and a warning for every colour whose backstitch is a count only.
  Output out;
  // 64-bit so the five per-colour counts summed over all colours cannot wrap; only the reported
  // value saturates to 32 bits.
  std::uint64_t stitch_total = 0;
  std::uint32_t skein_total = 0;
  double cost_total = 0.0;
  double consumption_total = 0.0;
  bool any_backstitch = false;
  out.thread_list.reserve(in.colors.size());
  for (const ColorInput& c : in.colors) {
    ThreadLine line = thread_line(c, m);
    any_backstitch = any_backstitch || has_backstitch(c.backstitch);
    // Casting the first operand makes the whole sum 64-bit.
    stitch_total += static_cast<std::uint64_t>(c.full) + c.half + c.quarter + c.three_quarter + c.french_knots;
    skein_total = saturating_add(skein_total, line.entry.skeins_to_buy);
    cost_total += line.cost;
    consumption_total += line.consumption;
    out.thread_list.push_back(std::move(line.entry));

    // A count-only backstitch of 0 produces no warning.
    if (c.backstitch.kind == BackstitchInput::Kind::CountOnly && c.backstitch.count > 0) {
      out.warnings.push_back({"BACKSTITCH_APPROXIMATED",
                              "Backstitch for " + c.color_code + " is given as a count only; assumed mean length " +
                                  format_f64_fixed(kCountOnlyCellsPerSegment, 1) + " cells per segment."});
    }
  }
  // stable_sort keeps input order for entries equal in both skeins and code.
  std::stable_sort(out.thread_list.begin(), out.thread_list.end(), [](const ThreadEntry& x, const ThreadEntry& y) {
    if (x.skeins_to_buy != y.skeins_to_buy) return x.skeins_to_buy > y.skeins_to_buy;
    return x.color_code < y.color_code;  // byte order: char_traits compares as unsigned
  });

  // Needles: the fabric's tapestry needle, and a finer one for backstitch detail.
  const std::uint8_t needle = *main_needle(in.fabric_kind, in.fabric_count);
  out.needles.push_back({"tapestry", needle, "main stitching", false});
  if (any_backstitch) {
    // Two sizes finer; the largest table size is 28, so this stays within uint8.
    out.needles.push_back({"tapestry", static_cast<std::uint8_t>(needle + 2), "backstitch detail", true});
  }

  // The warnings on the whole chart.
  if (in.loss_factor.kind == LossFactor::Kind::Optimistic) {
    out.warnings.push_back({"LOW_LOSS_FACTOR",
                            "You picked the optimistic 10 % loss factor. If you're new to cross-stitch, raise it to "
                            "recommended (20 %) so you don't run out."});
  }
  if (stitch_total > kLargePatternStitches) {
    // Example: 120000 stitches × 30 s / 3600 = 1000 hours, printed with no decimals (exact ties to
    // even).
    const double hours = static_cast<double>(stitch_total) * 30.0 / 3600.0;
    out.warnings.push_back({"LARGE_PATTERN", "This pattern has " + std::to_string(stitch_total) +
                                                 " stitches \u2014 a rough rule of thumb is 30 s per full "
                                                 "cross, so plan around " +
                                                 format_f64_fixed(hours, 0) + " hours of stitching."});
  }

  // Runs after the loop because it needs the finished stitch total.
  describe_pattern_and_fabric(in, stitch_total, m.pitch, out);
  out.totals.total_skeins = skein_total;
  // Rounded after summing, so this can differ from the sum of the rounded per-colour costs.
  out.totals.total_estimated_cost = round2(cost_total);
  out.totals.total_consumption_meters = round2(consumption_total / 1000.0);
  return out;
}

}  // namespace cv::materials
