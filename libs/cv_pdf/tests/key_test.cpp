// The chart's key read back from the legend and the stitch-check sheet: the backstitch and
// French-knot sections with their strands, every code under its own brand, the mark of a thread
// that stands for two, and no row for a thread that has no stitch.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cv/equivalents.hpp"
#include "cv/palette.hpp"
#include "cv/pdf.hpp"
#include "cv/utf8.hpp"
#include "pdf_tools.hpp"

namespace {

using pdftest::Word;

constexpr double kPt = 2.834646;  // points per millimetre
const std::string kDash = "\xE2\x80\x94";
const std::string kDot = "\xC2\xB7";

cv::PatternThread thread(std::string code, std::string name, cv::Srgb rgb, char32_t symbol,
                         std::vector<cv::EquivalentOwned> equivalents = {}) {
  cv::PatternThread t;
  t.code = std::move(code);
  t.name = std::move(name);
  t.rgb = rgb;
  t.symbol = symbol;
  t.equivalents = std::move(equivalents);
  return t;
}

// A chart of w × h whose cells cycle through the palette positions in `stitched`; every other
// thread has no cell.
cv::Pattern chart_of(std::vector<cv::PatternThread> palette, const std::vector<std::int16_t>& stitched,
                     std::uint32_t w = 12, std::uint32_t h = 8, cv::Brand brand = cv::Brand::Dmc) {
  cv::Pattern p;
  p.width = w;
  p.height = h;
  p.brand = brand;
  p.palette = std::move(palette);
  p.cells.assign(std::size_t{w} * h, -1);
  for (std::size_t i = 0; i < p.cells.size() && !stitched.empty(); ++i) {
    p.cells[i] = stitched[i % stitched.size()];
    ++p.palette[static_cast<std::size_t>(p.cells[i])].stitch_count;
  }
  return p;
}

// A palette thread of a real catalogue with the equivalents the chart records carry.
cv::PatternThread catalogue_thread(cv::Brand brand, const std::string& code, char32_t symbol,
                                   const std::string& wire_code = "") {
  const cv::StaticThreadColor* row = cv::find_in_catalogue(brand, code);
  EXPECT_NE(row, nullptr) << code;
  return thread(wire_code.empty() ? code : wire_code, std::string(row->name), row->rgb, symbol,
                cv::equivalents_owned(brand, code));
}

std::string build(const cv::Pattern& p, const cv::PdfOptions& o, const cv::ChartOverlays& ov, const std::string& name) {
  auto doc = cv::build_doc(p, o, nullptr, ov);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return "";
  auto bytes = cv::save_doc(*doc);
  EXPECT_TRUE(bytes.ok());
  return pdftest::write_temp(*bytes, name);
}

cv::PdfOptions with_sheets(std::optional<cv::StrandCounts> strands) {
  cv::PdfOptions o;
  o.title = "Key";
  o.include_stitch_check_sheet = true;
  o.strands = strands;
  return o;
}

// The words of a page on one baseline, left to right, as lines from the top.
std::vector<std::vector<Word>> lines_of(const std::string& pdf, int page) {
  std::vector<std::vector<Word>> lines;
  for (const Word& w : pdftest::words_of(pdf, page)) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::vector<Word>& l) { return std::abs(l.front().y_max - w.y_max) < 1.0; });
    if (it == lines.end()) lines.push_back({w});
    else it->push_back(w);
  }
  for (auto& l : lines) std::sort(l.begin(), l.end(), [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.front().y_max < b.front().y_max; });
  return lines;
}

std::string text_of(const std::vector<Word>& line) {
  std::string s;
  for (const Word& w : line) s += (s.empty() ? "" : " ") + w.text;
  return s;
}

// The line whose text starts with `start`, or nothing.
const std::vector<Word>* line_starting(const std::vector<std::vector<Word>>& lines, const std::string& start,
                                       std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (text_of(lines[i]).rfind(start, 0) == 0) return &lines[i];
  }
  return nullptr;
}

// The word of a line that starts at x (in mm).
std::string word_at(const std::vector<Word>& line, double x_mm) {
  for (const Word& w : line) {
    if (std::abs(w.x_min - x_mm * kPt) < 0.6) return w.text;
  }
  return "";
}

// Whether a rendered page shows a colour near `rgb` somewhere on the vertical run at x mm between
// y0 and y1 mm (from the page's bottom-left corner).
bool shows_colour(const std::string& pdf, int page, double x_mm, double y0_mm, double y1_mm, cv::Srgb rgb) {
  const int dpi = 150;
  // One picture per document: tests run side by side.
  const std::string prefix = pdf.substr(0, pdf.size() - 4) + "-page" + std::to_string(page);
  const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " -singlefile '" + pdf + "' '" + prefix + "'";
  EXPECT_EQ(pdftest::run(cmd).status, 0);
  std::ifstream in(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  const int x = static_cast<int>(x_mm / 25.4 * dpi);
  for (int y = h - 1 - static_cast<int>(y1_mm / 25.4 * dpi); y <= h - 1 - static_cast<int>(y0_mm / 25.4 * dpi); ++y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    if (std::abs(px[i] - rgb.r) < 24 && std::abs(px[i + 1] - rgb.g) < 24 && std::abs(px[i + 2] - rgb.b) < 24)
      return true;
  }
  return false;
}

// ---- the whole key ---------------------------------------------------------------------------

// Five threads: 100 and 101 crossed, 102 only backstitched, 103 crossed with knots, 104 on no
// stitch (a thread replaced in the editor); 100 has a backstitch too.
struct KeyFixture {
  cv::Pattern pattern;
  cv::ChartOverlays overlays;
  KeyFixture() {
    pattern = chart_of({thread("100", "Rose", {200, 30, 60}, U'■'), thread("101", "Leaf", {30, 160, 40}, U'●'),
                        thread("102", "Outline", {20, 40, 200}, U'▲'), thread("103", "Sun", {240, 200, 20}, U'◆'),
                        thread("104", "Gone", {90, 90, 90}, U'★')},
                       {0, 1, 3});
    overlays.backstitches = {{2, {0, 0}, {3, 4}}, {2, {0, 0}, {0, 2}}, {0, {1, 1}, {1, 5}}, {7, {0, 0}, {5, 0}}};
    overlays.french_knots = {{3, 2.5f, 2.5f}, {3, 4.5f, 4.5f}, {3, 6.5f, 6.5f}, {9, 1, 1}};
  }
};

TEST(Key, SectionsNameTheThreadsTheirLengthsCountsAndStrands) {
  const KeyFixture f;
  const std::string path = build(f.pattern, with_sheets(cv::StrandCounts{3, 2, 4}), f.overlays, "key-sections");
  ASSERT_EQ(pdftest::layer_names(path), (std::vector<std::string>{"Cover", "Pattern p2", "Legend", "Stitch check"}));

  const auto legend = lines_of(path, 3);
  // Thread rows: the crossed threads only, as always.
  const auto* header = line_starting(legend, "SYM");
  ASSERT_TRUE(header);
  std::vector<std::string> codes;
  for (const auto& l : legend) {
    if (word_at(l, 32) != "" && l.front().y_max > header->front().y_max) codes.push_back(word_at(l, 32));
  }
  const auto* strands = line_starting(legend, "Strands:");
  ASSERT_TRUE(strands);
  EXPECT_EQ(text_of(*strands),
            "Strands: 3 for cross stitches " + kDot + " 2 for backstitch " + kDot + " 4 for French knots");
  const auto* bs = line_starting(legend, "Backstitch");
  const auto* knots = line_starting(legend, "French knots");
  ASSERT_TRUE(bs && knots);
  EXPECT_EQ(text_of(*bs), "Backstitch " + kDot + " 2 strands");
  EXPECT_EQ(text_of(*knots), "French knots " + kDot + " 4 strands");
  EXPECT_LT(strands->front().y_max, bs->front().y_max);
  EXPECT_LT(bs->front().y_max, knots->front().y_max);

  // Every row with its code at 32 mm, in page order: the thread rows, the backstitch section's
  // header and rows, the knot section's.
  EXPECT_EQ(codes, (std::vector<std::string>{"100", "101", "103", "DMC", "100", "102", "DMC", "103"}));
  auto row = [&](const std::string& code, const std::vector<Word>* after) {
    for (const auto& l : legend) {
      if (l.front().y_max > after->front().y_max && word_at(l, 32) == code) return &l;
    }
    return static_cast<const std::vector<Word>*>(nullptr);
  };
  // 7 cells of backstitch in 102 on 14-count: 1.27 cm; 4 cells in 100.
  const auto* r102 = row("102", bs);
  const auto* r100 = row("100", bs);
  const auto* r103 = row("103", knots);
  ASSERT_TRUE(r102 && r100 && r103);
  EXPECT_EQ(word_at(*r102, 60), "Outline");
  EXPECT_EQ(text_of(*r102).substr(text_of(*r102).size() - 6), "1.3 cm");
  EXPECT_EQ(text_of(*r100).substr(text_of(*r100).size() - 6), "0.7 cm");
  EXPECT_EQ(word_at(*r103, 165), "3");
  EXPECT_EQ(word_at(*line_starting(legend, "LINE"), 165), "LENGTH");
  EXPECT_EQ(word_at(*line_starting(legend, "KNOT"), 165), "KNOTS");

  // The samples: a line and a knot in the thread's colour, left of the code, on the row's line.
  const double H = 297;
  auto row_span = [&](const std::vector<Word>& l) {
    return std::pair{H - l.front().y_max / kPt, H - l.front().y_min / kPt};
  };
  const auto [bs0, bs1] = row_span(*r102);
  EXPECT_TRUE(shows_colour(path, 3, 24.5, bs0, bs1, f.pattern.palette[2].rgb));
  EXPECT_FALSE(shows_colour(path, 3, 24.5, bs0, bs1, f.pattern.palette[3].rgb));
  const auto [k0, k1] = row_span(*r103);
  EXPECT_TRUE(shows_colour(path, 3, 24.5, k0, k1, f.pattern.palette[3].rgb));

  // The check sheet ticks the same threads: crosses, then backstitch, then knots.
  const auto check = lines_of(path, 4);
  std::vector<std::string> checked;
  for (const auto& l : check) {
    if (!word_at(l, 48).empty()) checked.push_back(word_at(l, 48));
  }
  EXPECT_EQ(checked, (std::vector<std::string>{"DMC", "100", "101", "103", "DMC", "100", "102", "DMC", "103"}));
  ASSERT_TRUE(line_starting(check, "Backstitch"));
  EXPECT_EQ(text_of(*line_starting(check, "French knots")), "French knots " + kDot + " 4 strands");

  // The thread without a stitch is nowhere on the printed pages; the cover counts four threads.
  for (int page : {3, 4}) EXPECT_EQ(pdftest::text_of(path, page).find("Gone"), std::string::npos) << page;
  EXPECT_NE(pdftest::text_of(path, 1).find("4 threads " + kDot + " DMC"), std::string::npos);
  EXPECT_EQ(cv::printed_thread_count(f.pattern, f.overlays), 4u);
  EXPECT_EQ(cv::printed_thread_count(f.pattern, {}), 3u);
}

TEST(Key, NoRowOfNoStitchesAndNoStrandsWithoutBeingAsked) {
  const KeyFixture f;
  const std::string path = build(f.pattern, with_sheets(std::nullopt), {}, "key-plain");
  for (int page : {3, 4}) {
    const std::string text = pdftest::text_of(path, page);
    EXPECT_EQ(text.find("Gone"), std::string::npos);
    EXPECT_EQ(text.find("Outline"), std::string::npos);  // only backstitched, and there is none
    EXPECT_EQ(text.find("trand"), std::string::npos);
    EXPECT_EQ(text.find("Backstitch"), std::string::npos);
    // Every row counts its stitches.
    for (const auto& l : lines_of(path, page)) {
      const std::string code = word_at(l, page == 3 ? 32 : 48);
      if (code.empty() || code == "DMC") continue;
      EXPECT_NE(word_at(l, page == 3 ? 165 : 150), "0") << text_of(l);
    }
  }
  EXPECT_NE(pdftest::text_of(path, 1).find("3 threads " + kDot + " DMC"), std::string::npos);
}

// Forty crossed threads and forty backstitched ones on A4: the thread rows fill the first page
// and three more on the second; the backstitch section follows them there and continues on a
// third page under its heading again. The page count the footers give is the one laid out.
TEST(Key, SectionsContinueOnFurtherPages) {
  std::vector<cv::PatternThread> palette;
  std::vector<std::int16_t> stitched;
  for (int i = 0; i < 80; ++i) {
    palette.push_back(thread(std::to_string(1000 + i), "Thread " + std::to_string(i),
                             {static_cast<std::uint8_t>(i * 3), 90, 120}, U'A' + static_cast<char32_t>(i % 26)));
    if (i < 40) stitched.push_back(static_cast<std::int16_t>(i));
  }
  const cv::Pattern p = chart_of(std::move(palette), stitched, 40, 20);
  cv::ChartOverlays ov;
  for (std::size_t i = 40; i < 80; ++i) ov.backstitches.push_back({i, {0, 0}, {1, 0}});
  const cv::PdfOptions o = with_sheets(cv::StrandCounts{2, 1, 2});
  const cv::PageCounts counts = cv::page_counts(p, o, ov);
  const std::string path = build(p, o, ov, "key-continued");
  EXPECT_EQ(pdftest::info_value(path, "Pages"), std::to_string(counts.total));
  EXPECT_EQ(counts.legend_pages, 3u);
  EXPECT_EQ(pdftest::layer_names(path)[4], "Legend 3");

  std::set<std::string> crossed, backstitched;
  for (int page = 3; page < 3 + static_cast<int>(counts.legend_pages); ++page) {
    EXPECT_NE(pdftest::text_of(path, page).find("Page " + std::to_string(page) + " of " + std::to_string(counts.total)),
              std::string::npos);
    bool in_section = false;
    for (const auto& l : lines_of(path, page)) {
      if (text_of(l).rfind("Backstitch", 0) == 0) in_section = true;
      const std::string code = word_at(l, 32);
      if (code.size() != 4 || code[0] != '1') continue;
      // No row below the 25 mm line.
      EXPECT_LT(l.front().y_max, (297 - 25) * kPt + 3) << code;
      (in_section ? backstitched : crossed).insert(code);
    }
    if (page == 5) {
      EXPECT_TRUE(line_starting(lines_of(path, page), "Backstitch"));
    }
  }
  EXPECT_EQ(crossed.size(), 40u);
  EXPECT_EQ(backstitched.size(), 40u);
  EXPECT_EQ(*backstitched.begin(), "1040");
}

// ---- one brand per column --------------------------------------------------------------------

// An Anchor chart holding DMC threads kept by paint, text, knots and backstitches (named
// "DMC 725" on the wire): each column shows only codes of its own brand, and the name is that of
// the Anchor thread to buy.
TEST(Key, EachColumnHoldsOnlyItsOwnBrandsCodes) {
  std::vector<cv::PatternThread> palette;
  const char* anchor[] = {"403", "46", "293", "1", "851"};
  const char* dmc[] = {"725", "309", "938"};
  char32_t sym = U'A';
  for (const char* c : anchor) palette.push_back(catalogue_thread(cv::Brand::Anchor, c, sym++));
  for (const char* c : dmc) palette.push_back(catalogue_thread(cv::Brand::Dmc, c, sym++, std::string("DMC ") + c));
  const cv::Pattern p = chart_of(std::move(palette), {0, 1, 2, 3, 4, 5, 6}, 12, 8, cv::Brand::Anchor);
  cv::ChartOverlays ov;
  ov.backstitches = {{7, {0, 0}, {4, 0}}};  // DMC 938, only backstitched
  ov.french_knots = {{6, 1, 1}};
  const std::string path = build(p, with_sheets(cv::StrandCounts{2, 1, 2}), ov, "key-anchor");

  const std::string legend = pdftest::text_of(path, 3);
  EXPECT_EQ(legend.find("DMC 725"), std::string::npos);
  const auto lines = lines_of(path, 3);
  const auto* header = line_starting(lines, "SYM");
  ASSERT_TRUE(header);
  EXPECT_EQ(text_of(*header), "SYM ANCHOR NAME DMC MADEIRA ST. SKN.");
  const struct {
    double x;
    cv::Brand brand;
  } columns[] = {{32, cv::Brand::Anchor}, {110, cv::Brand::Dmc}, {138, cv::Brand::Madeira}};
  std::size_t rows = 0;
  for (const auto& l : lines) {
    if (l.front().y_max <= header->front().y_max || word_at(l, 32).empty() || word_at(l, 60) == "NAME") continue;
    ++rows;
    for (const auto& c : columns) {
      const std::string code = word_at(l, c.x);
      EXPECT_TRUE(code == kDash || cv::find_in_catalogue(c.brand, code) != nullptr)
          << code << " under " << cv::brand_display_name(c.brand) << ": " << text_of(l);
    }
  }
  EXPECT_EQ(rows, 7u + 1 + 1);  // seven crossed threads, the backstitch row, the knot row

  // DMC 725 is bought as Anchor 305, by the Anchor catalogue's name, as the materials screen says.
  const cv::StaticThreadColor* a305 = cv::find_in_catalogue(cv::Brand::Anchor, "305");
  ASSERT_TRUE(a305);
  const std::vector<Word>* r725 = nullptr;
  for (const auto& l : lines) {
    if (word_at(l, 110) == "725") r725 = &l;
  }
  ASSERT_TRUE(r725);
  EXPECT_EQ(word_at(*r725, 32), "305");
  EXPECT_EQ(word_at(*r725, 138), "0108");
  EXPECT_NE(text_of(*r725).find(std::string(a305->name).substr(0, 5)), std::string::npos) << text_of(*r725);
  // The check sheet ticks it as Anchor 305 too.
  const std::string check = pdftest::text_of(path, 4);
  EXPECT_EQ(check.find("DMC 725"), std::string::npos);
  bool ticked = false;
  for (const auto& l : lines_of(path, 4)) ticked = ticked || word_at(l, 48) == "305";
  EXPECT_TRUE(ticked);
}

// DMC 986 and 936 both give Anchor 861: both rows carry the small mark at that code, and a line
// under the rows says what it means; a chart without such threads has neither.
TEST(Key, ThreadsSharingOneThreadOfAnotherBrandAreMarked) {
  auto eq = [](const char* code) { return cv::equivalents_owned(cv::Brand::Dmc, code); };
  std::string anchor986, anchor936;
  for (const auto& e : eq("986")) anchor986 += e.brand == "Anchor" ? e.code : "";
  for (const auto& e : eq("936")) anchor936 += e.brand == "Anchor" ? e.code : "";
  ASSERT_EQ(anchor986, "861");
  ASSERT_EQ(anchor936, "861");

  const cv::Pattern shared =
      chart_of({catalogue_thread(cv::Brand::Dmc, "986", U'■'), catalogue_thread(cv::Brand::Dmc, "936", U'●'),
                catalogue_thread(cv::Brand::Dmc, "310", U'▲')},
               {0, 1, 2});
  const std::string path = build(shared, with_sheets(std::nullopt), {}, "key-shared");
  const auto lines = lines_of(path, 3);
  // The mark is a small raised "*" just after the code.
  const auto words = pdftest::words_of(path, 3);
  auto marked = [&](const std::vector<Word>& l, double x_mm) {
    for (const Word& w : l) {
      if (std::abs(w.x_min - x_mm * kPt) > 0.6) continue;
      for (const Word& star : words) {
        if (star.text == "*" && std::abs(star.x_min - w.x_max) < 2 && star.y_max < w.y_max &&
            star.y_max > w.y_min - 2) {
          return true;
        }
      }
    }
    return false;
  };
  int rows = 0;
  for (const auto& l : lines) {
    const std::string code = word_at(l, 32);
    if (code != "986" && code != "936" && code != "310") continue;
    ++rows;
    EXPECT_EQ(marked(l, 110), code != "310") << text_of(l);
    EXPECT_FALSE(marked(l, 32)) << text_of(l);
    EXPECT_FALSE(marked(l, 138)) << text_of(l);
  }
  EXPECT_EQ(rows, 3);
  const std::string note = "* One thread of that brand stands for two or more threads of this chart";
  EXPECT_NE(pdftest::text_of(path, 3).find(note), std::string::npos);
  // The check sheet lists DMC codes only, none shared: no note there.
  EXPECT_EQ(pdftest::text_of(path, 4).find(note), std::string::npos);

  const cv::Pattern plain =
      chart_of({catalogue_thread(cv::Brand::Dmc, "986", U'■'), catalogue_thread(cv::Brand::Dmc, "310", U'▲')}, {0, 1});
  const std::string plain_path = build(plain, with_sheets(std::nullopt), {}, "key-unshared");
  EXPECT_EQ(pdftest::text_of(plain_path, 3).find(note), std::string::npos);
  EXPECT_EQ(pdftest::text_of(plain_path, 3).find("*"), std::string::npos);
}

}  // namespace
