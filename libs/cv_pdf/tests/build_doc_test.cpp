// The printable chart read back with poppler-utils and qpdf: page order and numbering, fonts,
// paper, the cover, chart pages, legend and stitch-check sheet, and their layout figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cv/pdf.hpp"
#include "pdf_tools.hpp"
#include "cv/utf8.hpp"

namespace {

using pdftest::Word;

// The 99-symbol chart alphabet, in order.
const std::u32string kAlphabet =
    U"■●▲◆★✚◼◉◤◢◣◥✦✶✱◐◑◒◓◧◨◩◪▣▤▥▦▧▨▩◇○△▽□☆✕+·"
    U"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijkmnpqrstuvwxyz";

constexpr double kPt = 2.834646;  // points per millimetre

cv::PatternThread thread(std::size_t i) {
  cv::PatternThread t;
  t.code = std::to_string(100 + i);
  t.name = "Thread " + std::to_string(i);
  t.rgb = {static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(100 + i), 50};
  t.symbol = kAlphabet[i % kAlphabet.size()];
  t.equivalents = {{"Anchor", "A" + std::to_string(i)}, {"Madeira", "M" + std::to_string(i)}};
  return t;
}

// A chart of w × h cells, every cell stitched with thread (x + y) % threads (or empty).
cv::Pattern chart(std::uint32_t w, std::uint32_t h, std::size_t threads) {
  cv::Pattern p;
  p.width = w;
  p.height = h;
  for (std::size_t i = 0; i < threads; ++i) p.palette.push_back(thread(i));
  p.cells.resize(std::size_t{w} * h, -1);
  if (threads > 0) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto v = static_cast<std::int16_t>((x + y) % threads);
        p.cells[std::size_t{y} * w + x] = v;
        ++p.palette[static_cast<std::size_t>(v)].stitch_count;
      }
    }
  }
  return p;
}

cv::PdfOptions options(std::string title = "Rose") {
  cv::PdfOptions o;
  o.title = std::move(title);
  return o;
}

std::string build(const cv::Pattern& p, const cv::PdfOptions& o, const std::string& name,
                  const cv::ThumbnailImage* thumb = nullptr, const cv::ChartOverlays& ov = {}) {
  auto doc = cv::build_doc(p, o, thumb, ov);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return "";
  auto bytes = cv::save_doc(*doc);
  EXPECT_TRUE(bytes.ok());
  return pdftest::write_temp(*bytes, name);
}

const Word* find_word(const std::vector<Word>& words, const std::string& text) {
  for (const Word& w : words) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0, pos = 0;
  while ((pos = hay.find(needle, pos)) != std::string::npos) ++n, pos += needle.size();
  return n;
}

// The grid's frame of a chart page, in points with y from the top of the page as pdftotext
// gives words: the extent of its fine lines.
struct Frame {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  bool holds(double x, double y) const { return left < x && x < right && top < y && y < bottom; }
};
Frame frame_of(const std::string& content, double page_h_pt) {
  Frame f;
  for (const auto& seg : pdftest::segments_after(content, "0.15 w")) {
    f.left = std::min({f.left, seg.x1, seg.x2});
    f.right = std::max({f.right, seg.x1, seg.x2});
    f.top = std::min({f.top, page_h_pt - seg.y1, page_h_pt - seg.y2});
    f.bottom = std::max({f.bottom, page_h_pt - seg.y1, page_h_pt - seg.y2});
  }
  return f;
}

// The words drawn within a chart page's grid: the chart's symbols.
std::vector<Word> symbols_of(const std::string& pdf, int page) {
  const std::string size = pdftest::info_value(pdf, "Page size");  // "595.276 x 841.89 pts (A4)"
  const double page_h = std::stod(size.substr(size.find(" x ") + 3));
  const Frame frame = frame_of(pdftest::page_contents(pdf).at(static_cast<std::size_t>(page - 1)), page_h);
  std::vector<Word> out;
  for (const Word& w : pdftest::words_of(pdf, page)) {
    if (frame.holds((w.x_min + w.x_max) / 2, (w.y_min + w.y_max) / 2)) out.push_back(w);
  }
  return out;
}

// The cell tints of a chart page read back from its content stream: (column, row from the top)
// of the tile → the fill colour, each cell once (a cell filled twice is reported as "twice").
std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<double>> tints_of(const std::string& content,
                                                                                std::uint64_t rows) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<double>> cells;
  std::istringstream in(content);
  std::string line;
  bool inside = false;
  std::vector<double> color;
  while (std::getline(in, line)) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " cm") == 0 && line.rfind("q ", 0) == 0) inside = true;
    if (!inside) continue;
    if (line == "Q") break;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() == 4 && w[3] == "rg") color = {std::stod(w[0]), std::stod(w[1]), std::stod(w[2])};
    if (w.size() == 5 && w[4] == "re") {
      // n cells across from column c, over h rows upwards from the bottom row r.
      const std::uint64_t c = std::stoull(w[0]), n = std::stoull(w[2]), h = std::stoull(w[3]);
      const std::uint64_t r = rows - std::stoull(w[1]) - h;
      for (std::uint64_t j = 0; j < h; ++j) {
        for (std::uint64_t k = 0; k < n; ++k) {
          auto [it, fresh] = cells.emplace(std::pair{c + k, r + j}, color);
          if (!fresh) it->second = {-1};
        }
      }
    }
  }
  return cells;
}

// ---- document: tools, fonts, paper, page order ----------------------------------------------

TEST(ChartPdf, PassesTheToolsWithTheThreeFonts) {
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  const std::string path = build(chart(30, 20, 5), o, "fonts");
  const auto check = pdftest::run("qpdf --check '" + path + "'");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos);

  const std::string fonts = pdftest::run("pdffonts '" + path + "'").out;
  EXPECT_NE(fonts.find("Helvetica                            Type 1            WinAnsi          no  no  no"),
            std::string::npos)
      << fonts;
  EXPECT_NE(fonts.find("Helvetica-Bold                       Type 1            WinAnsi          no  no  no"),
            std::string::npos);
  // The symbol font is embedded as a subset: a six-letter tag before its name.
  EXPECT_TRUE(
      std::regex_search(fonts, std::regex("\\n[A-Z]{6}\\+DejaVuSansMono +CID TrueType +Identity-H +yes yes yes")))
      << fonts;
  EXPECT_EQ(pdftest::info_value(path, "Title"), "Rose");
  EXPECT_EQ(pdftest::info_value(path, "PDF version"), "1.7");
}

TEST(ChartPdf, OneByOneChartWithEverySectionNumbersFourPages) {
  for (auto [paper, size] : {std::pair{cv::PaperSize::A4, "595.276 x 841.89 pts (A4)"},
                             std::pair{cv::PaperSize::Letter, "612 x 792 pts (letter)"}}) {
    cv::PdfOptions o = options();
    o.paper = paper;
    o.include_stitch_check_sheet = true;
    const std::string path = build(chart(1, 1, 1), o, "one");
    EXPECT_EQ(pdftest::info_value(path, "Pages"), "4");
    EXPECT_EQ(pdftest::info_value(path, "Page size"), size);
    EXPECT_EQ(pdftest::layer_names(path), (std::vector<std::string>{"Cover", "Pattern p2", "Legend", "Stitch check"}));
    const char* firsts[] = {"Rose", "Rose", "Thread legend", "Stitch check"};
    for (int page = 1; page <= 4; ++page) {
      const std::string text = pdftest::text_of(path, page);
      EXPECT_NE(text.find("Page " + std::to_string(page) + " of 4"), std::string::npos) << text;
      EXPECT_EQ(text.rfind(firsts[page - 1], 0), 0u) << text;
    }
    // The footer starts at R − 1.4 × 11 bytes: 176.6 mm on A4 (R 192), 182.5 mm on Letter.
    const auto words = pdftest::words_of(path, 1);
    const Word* footer = find_word(words, "Page");
    ASSERT_NE(footer, nullptr);
    const double x = paper == cv::PaperSize::A4 ? 176.6 : 182.5;
    EXPECT_NEAR(footer->x_min, x * kPt, 0.01);
    const double page_h = paper == cv::PaperSize::A4 ? 297 : 279.4;
    // Baseline at 8 mm: the word's box (descent included) ends just below it.
    EXPECT_NEAR(footer->y_max, (page_h - 8) * kPt + 8 * 0.212, 0.6);
  }
}

TEST(ChartPdf, WithoutPageNumbersNoPageHasAFooter) {
  cv::PdfOptions o = options();
  o.include_page_numbers = false;
  o.include_stitch_check_sheet = true;
  const std::string path = build(chart(70, 90, 3), o, "nofooter");
  EXPECT_EQ(pdftest::info_value(path, "Pages"), "7");
  EXPECT_EQ(pdftest::text_of(path).find("Page "), std::string::npos);
}

TEST(ChartPdf, EmptyChartHasNoChartPages) {
  cv::Pattern p;
  p.width = 0;
  p.height = 12;
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  const std::string path = build(p, o, "empty");
  EXPECT_EQ(pdftest::layer_names(path), (std::vector<std::string>{"Cover", "Legend", "Stitch check"}));
  const std::string legend = pdftest::text_of(path, 2);
  EXPECT_NE(legend.find("Thread legend"), std::string::npos);
  EXPECT_NE(legend.find("SKN."), std::string::npos);
  EXPECT_NE(legend.find("Page 2 of 3"), std::string::npos);
}

TEST(ChartPdf, RoseExampleTilesAbutOverSixPages) {
  const cv::Pattern p = chart(130, 95, 7);
  cv::PdfOptions o = options();
  const std::string path = build(p, o, "rose");
  EXPECT_EQ(pdftest::info_value(path, "Pages"), "8");
  EXPECT_EQ(pdftest::layer_names(path), (std::vector<std::string>{"Cover", "Pattern p2", "Pattern p3", "Pattern p4",
                                                                  "Pattern p5", "Pattern p6", "Pattern p7", "Legend"}));
  const char* headers[] = {
      "Rose \xE2\x80\x94 tile [1/3, 1/2]  cols 1\xE2\x80\x93"
      "60  rows 1\xE2\x80\x93"
      "80",
      "Rose \xE2\x80\x94 tile [2/3, 1/2]  cols 61\xE2\x80\x93"
      "120  rows 1\xE2\x80\x93"
      "80",
      "Rose \xE2\x80\x94 tile [3/3, 1/2]  cols 121\xE2\x80\x93"
      "130  rows 1\xE2\x80\x93"
      "80",
      "Rose \xE2\x80\x94 tile [1/3, 2/2]  cols 1\xE2\x80\x93"
      "60  rows 81\xE2\x80\x93"
      "95",
      "Rose \xE2\x80\x94 tile [2/3, 2/2]  cols 61\xE2\x80\x93"
      "120  rows 81\xE2\x80\x93"
      "95",
      "Rose \xE2\x80\x94 tile [3/3, 2/2]  cols 121\xE2\x80\x93"
      "130  rows 81\xE2\x80\x93"
      "95",
  };
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    // The header exactly as drawn (WinAnsi: — is \227, – is \226), in the text colour.
    std::string expected = headers[i];
    std::string winansi;
    for (char32_t c : cv::utf8::decode_replacing(expected)) {
      if (c == U'—') winansi += "\\227";
      else if (c == U'–') winansi += "\\226";
      else winansi += static_cast<char>(c);
    }
    const std::string& c = contents[i + 1];
    const auto at = c.find("BT /F1 8 Tf 51.0236 796.5355 Td (" + winansi + ") Tj ET");
    ASSERT_NE(at, std::string::npos) << winansi;
    const auto rg = c.rfind(" rg\n", at);
    ASSERT_NE(rg, std::string::npos);
    EXPECT_EQ(c.substr(c.rfind('\n', rg) + 1, rg - c.rfind('\n', rg) - 1), "0.12 0.08 0.04");
    // pdftotext shows the same words (it narrows runs of spaces).
    const std::string text = pdftest::text_of(path, i + 2, true);
    std::string squeezed = expected;
    squeezed.erase(std::unique(squeezed.begin(), squeezed.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                   squeezed.end());
    std::string text_squeezed = text;
    text_squeezed.erase(
        std::unique(text_squeezed.begin(), text_squeezed.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text_squeezed.end());
    EXPECT_NE(text_squeezed.find(squeezed), std::string::npos) << text;
    EXPECT_NE(text.find("Page " + std::to_string(i + 2) + " of 8"), std::string::npos);
  }
  // Every cell is on exactly one page: the tiles' symbols and tints add up to the chart's cells.
  std::size_t symbols = 0, tints = 0;
  for (int i = 1; i <= 6; ++i) {
    symbols += symbols_of(path, i + 1).size();
    tints += tints_of(contents[i], i <= 3 ? 80 : 15).size();
  }
  EXPECT_EQ(symbols, 130u * 95u);
  EXPECT_EQ(tints, 130u * 95u);
}

TEST(ChartPdf, PageArithmeticIsSixtyFourBit) {
  cv::Pattern p;
  p.width = 4'000'000'000u;
  p.height = 4'000'000'000u;
  cv::PdfOptions o = options();
  o.cells_per_page_x = 10;
  o.cells_per_page_y = 10;
  const cv::PageCounts c = cv::page_counts(p, o);
  EXPECT_EQ(c.tiles_x, 400'000'000u);
  EXPECT_EQ(c.tiles_y, 400'000'000u);
  EXPECT_EQ(c.total, 160'000'000'000'000'002ull);  // cover + tiles + one legend page
  auto doc = cv::build_doc(p, o, nullptr, {});
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(cv::to_string(doc.error()),
            "pdf error: the chart needs 160000000000000002 pages; at most 100000 can be written");

  o.cells_per_page_x = 0;  // never divides by zero
  EXPECT_EQ(cv::page_counts(chart(3, 2, 1), o).tiles_x, 3u);
}

TEST(ChartPdf, ErrorDisplayTexts) {
  EXPECT_EQ(cv::to_string(cv::pdf_error("bad font")), "pdf error: bad font");
  EXPECT_EQ(cv::to_string(cv::pdf_io_error("No such file or directory (os error 2)")),
            "io error: No such file or directory (os error 2)");
}

TEST(ChartPdf, SameInputsAndTimeGiveTheSameBytes) {
  const cv::Pattern p = chart(40, 30, 9);
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  cv::ChartOverlays ov;
  ov.backstitches.push_back({1, {1, 1}, {5, 5}});
  ov.french_knots.push_back({2, 3.5f, 3.5f});
  auto a = cv::build_doc(p, o, nullptr, ov), b = cv::build_doc(p, o, nullptr, ov);
  ASSERT_TRUE(a.ok() && b.ok());
  b->created_unix = a->created_unix;
  EXPECT_EQ(*cv::save_doc(*a), *cv::save_doc(*b));
}

// Exports run on worker threads of their own, several at once.
TEST(ChartPdf, ConcurrentBuildsAgree) {
  const cv::Pattern p = chart(90, 90, 20);
  const cv::PdfOptions o = options();
  std::vector<std::vector<unsigned char>> out(4);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < out.size(); ++i) {
    workers.emplace_back([&, i] {
      auto doc = cv::build_doc(p, o, nullptr, {});
      if (!doc) return;
      doc->created_unix = 1700000000;
      if (auto bytes = cv::save_doc(*doc)) out[i] = std::move(*bytes);
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_FALSE(out[0].empty());
  for (const auto& bytes : out) EXPECT_EQ(bytes, out[0]);
}

// A title of `n` characters: words of varying length, one of them outside WinAnsi when asked.
std::string long_title(std::size_t n, bool fallback) {
  const std::string words[] = {"Winter", "harbour",    "at",
                               "dusk",   "with",       "the",
                               "old",    "lighthouse", fallback ? "\xC5\x81\xC3\xB3\x64\xC5\xBA" : "Lodz",
                               "and",    "gulls"};
  std::string t;
  for (std::size_t i = 0; cv::utf8::decode_replacing(t).size() < n; ++i) t += (t.empty() ? "" : " ") + words[i % 11];
  std::u32string d = cv::utf8::decode_replacing(t);
  d.resize(n);
  return cv::utf8::encode(d);
}

std::string joined(const std::vector<Word>& words) {
  std::string s;
  for (const Word& w : words) s += (s.empty() ? "" : " ") + w.text;
  return s;
}

// However long the title, each chart page's header ends with the tile's name and its column and
// row ranges, within the page's margins; the title gives way, shortened with "…".
TEST(ChartPages, ALongTitleIsShortenedSoTheTilesPlaceStaysOnThePage) {
  struct Case {
    cv::PaperSize paper;
    cv::MarginSize margins;
    bool fallback;
  };
  for (const Case& c : {Case{cv::PaperSize::A4, cv::MarginSize::Medium, false},
                        Case{cv::PaperSize::Letter, cv::MarginSize::Small, false},
                        Case{cv::PaperSize::A4, cv::MarginSize::Large, true}}) {
    cv::PdfOptions o = options(long_title(148, c.fallback));
    o.paper = c.paper;
    o.margins = c.margins;
    o.cells_per_page_x = 50;
    o.cells_per_page_y = 60;
    const std::string path = build(chart(100, 60, 4), o, "long_header");
    const double W = cv::paper_width_mm(c.paper) * kPt, m = cv::margin_mm(c.margins) * kPt;
    const double top = (cv::margin_mm(c.margins) - 2) * kPt;  // the baseline, from the page's top
    for (int page : {2, 3}) {
      const auto words = pdftest::words_of(path, page);
      std::vector<Word> header;
      for (const Word& w : words) {
        if (w.y_max > top - 4 && w.y_max < top + 4) header.push_back(w);
      }
      std::sort(header.begin(), header.end(), [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
      const std::string place = page == 2 ? "\xE2\x80\x94 tile [1/2, 1/1] cols 1\xE2\x80\x93"
                                            "50 rows 1\xE2\x80\x93"
                                            "60"
                                          : "\xE2\x80\x94 tile [2/2, 1/1] cols 51\xE2\x80\x93"
                                            "100 rows 1\xE2\x80\x93"
                                            "60";
      const std::string text = joined(header);
      ASSERT_GT(text.size(), place.size()) << text;
      EXPECT_EQ(text.substr(text.size() - place.size()), place) << text;
      const std::string title = text.substr(0, text.size() - place.size() - 1);
      ASSERT_GE(title.size(), 3u + 40u) << text;  // most of the line is still the title
      EXPECT_EQ(title.substr(title.size() - 3), "\xE2\x80\xA6") << text;
      EXPECT_EQ(o.title.rfind(title.substr(0, title.size() - 3), 0), 0u) << text;
      EXPECT_NEAR(header.front().x_min, m, 0.01);
      // Within the margin, and the title kept as long as it can be.
      EXPECT_LE(header.back().x_max, W - m + 0.01) << text;
      EXPECT_GE(header.back().x_max, W - m - 8 * 1.1) << text;
    }
  }
  // The ellipsis is Helvetica's own (WinAnsi \205): no other font joins the document.
  const std::string path = build(chart(100, 60, 4), options(long_title(148, false)), "long_header_fonts");
  const auto contents = pdftest::page_contents(path);
  ASSERT_GE(contents.size(), 2u);
  EXPECT_NE(contents[1].find("\\205 \\227 tile [1/2, 1/1]"), std::string::npos) << contents[1].substr(0, 4000);
  EXPECT_EQ(pdftest::run("pdffonts '" + path + "' | tail -n +3 | wc -l").out, "3\n");
}

// ---- cover -----------------------------------------------------------------------------------

// A title too wide for the cover wraps within the frame's margins, word by word (a word too long
// for a line is broken), and what follows it moves down; a title with no end stops at the
// thumbnail's height, its last line ending in "…".
TEST(Cover, ALongTitleWrapsWithinTheMargins) {
  const std::string giant(70, 'W');
  struct Case {
    std::string title;
    cv::PaperSize paper;
    bool cut;
  };
  const Case cases[] = {
      {long_title(148, false), cv::PaperSize::A4, false},     {long_title(148, true), cv::PaperSize::Letter, false},
      {"A " + giant + " end", cv::PaperSize::A4, false},      {long_title(2000, false), cv::PaperSize::A4, true},
      {long_title(2000, false), cv::PaperSize::Letter, true},
  };
  // A title that fits, for the positions of its line and the next.
  const auto short_words = pdftest::words_of(build(chart(20, 20, 3), options("Rose"), "cover_short"), 1);
  const Word* rose = find_word(short_words, "Rose");
  const Word* rose_studio = find_word(short_words, "Corvane");
  ASSERT_TRUE(rose && rose_studio);
  for (const Case& c : cases) {
    cv::PdfOptions o = options(c.title);
    o.paper = c.paper;
    o.author = "Ann";
    const std::string path = build(chart(20, 20, 3), o, "cover_wrap");
    const double W = cv::paper_width_mm(c.paper) * kPt, H = cv::paper_height_mm(c.paper) * kPt;
    const auto words = pdftest::words_of(path, 1);
    const Word* studio = find_word(words, "Corvane");
    const Word* author = find_word(words, "Ann");
    const Word* stitches = find_word(words, "Stitches");
    const Word* paper = find_word(words, "Paper");
    ASSERT_TRUE(studio && author && stitches && paper) << c.title;
    // The title's words are the only ones drawn at 28 pt; its lines by their baselines.
    std::vector<Word> big;
    for (const Word& w : words) {
      if (w.y_max - w.y_min > 20) big.push_back(w);
    }
    std::sort(big.begin(), big.end(), [](const Word& a, const Word& b) { return a.y_max < b.y_max; });
    std::vector<std::vector<Word>> rows;
    for (const Word& w : big) {
      if (rows.empty() || w.y_max - rows.back().front().y_max > 4) rows.emplace_back();
      rows.back().push_back(w);
    }
    std::vector<std::string> lines;
    std::string text;
    double first = 0, last = 0;
    for (auto& row : rows) {
      std::sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
      for (const Word& w : row) {
        EXPECT_GE(w.x_min, 20 * kPt - 0.01) << w.text;
        EXPECT_LE(w.x_max, W - 20 * kPt + 0.01) << w.text;
      }
      if (lines.empty()) first = row.front().y_max;
      else EXPECT_NEAR(row.front().y_max - last, 12 * kPt, 0.5);
      last = row.front().y_max;
      lines.push_back(joined(row));
      text += (text.empty() ? "" : " ") + lines.back();
    }
    ASSERT_GE(lines.size(), 2u) << c.title;
    // What follows keeps its distances to the title's last line.
    EXPECT_NEAR(first, rose->y_max, 0.01);
    EXPECT_NEAR(studio->y_max - last, rose_studio->y_max - rose->y_max, 0.01);
    EXPECT_NEAR(author->y_max - studio->y_max, 10 * kPt, 0.5);
    EXPECT_NEAR(stitches->y_max - studio->y_max, 30 * kPt, 0.5);
    EXPECT_GT(studio->y_min, last);
    EXPECT_LE(paper->y_max, H - 100 * kPt);
    if (c.cut) {
      EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6") << text;
      EXPECT_EQ(c.title.rfind(text.substr(0, text.size() - 3), 0), 0u) << text;
    } else if (c.title.find(giant) != std::string::npos) {
      // The long word is broken over lines, every letter kept.
      std::string letters = text;
      letters.erase(std::remove(letters.begin(), letters.end(), ' '), letters.end());
      EXPECT_EQ(letters, "A" + giant + "end") << text;
      EXPECT_EQ(lines.front(), "A") << text;
    } else {
      EXPECT_EQ(text, c.title);
    }
  }
}

// The cover of a title that fits, as it has always been drawn.
const char* const kShortTitleCover = R"pdf(/OC /OC1 BDC
BT /F2 28 Tf 56.6929 742.6773 Td (Autumn \227 caf\351 \(large\)) Tj ET
BT /F1 10 Tf 56.6929 714.3308 Td (Corvane Studio \267 pattern) Tj ET
BT /F1 11 Tf 56.6929 685.9843 Td (by Ann) Tj ET
BT /F2 11 Tf 56.6929 629.2914 Td (Stitches) Tj ET
BT /F1 11 Tf 155.9055 629.2914 Td (100 \327 80 \(8000 total\)) Tj ET
BT /F2 11 Tf 56.6929 606.6142 Td (Fabric) Tj ET
BT /F1 11 Tf 155.9055 606.6142 Td (Aida 14 ct \227 18.1 \327 14.5 cm \(recommend +5 cm margin\)) Tj ET
BT /F2 11 Tf 56.6929 583.9371 Td (Colors) Tj ET
BT /F1 11 Tf 155.9055 583.9371 Td (12 threads \267 DMC) Tj ET
BT /F2 11 Tf 56.6929 561.2599 Td (Paper) Tj ET
BT /F1 11 Tf 155.9055 561.2599 Td (A4) Tj ET
0.35 0.2 0.08 RG
0.7 w
42.5197 42.5197 m 552.756 42.5197 l 552.756 799.3702 l 42.5197 799.3702 l s
0.4 0.3 0.2 rg
BT /F1 8 Tf 500.5985 22.6772 Td (Page 1 of 4) Tj ET
EMC
)pdf";

// A title that fits is drawn exactly as before, and nothing on the cover moves: the page map
// follows all of it.
TEST(Cover, ATitleThatFitsKeepsItsCoverByteForByte) {
  cv::PdfOptions o = options("Autumn \xE2\x80\x94 caf\xC3\xA9 (large)");
  o.author = "Ann";
  const std::string path = build(chart(100, 80, 12), o, "cover_bytes");
  const auto contents = pdftest::page_contents(path);
  ASSERT_GE(contents.size(), 1u);
  const std::string before = std::string(kShortTitleCover).substr(0, std::string(kShortTitleCover).size() - 4);
  EXPECT_EQ(contents[0].substr(0, before.size()), before);
  const std::string map = contents[0].substr(before.size());
  EXPECT_EQ(map.rfind("0 0 0 rg\nBT /F2 11 Tf 56.6929 ", 0), 0u) << map;
  EXPECT_EQ(map.substr(map.size() - 4), "EMC\n");
}

TEST(Cover, InformationRows) {
  cv::Pattern p = chart(100, 80, 12);
  for (auto& t : p.palette) t.stitch_count = 650;  // 11 × 650 + 700 = 7850
  p.palette[11].stitch_count = 700;
  p.palette[5].stitch_count = 0;  // a thread without stitches still counts as a thread
  p.palette[6].stitch_count = 1300;
  cv::PdfOptions o = options("Autumn \xE2\x80\x94 caf\xC3\xA9 (large)");
  o.fabric_count = 14;
  o.author = "Ann \xC3\x89lise";
  const std::string path = build(p, o, "cover");
  const std::string text = pdftest::text_of(path, 1, true);
  for (const char* expected : {
           "Autumn \xE2\x80\x94 caf\xC3\xA9 (large)",
           "Corvane Studio \xC2\xB7 pattern",
           "by Ann \xC3\x89lise",
           "100 \xC3\x97 80 (7850 total)",
           "Aida 14 ct \xE2\x80\x94 18.1 \xC3\x97 14.5 cm (recommend +5 cm margin)",
           "12 threads \xC2\xB7 DMC",
           "A4",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Labels at x 20 mm, values at 55 mm, rows 8 mm apart from H − 75.
  const auto words = pdftest::words_of(path, 1);
  const Word* label = find_word(words, "Fabric");
  const Word* value = find_word(words, "Aida");
  ASSERT_TRUE(label && value);
  EXPECT_NEAR(label->x_min, 20 * kPt, 0.01);
  EXPECT_NEAR(value->x_min, 55 * kPt, 0.01);
  const Word* stitches = find_word(words, "Stitches");
  ASSERT_TRUE(stitches);
  EXPECT_NEAR(label->y_max - stitches->y_max, 8 * kPt, 0.01);

  o.author.reset();
  o.paper = cv::PaperSize::Letter;
  const std::string letter = build(p, o, "cover_letter");
  const std::string text2 = pdftest::text_of(letter, 1, true);
  EXPECT_EQ(text2.find("by "), std::string::npos);
  EXPECT_NE(text2.find("Letter"), std::string::npos);
  // Without the author line nothing moves.
  const auto words2 = pdftest::words_of(letter, 1);
  const Word* stitches2 = find_word(words2, "Stitches");
  ASSERT_TRUE(stitches2);
  EXPECT_NEAR(stitches2->y_min - 75 * kPt, stitches->y_min - 75 * kPt, 0.01);
}

TEST(Cover, ThumbnailIsScaledToAtMostSixHundredPixels) {
  struct Case {
    std::uint32_t w, h;
    cv::PaperSize paper;
    std::string list;  // pdfimages -list: width height … x-ppi
    std::string cm;    // placement in points
  };
  const Case cases[] = {
      {1200, 800, cv::PaperSize::A4, "  600   400  rgb     3   8  jpeg   yes",
       "170.0787 0 0 113.3858 357.1654 79.3701 cm"},
      {400, 800, cv::PaperSize::A4, "  300   600  rgb     3   8  jpeg   yes",
       "85.0394 0 0 170.0787 442.2048 79.3701 cm"},
      {500, 250, cv::PaperSize::Letter, "  500   250  rgb     3   8  jpeg   yes",
       "170.0787 0 0 85.0394 373.8898 79.3701 cm"},
  };
  for (const Case& c : cases) {
    cv::ThumbnailImage img = cv::make_image(c.w, c.h, cv::PixelLayout::Rgb);
    for (std::size_t i = 0; i < img.data8.size(); ++i) img.data8[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 40);
    cv::PdfOptions o = options();
    o.paper = c.paper;
    const std::string path = build(chart(2, 2, 1), o, "thumb", &img);
    const std::string list = pdftest::run("pdfimages -list '" + path + "'").out;
    EXPECT_NE(list.find(c.list), std::string::npos) << list;
    const auto contents = pdftest::page_contents(path);
    EXPECT_NE(contents.at(0).find(c.cm), std::string::npos) << contents.at(0);
  }
  // Any decoded layout is scaled, then made 8-bit RGB: a flat colour stays that colour.
  cv::ThumbnailImage flat = cv::make_image(1000, 10, cv::PixelLayout::GreyAlpha, 16);
  for (std::size_t i = 0; i < flat.data16.size(); ++i) flat.data16[i] = i % 2 ? 65535 : 77 * 257;
  auto doc = cv::build_doc(chart(2, 2, 1), options(), &flat, {});
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->images.size(), 1u);
  EXPECT_EQ(doc->images[0].rgb.width, 600u);
  EXPECT_EQ(doc->images[0].rgb.height, 6u);
  EXPECT_EQ(doc->images[0].rgb.pixels.size(), 600u * 6u * 3u);
  EXPECT_TRUE(std::all_of(doc->images[0].rgb.pixels.begin(), doc->images[0].rgb.pixels.end(),
                          [](std::uint8_t v) { return v == 77; }));
  // A small RGBA image keeps its size.
  cv::ThumbnailImage small = cv::make_image(40, 30, cv::PixelLayout::Rgba);
  auto doc1 = cv::build_doc(chart(2, 2, 1), options(), &small, {});
  ASSERT_TRUE(doc1.ok());
  ASSERT_EQ(doc1->images.size(), 1u);
  EXPECT_EQ(doc1->images[0].rgb.width, 40u);
  EXPECT_EQ(doc1->images[0].rgb.pixels.size(), 40u * 30u * 3u);
  // A buffer that does not match its shape is left out, not read past its end.
  small.data8.resize(100);
  auto doc2 = cv::build_doc(chart(2, 2, 1), options(), &small, {});
  ASSERT_TRUE(doc2.ok());
  EXPECT_TRUE(doc2->images.empty());
}

// ---- chart pages -----------------------------------------------------------------------------

TEST(ChartPages, EveryAlphabetSymbolIsItsOwnCharacter) {
  const cv::Pattern p = chart(11, 9, 99);  // cell (x, y) holds thread (x + y) % 99
  cv::Pattern distinct = p;
  for (std::uint32_t i = 0; i < 99; ++i) distinct.cells[i] = static_cast<std::int16_t>(i);
  const std::string path = build(distinct, options(), "alphabet");
  std::multiset<std::string> found;
  for (const Word& w : symbols_of(path, 2)) found.insert(w.text);
  EXPECT_EQ(found.size(), 99u);
  for (char32_t c : kAlphabet) {
    const std::string s = cv::utf8::encode(std::u32string(1, c));
    EXPECT_EQ(found.count(s), 1u) << s;
  }
}

TEST(ChartPages, CellAndSymbolGeometry) {
  // A4, Medium margins, 60 × 80 per page: cell 2.9 mm, symbols 6.67 pt, grid x 18–192 and
  // y 42–274, header at (18, 281); a last tile of 10 columns is 29 mm wide with x0 = 90.5.
  cv::PdfOptions o = options();
  EXPECT_NEAR(cv::chart_cell_mm(o), 2.9, 1e-9);
  EXPECT_NEAR(cv::chart_symbol_pt(cv::chart_cell_mm(o)), 6.67, 1e-9);
  const std::string path = build(chart(70, 80, 3), o, "geometry");
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 4u);
  const auto fine = pdftest::segments_after(contents[1], "0.15 w");
  ASSERT_EQ(fine.size(), 61u + 81u);
  EXPECT_NEAR(fine.front().x1, 18 * kPt, 1e-3);
  EXPECT_NEAR(fine[60].x1, 192 * kPt, 1e-3);
  EXPECT_NEAR(fine.front().y1, 42 * kPt, 1e-3);
  EXPECT_NEAR(fine.front().y2, 274 * kPt, 1e-3);
  const auto last = pdftest::segments_after(contents[2], "0.15 w");
  EXPECT_NEAR(last.front().x1, 90.5 * kPt, 1e-3);
  EXPECT_NEAR(last[10].x1, 119.5 * kPt, 1e-3);

  // Symbols: baseline at (x0 + c·s + 0.22·s, T − (r + 1)·s + 0.28·s), 6.67 pt.
  const auto words = symbols_of(path, 2);
  std::vector<double> xs;
  for (const Word& w : words) {
    if (std::abs(w.y_max - words[10].y_max) < 0.01) xs.push_back(w.x_min);
  }
  std::sort(xs.begin(), xs.end());
  ASSERT_EQ(xs.size(), 60u);
  EXPECT_NEAR(xs[0], (18 + 0.22 * 2.9) * kPt, 0.01);
  EXPECT_NEAR(xs[59] - xs[0], 59 * 2.9 * kPt, 0.05);
  EXPECT_NE(contents[1].find("BT /F3 6.67 Tf 52.8321 770.7743 Td [<"), std::string::npos);

  // A4, Small margins, 10 × 10 per page: 19 mm cells, symbols capped at 12 pt; tiny cells
  // never get symbols below 3 pt.
  o.margins = cv::MarginSize::Small;
  o.cells_per_page_x = 10;
  o.cells_per_page_y = 10;
  EXPECT_NEAR(cv::chart_cell_mm(o), 19, 1e-9);
  EXPECT_EQ(cv::chart_symbol_pt(19), 12);
  EXPECT_EQ(cv::chart_symbol_pt(0.5), 3);
}

// A tracker reads the chart back from the page: every stitched cell's symbol is its own text at
// its cell's place, every cell's tint is its thread's, and empty cells carry neither.
TEST(ChartPages, EveryCellReadsBackFromThePage) {
  cv::Pattern p = chart(60, 30, 64);
  p.palette[11].rgb = p.palette[10].rgb;  // two threads, one tint: a run spans both
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint32_t v = (x / 3 + y * 7 + (x * y) % 5) % 70;
      p.cells[std::size_t{y} * p.width + x] = v < 64 ? static_cast<std::int16_t>(v) : v < 67 ? -1 : 99;
    }
  }
  for (std::uint32_t x = 1; x + 1 < p.width; ++x) {
    if (x != 39 && x != 40) p.cells[5 * p.width + x] = -1;  // each tile's row 5: two cells far apart
  }
  for (cv::SymbolMode mode : {cv::SymbolMode::Unicode, cv::SymbolMode::Alpha}) {
    cv::PdfOptions o = options();
    o.symbols = mode;
    o.cells_per_page_x = 40;
    o.cells_per_page_y = 30;
    const std::string path = build(p, o, "read_back");
    const auto contents = pdftest::page_contents(path);
    ASSERT_GE(contents.size(), 3u);
    const double s = cv::chart_cell_mm(o), W = 210, H = 297, T = H - 18 - 5;
    for (int tile = 0; tile < 2; ++tile) {
      const std::uint64_t col0 = tile * 40u, cols = tile == 0 ? 40 : 20;
      const double x0 = (W - static_cast<double>(cols) * s) / 2;
      auto cell = [&](std::uint64_t c, std::uint64_t r) {
        return p.cells[r * p.width + col0 + c] >= 0 && p.cells[r * p.width + col0 + c] < 64
                   ? p.cells[r * p.width + col0 + c]
                   : -1;
      };
      std::size_t stitched = 0;
      for (std::uint64_t r = 0; r < 30; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) stitched += cell(c, r) >= 0;
      }
      // Symbols, by position.
      const auto words = symbols_of(path, tile + 2);
      EXPECT_EQ(words.size(), stitched);
      std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
      for (const Word& w : words) {
        const double mid_x = (w.x_min + w.x_max) / 2 / kPt, mid_y = (w.y_min + w.y_max) / 2 / kPt;
        const auto c = static_cast<std::uint64_t>(std::floor((mid_x - x0) / s));
        const auto r = static_cast<std::uint64_t>(std::floor((mid_y - (H - T)) / s));
        ASSERT_TRUE(c < cols && r < 30) << w.text;
        EXPECT_TRUE(seen.insert({c, r}).second) << "twice in cell " << c << ", " << r;
        const int v = cell(c, r);
        ASSERT_GE(v, 0) << "a symbol in empty cell " << c << ", " << r;
        const std::string want = cv::symbol_for(mode, p.palette, static_cast<std::size_t>(v));
        EXPECT_EQ(w.text, want) << c << ", " << r;
        const double left = (x0 + static_cast<double>(c) * s) * kPt;
        if (cv::utf8::decode_replacing(want).size() == 1) {
          EXPECT_NEAR(w.x_min, left + 0.22 * s * kPt, 0.01) << want << " at " << c << ", " << r;
        } else {  // reduced to fit and centred
          EXPECT_NEAR((w.x_min + w.x_max) / 2, left + s * kPt / 2, 0.02) << want;
          EXPECT_GE(w.x_min, left);
          EXPECT_LE(w.x_max, left + s * kPt);
        }
      }
      // Tints, from the content stream.
      const auto tints = tints_of(contents[tile + 1], 30);
      EXPECT_EQ(tints.size(), stitched);
      for (const auto& [at, color] : tints) {
        const int v = cell(at.first, at.second);
        ASSERT_GE(v, 0) << "a tint in empty cell " << at.first << ", " << at.second;
        ASSERT_EQ(color.size(), 3u) << "cell " << at.first << ", " << at.second << " filled twice";
        const cv::Srgb rgb = p.palette[static_cast<std::size_t>(v)].rgb;
        EXPECT_NEAR(color[0], 0.58 + 0.42 * rgb.r / 255.0, 1e-4);
        EXPECT_NEAR(color[1], 0.58 + 0.42 * rgb.g / 255.0, 1e-4);
        EXPECT_NEAR(color[2], 0.58 + 0.42 * rgb.b / 255.0, 1e-4);
      }
    }
    // Each chart row's symbols are one line of text.
    EXPECT_EQ(count(contents[1], "BT /F3"), 30u);
    // Every reader takes the pages without a complaint (those installed: mutool and gs are optional).
    const auto check = pdftest::run("qpdf --check '" + path + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
    for (const std::string& cmd :
         {"pdftoppm -r 30 -png '" + path + "' '" + path + ".render'",
          "mutool draw -q -r 30 -o /dev/null '" + path + "'",
          "gs -q -dNOPAUSE -dBATCH -sDEVICE=png16m -r30 -sOutputFile=/dev/null '" + path + "'"}) {
      if (pdftest::run("command -v " + cmd.substr(0, cmd.find(' '))).status != 0) continue;
      const auto r = pdftest::run(cmd);
      EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
      EXPECT_EQ(r.out.find("rror"), std::string::npos) << cmd << "\n" << r.out;
    }
  }
}

// Cells of one thread stacked over the same columns in neighbouring rows are filled as one
// rectangle, and neighbouring symbols of a row follow each other with no move between them; every
// cell still reads back with its own tint and symbol at its place.
TEST(ChartPages, StackedRunsAndNeighbouringSymbolsAreWrittenTogether) {
  // Columns in stripes of one thread, two threads wide, three threads alternating; row 4 has an
  // empty cell in column 7 and rows 9 to 11 a gap of three, so stacks and lines break there.
  cv::Pattern p = chart(20, 12, 3);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) p.cells[std::size_t{y} * p.width + x] = (x / 2) % 3;
  }
  p.cells[4 * p.width + 7] = -1;
  for (std::uint32_t y = 9; y < 12; ++y) {
    for (std::uint32_t x = 12; x < 15; ++x) p.cells[std::size_t{y} * p.width + x] = -1;
  }
  const cv::PdfOptions o = options();
  const std::string path = build(p, o, "stacked");
  const auto contents = pdftest::page_contents(path);
  ASSERT_GE(contents.size(), 2u);
  const std::string& page = contents[1];

  const auto tints = tints_of(page, 12);
  std::size_t stitched = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const int v = p.cells[std::size_t{y} * p.width + x];
      if (v < 0) {
        EXPECT_EQ(tints.count({x, y}), 0u) << x << ", " << y;
        continue;
      }
      ++stitched;
      const auto it = tints.find({x, y});
      ASSERT_NE(it, tints.end()) << x << ", " << y;
      ASSERT_EQ(it->second.size(), 3u) << x << ", " << y << " filled twice";
      EXPECT_NEAR(it->second[0], 0.58 + 0.42 * p.palette[static_cast<std::size_t>(v)].rgb.r / 255.0, 1e-4);
    }
  }
  EXPECT_EQ(tints.size(), stitched);
  // One rectangle a stripe, but for the breaks: the stripe of columns 6–7 in three (rows 0–3, row
  // 4's column 6, rows 5–11) and that of 14–15 in two (rows 0–8, column 15 of rows 9–11).
  EXPECT_EQ(count(page, " re\n"), 10u + 2 + 1);
  EXPECT_NE(page.find("\n0 0 2 12 re\n"), std::string::npos) << page;

  // The first row's twenty symbols as one string; row 4's in two, with one move between.
  EXPECT_TRUE(std::regex_search(page, std::regex(" Td \\[<([0-9A-F]{4}){20}>\\] TJ ET"))) << page;
  EXPECT_TRUE(std::regex_search(page, std::regex(" Td \\[<([0-9A-F]{4}){7}>-[0-9.]+<([0-9A-F]{4}){12}>\\] TJ ET")))
      << page;
  const auto words = symbols_of(path, 2);
  EXPECT_EQ(words.size(), stitched);
  const double s = cv::chart_cell_mm(o), x0 = (210 - 20 * s) / 2, T = 297 - 18 - 5;
  for (const Word& w : words) {
    const double mid_x = (w.x_min + w.x_max) / 2 / kPt, mid_y = (w.y_min + w.y_max) / 2 / kPt;
    const auto c = static_cast<std::uint32_t>(std::floor((mid_x - x0) / s));
    const auto r = static_cast<std::uint32_t>(std::floor((mid_y - (297 - T)) / s));
    ASSERT_TRUE(c < 20 && r < 12) << w.text;
    const int v = p.cells[std::size_t{r} * p.width + c];
    ASSERT_GE(v, 0) << c << ", " << r;
    EXPECT_EQ(w.text, cv::symbol_for(o.symbols, p.palette, static_cast<std::size_t>(v)));
    EXPECT_NEAR(w.x_min, (x0 + c * s + 0.22 * s) * kPt, 0.01) << c << ", " << r;
  }
}

// The heavy counting lines fall on every tenth chart row and column counted from the chart's
// top-left cell, on every tile whatever its size, plus each tile's outer border.
TEST(ChartPages, HeavyLinesCountFromTheChartsTopLeftCell) {
  cv::PdfOptions o = options();
  o.cells_per_page_x = 25;
  o.cells_per_page_y = 25;
  const std::string path = build(chart(50, 50, 2), o, "heavy");
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 6u);
  const double s = cv::chart_cell_mm(o) * kPt;
  for (int tile = 0; tile < 4; ++tile) {
    const auto fine = pdftest::segments_after(contents[1 + tile], "0.15 w");
    const double x0 = fine.front().x1, top = fine.front().y2;
    const auto heavy = pdftest::segments_after(contents[1 + tile], "0.45 w");
    std::vector<int> cols, rows;
    for (const auto& seg : heavy) {
      if (seg.x1 == seg.x2) cols.push_back(static_cast<int>(std::lround((seg.x1 - x0) / s)));
      else rows.push_back(static_cast<int>(std::lround((top - seg.y1) / s)));
    }
    const int col0 = (tile % 2) * 25, row0 = (tile / 2) * 25;
    std::vector<int> want_cols, want_rows;
    for (int i = 0; i <= 25; ++i) {
      if (i == 0 || i == 25 || (col0 + i) % 10 == 0) want_cols.push_back(i);
      if (i == 0 || i == 25 || (row0 + i) % 10 == 0) want_rows.push_back(i);
    }
    EXPECT_EQ(cols, want_cols) << "tile " << tile;
    EXPECT_EQ(rows, want_rows) << "tile " << tile;
  }
  // The second tile (columns 26–50): heavy after chart columns 30, 40 and 50.
  const auto heavy = pdftest::segments_after(contents[2], "0.45 w");
  EXPECT_EQ(heavy.size(), 4u + 4u);  // columns 0, 5, 15, 25; rows 0, 10, 20, 25
}

TEST(ChartPages, ShortCellListsAndStrayValuesAreEmptyCells) {
  cv::Pattern p = chart(10, 10, 3);
  p.cells = {0, 1, 2, -1, 3, 99, -7, 1};  // far fewer than 100 cells, some not palette positions
  const std::string path = build(p, options(), "short");
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 3u);
  const auto tints = tints_of(contents[1], 10);  // tints of 0, 1, 2, 1
  EXPECT_EQ(tints.size(), 4u);
  for (std::uint64_t c : {0, 1, 2, 7}) EXPECT_EQ(tints.count({c, 0}), 1u) << c;
  EXPECT_EQ(symbols_of(path, 2).size(), 4u);  // and their symbols
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
}

TEST(ChartPages, AlphaModeMarksThreadsByPosition) {
  std::vector<cv::PatternThread> palette(101, thread(0));
  const std::pair<std::size_t, const char*> cases[] = {{0, "A"},  {25, "Z"}, {26, "a"},   {51, "z"},
                                                       {52, "0"}, {61, "9"}, {62, "#62"}, {100, "#100"}};
  for (auto [index, mark] : cases) EXPECT_EQ(cv::symbol_for(cv::SymbolMode::Alpha, palette, index), mark);
  palette[3].symbol = U'✕';
  EXPECT_EQ(cv::symbol_for(cv::SymbolMode::Unicode, palette, 3), "\xE2\x9C\x95");

  cv::PdfOptions o = options();
  o.symbols = cv::SymbolMode::Alpha;
  cv::Pattern p = chart(8, 8, 64);
  for (std::size_t i = 0; i < 64; ++i) p.cells[i] = static_cast<std::int16_t>(i);
  const std::string path = build(p, o, "alpha");
  const std::string page = pdftest::text_of(path, 2);
  for (const char* mark : {"A", "Z", "a", "z", "0", "9", "#62", "#63"}) {
    EXPECT_NE(page.find(mark), std::string::npos) << mark;
  }
  const std::string legend = pdftest::text_of(path, 4, true);  // the second legend page
  EXPECT_NE(legend.find("#63"), std::string::npos);

  // Longer marks are reduced to fit their cell and centred in it, never running into the next.
  const double s = 2.9, x0 = (210 - 8 * s) / 2;
  const auto words = pdftest::words_of(path, 2);
  for (int index : {62, 63}) {
    const Word* w = find_word(words, "#" + std::to_string(index));
    ASSERT_NE(w, nullptr) << index;
    const double left = (x0 + (index % 8) * s) * kPt, right = left + s * kPt;
    EXPECT_GT(w->x_min, left);
    EXPECT_LT(w->x_max, right);
    EXPECT_NEAR((w->x_min + w->x_max) / 2, (left + right) / 2, 0.01);
  }
  // Single letters keep the chart's symbol size and place.
  const Word* a = find_word(words, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(a->x_min, (x0 + 0.22 * s) * kPt, 0.01);
}

// The overlays of a chart page: what its content stream draws inside the clip to the grid.
std::string overlays_of(const std::string& content) {
  const auto at = content.find(" re W n\n");
  if (at == std::string::npos) return "";
  const auto begin = at + 8;
  return content.substr(begin, content.find("\nQ\n", begin) + 1 - begin);
}

TEST(ChartPages, OverlaysThatTouchATileAreDrawnClippedToItsGrid) {
  cv::Pattern p = chart(130, 20, 3);
  p.palette[1].rgb = {255, 0, 0};
  p.palette[2].rgb = {0, 0, 255};
  cv::ChartOverlays ov;
  ov.backstitches.push_back({1, {59, 10}, {61, 12}});  // across the border of tiles 1 and 2
  ov.backstitches.push_back({1, {10, 10}, {12, 12}});  // first tile only
  ov.backstitches.push_back({7, {1, 1}, {2, 2}});      // no such thread
  ov.french_knots.push_back({2, 60, 5});               // on the border: both tiles
  ov.french_knots.push_back({2, 59.5f, 9.5f});         // first tile only
  ov.french_knots.push_back({9, 3, 3});                // no such thread
  const std::string path = build(p, options(), "overlays", nullptr, ov);
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 5u);
  const std::string t1 = overlays_of(contents[1]);
  const std::string t2 = overlays_of(contents[2]);
  EXPECT_EQ(count(t1, "1 0 0 RG\n"), 1u);
  EXPECT_EQ(count(t1, " S\n"), 2u);  // both red backstitches, one colour setting
  EXPECT_EQ(count(t2, " S\n"), 1u);
  EXPECT_EQ(count(t1, "h f*\n"), 2u);
  EXPECT_EQ(count(t2, "h f*\n"), 1u);
  // A page without overlays has no clip.
  EXPECT_EQ(count(contents[3], " W n\n"), 0u);
  // On tile 2 the stitch from (59, 10) starts one cell left of the grid; the clip, the grid's
  // own rectangle, cuts it at the frame.
  const double s = 2.9, x0 = (210 - 60 * s) / 2;
  const double T = 297 - 18 - 5;
  char expect[128];
  std::snprintf(expect, sizeof expect, "q\n%.4f %.4f %.4f %.4f re W n\n", x0 * kPt, (T - 20 * s) * kPt, 60 * s * kPt,
                20 * s * kPt);
  EXPECT_NE(contents[2].find(expect), std::string::npos) << expect;
  std::snprintf(expect, sizeof expect, "%.4f %.4f m %.4f %.4f l S", (x0 - s) * kPt, (T - 10 * s) * kPt, (x0 + s) * kPt,
                (T - 12 * s) * kPt);
  EXPECT_NE(t2.find(expect), std::string::npos) << expect << "\n" << t2;
  // The knot on the border is an octagon of radius 0.32·s around (x0, T − 5·s) on tile 2.
  std::snprintf(expect, sizeof expect, "%.4f %.4f m ", (x0 + 0.32 * s) * kPt, (T - 5 * s) * kPt);
  EXPECT_NE(t2.find(expect), std::string::npos) << expect;
  // The clip ends with the overlays: the numbers and the header are drawn after it.
  EXPECT_LT(contents[2].find(" re W n\n"), contents[2].find("\nQ\n", contents[2].find(" re W n\n")));
  EXPECT_LT(contents[2].find("\nQ\n", contents[2].find(" re W n\n")), contents[2].find("tile [2/3"));
}

// Charts and overlays as a careless caller might pass them: any cell values, short or missing
// cell lists, odd page sizes, overlay coordinates that are huge or not numbers. Every one builds
// a valid file (the sanitizer build runs this too).
TEST(ChartPages, MalformedInputsNeverBreakTheDocument) {
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, -0.0f, 3.5f, 1e-30f};
  for (int round = 0; round < 40; ++round) {
    cv::Pattern p;
    p.width = next() % 40;
    p.height = next() % 40;
    const std::size_t threads = next() % 5;
    for (std::size_t i = 0; i < threads; ++i) p.palette.push_back(thread(i));
    p.cells.resize(next() % (std::size_t{p.width} * p.height + 3));
    for (auto& c : p.cells) c = static_cast<std::int16_t>(next());
    cv::PdfOptions o = options(round % 2 ? "" : "T(\\)\xFF\xC3");
    o.cells_per_page_x = next() % 12;
    o.cells_per_page_y = next() % 12;
    o.fabric_count = next() % 3;
    o.symbols = round % 3 ? cv::SymbolMode::Unicode : cv::SymbolMode::Alpha;
    o.include_stitch_check_sheet = round % 2;
    cv::ChartOverlays ov;
    for (int i = 0; i < 6; ++i) {
      ov.backstitches.push_back({next() % 7, {odd[next() % 8], odd[next() % 8]}, {odd[next() % 8], 2.0f}});
      ov.french_knots.push_back({next() % 7, odd[next() % 8], static_cast<float>(next() % 40)});
    }
    ov.backstitches.push_back({0, {0, 0}, {1e30f, 1e30f}});
    ov.backstitches.push_back({SIZE_MAX, {0, 0}, {1, 1}});
    auto doc = cv::build_doc(p, o, nullptr, ov);
    ASSERT_TRUE(doc.ok()) << round;
    EXPECT_EQ(doc->pages.size(), cv::page_counts(p, o).total);
    auto bytes = cv::save_doc(*doc);
    ASSERT_TRUE(bytes.ok());
    if (round % 8 == 0) {
      const std::string path = pdftest::write_temp(*bytes, "malformed");
      const auto check = pdftest::run("qpdf --check '" + path + "'");
      EXPECT_EQ(check.status, 0) << round << check.out;
    }
  }
}

// ---- numbered edges, centre arrows and clipped overlays ---------------------------------------

bool is_number(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Tiling {
  std::uint64_t tiles_x, tiles_y;
  std::uint64_t col0(int page) const { return (static_cast<std::uint64_t>(page) - 2) % tiles_x; }
  std::uint64_t row0(int page) const { return (static_cast<std::uint64_t>(page) - 2) / tiles_x; }
};

// Every chart page numbers its edges in the chart's own numbering: the columns at every tenth
// column line along the top and the bottom, the rows at every tenth row line down both sides,
// each number at the heavy line it names, outside the grid, on the page, clear of the header and
// of its neighbours. On pages of very small cells the numbers thin out to every 20, 50, … lines.
TEST(ChartPages, EdgesAreNumberedInTheChartsOwnNumbering) {
  struct Case {
    std::uint32_t w, h, cpx, cpy;
    cv::PaperSize paper;
    cv::MarginSize margins;
    std::uint64_t col_step, row_step;  // lines between numbers
  };
  const Case cases[] = {
      {130, 95, 60, 80, cv::PaperSize::A4, cv::MarginSize::Medium, 10, 10},     // the Rose example
      {100, 30, 50, 30, cv::PaperSize::A4, cv::MarginSize::Small, 10, 10},      // columns 51–100: 60 … 100
      {50, 50, 25, 25, cv::PaperSize::Letter, cv::MarginSize::Large, 10, 10},   // tiles that start mid-ten
      {40, 180, 20, 90, cv::PaperSize::A4, cv::MarginSize::Small, 10, 10},      // the grid down to m + 5 mm
      {1000, 120, 400, 400, cv::PaperSize::A4, cv::MarginSize::Small, 20, 10},  // 0.475 mm cells
  };
  for (const Case& c : cases) {
    cv::PdfOptions o = options();
    o.paper = c.paper;
    o.margins = c.margins;
    o.cells_per_page_x = c.cpx;
    o.cells_per_page_y = c.cpy;
    o.include_legend = false;
    o.include_page_numbers = false;  // the only numbers outside the grid are the edges'
    const cv::Pattern p = chart(c.w, c.h, 7);
    const std::string path = build(p, o, "edges");
    const auto contents = pdftest::page_contents(path);
    const cv::PageCounts counts = cv::page_counts(p, o);
    ASSERT_EQ(contents.size(), 1 + counts.tiles_x * counts.tiles_y);
    const double W = cv::paper_width_mm(c.paper) * kPt, H = cv::paper_height_mm(c.paper) * kPt;
    const double s = cv::chart_cell_mm(o) * kPt;
    for (std::uint64_t tile = 0; tile < counts.tiles_x * counts.tiles_y; ++tile) {
      const int page = static_cast<int>(tile) + 2;
      const std::uint64_t col0 = tile % counts.tiles_x * c.cpx, row0 = tile / counts.tiles_x * c.cpy;
      const std::uint64_t cols = std::min<std::uint64_t>(c.w - col0, c.cpx);
      const std::uint64_t rows = std::min<std::uint64_t>(c.h - row0, c.cpy);
      const Frame frame = frame_of(contents[tile + 1], H);
      const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " page " + std::to_string(page);
      std::map<std::string, std::vector<Word>> sides;
      std::vector<Word> header;
      for (const Word& w : pdftest::words_of(path, page)) {
        if (frame.holds((w.x_min + w.x_max) / 2, (w.y_min + w.y_max) / 2)) continue;  // a symbol
        if (!is_number(w.text)) {
          header.push_back(w);
          continue;
        }
        EXPECT_GE(w.x_min, 0) << where;
        EXPECT_LE(w.x_max, W) << where;
        if (w.y_max <= frame.top) sides["top"].push_back(w);
        else if (w.y_min >= frame.bottom) sides["bottom"].push_back(w);
        else if (w.x_max <= frame.left) sides["left"].push_back(w);
        else if (w.x_min >= frame.right) sides["right"].push_back(w);
        else ADD_FAILURE() << where << ": " << w.text << " covers a cell";
      }
      std::vector<std::uint64_t> want_cols, want_rows;
      for (std::uint64_t n = c.col_step; n <= col0 + cols; n += c.col_step) {
        if (n > col0) want_cols.push_back(n);
      }
      for (std::uint64_t n = c.row_step; n <= row0 + rows; n += c.row_step) {
        if (n > row0) want_rows.push_back(n);
      }
      for (const char* side : {"top", "bottom", "left", "right"}) {
        const bool columns = side[0] == 't' || side[0] == 'b';
        std::vector<Word> words = sides[side];
        std::sort(words.begin(), words.end(),
                  [&](const Word& a, const Word& b) { return columns ? a.x_min < b.x_min : a.y_min < b.y_min; });
        std::vector<std::uint64_t> got;
        for (std::size_t i = 0; i < words.size(); ++i) {
          const Word& w = words[i];
          const std::uint64_t n = std::stoull(w.text);
          got.push_back(n);
          if (columns) {  // centred on the line after column n
            const double line = frame.left + static_cast<double>(n - col0) * s;
            EXPECT_NEAR((w.x_min + w.x_max) / 2, line, 0.3) << where << " " << side << " " << n;
            if (i > 0) {
              EXPECT_GT(w.x_min, words[i - 1].x_max) << where << " " << side << " " << n;
            }
          } else {  // beside the line under row n
            const double line = frame.top + static_cast<double>(n - row0) * s;
            EXPECT_LT(w.y_min, line) << where << " " << side << " " << n;
            EXPECT_GT(w.y_max, line) << where << " " << side << " " << n;
            if (i > 0) {
              EXPECT_GT(w.y_min, words[i - 1].y_max - 0.5) << where << " " << side << " " << n;
            }
          }
          for (const Word& h : header) {
            const bool apart = w.x_max <= h.x_min || h.x_max <= w.x_min || w.y_max <= h.y_min || h.y_max <= w.y_min;
            EXPECT_TRUE(apart) << where << ": " << n << " runs into " << h.text;
          }
        }
        EXPECT_EQ(got, columns ? want_cols : want_rows) << where << " " << side;
      }
    }
  }
}

// Dark marks on a rendered chart page outside its grid and outside every word: what the page
// draws in its margins besides text. Each as the box of one connected group of pixels, in
// points with y from the top, with the width of its first and last pixel row.
struct Mark {
  double left, top, right, bottom;
  int first_row_width, last_row_width, first_col_height, last_col_height;
  double cx() const { return (left + right) / 2; }
  double cy() const { return (top + bottom) / 2; }
};

std::vector<Mark> margin_marks(const std::string& path, int page, const Frame& frame) {
  const double dpi = 150;
  const pdftest::Raster r = pdftest::render_page(path, page, dpi);
  EXPECT_GT(r.width, 0);
  std::vector<char> mark(static_cast<std::size_t>(r.width) * r.height, 0);
  auto dark = [&](int x, int y) {
    const unsigned char* px = r.at(x, y);
    return px[0] < 100 && px[1] < 100 && px[2] < 100;
  };
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) mark[static_cast<std::size_t>(y) * r.width + x] = dark(x, y);
  }
  auto clear = [&](double l, double t, double rt, double b, int pad) {
    for (int y = std::max(0, r.px(t) - pad); y <= std::min(r.height - 1, r.px(b) + pad); ++y) {
      for (int x = std::max(0, r.px(l) - pad); x <= std::min(r.width - 1, r.px(rt) + pad); ++x) {
        mark[static_cast<std::size_t>(y) * r.width + x] = 0;
      }
    }
  };
  clear(frame.left, frame.top, frame.right, frame.bottom, 3);
  for (const Word& w : pdftest::words_of(path, page)) clear(w.x_min, w.y_min, w.x_max, w.y_max, 1);
  std::vector<Mark> marks;
  std::vector<std::pair<int, int>> stack, pixels;
  for (int y0 = 0; y0 < r.height; ++y0) {
    for (int x0 = 0; x0 < r.width; ++x0) {
      if (!mark[static_cast<std::size_t>(y0) * r.width + x0]) continue;
      pixels.clear();
      stack = {{x0, y0}};
      mark[static_cast<std::size_t>(y0) * r.width + x0] = 0;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        pixels.push_back({x, y});
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= r.width || ny >= r.height) continue;
            char& m = mark[static_cast<std::size_t>(ny) * r.width + nx];
            if (m) m = 0, stack.push_back({nx, ny});
          }
        }
      }
      int l = r.width, t = r.height, rt = -1, b = -1;
      for (auto [x, y] : pixels) l = std::min(l, x), t = std::min(t, y), rt = std::max(rt, x), b = std::max(b, y);
      Mark m{};
      const double to_pt = 72.0 / dpi;
      m.left = l * to_pt;
      m.top = t * to_pt;
      m.right = (rt + 1) * to_pt;
      m.bottom = (b + 1) * to_pt;
      for (auto [x, y] : pixels) {
        m.first_row_width += y == t;
        m.last_row_width += y == b;
        m.first_col_height += x == l;
        m.last_col_height += x == rt;
      }
      marks.push_back(m);
    }
  }
  return marks;
}

// The chart's centre column and centre row are marked by small filled arrows on the edges of
// the pages that hold them, beyond the numbers, pointing at the grid; a centre on the border of
// two tiles is marked on both. Nothing else is drawn in the margins.
TEST(ChartPages, CentreArrowsPointAtTheCentreFromThePagesThatHoldIt) {
  struct Case {
    std::uint32_t w, h;
    cv::MarginSize margins;
  };
  for (const Case& c : {Case{130, 95, cv::MarginSize::Medium}, Case{120, 160, cv::MarginSize::Small},
                        Case{7, 5, cv::MarginSize::Medium}}) {
    cv::PdfOptions o = options();
    o.margins = c.margins;
    o.include_legend = false;
    const cv::Pattern p = chart(c.w, c.h, 5);
    const std::string path = build(p, o, "arrows");
    const auto contents = pdftest::page_contents(path);
    const cv::PageCounts counts = cv::page_counts(p, o);
    const double H = 297 * kPt, s = cv::chart_cell_mm(o) * kPt;
    const double centre_x = c.w / 2.0, centre_y = c.h / 2.0;
    for (std::uint64_t tile = 0; tile < counts.tiles_x * counts.tiles_y; ++tile) {
      const int page = static_cast<int>(tile) + 2;
      const double col0 = static_cast<double>(tile % counts.tiles_x * 60);
      const double row0 = static_cast<double>(tile / counts.tiles_x * 80);
      const double cols = std::min(c.w - col0, 60.0), rows = std::min(c.h - row0, 80.0);
      const Frame frame = frame_of(contents[tile + 1], H);
      const bool holds_column = col0 <= centre_x && centre_x <= col0 + cols;
      const bool holds_row = row0 <= centre_y && centre_y <= row0 + rows;
      const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " page " + std::to_string(page);
      std::map<std::string, Mark> found;
      for (const Mark& m : margin_marks(path, page, frame)) {
        const std::string side = m.bottom <= frame.top   ? "top"
                                 : m.top >= frame.bottom ? "bottom"
                                 : m.right <= frame.left ? "left"
                                 : m.left >= frame.right ? "right"
                                                         : "inside";
        EXPECT_EQ(found.count(side), 0u) << where << ": a second mark at the " << side;
        found[side] = m;
      }
      EXPECT_EQ(found.size(), (holds_column ? 2u : 0u) + (holds_row ? 2u : 0u)) << where;
      const double x = frame.left + (centre_x - col0) * s, y = frame.top + (centre_y - row0) * s;
      if (holds_column) {
        ASSERT_TRUE(found.count("top") && found.count("bottom")) << where;
        EXPECT_NEAR(found["top"].cx(), x, 1.0) << where;
        EXPECT_NEAR(found["bottom"].cx(), x, 1.0) << where;
        // Wide away from the grid, a point towards it.
        EXPECT_GT(found["top"].first_row_width, 3 * found["top"].last_row_width) << where;
        EXPECT_GT(found["bottom"].last_row_width, 3 * found["bottom"].first_row_width) << where;
        EXPECT_LT(frame.top - found["top"].bottom, 6 * kPt) << where;
        EXPECT_LT(found["bottom"].top - frame.bottom, 6 * kPt) << where;
      }
      if (holds_row) {
        ASSERT_TRUE(found.count("left") && found.count("right")) << where;
        EXPECT_NEAR(found["left"].cy(), y, 1.0) << where;
        EXPECT_NEAR(found["right"].cy(), y, 1.0) << where;
        EXPECT_GT(found["left"].first_col_height, 3 * found["left"].last_col_height) << where;
        EXPECT_GT(found["right"].last_col_height, 3 * found["right"].first_col_height) << where;
        EXPECT_LT(frame.left - found["left"].right, 8 * kPt) << where;
        EXPECT_LT(found["right"].left - frame.right, 8 * kPt) << where;
      }
    }
  }
}

// No pixel of a backstitch's or a knot's colour lies outside the grid's frame, on any page; a
// stitch that crosses into the next tile shows on both pages, up to the frame.
TEST(ChartPages, NoOverlayPixelLiesOutsideTheGridsFrame) {
  cv::Pattern p = chart(130, 95, 4);
  p.palette[1].rgb = {255, 0, 0};
  p.palette[2].rgb = {0, 0, 255};
  cv::ChartOverlays ov;
  for (float y : {0.0f, 40.0f, 80.0f, 95.0f}) ov.backstitches.push_back({1, {0, y}, {130, y}});  // whole rows
  for (float x : {0.0f, 60.0f, 120.0f, 130.0f}) ov.backstitches.push_back({1, {x, 0}, {x, 95}});
  ov.backstitches.push_back({1, {55, 75}, {66, 86}});  // across the corner of four tiles
  ov.backstitches.push_back({1, {-5, -5}, {3, 3}});    // from outside the chart
  for (float x : {0.0f, 60.0f, 120.0f, 130.0f}) {
    for (float y : {0.0f, 40.0f, 80.0f, 95.0f}) ov.french_knots.push_back({2, x, y});
  }
  cv::PdfOptions o = options();
  o.cells_per_page_x = 60;
  o.cells_per_page_y = 80;
  o.include_legend = false;
  const std::string path = build(p, o, "clipped", nullptr, ov);
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 7u);
  for (int page = 2; page <= 7; ++page) {
    const Frame frame = frame_of(contents[static_cast<std::size_t>(page - 1)], 297 * kPt);
    const pdftest::Raster r = pdftest::render_page(path, page, 150);
    ASSERT_GT(r.width, 0);
    std::size_t outside = 0, inside_red = 0, inside_blue = 0;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        const unsigned char* px = r.at(x, y);
        const bool red = px[0] > 150 && px[1] < 110 && px[2] < 110;
        const bool blue = px[2] > 150 && px[0] < 110 && px[1] < 110;
        if (!red && !blue) continue;
        // One pixel of anti-aliasing at the frame.
        const bool in = x >= r.px(frame.left) - 1 && x <= r.px(frame.right) + 1 && y >= r.px(frame.top) - 1 &&
                        y <= r.px(frame.bottom) + 1;
        if (!in) ++outside;
        else (red ? inside_red : inside_blue) += 1;
      }
    }
    EXPECT_EQ(outside, 0u) << "page " << page;
    EXPECT_GT(inside_red, 100u) << "page " << page;  // the stitches along the borders show
    EXPECT_GT(inside_blue, 20u) << "page " << page;  // and the quarter or half of each knot
  }
}

// The cover's page map: every chart page as a tile in its place with its page number, tile rows
// from the top and tiles from the left as the pages run; the tile that holds the chart's centre
// is shaded. It sits below the information rows, inside the frame, clear of the thumbnail, and
// leaves everything the cover had where it was.
TEST(Cover, PageMapShowsEveryTileWithItsPageAndShadesTheCentre) {
  struct Case {
    std::uint32_t w, h;
    cv::PaperSize paper;
    bool thumbnail, long_title;
    int centre_page;
  };
  const Case cases[] = {
      {130, 95, cv::PaperSize::A4, false, false, 3},     // centre (65, 47.5): the second tile of the first row
      {120, 160, cv::PaperSize::A4, true, false, 5},     // centre on the corner of four tiles
      {300, 250, cv::PaperSize::Letter, true, true, 9},  // 5 × 4 tiles under a title of many lines
      {1, 1, cv::PaperSize::A4, false, false, 2},
  };
  cv::ThumbnailImage img = cv::make_image(1200, 800, cv::PixelLayout::Rgb);
  for (const Case& c : cases) {
    cv::PdfOptions o = options(c.long_title ? long_title(2000, false) : "Rose");
    o.paper = c.paper;
    const cv::Pattern p = chart(c.w, c.h, 5);
    const std::string path = build(p, o, "map", c.thumbnail ? &img : nullptr);
    const cv::PageCounts counts = cv::page_counts(p, o);
    const double W = cv::paper_width_mm(c.paper) * kPt, H = cv::paper_height_mm(c.paper) * kPt;
    const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
    const auto words = pdftest::words_of(path, 1);
    const Word* paper = find_word(words, "Paper");
    const Word* heading = find_word(words, "Chart");
    const Word* note = find_word(words, "Shaded:");
    ASSERT_TRUE(paper && heading && note) << where;
    // The thumbnail's box, from its placement on the page.
    double thumb[4] = {0, 0, 0, 0};  // left, top, right, bottom in points from the top
    if (c.thumbnail) {
      const std::string cover = pdftest::page_contents(path).at(0);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(cover, m, std::regex("q ([0-9.]+) 0 0 ([0-9.]+) ([0-9.]+) ([0-9.]+) cm /Im1")));
      const double w = std::stod(m[1]), h = std::stod(m[2]), x = std::stod(m[3]), y = std::stod(m[4]);
      thumb[0] = x, thumb[1] = H - y - h, thumb[2] = x + w, thumb[3] = H - y;
    }
    std::map<std::uint64_t, Word> tiles;
    for (const Word& w : words) {
      if (w.y_min < paper->y_max) continue;  // the title and the information rows
      if (w.y_min > H - 15 * kPt) continue;  // the footer, outside the frame
      // Everything of the map is inside the frame and clear of the thumbnail.
      EXPECT_GE(w.x_min, 15 * kPt) << where << " " << w.text;
      EXPECT_LE(w.x_max, W - 15 * kPt) << where << " " << w.text;
      if (c.thumbnail) {
        const bool apart = w.x_max <= thumb[0] || thumb[2] <= w.x_min || w.y_max <= thumb[1] || thumb[3] <= w.y_min;
        EXPECT_TRUE(apart) << where << ": " << w.text << " on the thumbnail";
      }
      if (is_number(w.text)) {
        EXPECT_TRUE(tiles.emplace(std::stoull(w.text), w).second) << where << " " << w.text;
      }
    }
    EXPECT_GT(heading->y_min, paper->y_max) << where;
    ASSERT_EQ(tiles.size(), counts.tiles_x * counts.tiles_y) << where;
    // The tiles' borders, from the map's lines: every tile in its place, its shape the tile's.
    std::vector<double> xs, ys;
    for (const auto& seg : pdftest::segments_after(pdftest::page_contents(path).at(0), "0.5 w")) {
      if (seg.x1 == seg.x2) xs.push_back(seg.x1);
      else ys.push_back(H - seg.y1);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    ASSERT_EQ(xs.size(), counts.tiles_x + 1) << where;
    ASSERT_EQ(ys.size(), counts.tiles_y + 1) << where;
    const double k = (xs.back() - xs.front()) / c.w;  // points per cell
    EXPECT_NEAR(ys.back() - ys.front(), c.h * k, 0.01) << where;
    for (std::size_t i = 1; i + 1 < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 60 * k, 0.01) << where;
    for (std::size_t j = 1; j + 1 < ys.size(); ++j) EXPECT_NEAR(ys[j] - ys[j - 1], 80 * k, 0.01) << where;
    EXPECT_GT(ys.front(), heading->y_max) << where;
    EXPECT_LT(ys.back(), note->y_min) << where;
    const pdftest::Raster r = pdftest::render_page(path, 1, 150);
    ASSERT_GT(r.width, 0);
    for (std::uint64_t ty = 0; ty < counts.tiles_y; ++ty) {
      for (std::uint64_t tx = 0; tx < counts.tiles_x; ++tx) {
        const std::uint64_t number = 2 + ty * counts.tiles_x + tx;
        ASSERT_EQ(tiles.count(number), 1u) << where << " page " << number;
        const Word& w = tiles[number];
        EXPECT_GT(w.x_min, xs[tx]) << where << " " << number;
        EXPECT_LT(w.x_max, xs[tx + 1]) << where << " " << number;
        EXPECT_GT(w.y_min, ys[ty]) << where << " " << number;
        EXPECT_LT(w.y_max, ys[ty + 1]) << where << " " << number;
        // The tile's colour in its lower right corner.
        const unsigned char* px = r.at(r.px(xs[tx + 1]) - 4, r.px(ys[ty + 1]) - 4);
        const bool white = px[0] > 245 && px[1] > 245 && px[2] > 245;
        const bool shaded = px[0] > 225 && px[1] > 190 && px[1] < 235 && px[2] > 120 && px[2] < 190;
        if (static_cast<int>(number) == c.centre_page) {
          EXPECT_TRUE(shaded) << where << " page " << number << ": " << int(px[0]) << " " << int(px[1]) << " "
                              << int(px[2]);
        } else {
          EXPECT_TRUE(white) << where << " page " << number << ": " << int(px[0]) << " " << int(px[1]) << " "
                             << int(px[2]);
        }
      }
    }
  }
}

// ---- legend and stitch-check sheet -----------------------------------------------------------

TEST(Legend, RowsCapacityPerPaper) {
  EXPECT_EQ(cv::legend_rows_per_page(cv::PaperSize::A4), 37u);
  EXPECT_EQ(cv::legend_rows_per_page(cv::PaperSize::Letter), 34u);
  EXPECT_EQ(cv::check_rows_per_page(cv::PaperSize::A4), 31u);
  EXPECT_EQ(cv::check_rows_per_page(cv::PaperSize::Letter), 29u);
}

// Forty threads on A4: 37 on the first legend page, 3 on "Legend 2", 31 and 9 on the two
// stitch-check pages; every footer counts all of them.
TEST(Legend, ContinuesOnFurtherPagesInsteadOfDroppingThreads) {
  const cv::Pattern p = chart(40, 20, 40);  // every thread stitched
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  const std::string path = build(p, o, "continued");
  EXPECT_EQ(pdftest::info_value(path, "Pages"), "6");
  EXPECT_EQ(pdftest::layer_names(path),
            (std::vector<std::string>{"Cover", "Pattern p2", "Legend", "Legend 2", "Stitch check", "Stitch check 2"}));
  for (int page = 1; page <= 6; ++page) {
    EXPECT_NE(pdftest::text_of(path, page).find("Page " + std::to_string(page) + " of 6"), std::string::npos);
  }
  auto rows_on = [&](int page) {
    std::vector<std::string> names;
    const auto words = pdftest::words_of(path, page);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      const std::string& next = words[i + 1].text;
      if (words[i].text == "Thread" && std::isdigit(static_cast<unsigned char>(next[0]))) names.push_back(next);
    }
    return names;
  };
  const auto l1 = rows_on(3), l2 = rows_on(4), c1 = rows_on(5), c2 = rows_on(6);
  EXPECT_EQ(l1.size(), 37u);
  EXPECT_EQ(l2.size(), 3u);
  EXPECT_EQ(c1.size(), 31u);
  EXPECT_EQ(c2.size(), 9u);
  EXPECT_EQ(l2.front(), "37");
  EXPECT_EQ(c2.back(), "39");
  for (int page : {3, 4}) {
    const std::string text = pdftest::text_of(path, page);
    EXPECT_EQ(text.rfind("Thread legend", 0), 0u);
    EXPECT_NE(
        text.find("Anchor / Madeira codes are best-effort hue matches \xE2\x80\x94 confirm in store before buying."),
        std::string::npos);
    EXPECT_NE(text.find("MADEIRA"), std::string::npos);
  }
  for (int page : {5, 6}) {
    const std::string text = pdftest::text_of(path, page);
    EXPECT_NE(text.find("Tick off each thread as you finish stitching it. Codes are DMC."), std::string::npos);
    EXPECT_NE(text.find("STITCHES"), std::string::npos);
  }
  // The last legend row of a full page sits on or above the 25 mm line.
  const auto words = pdftest::words_of(path, 3);
  double lowest = 0;
  for (const Word& w : words) {
    if (w.text == "Thread" && w.y_min > 200) lowest = std::max(lowest, w.y_max);
  }
  EXPECT_LT(lowest, (297 - 25) * kPt + 3);
}

TEST(Legend, EveryRowWithItsColumns) {
  cv::Pattern p = chart(10, 10, 4);
  p.palette[0].name = "Exactly twenty-four char";   // 24: whole
  p.palette[1].name = "Twenty-five characters xy";  // 25: cut to 23 and "…"
  p.palette[1].equivalents = {{"Anchor", "9046"}};  // no Madeira
  p.palette[2].equivalents.clear();
  p.palette[0].stitch_count = 900;
  p.palette[3].stitch_count = 0;
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  const std::string path = build(p, o, "rows");
  const std::string legend = pdftest::text_of(path, 3, true);
  const std::string em = "\xE2\x80\x94";
  auto has_row = [&](const std::vector<std::string>& cells) {
    std::istringstream lines(legend);
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t pos = 0;
      bool ok = true;
      for (const auto& c : cells) {
        pos = line.find(c, pos);
        if (pos == std::string::npos) {
          ok = false;
          break;
        }
        pos += c.size();
      }
      if (ok) return true;
    }
    return false;
  };
  const std::string sym0 = cv::utf8::encode(std::u32string(1, p.palette[0].symbol));
  EXPECT_TRUE(has_row({"SYM", "DMC", "NAME", "ANCHOR", "MADEIRA", "ST.", "SKN."})) << legend;
  EXPECT_TRUE(has_row({sym0, "100", "Exactly twenty-four char", "A0", "M0", "900", "0.50"})) << legend;
  EXPECT_TRUE(has_row({"101", "Twenty-five characters \xE2\x80\xA6", "9046", em})) << legend;
  EXPECT_TRUE(has_row({"102", "Thread 2", em, em})) << legend;
  EXPECT_TRUE(has_row({"103", "Thread 3", "A3", "M3", "0", "0.00"})) << legend;
  // Twice the fabric count: twice the skeins.
  o.fabric_count = 28;
  const std::string path28 = build(p, o, "rows28");
  EXPECT_NE(pdftest::text_of(path28, 3, true).find("1.00"), std::string::npos);

  const std::string check = pdftest::text_of(path, 4, true);
  EXPECT_NE(check.find("DONE"), std::string::npos);
  EXPECT_NE(check.find("Twenty-five characters xy"), std::string::npos);  // names whole here
  EXPECT_NE(check.find("900"), std::string::npos);

  // Column positions: header at H − 50, first row at H − 55 (legend), H − 56 (check sheet).
  const auto words = pdftest::words_of(path, 3);
  const Word* name = find_word(words, "NAME");
  const Word* skn = find_word(words, "SKN.");
  ASSERT_TRUE(name && skn);
  EXPECT_NEAR(name->x_min, 60 * kPt, 0.01);
  EXPECT_NEAR(skn->x_min, 185 * kPt, 0.01);
  const auto check_words = pdftest::words_of(path, 4);
  const Word* stitches = find_word(check_words, "STITCHES");
  ASSERT_TRUE(stitches);
  EXPECT_NEAR(stitches->x_min, 150 * kPt, 0.01);
}

TEST(Legend, AnchorChartHeaderAndNote) {
  cv::Pattern p = chart(5, 5, 2);
  p.brand = cv::Brand::Anchor;
  for (auto& t : p.palette) t.equivalents = {{"DMC", "310"}, {"Madeira", "2400"}};
  const std::string path = build(p, options(), "anchor");
  const std::string text = pdftest::text_of(path, 3, true);
  EXPECT_NE(text.find("DMC / Madeira codes are best-effort hue matches"), std::string::npos) << text;
  const auto words = pdftest::words_of(path, 3);
  std::vector<std::string> header;
  for (const Word& w : words) {
    if (std::abs(w.y_max - find_word(words, "SYM")->y_max) < 0.01) header.push_back(w.text);
  }
  EXPECT_EQ(header, (std::vector<std::string>{"SYM", "ANCHOR", "NAME", "DMC", "MADEIRA", "ST.", "SKN."}));
  EXPECT_NE(text.find("310"), std::string::npos);
  EXPECT_NE(pdftest::text_of(path, 1).find("2 threads \xC2\xB7 Anchor"), std::string::npos);
}

// ---- rendering -------------------------------------------------------------------------------

TEST(Rendering, CoverChartAndLegendPagesRender) {
  cv::PdfOptions o = options();
  o.include_stitch_check_sheet = true;
  cv::ThumbnailImage img = cv::make_image(64, 48, cv::PixelLayout::Rgb);
  const std::string path = build(chart(60, 80, 12), o, "render", &img);
  const std::string prefix = testing::TempDir() + "cv_pdf_render";
  const auto r = pdftest::run("pdftoppm -r 40 -png '" + path + "' '" + prefix + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  for (const char* n : {"-1.png", "-2.png", "-3.png", "-4.png"}) {
    EXPECT_EQ(pdftest::run("test -s '" + prefix + n + "'").status, 0) << n;
  }
}

}  // namespace
