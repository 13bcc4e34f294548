/*
 * Tests the chart alphabet, the lightness-ordered symbol assignment, and from_quantized, which
 * turns a quantiser result into a chart through make_pattern's checks. Small quantised results are
 * assembled by hand from DMC catalogue threads. The last test runs a generated image through
 * preprocess and quantize_from_oklab for every brand. One test compares the alphabet with the
 * interface's list, read from a file beside the test data, and is skipped when that file cannot be
 * opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <string>

#include "cv/chart_build.hpp"

namespace {

using cv::ThreadColor;

// Makes a neutral thread with OkLab lightness l and zero a and b, so assign_symbols can order it
// only by lightness. Its name is "n" followed by its code, and its rgb is left as constructed.
ThreadColor grey_thread(std::string code, float l) {
  ThreadColor t;
  t.code = std::move(code);
  t.name = "n" + t.code;
  t.oklab = {l, 0, 0};
  return t;
}

// Besides the size and the excluded characters, this pins symbols at chosen positions of the
// alphabet, so any reordering fails here. chart_symbol_position gives nullopt for a character that
// is not a member.
TEST(ChartAlphabet, HoldsNinetyNineDistinctSymbolsWithoutTheQuestionMark) {
  std::set<char32_t> seen(cv::kChartAlphabet.begin(), cv::kChartAlphabet.end());
  EXPECT_EQ(seen.size(), 99u);
  EXPECT_FALSE(seen.count(U'?'));
  EXPECT_FALSE(seen.count(U'l'));
  EXPECT_FALSE(seen.count(U'o'));
  EXPECT_EQ(cv::kChartAlphabet[0], U'\u25A0');
  EXPECT_EQ(cv::kChartAlphabet[36], U'\u2715');
  EXPECT_EQ(cv::kChartAlphabet[37], U'+');
  EXPECT_EQ(cv::kChartAlphabet[38], U'\u00B7');
  EXPECT_EQ(cv::kChartAlphabet[39], U'A');
  EXPECT_EQ(cv::kChartAlphabet[65], U'0');
  EXPECT_EQ(cv::kChartAlphabet[75], U'a');
  EXPECT_EQ(cv::kChartAlphabet[98], U'z');
  EXPECT_EQ(cv::chart_symbol_position(U'\u25CF'), 2);
  EXPECT_EQ(cv::chart_symbol_position(U'?'), std::nullopt);
}

// Decodes the string literals of `export const CHART_SYMBOLS = [ ... ]` into code points.
std::vector<char32_t> symbols_of_ts(const std::string& text) {
  std::vector<char32_t> out;
  // The list is taken to be everything between the first '[' after the name and the next ']'. If
  // either bracket is missing, the result is an empty list.
  const auto start = text.find("CHART_SYMBOLS");
  if (start == std::string::npos) return out;
  const auto open = text.find('[', start);
  const auto close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return out;
  for (std::size_t i = open + 1; i < close; ++i) {
    const char q = text[i];
    // Only quoted entries are read. Commas, spaces and line breaks between entries are skipped one
    // character at a time.
    if (q != '\'' && q != '"') continue;
    std::u32string s;
    std::size_t j = i + 1;
    for (; j < close && text[j] != q; ++j) {
      unsigned char c = static_cast<unsigned char>(text[j]);
      char32_t cp = 0;
      if (c == '\\' && text[j + 1] == 'u') {
        cp = static_cast<char32_t>(std::stoul(text.substr(j + 2, 4), nullptr, 16));
        j += 5;
      } else if (c == '\\') {
        // Any other escape keeps the escaped byte itself, so \' gives a single quote.
        cp = static_cast<unsigned char>(text[++j]);
      } else if (c < 0x80) {
        cp = c;
      } else {
        // The lead byte sets the sequence length: 0xF0 and above means four bytes, 0xE0 and above
        // three, anything else two. The mask 0xFF >> (len + 1) keeps the lead byte's payload bits,
        // e.g. 0x0F for a three-byte sequence.
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        cp = c & (0xFF >> (len + 1));
        // Each continuation byte shifts in its low six bits.
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[j + k]) & 0x3F);
        j += len - 1;
      }
      s.push_back(cp);
    }
    // Each entry must decode to one code point. An entry of several characters is reported, and
    // only its first character is kept.
    EXPECT_EQ(s.size(), 1u) << "each entry is one character";
    if (!s.empty()) out.push_back(s[0]);
    // i continues from the closing quote, so the outer loop's next step looks past it.
    i = j;
  }
  return out;
}

TEST(ChartAlphabet, InterfaceListIsTheSameInTheSameOrder) {
  // The interface file is looked up relative to CV_TEST_DATA_DIR. Opening it in binary keeps its
  // UTF-8 bytes unchanged for the decoder above.
  const std::string path = std::string(CV_TEST_DATA_DIR) + "/../../web/src/lib/chartSymbols.ts";
  std::ifstream f(path, std::ios::binary);
  if (!f.good()) GTEST_SKIP() << "no interface list at " << path;
  const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const std::vector<char32_t> ts = symbols_of_ts(text);
  EXPECT_EQ(ts, std::vector<char32_t>(cv::kChartAlphabet.begin(), cv::kChartAlphabet.end()));
}

struct SymbolCase {
  const char* what;
  std::vector<float> ls;
  std::u32string expected;
};

class ChartAssignSymbols : public ::testing::TestWithParam<SymbolCase> {};

// Each thread's code is its list position. The expected string holds the symbol each thread
// receives, in list order.
TEST_P(ChartAssignSymbols, FollowLightness) {
  const SymbolCase& c = GetParam();
  std::vector<ThreadColor> threads;
  for (float l : c.ls) threads.push_back(grey_thread(std::to_string(threads.size()), l));
  const auto symbols = cv::assign_symbols(threads);
  EXPECT_EQ(std::u32string(symbols.begin(), symbols.end()), c.expected) << c.what;
}

// Symbols follow darkness: the darkest thread takes the alphabet's first symbol, the next darkest
// the second, and so on. Threads of equal lightness take symbols in list order. An empty list
// gives no symbols.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartAssignSymbols,
    ::testing::Values(SymbolCase{"one thread", {0.5f}, U"\u25A0"},
                      SymbolCase{"darkest first", {0.7f, 0.2f, 0.5f}, U"\u25B2\u25A0\u25CF"},
                      SymbolCase{"equal lightness keeps list order", {0.4f, 0.1f, 0.4f}, U"\u25CF\u25A0\u25B2"},
                      SymbolCase{"empty", {}, U""}));

TEST(ChartAssignSymbols, BeyondNinetyNineThreadsTheLightestShareTheQuestionMark) {
  for (std::size_t n : {99u, 100u, 101u}) {
    // Threads listed from light to dark, so the list order is the reverse of the symbol order.
    std::vector<ThreadColor> threads;
    // Lightness falls by 0.009 per thread, so even thread 100 sits at 0.1 and no two threads tie.
    // With 100 threads, thread 0 ranks 99 and gets '?'; with 101 threads, threads 0 and 1 both get
    // '?'.
    for (std::size_t i = 0; i < n; ++i) threads.push_back(grey_thread(std::to_string(i), 1.0f - 0.009f * i));
    const auto symbols = cv::assign_symbols(threads);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t rank = n - 1 - i;  // 0 for the darkest
      EXPECT_EQ(symbols[i], rank < 99 ? cv::kChartAlphabet[rank] : U'?') << n << " threads, thread " << i;
    }
  }
}

// Assembles a QuantizedPattern from its parts without any check, so tests can hand from_quantized
// inconsistent results.
cv::QuantizedPattern quantized(std::vector<ThreadColor> palette, std::vector<std::uint32_t> counts,
                               std::vector<std::uint16_t> labels, std::uint32_t w, std::uint32_t h) {
  cv::QuantizedPattern q;
  q.palette = std::move(palette);
  q.counts = std::move(counts);
  q.labels = std::move(labels);
  q.width = w;
  q.height = h;
  return q;
}

// Looks a code up in the DMC catalogue, which is loaded once into a function-static vector. An
// unknown code records a failure and returns the catalogue's first thread, so the test can go on.
const ThreadColor& dmc(std::string_view code) {
  static const std::vector<ThreadColor> cat = cv::runtime_for_brand(cv::Brand::Dmc);
  for (const auto& t : cat) {
    if (t.code == code) return t;
  }
  ADD_FAILURE() << "no DMC " << code;
  return cat.front();
}

TEST(ChartFromQuantized, CarriesCellsCountsSymbolsAndEquivalents) {
  // Six labels for 3 × 2. The counts 4 and 2 match how often labels 0 and 1 occur, and they come
  // through as the stitch counts.
  const auto made =
      cv::from_quantized(quantized({dmc("blanc"), dmc("310")}, {4, 2}, {0, 1, 0, 0, 1, 0}, 3, 2), cv::Brand::Dmc);
  ASSERT_TRUE(made.ok());
  const cv::Pattern& p = *made;
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.brand, cv::Brand::Dmc);
  EXPECT_EQ(p.cells, (std::vector<std::int16_t>{0, 1, 0, 0, 1, 0}));
  ASSERT_EQ(p.palette.size(), 2u);
  // The palette keeps the quantiser's order; only the symbols follow lightness.
  EXPECT_EQ(p.palette[0].code, "blanc");
  EXPECT_EQ(p.palette[0].name, "White");
  EXPECT_EQ(p.palette[0].rgb, (cv::Srgb{255, 252, 236}));
  EXPECT_EQ(p.palette[0].oklab, cv::srgb_to_oklab({255, 252, 236}));
  EXPECT_EQ(p.palette[0].symbol, U'\u25CF');
  EXPECT_EQ(p.palette[0].stitch_count, 4u);
  EXPECT_EQ(p.palette[0].equivalents, (std::vector<cv::EquivalentOwned>{{"Anchor", "2"}, {"Madeira", "2402"}}));
  EXPECT_EQ(p.palette[1].code, "310");
  EXPECT_EQ(p.palette[1].symbol, U'\u25A0');
  EXPECT_EQ(p.palette[1].stitch_count, 2u);
  EXPECT_EQ(p.palette[1].equivalents, (std::vector<cv::EquivalentOwned>{{"Anchor", "403"}, {"Madeira", "2400"}}));
}

// A result whose labels do not fill its size, or name no thread, makes no chart.
TEST(ChartFromQuantized, AResultThatIsNotWholeIsRefused) {
  // Five labels for a 3 × 2 size fail the first check. The message is make_pattern's own wording.
  const auto short_labels =
      cv::from_quantized(quantized({dmc("blanc"), dmc("310")}, {4, 1}, {0, 1, 0, 0, 0}, 3, 2), cv::Brand::Dmc);
  ASSERT_FALSE(short_labels.ok());
  EXPECT_EQ(short_labels.error().text, "has 5 cells, expected 3 × 2 = 6");
  const auto past_palette =
      cv::from_quantized(quantized({dmc("blanc")}, {5}, {0, 0, 2, 0, 0, 0}, 3, 2), cv::Brand::Dmc);
  ASSERT_FALSE(past_palette.ok());
  EXPECT_EQ(past_palette.error().text, "cell 2 holds 2, which is neither -1 nor a palette position (palette of 1)");
}

TEST(ChartFromQuantized, EmptyResultGivesAnEmptyChart) {
  // A default-constructed result passes both checks and keeps only the brand it is given.
  const auto made = cv::from_quantized(cv::QuantizedPattern{}, cv::Brand::Anchor);
  ASSERT_TRUE(made.ok());
  const cv::Pattern& p = *made;
  EXPECT_TRUE(p.cells.empty());
  EXPECT_TRUE(p.palette.empty());
  EXPECT_EQ(p.brand, cv::Brand::Anchor);
}

TEST(ChartFromQuantized, AGeneratedChartIsWellFormed) {
  // Red rises with x, green with y, and blue alternates between 200 and 40 in a checkerboard. This
  // gives the quantiser more colours than its limit of 12 and something for dithering to work on.
  cv::DecodedImage img = cv::make_image(64, 48, cv::PixelLayout::Rgb);
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* px = img.data8.data() + (y * 64 + x) * 3;
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 5);
      px[2] = static_cast<std::uint8_t>((x + y) % 2 ? 200 : 40);
    }
  }
  for (cv::Brand brand : cv::kBrands) {
    cv::QuantizeParams params;
    params.width = 30;
    params.height = 20;
    params.max_colors = 12;
    params.dither = cv::Dithering::FloydSteinberg;
    params.cleanup_level = 1;
    params.resize_filter = cv::ResizeFilter::Lanczos3;
    params.brand = brand;
    const auto pre = cv::preprocess(img, cv::engine_params(params));
    const auto made = cv::from_quantized(
        cv::quantize_from_oklab(pre, cv::engine_params(params), cv::runtime_for_brand(brand)), brand);
    ASSERT_TRUE(made.ok()) << made.error().text;
    const cv::Pattern& p = *made;
    // 30 × 20 gives 600 cells. The stitch counts must add up to those 600 cells, every thread must
    // carry its own symbol, and each thread must have two equivalents, for every brand.
    EXPECT_EQ(p.cells.size(), 600u);
    std::uint64_t total = 0;
    std::set<char32_t> symbols;
    for (const auto& t : p.palette) {
      total += t.stitch_count;
      symbols.insert(t.symbol);
      EXPECT_EQ(t.equivalents.size(), 2u) << t.code;
    }
    EXPECT_EQ(total, 600u);
    EXPECT_EQ(symbols.size(), p.palette.size());
  }
}

}  // namespace
