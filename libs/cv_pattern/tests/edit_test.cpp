/*
 * Tests Pattern::recolor, Pattern::transform and make_pattern's checks. The charts are built field
 * by field, so they can hold faults that make_pattern would refuse. sample() gives a 3 × 2 chart
 * of two DMC threads and one empty cell. letters() stores character codes in the cells, so a
 * transform's result can be read as a string. Each refusal case also checks that the chart is left
 * equal to what it was before the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "cv/chart_alphabet.hpp"
#include "cv/equivalents.hpp"
#include "cv/palette.hpp"
#include "cv/pattern.hpp"

namespace {

using cv::Pattern;
using cv::PatternThread;

// Copies a DMC catalogue entry into a chart thread, with the given symbol and count and the
// equivalents from equivalents_owned. An unknown code records a failure and returns a default
// thread.
PatternThread dmc_thread(std::string_view code, char32_t symbol, std::uint32_t count) {
  for (const auto& t : cv::runtime_for_brand(cv::Brand::Dmc)) {
    if (t.code == code) {
      PatternThread p;
      p.code = t.code;
      p.name = t.name;
      p.rgb = t.rgb;
      p.oklab = t.oklab;
      p.symbol = symbol;
      p.stitch_count = count;
      p.equivalents = cv::equivalents_owned(cv::Brand::Dmc, code);
      return p;
    }
  }
  ADD_FAILURE() << "no DMC " << code;
  return {};
}

// 3 × 2: "310" ■ at 0, 2, 4; "blanc" ● at 1, 3, 5 (one of them without a stitch).
Pattern sample() {
  Pattern p;
  p.width = 3;
  p.height = 2;
  p.cells = {0, 1, 0, -1, 0, 1};
  // The stored counts 3 and 2 match the cells: three 0s and two 1s, with the -1 cell counted for
  // neither thread.
  p.palette = {dmc_thread("310", U'\u25A0', 3), dmc_thread("blanc", U'\u25CF', 2)};
  return p;
}

TEST(ChartRecolor, SameCodeAnswersTrueAndChangesNothing) {
  Pattern p = sample();
  EXPECT_TRUE(p.recolor("310", "310"));
  // When both codes find the same palette position, recolor returns before touching any cell or
  // count.
  EXPECT_EQ(p, sample());
}

TEST(ChartRecolor, MovesStitchesToAThreadOfThePalette) {
  Pattern p = sample();
  ASSERT_TRUE(p.recolor("310", "blanc"));
  // All three "310" cells move to position 1 and the -1 cell stays. blanc's count becomes 2 + 3 =
  // 5, while "310" keeps its place and symbol with a count of 0.
  EXPECT_EQ(p.cells, (std::vector<std::int16_t>{1, 1, 1, -1, 1, 1}));
  EXPECT_EQ(p.palette[1].stitch_count, 5u);
  ASSERT_EQ(p.palette.size(), 2u);
  EXPECT_EQ(p.palette[0].code, "310");
  EXPECT_EQ(p.palette[0].stitch_count, 0u);
  EXPECT_EQ(p.palette[0].symbol, U'\u25A0');
}

TEST(ChartRecolor, BringsInACatalogueThreadWithTheFirstFreeSymbol) {
  Pattern p = sample();
  // "3865" is not in the palette, so it is taken from the DMC catalogue, appended at position 2,
  // and then receives the three cells.
  ASSERT_TRUE(p.recolor("310", "3865"));
  ASSERT_EQ(p.palette.size(), 3u);
  const PatternThread& t = p.palette[2];
  EXPECT_EQ(t.code, "3865");
  EXPECT_EQ(t.name, "Winter White");
  EXPECT_EQ(t.rgb, (cv::Srgb{249, 247, 241}));
  EXPECT_EQ(t.oklab, cv::srgb_to_oklab({249, 247, 241}));
  EXPECT_EQ(t.symbol, U'\u25B2');  // ■ and ● are taken, the recoloured thread still counts
  EXPECT_EQ(t.stitch_count, 3u);
  // Anchor from its cross-reference row; Madeira the nearest colour of the catalogue data.
  EXPECT_EQ(t.equivalents, cv::equivalents_owned(cv::Brand::Dmc, "3865"));
  ASSERT_EQ(t.equivalents.size(), 2u);
  EXPECT_EQ(t.equivalents[0], (cv::EquivalentOwned{"Anchor", "2"}));
  EXPECT_EQ(t.equivalents[1].brand, "Madeira");
  EXPECT_EQ(p.cells, (std::vector<std::int16_t>{2, 1, 2, -1, 2, 1}));
  EXPECT_EQ(p.palette[0].stitch_count, 0u);
}

TEST(ChartRecolor, TheCountAddedIsTheNumberOfCellsChanged) {
  Pattern p = sample();
  // The count added is the number of cells actually changed, 3, not the source's stored 1000, so
  // blanc goes from 2 to 5.
  p.palette[0].stitch_count = 1000;  // a stale stored count
  ASSERT_TRUE(p.recolor("310", "blanc"));
  EXPECT_EQ(p.palette[1].stitch_count, 5u);
}

TEST(ChartRecolor, AThreadWithoutStitchesStillBringsInItsTarget) {
  Pattern p = sample();
  ASSERT_TRUE(p.recolor("310", "blanc"));
  const auto cells = p.cells;
  // After the first recolour no cell holds 0. The second call still appends "3865" but moves
  // nothing, so its count stays 0 and the cells are unchanged.
  ASSERT_TRUE(p.recolor("310", "3865"));
  EXPECT_EQ(p.cells, cells);
  ASSERT_EQ(p.palette.size(), 3u);
  EXPECT_EQ(p.palette[2].code, "3865");
  EXPECT_EQ(p.palette[2].stitch_count, 0u);
}

TEST(ChartRecolor, RefusalsLeaveTheChartUnchanged) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  };
  // Codes are compared exactly, and the target is looked up in the catalogue of the chart's brand.
  // A code outside that catalogue is refused like an unknown one. A source code missing from the
  // palette is refused before any catalogue lookup.
  for (const Case& c : {Case{"target in capitals", "310", "BLANC"}, Case{"Anchor-only code", "310", "9575"},
                        Case{"code in no catalogue", "310", "xyz"}, Case{"source not in the palette", "3865", "blanc"},
                        Case{"source in another case", "Blanc", "310"}}) {
    Pattern p = sample();
    EXPECT_FALSE(p.recolor(c.from, c.to)) << c.what;
    EXPECT_EQ(p, sample()) << c.what;
  }
  Pattern empty;
  // A default chart has an empty palette, which recolor refuses before looking anything up.
  EXPECT_FALSE(empty.recolor("310", "blanc"));
}

TEST(ChartRecolor, MalformedCellListIsRefused) {
  // Five or seven cells for a 3 × 2 size fail the cell-count check before any code is looked up.
  for (std::size_t n : {5u, 7u}) {
    Pattern p = sample();
    p.cells.resize(n, 0);
    const Pattern before = p;
    EXPECT_FALSE(p.recolor("310", "blanc"));
    EXPECT_EQ(p, before);
  }
}

TEST(ChartRecolor, WhenEverySymbolIsTakenTheNewThreadGetsTheQuestionMark) {
  Pattern p;
  // Ninety-nine threads, each with one cell and the alphabet symbol at its own position, take
  // every symbol in the alphabet.
  p.width = 99;
  p.height = 1;
  const auto cat = cv::runtime_for_brand(cv::Brand::Dmc);
  for (std::size_t i = 0; i < 99; ++i) {
    p.cells.push_back(static_cast<std::int16_t>(i));
    p.palette.push_back(dmc_thread(cat[i].code, cv::kChartAlphabet[i], 1));
  }
  // cat[200] is not among the first 99 catalogue codes, so it is appended. With no alphabet symbol
  // free it gets '?'. The recoloured thread keeps its symbol, so that symbol still counts as
  // taken.
  ASSERT_TRUE(p.recolor(cat[0].code, cat[200].code));
  EXPECT_EQ(p.palette.back().code, cat[200].code);
  EXPECT_EQ(p.palette.back().symbol, U'?');
  // With one symbol freed somewhere in the middle, that one is taken.
  Pattern q = p;
  // Dropping the appended thread and pointing cell 0 back at thread 0 makes the cells and counts
  // fit the 99-thread palette again. Giving thread 40 the symbol '#' then frees exactly one
  // alphabet symbol.
  q.palette.pop_back();
  q.cells[0] = 0;
  q.palette[0].stitch_count = 1;
  q.palette[40].symbol = U'#';
  ASSERT_TRUE(q.recolor(cat[1].code, cat[300].code));
  EXPECT_EQ(q.palette.back().symbol, cv::kChartAlphabet[40]);
}

// Cells as letters: rows (a b c) and (d e f).
Pattern letters() {
  Pattern p;
  p.width = 3;
  p.height = 2;
  // transform never reads cell values, so letters in the cells make the moved order readable.
  p.cells = {'a', 'b', 'c', 'd', 'e', 'f'};
  return p;
}

std::string cells_of(const Pattern& p) { return std::string(p.cells.begin(), p.cells.end()); }

TEST(ChartTransform, MovesCellsOfAThreeByTwoChart) {
  struct Case {
    const char* op;
    std::uint32_t w, h;
    const char* rows;
  };
  // Trace for rotate_cw: cell 'a' at (0, 0) moves to x = h − 1 − y = 1, y = 0 in the new width of
  // 2. Cell 'd' at (0, 1) moves to (0, 0). So the first new row reads "da", and the full result is
  // "daebfc".
  for (const Case& c :
       {Case{"rotate_cw", 2, 3, "daebfc"}, Case{"rotate_ccw", 2, 3, "cfbead"}, Case{"flip_h", 3, 2, "cbafed"},
        Case{"flip_v", 3, 2, "defabc"}, Case{"rotate_180", 3, 2, "fedcba"}}) {
    Pattern p = letters();
    p.palette = {PatternThread{}};
    ASSERT_TRUE(p.transform(c.op)) << c.op;
    EXPECT_EQ(p.width, c.w) << c.op;
    EXPECT_EQ(p.height, c.h) << c.op;
    EXPECT_EQ(cells_of(p), c.rows) << c.op;
    EXPECT_EQ(p.palette.size(), 1u);
  }
}

TEST(ChartTransform, TurnsUndoEachOther) {
  Pattern p = sample();
  // Four clockwise turns give back the chart, and a clockwise turn followed by a counter-clockwise
  // one cancels out. flip_h followed by flip_v matches a single rotate_180.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.transform("rotate_cw"));
  EXPECT_EQ(p, sample());
  ASSERT_TRUE(p.transform("rotate_cw"));
  ASSERT_TRUE(p.transform("rotate_ccw"));
  EXPECT_EQ(p, sample());
  ASSERT_TRUE(p.transform("flip_h"));
  ASSERT_TRUE(p.transform("flip_v"));
  Pattern q = sample();
  ASSERT_TRUE(q.transform("rotate_180"));
  EXPECT_EQ(p, q);
}

TEST(ChartTransform, EmptyChartsKeepEmptyCellsAndStillSwapTheSides) {
  // A 0 × 5 chart expects zero cells, so the count check passes. The loops do nothing, and the
  // quarter turn still swaps the sides to 5 × 0.
  Pattern p;
  p.width = 0;
  p.height = 5;
  ASSERT_TRUE(p.transform("rotate_cw"));
  EXPECT_EQ(p.width, 5u);
  EXPECT_EQ(p.height, 0u);
  EXPECT_TRUE(p.cells.empty());
  ASSERT_TRUE(p.transform("flip_h"));
}

TEST(ChartTransform, UnknownNamesAndMalformedChartsAreRefusedUnchanged) {
  // Operation names are compared exactly, so a change of case or a near name is refused.
  for (const char* op : {"ROTATE_CW", "Flip_h", "flip", "", "rotate_90"}) {
    Pattern p = letters();
    EXPECT_FALSE(p.transform(op)) << op;
    EXPECT_EQ(p, letters()) << op;
  }
  // Zero cells are refused too, since a 3 × 2 chart expects six.
  for (std::size_t n : {0u, 5u, 7u, 12u}) {
    for (const char* op : {"flip_h", "flip_v", "rotate_180", "rotate_cw", "rotate_ccw"}) {
      Pattern p = letters();
      p.cells.resize(n, 'z');
      const Pattern before = p;
      EXPECT_FALSE(p.transform(op)) << op << " with " << n << " cells";
      EXPECT_EQ(p, before);
    }
  }
}

// make_pattern receives copies of the parts, so p itself is left unchanged for the comparison.
bool makes(const Pattern& p) { return cv::make_pattern(p.width, p.height, p.cells, p.palette, p.brand).ok(); }

// The one constructor refuses what the edits could not work on; stitch counts and codes are
// taken as they are. A chart it made is the chart of its parts.
TEST(ChartMade, ChecksCellCountAndPalettePositions) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> cells;
    bool expected;
  };
  for (const Case& c : {Case{"sample", {0, 1, 0, -1, 0, 1}, true}, Case{"too few cells", {0, 1, 0, -1, 0}, false},
                        Case{"too many cells", {0, 1, 0, -1, 0, 1, 1}, false},
                        Case{"index past the palette", {0, 1, 2, -1, 0, 1}, false},
                        Case{"negative other than -1", {0, 1, -5, -1, 0, 1}, false},
                        Case{"all without stitches", {-1, -1, -1, -1, -1, -1}, true}}) {
    Pattern p = sample();
    p.cells = c.cells;
    EXPECT_EQ(makes(p), c.expected) << c.what;
  }
  Pattern huge;
  // 65536 × 65536 does not fit in 32 bits, but the 64-bit product 4294967296 appears in the
  // message, and transform refuses the same chart through its own count check.
  huge.width = 0x10000;
  huge.height = 0x10000;  // 2^32 cells claimed, none held
  EXPECT_FALSE(makes(huge));
  EXPECT_EQ(cv::describe(cv::make_pattern(huge.width, huge.height, {}, {}, cv::Brand::Dmc).error(), "chart"),
            "chart has 0 cells, expected 65536 × 65536 = 4294967296");
  EXPECT_FALSE(huge.transform("rotate_cw"));

  Pattern odd = sample();
  odd.palette[0].stitch_count = 99;           // not the count of its cells
  // A wrong stitch count, a duplicate code and a different brand all pass, and the chart that is
  // made compares equal to its parts.
  odd.palette[1].code = odd.palette[0].code;  // the same code twice
  odd.brand = cv::Brand::Anchor;
  auto made = cv::make_pattern(odd.width, odd.height, odd.cells, odd.palette, odd.brand);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, odd);
}

}  // namespace
