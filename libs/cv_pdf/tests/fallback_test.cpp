// Text outside the standard fonts' WinAnsi encoding: drawn run by run in DejaVu Sans (Bold), or
// in a system font that has the characters, read back with poppler-utils and qpdf.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cv/pdf.hpp"
#include "cv/pdf_writer.hpp"
#include "cv/utf8.hpp"
#include "pdf_tools.hpp"

namespace {

cv::Pattern small_chart(std::string thread_name = "Black") {
  cv::Pattern p;
  p.width = 3;
  p.height = 2;
  cv::PatternThread t;
  t.code = "310";
  t.name = std::move(thread_name);
  t.rgb = {10, 10, 10};
  t.symbol = U'\u25A0';
  t.stitch_count = 6;
  p.palette.push_back(t);
  p.cells.assign(6, 0);
  return p;
}

std::string export_pdf(const cv::Pattern& p, const std::string& title, std::optional<std::string> author,
                       const std::string& name) {
  cv::PdfOptions o;
  o.title = title;
  o.author = std::move(author);
  o.include_stitch_check_sheet = true;
  auto doc = cv::build_doc(p, o, nullptr, {});
  EXPECT_TRUE(doc.ok());
  if (!doc) return "";
  auto bytes = cv::save_doc(*doc);
  EXPECT_TRUE(bytes.ok());
  return bytes ? pdftest::write_temp(*bytes, name) : "";
}

// The font rows of `pdffonts`: name, then the emb / sub / uni columns.
struct FontRow {
  std::string name, flags;
};
std::vector<FontRow> fonts_of(const std::string& pdf) {
  std::istringstream in(pdftest::run("pdffonts '" + pdf + "'").out);
  std::vector<FontRow> rows;
  std::string line;
  const std::regex row("^(\\S+) .* (yes|no) +(yes|no) +(yes|no) +\\d+ +\\d+$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2].str() + " " + m[3].str() + " " + m[4].str()});
  }
  return rows;
}

bool subset_of(const FontRow& r, const std::string& font) {
  return std::regex_match(r.name, std::regex("[A-Z]{6}\\+" + font)) && r.flags == "yes yes yes";
}

TEST(FallbackFonts, CyrillicAndGreekTitlesAndAuthorsPrintAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xD0\x92\xD1\x8B\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 \xD0\xBA\xD1\x80\xD0\xB5\xD1\x81\xD1\x82\xD0\xB8\xD0\xBA\xD0\xBE\xD0\xBC",
       "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0"},  // Вышивка
                                                                                                      // крестиком /
                                                                                                      // Анна Петрова
      {"\xCE\x9A\xCE\xAD\xCE\xBD\xCF\x84\xCE\xB7\xCE\xBC\xCE\xB1 \xCF\x83\xCF\x84\xCE\xB1\xCF\x85\xCF\x81\xCF\x8C\xCF\x82",
       "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x85"},  // Κέντημα σταυρός / Ελένη
                                                                                              // Νίκου
  };
  for (const auto& [title, author] : cases) {
    const std::string path = export_pdf(small_chart(), title, author, "fallback");
    EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
    const std::string cover = pdftest::text_of(path, 1, true);
    EXPECT_NE(cover.find(title + "\n"), std::string::npos) << cover;
    EXPECT_NE(cover.find("by " + author + "\n"), std::string::npos) << cover;
    EXPECT_NE(pdftest::text_of(path, 2, true).find(title + " \xE2\x80\x94 tile [1/1, 1/1]"), std::string::npos);
    EXPECT_EQ(pdftest::info_value(path, "Title"), title);

    // The three fonts first, then the fallbacks in the order the text needed them (the bold
    // title comes first), every TrueType font embedded as a subset with a ToUnicode map.
    const auto fonts = fonts_of(path);
    ASSERT_EQ(fonts.size(), 5u) << pdftest::run("pdffonts '" + path + "'").out;
    EXPECT_EQ(fonts[0].name, "Helvetica");
    EXPECT_EQ(fonts[1].name, "Helvetica-Bold");
    EXPECT_TRUE(subset_of(fonts[2], "DejaVuSansMono"));
    EXPECT_TRUE(subset_of(fonts[3], "DejaVuSans-Bold")) << fonts[3].name << " " << fonts[3].flags;
    EXPECT_TRUE(subset_of(fonts[4], "DejaVuSans")) << fonts[4].name << " " << fonts[4].flags;
  }
}

TEST(FallbackFonts, TextThatWinAnsiCoversHasExactlyTheThreeFonts) {
  const std::string path = export_pdf(small_chart("Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 \xC5\xA0"),
                                      "R\xC3\xB6schen \xE2\x80\x94 \xE2\x82\xAC 5", "Ann \xC3\x89lise", "winansi_only");
  const auto fonts = fonts_of(path);
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[0].name, "Helvetica");
  EXPECT_EQ(fonts[1].name, "Helvetica-Bold");
  EXPECT_TRUE(subset_of(fonts[2], "DejaVuSansMono"));
}

TEST(FallbackFonts, RunsOfDifferentFontsKeepTheirOrderInALine) {
  // Latin, Polish, Cyrillic and Greek in one title, and a Polish thread name in the legend and
  // on the stitch-check sheet (regular font only: the bold fallback is never needed there).
  const std::string title =
      "Rose \xE2\x80\x93 \xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0 \xE2\x80\x93 \xCE\xA1\xCF\x8C\xCE\xB4\xCE\xBF \xE2\x80\x93 r\xC3\xB3\xC5\xBC"
      "a";
  const std::string name = "\xC5\xBB\xC3\xB3\xC5\x82ty \xC5\x82\xC4\x85kowy";  // Żółty łąkowy
  const std::string path = export_pdf(small_chart(name), title, std::nullopt, "runs");
  EXPECT_NE(pdftest::text_of(path, 1, true).find(title + "\n"), std::string::npos) << pdftest::text_of(path, 1, true);
  EXPECT_NE(pdftest::text_of(path, 3, true).find(name), std::string::npos) << pdftest::text_of(path, 3, true);
  EXPECT_NE(pdftest::text_of(path, 4, true).find(name), std::string::npos);
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
}

// Whether a TrueType font of the system (as fontconfig lists them) has the character.
bool system_font_has(const std::string& hex) {
  return !pdftest::run("fc-list ':charset=" + hex + ":fontformat=TrueType' file").out.empty();
}

TEST(FallbackFonts, CharactersNoBundledFontHasComeFromASystemFontOrPrintQuestionMarks) {
  // U+1D49C (mathematical script A) and U+9E66 (a Chinese character) are in no DejaVu Sans; the
  // last private-use character is in no font at all.
  struct Probe {
    std::string hex, utf8;
  };
  const Probe probes[] = {{"1d49c", "\xF0\x9D\x92\x9C"}, {"9e66", "\xE9\xB9\xA6"}, {"10fffd", "\xF4\x8F\xBF\xBD"}};
  for (const Probe& p : probes) {
    const std::string path = export_pdf(small_chart(), "Chart " + p.utf8 + " end", std::nullopt, "system_" + p.hex);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
    const std::string cover = pdftest::text_of(path, 1, true);
    const std::string expected = system_font_has(p.hex) ? p.utf8 : "?";
    EXPECT_NE(cover.find("Chart " + expected + " end\n"), std::string::npos) << p.hex << "\n" << cover;
    for (const FontRow& f : fonts_of(path)) {
      if (f.name.find('+') != std::string::npos) {
        EXPECT_EQ(f.flags, "yes yes yes") << f.name;
      }
    }
  }
}

TEST(FallbackFonts, ThousandsOfDistinctCjkCharactersComeFromOneSystemFontOrPrintQuestionMarks) {
  // 75 lines of 40 characters, U+4E00 onwards, in the regular and the bold text font.
  using namespace cv::pdf;
  constexpr char32_t kFirst = 0x4E00;
  constexpr int kLines = 75, kPerLine = 40;
  char range[32];
  std::snprintf(range, sizeof range, "%x-%x", unsigned{kFirst}, unsigned{kFirst} + kLines * kPerLine - 1);
  const bool all = system_font_has(range), none = !system_font_has("4e00");
  if (!all && !none) GTEST_SKIP() << "the system's fonts have some of U+" << range << " but not all";
  Document doc = create_document("T", 210, 297, "Cover");
  auto helv = add_standard_font(doc, "Helvetica");
  auto bold = add_standard_font(doc, "Helvetica-Bold");
  ASSERT_TRUE(helv.ok() && bold.ok());
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    std::u32string chars;
    for (int k = 0; k < kPerLine; ++k) chars.push_back(kFirst + static_cast<char32_t>(i * kPerLine + k));
    lines.push_back(cv::utf8::encode(chars));
    draw_text(page_layer(doc, 0), lines.back(), 7, 10, 290 - 3.8 * i, i % 2 ? *bold : *helv);
  }
  // Whatever fonts the system has for both weights, the characters of a script come from one.
  EXPECT_LE(doc.fonts.size(), all ? 4u : 2u);
  auto bytes = save_to_bytes(doc);
  ASSERT_TRUE(bytes.ok());
  const std::string path = pdftest::write_temp(*bytes, "cjk_lines");
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
  std::istringstream text(pdftest::text_of(path, 1, true));
  std::string line;
  int i = 0;
  while (std::getline(text, line) && i < kLines) {
    if (line.find_first_not_of(" \f") == std::string::npos) continue;
    EXPECT_EQ(line.substr(line.find_first_not_of(' ')), all ? lines[i] : std::string(kPerLine, '?')) << "line " << i;
    ++i;
  }
  EXPECT_EQ(i, kLines);
}

TEST(FallbackFonts, AFallbackThatCannotBeReadNeverFailsTheDocument) {
  using namespace cv::pdf;
  Document doc = create_document("T", 210, 297, "Cover");
  auto helv = add_standard_font(doc, "Helvetica");
  ASSERT_TRUE(helv.ok());
  const std::vector<unsigned char> junk(2000, 0x42);
  set_fallback_font(doc, *helv, junk, false);
  draw_text(page_layer(doc, 0),
            "A\xF4\x8F\xBF\xBD"
            "B",
            11, 20, 250, *helv);  // no font has U+10FFFD
  draw_text(page_layer(doc, 0),
            "C\xF4\x8F\xBF\xBD"
            "D",
            11, 20, 240, *helv);
  EXPECT_EQ(doc.fonts.size(), 1u);
  ASSERT_EQ(doc.fallbacks.size(), 1u);
  EXPECT_TRUE(doc.fallbacks[0].unusable);
  auto bytes = save_to_bytes(doc);
  ASSERT_TRUE(bytes.ok());
  const std::string path = pdftest::write_temp(*bytes, "junk_fallback");
  const std::string text = pdftest::text_of(path, 1, true);
  EXPECT_NE(text.find("A?B"), std::string::npos) << text;
  EXPECT_NE(text.find("C?D"), std::string::npos) << text;
}

}  // namespace
