// The PDF writer on its own: text encodings, string escaping, fonts, layers, images, output.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "cv/pdf.hpp"
#include "cv/pdf_writer.hpp"
#include "pdf_tools.hpp"
#include "cv/utf8.hpp"

namespace {

using namespace cv::pdf;

// A failed save is recorded as a test failure, but an empty file is still written, so the test
// runs on and its later checks report what is missing.
std::string save_temp(const Document& doc, const std::string& name) {
  auto bytes = save_to_bytes(doc);
  EXPECT_TRUE(bytes.ok());
  return pdftest::write_temp(bytes.ok() ? *bytes : std::vector<unsigned char>{}, name);
}

TEST(WinAnsi, ConvertsTheTypographicCharactersOfTheChart) {
  struct Case {
    const char* utf8;
    std::string bytes;
  };
  // Unmappable or malformed input becomes ?: each stray byte of "\xFF\xFE" gives one, the
  // truncated sequence gives one, a tab becomes a space.
  const Case cases[] = {
      {"\xE2\x80\x94", "\x97"},  // — em dash
      {"\xE2\x80\x93", "\x96"},  // – en dash
      {"\xE2\x80\xA6", "\x85"},  // … ellipsis
      {"\xC3\x97", "\xD7"},      // × multiplication sign
      {"\xC2\xB7", "\xB7"},      // · middle dot
      {"\xC3\xA9", "\xE9"},      // é
      {"\xE2\x82\xAC", "\x80"},  // €
      {"\xE2\x80\x9C"
       "a\xE2\x80\x9D",
       "\x93"
       "a\x94"},
      {"plain (ASCII) text", "plain (ASCII) text"},
      {"\xE2\x96\xA0", "?"},  // ■ is not in WinAnsi
      {"\xFF\xFE", "??"},     // malformed UTF-8
      {"\xE2\x80", "?"},      // truncated sequence
      {"a\tb\x01", "a b?"},
  };
  // Streaming the input with the failure identifies which case broke.
  for (const Case& c : cases) EXPECT_EQ(to_winansi(c.utf8), c.bytes) << c.utf8;
}

TEST(Utf8, DecodesAndEncodesScalarValues) {
  const std::string s = "A\xC3\xA9\xE2\x96\xA0\xF0\x9F\x98\x80";
  // Decoding and then re-encoding must round-trip the four scalar values of one to four bytes
  // each.
  const std::u32string d = cv::utf8::decode_replacing(s);
  EXPECT_EQ(d, (std::u32string{U'A', U'é', U'■', U'\U0001F600'}));
  EXPECT_EQ(cv::utf8::encode(d), s);
  // A surrogate and an overlong form each decode to a single U+FFFD.
  EXPECT_EQ(cv::utf8::decode_replacing("\xED\xA0\x80"), std::u32string(1, 0xFFFD));  // a surrogate
  EXPECT_EQ(cv::utf8::decode_replacing("\xC0\xAF"), std::u32string(1, 0xFFFD));      // overlong
}

// Text that tries to end its string and inject operators stays one piece of text.
TEST(Writer, EscapesTextSoThatNoOperatorsCanBeInjected) {
  const std::string hostile = "Rose) Tj ET 1 0 0 rg BT /F1 99 Tf (x\\ (nested) \\) end";
  Document doc = create_document(hostile, 210, 297, hostile);
  auto helv = add_standard_font(doc, "Helvetica");
  // Drawing with both a standard and an embedded font covers both string encodings.
  auto mono = add_truetype_font(doc, cv::symbol_font_file());
  ASSERT_TRUE(helv.ok() && mono.ok());
  Layer l = page_layer(doc, 0);
  draw_text(l, hostile, 10, 20, 250, *helv);
  draw_text(l, hostile, 10, 20, 200, *mono);
  // Newline, carriage return and DEL are each expected back as ?, per the search below.
  draw_text(l,
            "line\nbreak\rand\x7f"
            "del",
            10, 20, 150, *helv);
  const std::string path = save_temp(doc, "escape");

  const auto check = pdftest::run("qpdf --check '" + path + "'");
  EXPECT_EQ(check.status, 0) << check.out;
  // Layout mode keeps the hostile line in one piece so it can be found whole.
  const std::string text = pdftest::text_of(path, 1, true);
  EXPECT_NE(text.find("Rose) Tj ET 1 0 0 rg BT /F1 99 Tf (x\\ (nested) \\) end"), std::string::npos) << text;
  EXPECT_NE(text.find("line?break?and?del"), std::string::npos) << text;
  EXPECT_EQ(pdftest::info_value(path, "Title"), hostile);
  EXPECT_EQ(pdftest::layer_names(path), std::vector<std::string>{hostile});

  // The content stream holds exactly the three text objects and the colour of none of them.
  const auto contents = pdftest::page_contents(path);
  ASSERT_EQ(contents.size(), 1u);
  std::size_t bt = 0, pos = 0;
  while ((pos = contents[0].find("\nBT /F", pos)) != std::string::npos) ++bt, ++pos;
  EXPECT_EQ(bt, 3u);
  EXPECT_EQ(contents[0].find(" rg\n"), std::string::npos);
}

TEST(Writer, StandardFontTextComesOutAsWritten) {
  Document doc = create_document("T", 210, 297, "Cover");
  auto helv = add_standard_font(doc, "Helvetica");
  auto bold = add_standard_font(doc, "Helvetica-Bold");
  ASSERT_TRUE(helv.ok() && bold.ok());
  // Every non-ASCII character here is one WinAnsi has, so the line must come back byte for byte.
  const std::string line =
      "Aida 14 ct \xE2\x80\x94 18.1 \xC3\x97 14.5 cm \xC2\xB7 cols 1\xE2\x80\x93"
      "60 caf\xC3\xA9\xE2\x80\xA6";
  draw_text(page_layer(doc, 0), line, 11, 20, 250, *helv);
  draw_text(page_layer(doc, 0), "Stitches", 11, 20, 240, *bold);
  const std::string path = save_temp(doc, "winansi");
  const std::string text = pdftest::text_of(path, 1, true);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find("Stitches"), std::string::npos);
}

TEST(Writer, EmbeddedFontTextExtractsCharacterByCharacter) {
  Document doc = create_document("T", 210, 297, "Cover");
  auto mono = add_truetype_font(doc, cv::symbol_font_file());
  ASSERT_TRUE(mono.ok());
  EXPECT_EQ(doc.fonts[0].base_name, "DejaVuSansMono");
  // Pinning the byte size ties the metric expectations above to one exact compiled-in file.
  EXPECT_EQ(cv::symbol_font_file().size(), 343140u);  // DejaVu Sans Mono 2.37, compiled in
  EXPECT_TRUE(doc.fonts[0].fixed_pitch);
  EXPECT_EQ(doc.fonts[0].units_per_em, 2048);
  draw_text(page_layer(doc, 0), "\xE2\x96\xA0\xE2\x97\x8F \xE2\x9C\x95 \xC2\xB7 310 #62", 10, 20, 250, *mono);
  const std::string path = save_temp(doc, "mono");
  const std::string text = pdftest::text_of(path, 1, true);
  EXPECT_NE(text.find("\xE2\x96\xA0\xE2\x97\x8F \xE2\x9C\x95 \xC2\xB7 310 #62"), std::string::npos) << text;

  const auto fonts = pdftest::run("pdffonts '" + path + "'");
  // pdffonts must list a subset name (six capitals and +), a CID TrueType font with Identity-H
  // encoding, and yes in the emb, sub and uni columns.
  EXPECT_TRUE(
      std::regex_search(fonts.out, std::regex("\\n[A-Z]{6}\\+DejaVuSansMono +CID TrueType +Identity-H +yes yes yes")))
      << fonts.out;
}

// Measured widths are those the readers lay the text out with: the standard fonts' own widths,
// and those of the fallback for what WinAnsi lacks.
TEST(Writer, TextWidthsMatchWhatReadersSet) {
  Document doc = create_document("T", 210, 297, "Cover");
  auto helv = add_standard_font(doc, "Helvetica");
  auto bold = add_standard_font(doc, "Helvetica-Bold");
  auto mono = add_truetype_font(doc, cv::symbol_font_file());
  ASSERT_TRUE(helv.ok() && bold.ok() && mono.ok());
  // The fallbacks let the Helvetica faces set and measure characters outside WinAnsi.
  set_fallback_font(doc, *helv, cv::fallback_font_file(false), false);
  set_fallback_font(doc, *bold, cv::fallback_font_file(true), true);
  struct Case {
    FontId font;
    std::string text;
    double size;
  };
  const Case cases[] = {
      {*helv, "Rose", 10},
      {*helv, "WAVE\xE2\x80\xA6(x)%", 8},
      {*bold, "Mill-pond\xE2\x80\x94iij", 28},
      {*helv, "\xC5\x81\xC3\xB3\x64\xC5\xBA", 11},      // Łódź: Ł and ź from the fallback
      {*bold, "\xD0\x96\xD0\xB8\xD1\x82\xD0\xBE", 12},  // Жито
      {*mono, "\xE2\x96\xA0#62", 6.67},
  };
  // Helvetica widths R 722, o 556, s 500, e 556 sum to 2334 thousandths of an em; at 10 pt that is
  // 23.34 pt.
  EXPECT_NEAR(text_width_pt(doc, *helv, "Rose", 10), 23.34, 1e-9);
  const std::size_t fonts_before = doc.fonts.size();
  std::vector<double> widths;
  // Widths are measured before anything is drawn, so the comparison below checks the measurement
  // against what readers set.
  for (const Case& c : cases) widths.push_back(text_width_pt(doc, c.font, c.text, c.size));
  EXPECT_EQ(doc.fonts.size(), fonts_before);  // measuring registers nothing
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own line, 15 mm below the last, starting 280 mm up from the bottom.
    draw_text(page_layer(doc, 0), cases[i].text, cases[i].size, 10, 280 - 15.0 * static_cast<double>(i), cases[i].font);
  }
  const std::string path = save_temp(doc, "widths");
  const auto words = pdftest::words_of(path, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The line's extent, whatever words the reader splits it into.
    const double base = (297 - (280 - 15.0 * static_cast<double>(i))) * kPointsPerMm;
    double x0 = 1e9, x1 = -1e9;
    for (const auto& w : words) {
      // A word belongs to the line when its box spans from above the baseline to no more than 5 pt
      // above it; x0 and x1 collect the outermost edges.
      if (w.y_min < base && w.y_max > base - 5) x0 = std::min(x0, w.x_min), x1 = std::max(x1, w.x_max);
    }
    EXPECT_NEAR(x0, 10 * kPointsPerMm, 0.01) << cases[i].text;
    EXPECT_NEAR(x1 - x0, widths[i], 0.02) << cases[i].text;
  }
}

TEST(Writer, RefusesUnknownStandardFontsAndBrokenTrueTypeFiles) {
  Document doc = create_document("T", 210, 297, "Cover");
  auto arial = add_standard_font(doc, "Arial");
  ASSERT_FALSE(arial.ok());
  // Arial is not among the standard fonts, so no name mapping is attempted.
  EXPECT_EQ(arial.error().message, "not a standard font: Arial");
  const std::vector<unsigned char> junk(1000, 0x42);
  auto bad = add_truetype_font(doc, junk);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("cannot read the TrueType font"), std::string::npos);
  // Neither refusal leaves a font behind in the document.
  EXPECT_TRUE(doc.fonts.empty());
}

TEST(Writer, PagesInMillimetresEachWithItsOwnLayer) {
  Document doc = create_document("Layers", 210, 297, "Cover");
  // Sizes are in millimetres: 215.9 × 279.4 mm is 612 × 792 pt, since 1 mm is 72/25.4 pt.
  add_page(doc, 215.9, 279.4, "Pattern p2");
  add_page(doc, 100, 50, "L\xC3\xA9gende");
  const std::string path = save_temp(doc, "layers");
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
  EXPECT_EQ(pdftest::info_value(path, "Pages"), "3");
  EXPECT_EQ(pdftest::layer_names(path), (std::vector<std::string>{"Cover", "Pattern p2", "L\xC3\xA9gende"}));
  const auto sizes = pdftest::run("pdfinfo -f 1 -l 3 '" + path + "'").out;
  // 210 mm × 72 / 25.4 gives 595.276 pt, the A4 width pdfinfo recognises.
  EXPECT_NE(sizes.find("Page    1 size:  595.276 x 841.89 pts (A4)"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    2 size:  612 x 792 pts (letter)"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    3 size:  283.465 x 141.732 pts"), std::string::npos) << sizes;
}

TEST(Writer, ImagesAreEmbeddedAtTheirResolution) {
  Document doc = create_document("Img", 210, 297, "Cover");
  RgbImage img;
  img.width = 30;
  img.height = 20;
  img.pixels.assign(30 * 20 * 3, 200);
  // The "127   127" check below expects pdfimages' x-ppi and y-ppi columns to equal this last
  // argument.
  add_image(page_layer(doc, 0), img, 10, 10, 127);
  RgbImage wrong = img;
  wrong.pixels.resize(5);  // buffer does not match its size: ignored
  add_image(page_layer(doc, 0), wrong, 10, 10, 127);
  const std::string path = save_temp(doc, "image");
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
  const auto list = pdftest::run("pdfimages -list '" + path + "'").out;
  EXPECT_NE(list.find("image      30    20  rgb     3   8  image  yes"), std::string::npos) << list;
  EXPECT_NE(list.find("127   127"), std::string::npos) << list;
  // Only the well-formed image is stored; the mismatched buffer adds nothing.
  EXPECT_EQ(doc.images.size(), 1u);
}

TEST(Writer, OutputIsDeterministicApartFromTimeAndId) {
  auto make = [](std::int64_t when) {
    Document doc = create_document("Same", 210, 297, "Cover");
    // Fixing the creation time makes a and b identical inputs, and c differs from them only by 60
    // seconds.
    doc.created_unix = when;
    auto helv = add_standard_font(doc, "Helvetica");
    auto mono = add_truetype_font(doc, cv::symbol_font_file());
    Layer l = page_layer(doc, 0);
    set_fill_color(l, {0.5f, 0.25f, 0.125f});
    draw_text(l, "hello", 10, 20, 20, *helv);
    draw_text(l, "\xE2\x96\xA0", 10, 20, 30, *mono);
    const Point tri[3] = {{1, 1}, {5, 1}, {3, 4}};
    add_polygon(l, tri);
    return *save_to_bytes(doc);
  };
  const auto a = make(1700000000), b = make(1700000000), c = make(1700000060);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Equal sizes show that the time and ID occupy fixed-width fields, so only their bytes change.
  EXPECT_EQ(a.size(), c.size());
  const std::string sa(a.begin(), a.end());
  // The date is derived from created_unix and written in UTC, as the trailing Z marks.
  EXPECT_NE(sa.find("/CreationDate (D:20231114221320Z)"), std::string::npos);
}

// A line of pieces on a fixed pitch sets them where they are set one by one: a piece of three
// glyphs at a smaller size, single glyphs, gaps; and text drawn after it is set as without it.
TEST(Writer, TextOnAFixedPitchLandsWherePiecesSetOneByOneDo) {
  const double pitch = 4.2;
  const std::string one = "\xE2\x96\xA0", two = "\xE2\x97\x8F";  // ■ ●
  // Each entry is one cell of the pitch; empty entries draw nothing but still advance the index,
  // so cell 5 sits at 20 + 5 × 4.2 + 0.9 = 41.9 mm.
  const std::vector<std::pair<std::string, double>> marks = {{"#62", 5.5}, {one, 8}, {two, 8}, {one, 8}, {"", 0},
                                                             {two, 8},     {"", 0},  {"", 0},  {one, 8}};
  Document doc = create_document("T", 210, 297, "One by one");
  add_page(doc, 210, 297, "Pitch");
  auto mono = add_truetype_font(doc, cv::symbol_font_file());
  auto helv = add_standard_font(doc, "Helvetica");
  ASSERT_TRUE(mono.ok() && helv.ok());
  std::vector<PlacedText> line;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].first.empty()) continue;
    const double x = 20 + static_cast<double>(i) * pitch + (marks[i].first.size() > 3 ? 0.3 : 0.9);
    // Page 1 gets each piece drawn on its own; page 2 gets the same pieces as one line, and their
    // word boxes are compared.
    draw_text(page_layer(doc, 0), marks[i].first, marks[i].second, x, 250, *mono);
    line.push_back({marks[i].first, x, marks[i].second});
  }
  draw_text_line(page_layer(doc, 1), line, 250, *mono, pitch);
  for (std::size_t page = 0; page < 2; ++page) {
    // The same trailing text on both pages checks that text drawn after the line is set as if the
    // line were absent.
    draw_text(page_layer(doc, page), "310 #62", 10, 20, 200, *mono);
    draw_text(page_layer(doc, page), "Stitches", 10, 20, 190, *helv);
  }
  const std::string path = save_temp(doc, "pitch");
  const auto alone = pdftest::words_of(path, 1), together = pdftest::words_of(path, 2);
  // Six pieces plus the three words of the trailing lines: "310", "#62" and "Stitches".
  ASSERT_EQ(alone.size(), 6u + 3);
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(together[i].text, alone[i].text);
    EXPECT_NEAR(together[i].x_min, alone[i].x_min, 1e-3) << alone[i].text;
    EXPECT_NEAR(together[i].x_max, alone[i].x_max, 1e-3) << alone[i].text;
    EXPECT_NEAR(together[i].y_min, alone[i].y_min, 1e-3) << alone[i].text;
  }
  const std::string content = pdftest::page_contents(path).at(1);
  // The spacing is set for the line alone, and ■●■ follow each other with no move between.
  ASSERT_NE(content.find("ET 0 Tc\n"), std::string::npos) << content;
  // After the line's text object ends, character spacing is reset to 0 once, and no later Tc
  // appears on the page.
  EXPECT_EQ(content.find("Tc", content.find("ET 0 Tc\n") + 7), std::string::npos) << content;
  // The three adjacent cells holding ■●■ must be written as one hex string with no position change
  // between them.
  EXPECT_NE(content.find("<09F70A2609F7>"), std::string::npos) << content;
  EXPECT_EQ(pdftest::run("qpdf --check '" + path + "'").status, 0);
}

TEST(Writer, RepeatedStateSettingsAreWrittenOnce) {
  Document doc = create_document("S", 210, 297, "Cover");
  Layer l = page_layer(doc, 0);
  // Black is the page's starting fill, so setting it writes nothing.
  set_fill_color(l, {0, 0, 0});  // the page default: nothing to write
  set_fill_color(l, {1, 0, 0});
  set_fill_color(l, {1, 0, 0});
  set_outline_thickness(l, 0.45);
  set_outline_thickness(l, 0.45);
  // Each repeated setting is dropped, so only the first red and the first 0.45 reach the stream.
  EXPECT_EQ(doc.pages[0].content, "1 0 0 rg\n0.45 w\n");
}

// A clip saves the colours and thickness in effect and its end brings them back, as a reader's
// q/Q does: a setting made inside is written again after it, one from before is not; clips nest,
// and one left open is closed when the page is written.
TEST(Writer, ClipsEndWithTheStateTheyBeganWith) {
  Document doc = create_document("Clip", 210, 297, "Cover");
  Layer l = page_layer(doc, 0);
  set_fill_color(l, {1, 0, 0});
  set_outline_thickness(l, 0.45);
  // The corners are normalised to 10, 10 → 30, 20 mm, giving 28.3465 28.3465 56.6929 28.3465 in
  // points.
  begin_clip_rect(l, {30, 20}, {10, 10});  // corners in any order
  set_fill_color(l, {0, 0, 1});
  set_outline_thickness(l, 0.6);
  begin_clip_rect(l, {12, 12}, {14, 14});
  set_fill_color(l, {0, 1, 0});
  end_clip(l);
  end_clip(l);
  end_clip(l);  // nothing open: nothing written
  // After both clips close, red and 0.45 are in effect again, so these two calls write nothing and
  // only the blue fill is written.
  set_fill_color(l, {1, 0, 0});
  set_outline_thickness(l, 0.45);
  set_fill_color(l, {0, 0, 1});
  EXPECT_EQ(doc.pages[0].content,
            "1 0 0 rg\n0.45 w\nq\n28.3465 28.3465 56.6929 28.3465 re W n\n0 0 1 rg\n0.6 w\n"
            "q\n34.0158 34.0158 5.6693 5.6693 re W n\n0 1 0 rg\nQ\nQ\n0 0 1 rg\n");

  // A clip left open is closed with Q at save, before EMC ends the page's layer.
  begin_clip_rect(l, {0, 0}, {5, 5});  // left open
  const Point tri[3] = {{1, 1}, {50, 1}, {3, 40}};
  add_polygon(l, tri);
  const std::string path = save_temp(doc, "clip");
  const auto check = pdftest::run("qpdf --check '" + path + "'");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(pdftest::page_contents(path).at(0).substr(pdftest::page_contents(path).at(0).size() - 6), "Q\nEMC\n");
}

}  // namespace
