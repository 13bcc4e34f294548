#pragma once
// Reading produced PDFs back with the command-line tools poppler-utils and qpdf.

#include <string>
#include <vector>

namespace pdftest {

struct Run {
  int status = -1;
  std::string out;  // standard output (standard error is merged in)
};

// Runs a shell command and captures its output.
Run run(const std::string& command);

// Writes bytes to a fresh file in the test's temporary folder and returns its path.
std::string write_temp(const std::vector<unsigned char>& bytes, const std::string& name);

// `pdftotext` of one page (1-based) or of all pages (page 0), with -layout when asked.
std::string text_of(const std::string& pdf, int page = 0, bool layout = false);

struct Word {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // points, y from the top of the page
  std::string text;
};
// Every word of a page with its box (`pdftotext -bbox`).
std::vector<Word> words_of(const std::string& pdf, int page);

// The name of the one optional-content layer of each page, in page order.
std::vector<std::string> layer_names(const std::string& pdf);

// The uncompressed content stream of every page, in page order (through `qpdf --qdf`).
std::vector<std::string> page_contents(const std::string& pdf);

// Parses "x y m x y l" pairs that follow the operator line `after` (e.g. "0.45 w") in a content
// stream, up to the next "S": the segments of that stroked path, in points.
struct Seg {
  double x1, y1, x2, y2;
};
std::vector<Seg> segments_after(const std::string& content, const std::string& after);

// One page rendered by `pdftoppm` at `dpi`: 8-bit RGB pixels, rows from the top.
struct Raster {
  int width = 0, height = 0;
  double dpi = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  // Pixel of a point given in PDF points, y from the top of the page.
  int px(double points) const { return static_cast<int>(points / 72.0 * dpi); }
};
Raster render_page(const std::string& pdf, int page, double dpi);

// A value of `pdfinfo` ("Pages", "Page size", …), trimmed.
std::string info_value(const std::string& pdf, const std::string& key);

}  // namespace pdftest
