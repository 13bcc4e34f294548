/*
 * Drives the poppler-utils and qpdf command-line tools through a shell and parses their text
 * output back into C++ values for the writer tests. Every reader goes through run, which merges
 * standard error into the captured text and turns the wait status into an exit code, so a tool's
 * message can be printed when an expectation fails. Files live in the test's temporary folder:
 * write_temp names them there, and page_contents and render_page put their intermediate files
 * beside the PDF they read, so distinct names keep tests apart.
 */
#include "pdf_tools.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace pdftest {

// Status stays -1 when the pipe cannot be opened or when the process did not exit normally, for
// example when a signal ended it.
Run run(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string write_temp(const std::vector<unsigned char>& bytes, const std::string& name) {
  const std::string path = testing::TempDir() + "cv_pdf_" + name + ".pdf";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string text_of(const std::string& pdf, int page, bool layout) {
  std::string cmd = "pdftotext -enc UTF-8 ";
  if (layout) cmd += "-layout ";
  // A page of 0 or less leaves out -f and -l, so every page is read; the trailing - sends the text
  // to standard output, which run captures.
  if (page > 0) cmd += "-f " + std::to_string(page) + " -l " + std::to_string(page) + " ";
  return run(cmd + "'" + pdf + "' -").out;
}

namespace {

// Replaces one entity kind at a time; &amp; comes last so that an escaped &amp;lt; becomes the
// literal &lt; and not <.
std::string unescape_html(std::string s) {
  const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
                                                      {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (auto [from, to] : ents) {
    std::string out;
    std::size_t pos = 0, hit;
    const std::string f = from;
    // Rebuilds the string from the pieces between matches, e.g. "a&lt;b" gives "a" + "<" + "b".
    while ((hit = s.find(f, pos)) != std::string::npos) {
      out += s.substr(pos, hit - pos);
      out += to;
      pos = hit + f.size();
    }
    s = out + s.substr(pos);
  }
  return s;
}

}  // namespace

std::vector<Word> words_of(const std::string& pdf, int page) {
  const std::string html =
      run("pdftotext -enc UTF-8 -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -")
          .out;
  // Static, so the pattern is compiled once per process; the lazy (.*?) stops each word at its own
  // closing tag.
  static const std::regex re(
      "<word xMin=\"([0-9.\\-]+)\" yMin=\"([0-9.\\-]+)\" xMax=\"([0-9.\\-]+)\" yMax=\"([0-9.\\-]+)\">(.*?)</word>");
  std::vector<Word> words;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
    Word w;
    w.x_min = std::stod((*it)[1]);
    w.y_min = std::stod((*it)[2]);
    w.x_max = std::stod((*it)[3]);
    w.y_max = std::stod((*it)[4]);
    w.text = unescape_html((*it)[5]);
    words.push_back(w);
  }
  return words;
}

std::vector<std::string> layer_names(const std::string& pdf) {
  const Run r = run("qpdf --json=2 --json-key=pages --json-key=qpdf '" + pdf + "'");
  std::vector<std::string> names;
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded()) return names;
  // The object table is the second element of the qpdf array; each page's dictionary is found by
  // prefixing its reference with obj:.
  const auto& objects = j["qpdf"][1];
  for (const auto& page : j["pages"]) {
    const std::string ref = page["object"];
    const auto& dict = objects["obj:" + ref]["value"];
    const auto& props = dict["/Resources"]["/Properties"];
    // "?" is kept for a page with no /Properties entries; with several, the last one iterated
    // wins.
    std::string name = "?";
    for (const auto& [key, oc] : props.items()) {
      const auto& ocg = objects["obj:" + oc.get<std::string>()]["value"];
      std::string n = ocg["/Name"];
      // qpdf writes text strings as u: followed by UTF-8, so stripping the prefix leaves the plain
      // name.
      if (n.rfind("u:", 0) == 0) n = n.substr(2);
      name = n;
    }
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> page_contents(const std::string& pdf) {
  const std::string qdf = pdf + ".qdf";
  // --qdf writes each page's content uncompressed after a "%% Contents for page N" comment, which
  // the loop searches for.
  run("qpdf --qdf --normalize-content=n --object-streams=disable '" + pdf + "' '" + qdf + "'");
  std::ifstream f(qdf, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> pages;
  // Counts pages from 1 until a marker is missing.
  for (int n = 1;; ++n) {
    const std::string marker = "%% Contents for page " + std::to_string(n) + "\n";
    const auto at = text.find(marker);
    if (at == std::string::npos) break;
    const auto begin = text.find("stream\n", at);
    const auto end = text.find("endstream", begin);
    // begin + 7 skips the "stream\n" keyword; the slice ends just before endstream, so a newline
    // before that keyword is kept.
    pages.push_back(text.substr(begin + 7, end - begin - 7));
  }
  return pages;
}

std::vector<Seg> segments_after(const std::string& content, const std::string& after) {
  std::vector<Seg> segs;
  // Matching the operator as a whole line between newlines avoids hits inside a longer line.
  const auto at = content.find("\n" + after + "\n");
  if (at == std::string::npos) return segs;
  // The + 2 skips both newlines around the operator line.
  std::istringstream lines(content.substr(at + after.size() + 2));
  std::string line;
  while (std::getline(lines, line)) {
    // Lines that are not exactly "x y m x y l" are skipped without ending the scan; "10 20 m 30 40
    // l" gives {10, 20, 30, 40}.
    if (line == "S") break;
    Seg s{};
    char m = 0, l = 0;
    std::istringstream in(line);
    if (!(in >> s.x1 >> s.y1 >> m >> s.x2 >> s.y2 >> l) || m != 'm' || l != 'l') continue;
    segs.push_back(s);
  }
  return segs;
}

Raster render_page(const std::string& pdf, int page, double dpi) {
  Raster r;
  // With -singlefile, pdftoppm writes prefix + ".ppm", the file opened below.
  const std::string prefix = pdf + ".page" + std::to_string(page);
  const Run run_result = run("pdftoppm -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                             std::to_string(page) + " '" + pdf + "' '" + prefix + "'");
  if (run_result.status != 0) return r;
  std::ifstream f(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  // Reads the text header of the PPM; get() consumes the single whitespace byte between maxval and
  // the binary pixels.
  f >> magic >> r.width >> r.height >> maxval;
  f.get();
  // Anything but 8-bit binary RGB of positive size yields an empty Raster with width and height 0.
  if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0) return Raster{};
  r.dpi = dpi;
  r.rgb.resize(static_cast<std::size_t>(r.width) * r.height * 3);
  f.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  if (!f) return Raster{};
  return r;
}

std::string info_value(const std::string& pdf, const std::string& key) {
  std::istringstream lines(run("pdfinfo '" + pdf + "'").out);
  std::string line;
  while (std::getline(lines, line)) {
    // The key must be followed directly by a colon at the line start, so "Pages" does not match
    // "Page size:"; "Pages:          3" gives "3", and a missing key gives "".
    if (line.rfind(key + ":", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      const auto b = v.find_first_not_of(' ');
      return b == std::string::npos ? "" : v.substr(b);
    }
  }
  return "";
}

}  // namespace pdftest
