/*
 * Tests the compiled-in thread catalogues and the lookups over them, along with the
 * cross-reference table and branded codes. Each brand's table is checked for its first and last
 * rows, its size, its order in the stretches that decide ties, unique codes under ASCII case
 * folding and a sample of named colours. The lookups are checked for case-insensitive matching and
 * for refusing codes of other brands. The nearest-colour searches are checked to keep the earlier
 * of two equal rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cv/equivalents.hpp"
#include "cv/palette.hpp"

namespace cv {
namespace {

// Lower-cases A–Z only, the same folding the lookup applies, so two codes that collide here could
// not both be found.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A brand's code lookups and its full list reach that brand's own catalogue, from its first row to
// its last, and not another brand's: a code only another brand has is not found.
TEST(PaletteCatalogue, EachBrandReachesItsOwnCatalogue) {
  struct Case {
    Brand brand;
    std::string_view first;
    std::string_view last;
    std::string_view foreign;
  };
  const Case cases[] = {
      {Brand::Dmc, "blanc", "35", "0101"},
      {Brand::Anchor, "1", "9575", "blanc"},
      {Brand::Madeira, "0101", "2714", "9575"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(brand_json_name(c.brand));
    const auto rows = catalogue(c.brand);
    ASSERT_FALSE(rows.empty());
    // Pointer equality shows the lookup hands back the row inside the static table rather than a
    // copy.
    EXPECT_EQ(find_in_catalogue(c.brand, c.first), &rows.front());
    EXPECT_EQ(find_in_catalogue(c.brand, c.last), &rows.back());
    // Each foreign code is an edge row of another brand's table, so a lookup that leaked into that
    // catalogue would find it.
    EXPECT_EQ(find_in_catalogue(c.brand, c.foreign), nullptr);
    const std::vector<ThreadColor> runtime = runtime_for_brand(c.brand);
    ASSERT_EQ(runtime.size(), rows.size());
    EXPECT_EQ(runtime.front().code, c.first);
    EXPECT_EQ(runtime.back().code, c.last);
  }
}

TEST(PaletteCatalogue, CodesUniqueIgnoringCase) {
  for (Brand b : kBrands) {
    std::set<std::string> seen;
    for (const StaticThreadColor& row : catalogue(b)) {
      EXPECT_FALSE(row.code.empty());
      // insert reports false on a repeat; a folded duplicate would leave the later row
      // unreachable, as the lookup stops at the first match.
      EXPECT_TRUE(seen.insert(folded(row.code)).second) << brand_json_name(b) << " " << row.code;
    }
  }
}

TEST(PaletteCatalogue, MadeiraCodesAreGroupsOfFourteenThenTheBlackWhiteGroup) {
  std::vector<std::string> expected;
  auto group = [&](int g) {
    // Gives two digits for 0 to 99, e.g. 7 becomes 07.
    auto two_digits = [](int v) {
      return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    for (int i = 1; i <= 14; ++i) expected.push_back(two_digits(g).append(two_digits(i)));
  };
  // 23 groups of 14 give 322 codes, the five 24xx codes make 327, and groups 25 to 27 add 42 for
  // 369, the Madeira table's asserted length; group 1, thread 1 is 0101 and group 27, thread 14 is
  // 2714.
  for (int g = 1; g <= 23; ++g) group(g);
  for (const char* c : {"2400", "2401", "2402", "2403", "2404"}) expected.emplace_back(c);
  for (int g = 25; g <= 27; ++g) group(g);
  const auto rows = catalogue(Brand::Madeira);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].code, expected[i]) << i;
}

TEST(PaletteCatalogue, DmcOrderAroundTheNewColours) {
  // A few stretches of the DMC order that the quantiser's candidate order depends on.
  const auto rows = catalogue(Brand::Dmc);
  // Compares exactly, with case, and gives -1 for a code not in the table.
  auto index_of = [&](std::string_view code) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].code == code) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_EQ(index_of("ecru"), 1);
  EXPECT_EQ(index_of("B5200"), 2);
  EXPECT_EQ(index_of("819"), 3);
  EXPECT_EQ(index_of("02"), index_of("01") + 1);
  EXPECT_EQ(index_of("3865"), index_of("06") + 1);
  EXPECT_EQ(index_of("07"), index_of("3866") + 1);
  // 317 ahead of 645 is what makes 317 win the tie for their shared colour in the nearest-colour
  // tests below.
  EXPECT_LT(index_of("317"), index_of("645"));
  EXPECT_EQ(index_of("21"), index_of("606") + 1);
}

struct TellingRow {
  Brand brand;
  std::string_view code;
  std::string_view name;
  Srgb rgb;
};

TEST(PaletteCatalogue, TellingRows) {
  const TellingRow rows[] = {
      {Brand::Dmc, "blanc", "White", {255, 252, 236}},
      {Brand::Dmc, "ecru", "Ecru", {240, 234, 218}},
      {Brand::Dmc, "B5200", "Snow White", {252, 251, 248}},
      {Brand::Dmc, "310", "Black", {0, 0, 0}},
      {Brand::Dmc, "317", "Pewter Grey", {108, 108, 108}},
      {Brand::Dmc, "645", "Beaver Grey Vy Dark", {108, 108, 108}},
      {Brand::Dmc, "3865", "Winter White", {249, 247, 241}},
      {Brand::Dmc, "01", "Tin", {227, 222, 218}},
      {Brand::Dmc, "35", "Fuchsia Very Dark", {70, 5, 45}},
      {Brand::Anchor, "1", "Snow White", {235, 239, 234}},
      {Brand::Anchor, "2", "White", {236, 240, 235}},
      {Brand::Anchor, "403", "Black", {37, 37, 32}},
      {Brand::Anchor, "9575", "Brick Med LT", {233, 164, 133}},
      {Brand::Madeira, "0101", "Off White", {255, 252, 223}},
      {Brand::Madeira, "2400", "Black", {0, 20, 35}},
      {Brand::Madeira, "2401", "Snow White", {255, 255, 255}},
      {Brand::Madeira, "2714", "Violet-VY DK", {126, 63, 152}},
  };
  for (const TellingRow& t : rows) {
    SCOPED_TRACE(std::string(brand_json_name(t.brand)) + " " + std::string(t.code));
    const StaticThreadColor* row = find_in_catalogue(t.brand, t.code);
    ASSERT_NE(row, nullptr);
    // The stored spelling must match exactly, e.g. B5200 with its capital.
    EXPECT_EQ(row->code, t.code);
    EXPECT_EQ(row->name, t.name);
    EXPECT_EQ(row->rgb, t.rgb);
  }
}

TEST(PaletteCatalogue, FindIgnoresAsciiCaseOnly) {
  ASSERT_NE(find_in_catalogue(Brand::Dmc, "BLANC"), nullptr);
  EXPECT_EQ(find_in_catalogue(Brand::Dmc, "BLANC")->code, "blanc");
  EXPECT_EQ(find_in_catalogue(Brand::Dmc, "b5200")->code, "B5200");
  // The trailing space makes the lengths differ, so no folding can match it.
  EXPECT_EQ(find_in_catalogue(Brand::Dmc, "blanc "), nullptr);
  EXPECT_EQ(find_in_catalogue(Brand::Dmc, "9575"), nullptr);  // an Anchor code
  // Madeira codes keep their leading zero, so 101 is not 0101.
  EXPECT_EQ(find_in_catalogue(Brand::Madeira, "101"), nullptr);
  EXPECT_TRUE(codes_equal_ignore_case("Ecru", "eCRU"));
  EXPECT_FALSE(codes_equal_ignore_case("ecru", "ecr"));
  EXPECT_FALSE(codes_equal_ignore_case("\xC3\x89", "\xC3\xA9"));  // no folding beyond A-Z
}

TEST(PaletteRuntimeForBrand, OneThreadColorPerRowInOrder) {
  for (Brand b : kBrands) {
    const auto rows = catalogue(b);
    const std::vector<ThreadColor> threads = runtime_for_brand(b);
    ASSERT_EQ(threads.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Beyond whole-value equality, each field is checked on its own so a failure names the one
      // that differs.
      EXPECT_EQ(threads[i], ThreadColor::from_static(rows[i]));
      EXPECT_EQ(threads[i].code, rows[i].code);
      EXPECT_EQ(threads[i].name, rows[i].name);
      EXPECT_EQ(threads[i].rgb, rows[i].rgb);
      EXPECT_EQ(threads[i].oklab, srgb_to_oklab(rows[i].rgb));
    }
  }
}

TEST(PaletteRuntimeForBrand, FirstDmcEntryIsBlancWithItsOkLab) {
  const std::vector<ThreadColor> dmc = runtime_for_brand(Brand::Dmc);
  EXPECT_EQ(dmc[0].code, "blanc");
  // Tolerance 1e-5 on each OkLab component of blanc's rgb 255, 252, 236.
  EXPECT_NEAR(dmc[0].oklab.l, 0.98909f, 1e-5);
  EXPECT_NEAR(dmc[0].oklab.a, -0.00299f, 1e-5);
  EXPECT_NEAR(dmc[0].oklab.b, 0.02099f, 1e-5);
}

TEST(PaletteNearest, EqualColoursGoToTheEarlierRow) {
  // DMC 317 and 645 share 108,108,108; 317 comes first.
  EXPECT_EQ(nearest_in_catalogue(Brand::Dmc, {108, 108, 108}).code, "317");
  const std::vector<ThreadColor> dmc = runtime_for_brand(Brand::Dmc);
  EXPECT_EQ(dmc[nearest_thread(dmc, srgb_to_oklab({108, 108, 108}))].code, "317");

  // Candidates in another order: the first of equal ones still wins.
  ThreadColor a = ThreadColor::from_static(*find_in_catalogue(Brand::Dmc, "645"));
  ThreadColor b = ThreadColor::from_static(*find_in_catalogue(Brand::Dmc, "317"));
  const std::vector<ThreadColor> swapped = {a, b};
  // Both threads have the same OkLab, so both distances are zero and the strict comparison keeps
  // index 0, here 645.
  EXPECT_EQ(nearest_thread(swapped, b.oklab), 0u);
}

TEST(PaletteNearest, ExactColourIsFoundAndCatalogueRowsAreTheirOwnNearest) {
  // Apart from the one shared DMC colour, each row is the nearest to its own colour.
  for (Brand b : kBrands) {
    for (const StaticThreadColor& row : catalogue(b)) {
      // 645's nearest is 317, the earlier row with the same colour, so it is the one row skipped.
      if (b == Brand::Dmc && row.code == "645") continue;
      EXPECT_EQ(nearest_in_catalogue(b, row.rgb).code, row.code) << brand_json_name(b);
    }
  }
  const std::vector<ThreadColor> one = {ThreadColor::from_static(catalogue(Brand::Anchor)[5])};
  // With one candidate the loop body never runs, so index 0 comes back whatever the target.
  EXPECT_EQ(nearest_thread(one, OkLab{0.5f, 0.1f, -0.1f}), 0u);
}

TEST(PaletteCrossReference, ShapeAndCodesInCatalogues) {
  const auto rows = cross_reference();
  ASSERT_EQ(rows.size(), 138u);
  EXPECT_EQ(rows[0].dmc, "blanc");
  EXPECT_EQ(rows[0].anchor, "2");
  EXPECT_EQ(rows[0].madeira, "2402");
  EXPECT_EQ(rows[137].dmc, "869");
  EXPECT_EQ(rows[137].anchor, "944");
  EXPECT_EQ(rows[137].madeira, "2105");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Traces 1-based row numbers, the numbering used for cross-reference rows elsewhere in these
    // tests.
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(rows[i].anchor.has_value());
    EXPECT_EQ(rows[i].madeira.has_value(), i != 12);  // row 13 (DMC 3865) has no Madeira code
    for (Brand b : kBrands) {
      // code(b) is empty for an absent column, which is then skipped; every code that is present
      // must exist in its brand's catalogue.
      if (const auto c = rows[i].code(b)) {
        EXPECT_NE(find_in_catalogue(b, *c), nullptr) << *c;
      }
    }
  }
  EXPECT_EQ(rows[12].dmc, "3865");
}

// A chart names a thread of another brand by that brand's display name before its code.
TEST(PaletteBrandedCode, OwnCodesAndOtherBrandsThreads) {
  struct Case {
    Brand chart;
    std::string_view code;
    Brand brand;
    std::string_view own;
  };
  const Case cases[] = {
      {Brand::Anchor, "DMC 725", Brand::Dmc, "725"},      {Brand::Anchor, "403", Brand::Anchor, "403"},
      {Brand::Dmc, "Anchor 403", Brand::Anchor, "403"},   {Brand::Dmc, "Madeira 2400", Brand::Madeira, "2400"},
      {Brand::Dmc, "DMC 310", Brand::Dmc, "DMC 310"},     {Brand::Anchor, "DMC ", Brand::Anchor, "DMC "},
      {Brand::Anchor, "DMC725", Brand::Anchor, "DMC725"}, {Brand::Dmc, "anchor 403", Brand::Dmc, "anchor 403"},
  };
  for (const Case& c : cases) {
    // Only an exact display name, a space and a non-empty rest name another brand; DMC with no
    // space, an empty rest, a lower-case anchor or the chart's own brand leave the whole text as
    // the chart brand's code.
    const BrandedCode b = branded_code(c.chart, c.code);
    EXPECT_EQ(b.brand, c.brand) << c.code;
    EXPECT_EQ(b.code, c.own) << c.code;
  }
}

}  // namespace
}  // namespace cv
