#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/equivalents.hpp"
#include "cv/palette.hpp"

namespace cv {
namespace {

std::string show(const std::vector<EquivalentOwned>& list) {
  std::string out;
  for (const EquivalentOwned& e : list) out += e.brand + ":" + e.code + " ";
  return out;
}

struct Case {
  Brand source;
  std::string_view code;
  std::vector<EquivalentOwned> expected;
  const char* why;
};

TEST(PaletteEquivalents, Cases) {
  const Case cases[] = {
      // From cross-reference rows.
      {Brand::Dmc, "blanc", {{"Anchor", "2"}, {"Madeira", "2402"}}, "row 1"},
      {Brand::Dmc, "BLANC", {{"Anchor", "2"}, {"Madeira", "2402"}}, "capitals"},
      {Brand::Dmc, "Blanc", {{"Anchor", "2"}, {"Madeira", "2402"}}, "capitalised"},
      {Brand::Dmc, "b5200", {{"Anchor", "1"}, {"Madeira", "2401"}}, "small letters"},
      {Brand::Dmc, "B5200", {{"Anchor", "1"}, {"Madeira", "2401"}}, "as written"},
      {Brand::Dmc, "310", {{"Anchor", "403"}, {"Madeira", "2400"}}, "row 4"},
      {Brand::Dmc, "869", {{"Anchor", "944"}, {"Madeira", "2105"}}, "last row"},
      // First row wins where a code occurs in several rows of its column.
      {Brand::Anchor, "2", {{"DMC", "blanc"}, {"Madeira", "2402"}}, "row 1, not the row of 3865"},
      {Brand::Madeira, "1713", {{"DMC", "3799"}, {"Anchor", "236"}}, "row 5, not row 6"},
      {Brand::Anchor, "236", {{"DMC", "3799"}, {"Madeira", "1713"}}, "row 5, not row 6"},
      {Brand::Anchor, "387", {{"DMC", "ecru"}, {"Madeira", "2404"}}, "row 2, not row 121"},
      {Brand::Madeira, "0511", {{"DMC", "498"}, {"Anchor", "1005"}}, "row 18, not row 19"},
      {Brand::Madeira, "2008", {{"DMC", "433"}, {"Anchor", "358"}}, "row 115, not row 134"},
      {Brand::Anchor, "162", {{"DMC", "517"}, {"Madeira", "1106"}}, "row 103, not row 107"},
      // An absent column falls back to the nearest colour of the source thread (our data).
      {Brand::Dmc, "3865", {{"Anchor", "2"}, {"Madeira", "2402"}}, "row 13 has no Madeira code"},
      // In no row: nearest colours in both other brands (our data).
      {Brand::Dmc, "01", {{"Anchor", "847"}, {"Madeira", "1908"}}, "nearest"},
      {Brand::Anchor, "872", {{"DMC", "3740"}, {"Madeira", "0806"}}, "nearest"},
      // Unknown codes: neither in the source column nor in the source catalogue.
      {Brand::Dmc, "9575", {}, "an Anchor-only code"},
      {Brand::Dmc, "xyz", {}, "three letters"},
      {Brand::Dmc, "", {}, "empty"},
      {Brand::Madeira, "101", {}, "Madeira codes have four digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(brand_json_name(c.source)) + " \"" + std::string(c.code) + "\": " + c.why);
    const std::vector<EquivalentOwned> got = equivalents_owned(c.source, c.code);
    EXPECT_EQ(got, c.expected) << show(got);
  }
}

TEST(PaletteEquivalents, NearestFallbackMatchesTheCatalogueSearch) {
  // A DMC thread in no row: each counterpart is the nearest row of the target catalogue.
  const StaticThreadColor* tin = find_in_catalogue(Brand::Dmc, "01");
  ASSERT_NE(tin, nullptr);
  const auto got = equivalents_with_source(Brand::Dmc, "01");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].brand, Brand::Anchor);
  EXPECT_EQ(got[0].code, nearest_in_catalogue(Brand::Anchor, tin->rgb).code);
  EXPECT_EQ(got[1].brand, Brand::Madeira);
  EXPECT_EQ(got[1].code, nearest_in_catalogue(Brand::Madeira, tin->rgb).code);
}

TEST(PaletteEquivalents, NeverTheSourceBrandAlwaysBrandOrderAndCodesFromTables) {
  for (Brand source : kBrands) {
    for (const StaticThreadColor& row : catalogue(source)) {
      const auto list = equivalents_with_source(source, row.code);
      // Every catalogue code has a colour, so both other brands are always found.
      ASSERT_EQ(list.size(), 2u) << row.code;
      EXPECT_NE(list[0].brand, source);
      EXPECT_NE(list[1].brand, source);
      EXPECT_LT(static_cast<int>(list[0].brand), static_cast<int>(list[1].brand));
      for (const SourcedEquivalent& e : list) {
        const StaticThreadColor* target = find_in_catalogue(e.brand, e.code);
        ASSERT_NE(target, nullptr) << e.code;
        EXPECT_EQ(target->code, e.code);
      }
      // Case does not change the answer.
      std::string upper(row.code);
      for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      EXPECT_EQ(equivalents_with_source(source, upper), list) << row.code;
    }
  }
}

TEST(PaletteEquivalents, OwnedCarriesDisplayNames) {
  const auto sourced = equivalents_with_source(Brand::Madeira, "2400");
  const auto owned = equivalents_owned(Brand::Madeira, "2400");
  ASSERT_EQ(owned.size(), sourced.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    EXPECT_EQ(owned[i].brand, brand_display_name(sourced[i].brand));
    EXPECT_EQ(owned[i].code, sourced[i].code);
  }
  EXPECT_EQ(owned, (std::vector<EquivalentOwned>{{"DMC", "310"}, {"Anchor", "403"}}));
}

}  // namespace
}  // namespace cv
