/*
 * Exercises the materials calculator through calculate and the report writers. Each test copies
 * base_input, changes a few fields, and then checks one of two things: the Output's thread list,
 * sizes, needles, totals and warnings, or the error text of a rejected input. Expected values are
 * worked out by hand from the cell pitch, 25.4 mm divided by the effective count. That pins down
 * the two-decimal rounding done by round2. The tests share no state. The last tests check the
 * number formatters and the recommended strands per cloth as free functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cv/json.hpp"
#include "cv/materials.hpp"
#include "numbers.hpp"

namespace cv::materials {
namespace {

// Sets only full crosses, so every other stitch count keeps its default. The name is derived from
// the code, which lets a test tell apart two entries with equal codes once one is renamed.
ColorInput color(std::string code, std::uint32_t full) {
  ColorInput c;
  c.color_code = std::move(code);
  c.color_name = "Name of " + c.color_code;
  c.color_hex = "#000000";
  c.full = full;
  return c;
}

// Aida 14, Recommended, Dmc, two strands for crosses.
CalcInput base_input() {
  CalcInput in;
  in.fabric_kind = FabricKind::Aida;
  in.fabric_count = 14;
  in.over_two = false;
  in.strands_full = 2;
  in.strands_backstitch = 1;
  in.strands_french_knot = 2;
  in.loss_factor = LossFactor::recommended();
  in.brand = MaterialsBrand::Dmc;
  // Sizes are in cells: 100 x 80 cells at 25.4/14 mm per cell give 181.43 x 145.14 mm.
  in.width = 100;
  in.height = 80;
  in.title = "Roses";
  // One colour of 1000 full crosses with two strands: the 12315.78 mm of WorkedExample.
  in.colors = {color("310", 1000)};
  return in;
}

// On failure this records a non-fatal failure with the error text and returns a default Output.
// The callers' ASSERT_EQ on list sizes then stops the test instead of indexing an empty list.
Output run(const CalcInput& in) {
  auto r = calculate(in);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : to_string(r.error()));
  if (!r.ok()) return {};
  return std::move(r).value();
}

// A fixed marker on success makes an unexpectedly accepted input show up as a mismatch against the
// expected error text.
std::string error_text(const CalcInput& in) {
  auto r = calculate(in);
  if (r.ok()) return "(no error)";
  return to_string(r.error());
}

TEST(MaterialsCalc, WorkedExample) {
  const Output out = run(base_input());
  ASSERT_EQ(out.thread_list.size(), 1u);
  const ThreadEntry& t = out.thread_list[0];
  // 2000 diagonals of 1.4142 x 25.4/14 mm with 2 strands come to 10263.15 mm. The recommended 20 %
  // loss makes 10263.15 x 1.2 = 12315.78.
  EXPECT_EQ(t.consumption_mm, 12315.78);
  EXPECT_EQ(t.skeins_exact, 1.54);
  // 1.54 skeins round up to 2 to buy; 2.6 is two skeins at the 1.3 that one skein costs in the
  // Json test.
  EXPECT_EQ(t.skeins_to_buy, 2u);
  EXPECT_EQ(t.estimated_cost, 2.6);
  EXPECT_EQ(t.stitches.full, 1000u);

  EXPECT_EQ(out.pattern_info.title, "Roses");
  // 100 cells x 25.4/14 mm = 181.43 mm; 80 cells give 145.14 mm.
  EXPECT_EQ(out.pattern_info.width_mm, 181.43);
  EXPECT_EQ(out.pattern_info.height_mm, 145.14);
  EXPECT_EQ(out.pattern_info.total_stitches, 1000u);
  EXPECT_EQ(out.pattern_info.total_colors, 1u);
  EXPECT_EQ(out.pattern_info.width_cells, 100u);
  EXPECT_EQ(out.pattern_info.height_cells, 80u);

  EXPECT_EQ(out.fabric_required.kind, FabricKind::Aida);
  EXPECT_EQ(out.fabric_required.count, 14u);
  // A 75 mm margin is added on each side: 181.43 + 150 = 331.43 mm and 145.14 + 150 = 295.14 mm,
  // which divided by 25.4 give 13.05 and 11.62 inches. A quarter of the 145.14 mm short side would
  // be only 36.29 mm; MarginIsAQuarterOfALongShortSide shows the case where the quarter is used.
  EXPECT_EQ(out.fabric_required.recommended_margin_mm, 75.0);
  EXPECT_EQ(out.fabric_required.width_mm, 331.43);
  EXPECT_EQ(out.fabric_required.height_mm, 295.14);
  EXPECT_EQ(out.fabric_required.width_inches, 13.05);
  EXPECT_EQ(out.fabric_required.height_inches, 11.62);

  ASSERT_EQ(out.needles.size(), 1u);
  EXPECT_EQ(out.needles[0].kind, "tapestry");
  EXPECT_EQ(out.needles[0].size, 24);
  EXPECT_EQ(out.needles[0].purpose, "main stitching");
  EXPECT_FALSE(out.needles[0].optional);

  EXPECT_EQ(out.totals.total_skeins, 2u);
  EXPECT_EQ(out.totals.total_estimated_cost, 2.6);
  // The summed millimetres divided by 1000 and rounded: 12315.78 mm gives 12.32 m.
  EXPECT_EQ(out.totals.total_consumption_meters, 12.32);
  EXPECT_TRUE(out.warnings.empty());
}

TEST(MaterialsReport, Json) {
  CalcInput in = base_input();
  // A second colour with no crosses, only knots and one backstitch, brings in an escaped name, a
  // raw length and the optional second needle.
  ColorInput knots = color("blanc", 0);
  knots.color_name = "White \"snow\"";
  knots.color_hex = "#FFFCEC";
  knots.french_knots = 3;
  knots.backstitch = BackstitchInput::of_segments({{0, 0, 3, 4}});
  in.colors.push_back(knots);
  // An unset title is written as JSON null.
  in.title.reset();
  // The text fixes the key order and the number spelling. Counts have no fraction, 75.0 and 0.0
  // keep one decimal, and the raw backstitch length 5 x 25.4/14 is written unrounded. The knot
  // colour needs 3 knots at 120 mm (see BackstitchesAndKnots) plus 9.0714 x 1.2 = 10.89 mm, so
  // 370.89 mm. The 1003 stitches count the knots but not the backstitch. 12315.78 + 370.89 mm
  // round to 12.69 m.
  const std::string expected =
      R"({"pattern_info":{"title":null,"total_stitches":1003,"total_colors":2,"width_cells":100,)"
      R"("height_cells":80,"width_mm":181.43,"height_mm":145.14},)"
      R"("fabric_required":{"kind":"aida","count":14,"width_mm":331.43,"height_mm":295.14,)"
      R"("width_inches":13.05,"height_inches":11.62,"recommended_margin_mm":75.0},)"
      R"("thread_list":[{"color_code":"310","color_name":"Name of 310","color_hex":"#000000",)"
      R"("stitches":{"full":1000,"half":0,"quarter":0,"three_quarter":0,"backstitch_segments":0,)"
      R"("backstitch_total_length_mm":0.0,"french_knots":0},"consumption_mm":12315.78,)"
      R"("skeins_exact":1.54,"skeins_to_buy":2,"estimated_cost":2.6},)"
      R"({"color_code":"blanc","color_name":"White \"snow\"","color_hex":"#FFFCEC",)"
      R"("stitches":{"full":0,"half":0,"quarter":0,"three_quarter":0,"backstitch_segments":1,)"
      R"("backstitch_total_length_mm":9.071428571428571,"french_knots":3},"consumption_mm":370.89,)"
      R"("skeins_exact":0.05,"skeins_to_buy":1,"estimated_cost":1.3}],)"
      R"("needles":[{"kind":"tapestry","size":24,"purpose":"main stitching","optional":false},)"
      R"({"kind":"tapestry","size":26,"purpose":"backstitch detail","optional":true}],)"
      R"("totals":{"total_skeins":3,"total_estimated_cost":3.9,"total_consumption_meters":12.69},)"
      R"("warnings":[]})";
  EXPECT_EQ(report_to_json_text(run(in)), expected);
}

TEST(MaterialsReport, JsonWritesNonFiniteAsNull) {
  Output out;
  out.thread_list.push_back({});
  out.thread_list[0].stitches.backstitch_total_length_mm = std::numeric_limits<double>::infinity();
  // The JSON value still holds the infinite number; only the text writer turns a non-finite number
  // into null.
  const json::Out j = report_to_json(out);
  EXPECT_TRUE(j["thread_list"][0]["stitches"]["backstitch_total_length_mm"].is_number());
  const std::string text = report_to_json_text(out);
  EXPECT_NE(text.find(R"("backstitch_total_length_mm":null)"), std::string::npos) << text;
}

// A captureless lambda converts to the plain function pointer `change`, so the cases can sit in a
// constant array.
struct ErrorCase {
  const char* what;
  void (*change)(CalcInput&);
  const char* expected;
};

// Checks run in a fixed order, and only the first failure is reported: fabric count, strands for
// full crosses, then backstitch, then French knots, then the loss factor, then emptiness. Cases
// that break two inputs show which check wins.
TEST(MaterialsCalc, ChecksInOrder) {
  const ErrorCase cases[] = {
      {"Aida 12", [](CalcInput& in) { in.fabric_count = 12; }, "unsupported fabric count: 12"},
      {"Aida 0", [](CalcInput& in) { in.fabric_count = 0; }, "unsupported fabric count: 0"},
      {"Evenweave 14",
       [](CalcInput& in) {
         // Evenweave rejects 14 though Aida takes it: each cloth kind has its own accepted counts.
         in.fabric_kind = FabricKind::Evenweave;
         in.fabric_count = 14;
       },
       "unsupported fabric count: 14"},
      {"Linen 22",
       [](CalcInput& in) {
         in.fabric_kind = FabricKind::Linen;
         in.fabric_count = 22;
       },
       "unsupported fabric count: 22"},
      {"Hardanger 14",
       [](CalcInput& in) {
         in.fabric_kind = FabricKind::Hardanger;
         in.fabric_count = 14;
       },
       "unsupported fabric count: 14"},
      {"count before strands",
       [](CalcInput& in) {
         // A bad count and zero strands at once: the count is reported.
         in.fabric_count = 13;
         in.strands_full = 0;
       },
       "unsupported fabric count: 13"},
      {"backstitch strands 7", [](CalcInput& in) { in.strands_backstitch = 7; }, "strands out of range (1..=6): 7"},
      {"full before backstitch",
       [](CalcInput& in) {
         // Both strand values are bad; the full-cross one is reported.
         in.strands_full = 0;
         in.strands_backstitch = 7;
       },
       "strands out of range (1..=6): 0"},
      {"knot strands 0", [](CalcInput& in) { in.strands_french_knot = 0; }, "strands out of range (1..=6): 0"},
      {"strands 255", [](CalcInput& in) { in.strands_full = 255; }, "strands out of range (1..=6): 255"},
      {"strands before loss",
       [](CalcInput& in) {
         in.strands_french_knot = 9;
         // custom(5) is out of range too, yet the strands error wins.
         in.loss_factor = LossFactor::custom(5);
       },
       "strands out of range (1..=6): 9"},
      {"custom 1.5", [](CalcInput& in) { in.loss_factor = LossFactor::custom(1.5); },
       "loss factor out of range (0..=1): 1.5"},
      {"custom -0.5", [](CalcInput& in) { in.loss_factor = LossFactor::custom(-0.5); },
       "loss factor out of range (0..=1): -0.5"},
      {"custom 2", [](CalcInput& in) { in.loss_factor = LossFactor::custom(2.0); },
       "loss factor out of range (0..=1): 2"},
      {"custom NaN",
       [](CalcInput& in) { in.loss_factor = LossFactor::custom(std::numeric_limits<double>::quiet_NaN()); },
       "loss factor out of range (0..=1): NaN"},
      {"custom inf",
       [](CalcInput& in) { in.loss_factor = LossFactor::custom(std::numeric_limits<double>::infinity()); },
       "loss factor out of range (0..=1): inf"},
      {"custom -inf",
       [](CalcInput& in) { in.loss_factor = LossFactor::custom(-std::numeric_limits<double>::infinity()); },
       "loss factor out of range (0..=1): -inf"},
      {"custom 1e21, no exponent", [](CalcInput& in) { in.loss_factor = LossFactor::custom(1e21); },
       "loss factor out of range (0..=1): 1000000000000000000000"},
      {"custom 1.0000001", [](CalcInput& in) { in.loss_factor = LossFactor::custom(1.0000001); },
       "loss factor out of range (0..=1): 1.0000001"},
      {"custom -1e-7, no exponent", [](CalcInput& in) { in.loss_factor = LossFactor::custom(-1e-7); },
       "loss factor out of range (0..=1): -0.0000001"},
      {"loss before empty",
       [](CalcInput& in) {
         // An empty list with a bad loss factor reports the loss factor, as emptiness is checked
         // last. The loss values above are written by name (NaN, inf, -inf) or in plain digits
         // with no exponent, even 1e21 and -1e-7.
         in.colors.clear();
         in.loss_factor = LossFactor::custom(1.5);
       },
       "loss factor out of range (0..=1): 1.5"},
      {"no colours", [](CalcInput& in) { in.colors.clear(); }, "pattern is empty (no stitches)"},
      {"only zero counts",
       [](CalcInput& in) {
         // Colours that exist but have all-zero counts, an empty segment list or a backstitch
         // count of 0 still make an empty pattern.
         in.colors = {color("1", 0), color("2", 0), color("3", 0)};
         in.colors[1].backstitch = BackstitchInput::of_segments({});
         in.colors[2].backstitch = BackstitchInput::count_only(0);
       },
       "pattern is empty (no stitches)"},
  };
  // Each case starts from a fresh base_input, so only its own changes apply.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CalcInput in = base_input();
    c.change(in);
    EXPECT_EQ(error_text(in), c.expected);
  }
}

TEST(MaterialsCalc, AcceptedEdges) {
  struct Ok {
    const char* what;
    void (*change)(CalcInput&);
    double consumption;  // of the single colour, 1000 full crosses
  };
  // 2000 diagonals of 2.5657875 mm with two strands: 10263.15 mm before the loss.
  const double base = 2000 * 1.4142135623730951 * (25.4 / 14) * 2;
  const Ok cases[] = {
      {"custom 1.0 doubles", [](CalcInput& in) { in.loss_factor = LossFactor::custom(1.0); }, base * 2.0},
      {"custom 0 keeps", [](CalcInput& in) { in.loss_factor = LossFactor::custom(0.0); }, base},
      {"optimistic", [](CalcInput& in) { in.loss_factor = LossFactor::optimistic(); }, base * 1.1},
      {"conservative", [](CalcInput& in) { in.loss_factor = LossFactor::conservative(); }, base * 1.35},
      {"strands 6", [](CalcInput& in) { in.strands_full = 6; }, base * 3 * 1.2},
      {"Aida over two is still over one", [](CalcInput& in) { in.over_two = true; }, base * 1.2},
      {"Evenweave 28 over two = Aida 14",
       [](CalcInput& in) {
         // Evenweave 28 stitched over two has the 25.4/14 mm cell of Aida 14.
         in.fabric_kind = FabricKind::Evenweave;
         in.fabric_count = 28;
         in.over_two = true;
       },
       base * 1.2},
      {"Linen 28 over one is half as long",
       [](CalcInput& in) {
         // Without over_two, Linen 28 uses a 25.4/28 mm cell.
         in.fabric_kind = FabricKind::Linen;
         in.fabric_count = 28;
       },
       2000 * 1.4142135623730951 * (25.4 / 28) * 2 * 1.2},
      {"Hardanger 22",
       [](CalcInput& in) {
         // over_two leaves the Hardanger pitch at 25.4/22 mm, as it does for Aida.
         in.fabric_kind = FabricKind::Hardanger;
         in.fabric_count = 22;
         in.over_two = true;
       },
       2000 * 1.4142135623730951 * (25.4 / 22) * 2 * 1.2},
  };
  for (const Ok& c : cases) {
    SCOPED_TRACE(c.what);
    CalcInput in = base_input();
    c.change(in);
    const Output out = run(in);
    ASSERT_EQ(out.thread_list.size(), 1u);
    // The expected product is rounded with round2 so it compares against the calculator's
    // two-decimal value.
    EXPECT_EQ(out.thread_list[0].consumption_mm, round2(c.consumption));
  }
}

TEST(MaterialsCalc, NeedleSizes) {
  struct Case {
    FabricKind kind;
    std::uint32_t count;
    bool over_two;
    std::uint8_t size;
  };
  // The needle follows the cloth count as given, not the cell pitch: Evenweave 28 over two gets 26
  // although its cells match Aida 14, which gets 24. One needle only, since base_input has no
  // backstitch.
  const Case cases[] = {
      {FabricKind::Aida, 6, false, 18},       {FabricKind::Aida, 8, false, 18},
      {FabricKind::Aida, 11, false, 22},      {FabricKind::Aida, 14, false, 24},
      {FabricKind::Aida, 16, false, 26},      {FabricKind::Aida, 18, false, 26},
      {FabricKind::Aida, 20, false, 28},      {FabricKind::Aida, 22, false, 28},
      {FabricKind::Evenweave, 25, false, 26}, {FabricKind::Evenweave, 28, true, 26},
      {FabricKind::Evenweave, 32, false, 28}, {FabricKind::Linen, 36, true, 28},
      {FabricKind::Linen, 40, false, 28},     {FabricKind::Hardanger, 22, false, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fabric_kind_name(c.kind)) + " " + std::to_string(c.count));
    CalcInput in = base_input();
    in.fabric_kind = c.kind;
    in.fabric_count = c.count;
    in.over_two = c.over_two;
    const Output out = run(in);
    ASSERT_EQ(out.needles.size(), 1u);
    EXPECT_EQ(out.needles[0].size, c.size);
    // The count is reported as given, not as the effective count over two.
    EXPECT_EQ(out.fabric_required.count, c.count);
    EXPECT_EQ(out.fabric_required.kind, c.kind);
  }
}

TEST(MaterialsCalc, EvenweaveOverTwoHasAidaPitchButItsOwnNeedleAndCount) {
  CalcInput in = base_input();
  in.fabric_kind = FabricKind::Evenweave;
  in.fabric_count = 28;
  in.over_two = true;
  const Output even = run(in);
  const Output aida = run(base_input());
  // Equal millimetre sizes from the shared pitch, yet the count stays 28 and the needle 26.
  EXPECT_EQ(even.pattern_info.width_mm, aida.pattern_info.width_mm);
  EXPECT_EQ(even.fabric_required.width_mm, aida.fabric_required.width_mm);
  EXPECT_EQ(even.fabric_required.count, 28u);
  EXPECT_EQ(even.needles[0].size, 26);
}

TEST(MaterialsCalc, BackstitchesAndKnots) {
  // Only French knots: 10 knots, 2 strands, Recommended.
  CalcInput in = base_input();
  // 10 knots with 2 strands at the recommended loss take 1200 mm, 120 mm each. Knots count as
  // stitches, and knots alone add no second needle.
  in.colors = {color("310", 0)};
  in.colors[0].french_knots = 10;
  Output out = run(in);
  EXPECT_EQ(out.thread_list[0].consumption_mm, 1200.0);
  EXPECT_EQ(out.pattern_info.total_stitches, 10u);
  EXPECT_EQ(out.needles.size(), 1u);

  // One backstitch of 5 cells with one strand.
  in.colors = {color("310", 0)};
  // The segment {0, 0, 3, 4} is 5 cells long, 9.0714 mm; one strand and the 1.2 loss give 10.89
  // mm. Any backstitch adds the optional size 26 needle.
  in.colors[0].backstitch = BackstitchInput::of_segments({{0, 0, 3, 4}});
  out = run(in);
  EXPECT_EQ(out.thread_list[0].consumption_mm, 10.89);
  EXPECT_EQ(out.thread_list[0].stitches.backstitch_total_length_mm, 5 * (25.4 / 14));
  EXPECT_EQ(out.thread_list[0].stitches.backstitch_segments, 1u);
  EXPECT_EQ(out.pattern_info.total_stitches, 0u);  // backstitches are not stitches here
  ASSERT_EQ(out.needles.size(), 2u);
  EXPECT_EQ(out.needles[1].kind, "tapestry");
  EXPECT_EQ(out.needles[1].size, 26);
  EXPECT_EQ(out.needles[1].purpose, "backstitch detail");
  EXPECT_TRUE(out.needles[1].optional);

  // Count only: 4 segments of 1.5 cells each, with its warning before the loss-factor one.
  in.colors = {color("310", 0), color("550", 0)};
  // count_only carries no lengths, so 4 segments are taken as 1.5 cells each, 6 cells in all. The
  // approximation warning comes before the one for the optimistic loss.
  in.colors[1].backstitch = BackstitchInput::count_only(4);
  in.loss_factor = LossFactor::optimistic();
  out = run(in);
  // Found by code rather than position, since the calculator reorders the thread list.
  const ThreadEntry* e550 = nullptr;
  for (const ThreadEntry& t : out.thread_list) {
    if (t.color_code == "550") e550 = &t;
  }
  ASSERT_NE(e550, nullptr);
  EXPECT_EQ(e550->stitches.backstitch_segments, 4u);
  EXPECT_EQ(e550->stitches.backstitch_total_length_mm, 4 * 1.5 * (25.4 / 14));
  // A colour with nothing to stitch still counts toward total_colors.
  EXPECT_EQ(out.pattern_info.total_colors, 2u);
  ASSERT_EQ(out.warnings.size(), 2u);
  EXPECT_EQ(out.warnings[0].code, "BACKSTITCH_APPROXIMATED");
  EXPECT_EQ(out.warnings[0].message,
            "Backstitch for 550 is given as a count only; assumed mean length 1.5 cells per segment.");
  EXPECT_EQ(out.warnings[1].code, "LOW_LOSS_FACTOR");
  EXPECT_EQ(out.warnings[1].message,
            "You picked the optimistic 10 % loss factor. If you're new to cross-stitch, raise it to "
            "recommended (20 %) so you don't run out.");
  EXPECT_EQ(out.needles.size(), 2u);
}

TEST(MaterialsCalc, ZeroConsumptionColourIsListedWithNoSkeins) {
  CalcInput in = base_input();
  in.colors = {color("310", 0)};
  // A zero-length segment makes the pattern non-empty, unlike an empty segment list, yet needs no
  // thread. The colour stays listed with zero skeins and zero cost.
  in.colors[0].backstitch = BackstitchInput::of_segments({{2, 2, 2, 2}});
  const Output out = run(in);
  ASSERT_EQ(out.thread_list.size(), 1u);
  EXPECT_EQ(out.thread_list[0].consumption_mm, 0.0);
  EXPECT_EQ(out.thread_list[0].skeins_exact, 0.0);
  EXPECT_EQ(out.thread_list[0].skeins_to_buy, 0u);
  EXPECT_EQ(out.thread_list[0].estimated_cost, 0.0);
  EXPECT_EQ(out.totals.total_skeins, 0u);
}

TEST(MaterialsCalc, BrandsFixSkeinLengthAndPrice) {
  struct Case {
    MaterialsBrand brand;
    double skeins_exact;
    double cost;
  };
  // 12315.78 mm of thread, two skeins to buy for every brand.
  const Case cases[] = {
      {MaterialsBrand::Dmc, 1.54, 2.6},
      {MaterialsBrand::Anchor, 1.54, 2.5},
      {MaterialsBrand::Madeira, 1.23, 2.8},
      {MaterialsBrand::Cosmo, 1.54, 3.6},
  };
  for (const Case& c : cases) {
    CalcInput in = base_input();
    in.brand = c.brand;
    const Output out = run(in);
    EXPECT_EQ(out.thread_list[0].skeins_exact, c.skeins_exact);
    EXPECT_EQ(out.thread_list[0].skeins_to_buy, 2u);
    EXPECT_EQ(out.thread_list[0].estimated_cost, c.cost);
    EXPECT_EQ(out.totals.total_estimated_cost, c.cost);
  }
}

TEST(MaterialsCalc, ThreadListOrder) {
  CalcInput in = base_input();
  // 1000 crosses need 2 skeins, 4000 need 7, 100 need 1.
  in.colors = {color("blanc", 1000), color("3865", 1000), color("31", 100),
               color("310", 1000),   color("999", 4000),  color("3", 100)};
  in.colors.push_back(color("3", 100));
  in.colors.back().color_name = "second 3";
  const Output out = run(in);
  std::vector<std::string> order;
  for (const ThreadEntry& t : out.thread_list) order.push_back(t.color_code);
  EXPECT_EQ(order, (std::vector<std::string>{"999", "310", "3865", "blanc", "3", "3", "31"}));
  EXPECT_EQ(out.thread_list[4].color_name, "Name of 3");  // equal entries keep input order
  EXPECT_EQ(out.thread_list[5].color_name, "second 3");
  // Totals add each entry's rounded-up skeins, not the exact fractions.
  EXPECT_EQ(out.totals.total_skeins, 7u + 2 + 2 + 2 + 1 + 1 + 1);
}

TEST(MaterialsCalc, LargePatternWarning) {
  struct Case {
    std::uint32_t stitches;
    const char* hours;  // nullptr: no warning
  };
  // The warning starts above 100000 stitches. Hours are stitches x 30 s / 3600, or stitches / 120,
  // rounded with ties to even: 100001 gives 833.34, so 833; 100020 gives 833.5, so 834; 100200
  // gives 835.
  const Case cases[] = {{100000, nullptr}, {100001, "833"}, {100020, "834"}, {100200, "835"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stitches);
    CalcInput in = base_input();
    // The last stitch is a half stitch in another colour, so the total counts half stitches across
    // colours.
    in.colors = {color("310", c.stitches - 1), color("321", 0)};
    in.colors[1].half = 1;
    const Output out = run(in);
    if (c.hours == nullptr) {
      EXPECT_TRUE(out.warnings.empty());
      continue;
    }
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0].code, "LARGE_PATTERN");
    EXPECT_EQ(out.warnings[0].message, "This pattern has " + std::to_string(c.stitches) +
                                           " stitches \u2014 a rough rule of thumb is 30 s per full cross, "
                                           "so plan around " +
                                           c.hours + " hours of stitching.");
  }
}

TEST(MaterialsCalc, OnlyTheOptimisticChoiceWarnsOfLowLoss) {
  CalcInput in = base_input();
  // custom(0.10) is the same 10 % but does not warn: the warning depends on choosing optimistic,
  // not on the value.
  in.loss_factor = LossFactor::custom(0.10);
  EXPECT_TRUE(run(in).warnings.empty());
  in.loss_factor = LossFactor::optimistic();
  EXPECT_EQ(run(in).warnings.size(), 1u);
}

TEST(MaterialsCalc, MarginIsAQuarterOfALongShortSide) {
  CalcInput in = base_input();
  in.fabric_count = 6;  // pitch 4.2333 mm
  in.width = 200;       // 846.67 mm
  in.height = 100;      // 423.33 mm
  const Output out = run(in);
  // The pattern is 846.67 x 423.33 mm. A quarter of the shorter side, 105.83 mm, exceeds 75 mm and
  // is used on both sides: 423.33 + 211.67 = 635 mm, which is 25 inches.
  EXPECT_EQ(out.fabric_required.recommended_margin_mm, 105.83);
  // The width is rounded once from unrounded parts, not built from the rounded margin.
  EXPECT_EQ(out.fabric_required.width_mm, round2(200 * (25.4 / 6) + 2 * (0.25 * 100 * (25.4 / 6))));
  EXPECT_EQ(out.fabric_required.height_mm, 635.0);
  EXPECT_EQ(out.fabric_required.height_inches, 25.0);
}

TEST(MaterialsCalc, HugeCountsSaturateInsteadOfWrapping) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  CalcInput in = base_input();
  // Two colours of 4294967295 crosses: the stitch total does not fit 32 bits.
  in.colors = {color("1", kMax), color("2", kMax)};
  // total_stitches is capped at the 32-bit maximum, while the warning prints the true sum 2 x
  // 4294967295 = 8589934590.
  Output out = run(in);
  EXPECT_EQ(out.pattern_info.total_stitches, kMax);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_NE(out.warnings[0].message.find("has 8589934590 stitches"), std::string::npos) << out.warnings[0].message;

  // Two colours whose skeins each hit the 32-bit ceiling: the total stays at the ceiling.
  in.colors = {color("1", 0), color("2", 0)};
  // A 1e15-cell segment needs more skeins than 32 bits hold. Each entry caps at the maximum, and
  // the total stays capped instead of wrapping.
  for (ColorInput& c : in.colors) c.backstitch = BackstitchInput::of_segments({{0, 0, 1e15, 0}});
  out = run(in);
  ASSERT_EQ(out.thread_list.size(), 2u);
  EXPECT_EQ(out.thread_list[0].skeins_to_buy, kMax);
  EXPECT_EQ(out.thread_list[1].skeins_to_buy, kMax);
  EXPECT_EQ(out.totals.total_skeins, kMax);
}

TEST(MaterialsNumberTexts, Formats) {
  // format_f64_plain never uses an exponent and drops a zero fraction: 1e300 is written as 301
  // digits, the smallest subnormal as a long decimal, and NaN by name.
  EXPECT_EQ(format_f64_plain(1.5), "1.5");
  EXPECT_EQ(format_f64_plain(2.0), "2");
  EXPECT_EQ(format_f64_plain(0.1), "0.1");
  EXPECT_EQ(format_f64_plain(-0.5), "-0.5");
  EXPECT_EQ(format_f64_plain(1e300).find('e'), std::string::npos);
  EXPECT_EQ(format_f64_plain(1e300).size(), 301u);
  EXPECT_EQ(format_f64_plain(5e-324).find('e'), std::string::npos);
  EXPECT_EQ(format_f64_plain(std::numeric_limits<double>::quiet_NaN()), "NaN");
  // format_f64_fixed rounds a tie to the even digit, 833.5 to 834 but 832.5 to 832, which the
  // hours of LargePatternWarning rely on.
  EXPECT_EQ(format_f64_fixed(833.5, 0), "834");
  EXPECT_EQ(format_f64_fixed(832.5, 0), "832");
  EXPECT_EQ(format_f64_fixed(833.3416666, 0), "833");
  EXPECT_EQ(format_f64_fixed(1.5, 1), "1.5");
  // 0.125 is exact in binary, so this is a true tie, rounded differently from format_f64_fixed's
  // ties to even.
  EXPECT_EQ(round2(0.125), 0.13);  // exact half: away from zero
  EXPECT_EQ(round2(-0.125), -0.13);
}

// The strands that suit each cloth, the materials screen's starting steppers.
TEST(MaterialsStrands, RecommendedForEachClothAndCount) {
  struct Case {
    FabricKind kind;
    std::uint32_t count;
    Strands strands;
  };
  // Coarse Aida 6 and 8 get the most strands and counts of 18 and up get one of each. Evenweave 28
  // and Linen 32 share Aida 14's values, and Hardanger 22 matches Aida 22.
  const Case cases[] = {
      {FabricKind::Aida, 6, {6, 2, 3}},       {FabricKind::Aida, 8, {6, 2, 3}},
      {FabricKind::Aida, 11, {3, 2, 2}},      {FabricKind::Aida, 14, {2, 1, 2}},
      {FabricKind::Aida, 16, {2, 1, 2}},      {FabricKind::Aida, 18, {1, 1, 1}},
      {FabricKind::Aida, 22, {1, 1, 1}},      {FabricKind::Hardanger, 22, {1, 1, 1}},
      {FabricKind::Evenweave, 28, {2, 1, 2}}, {FabricKind::Linen, 32, {2, 1, 2}},
      {FabricKind::Linen, 36, {1, 1, 1}},     {FabricKind::Evenweave, 40, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommended_strands(c.kind, c.count), c.strands) << fabric_kind_name(c.kind) << " " << c.count;
  }
}

}  // namespace
}  // namespace cv::materials
