// The font libraries are loaded when an export first needs them. One that cannot be loaded is the
// export's answer, never the end of the process; one that ran short of memory is tried again.

#include "test_support.hpp"

namespace cv::app::test {
namespace {

TEST(CmdFontLibraries, ALibraryThatCannotBeLoadedIsTheExportsAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded";
#endif
  ScratchDir dir;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(32, 24));
    return std::string(b.begin(), b.end());
  }());
  // Titled in Chinese, which only a system font found through fontconfig can draw.
  json::Value args = export_args("$DOC", dir.file("p.pdf"));
  args["title"] = "花园里的猫";
  const std::string export_line = "export_pdf\t" + with_args(args) + "\n";
  const std::string script =
      "image_import_path\t" + with_args(obj({{"path", dir.file("q.png")}})) + "\n" + "pattern_generate\t" +
      with_args(obj({{"doc_id", "$DOC"}, {"params", params_json(10, 8, 3)}})) + "\n" + export_line + export_line;
  const std::string written = "ok\t" + json::quote(dir.file("p.pdf"));
  const std::string missing = "CV_MISSING_LIBRARIES=", short_of = "CV_SHORT_LIBRARIES=";
  // The driver's environment, and the answers of its first and second export.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {missing + "libfreetype.so.6",
       {"err\t\"pdf: pdf error: cannot start the font engine\"",
        "err\t\"pdf: pdf error: cannot start the font engine\""}},
      {missing + "libharfbuzz-subset.so.0",
       {"err\t\"pdf: pdf error: font subsetting failed to start\"",
        "err\t\"pdf: pdf error: font subsetting failed to start\""}},
      // Without fontconfig there is no system font: the title's characters are drawn as "?".
      {missing + "libfontconfig.so.1", {written, written}},
      {short_of + "libfreetype.so.6", {"err\t\"pdf: pdf error: out of memory\"", written}},
      {short_of + "libharfbuzz-subset.so.0", {"err\t\"pdf: pdf error: out of memory\"", written}},
      {short_of + "libfontconfig.so.1", {"err\t\"pdf: pdf error: out of memory\"", written}},
      {"CV_NO_FAULTS=1", {written, written}},
  };
  for (const auto& [faults, answers] : cases) {
    auto [lines, status] =
        run_driver(script, "timeout -s KILL 120 env " + faults + " LD_PRELOAD=" + std::string(CV_LIBRARY_FAULTS));
    EXPECT_EQ(status, 0) << faults;
    ASSERT_EQ(lines.size(), 4u) << faults;
    EXPECT_EQ(lines[0].substr(0, 3), "ok\t") << faults;
    EXPECT_EQ(lines[1].substr(0, 3), "ok\t") << faults;
    EXPECT_EQ(lines[2], answers.first) << faults;
    EXPECT_EQ(lines[3], answers.second) << faults;
  }
}

}  // namespace
}  // namespace cv::app::test
