// Saves that do not finish: stopped by a file-size limit.

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "test_support.hpp"

namespace cv::app::test {
namespace {

// Under a file-size limit every save is refused with the io text: through a new file (its write
// fails), in place (reserving the room fails); the process goes on, the old file stays as it was
// and nothing is left beside it. An export through a new file reports the failed write as the
// export's own error.
TEST(CmdInterruptedSaves, AFileSizeLimitRefusesTheSaveAndKeepsTheProcess) {
  ScratchDir dir;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(40, 30));
    return std::string(b.begin(), b.end());
  }());
  const std::string old = "the old content";
  const std::string single = dir.file("single.cvstudio"), linked = dir.file("linked.cvstudio");
  for (const auto& p : {single, linked}) write_text(p, old);
  ASSERT_EQ(::link(linked.c_str(), dir.file("other.cvstudio").c_str()), 0);
  const std::string params =
      R"({"width":12,"height":9,"max_colors":4,"dither":"none","cleanup_level":0,"resize_filter":"nearest",)"
      R"("brightness":0,"contrast":0,"saturation":0,"seed":0})";
  std::string script = "image_import_path\t" + with_args(obj({{"path", dir.file("q.png")}})) + "\n";
  script += "pattern_generate\t{\"args\":{\"doc_id\":\"$DOC\",\"params\":" + params + "}}\n";
  for (const auto& p : {single, linked}) {
    script += project_save_line(p);
    script += "document_save\t" + with_args(obj({{"doc_id", "$DOC"}, {"path", p}})) + "\n";
    script += "export_pdf\t" + with_args(export_args("$DOC", p)) + "\n";
  }
  script += "dmc_palette\n";
  write_text(dir.file("in.txt"), script);
  // The limit holds the copy of the old content, not a new file; the answers go through a pipe,
  // out of its reach.
  const std::string cmd = "cd '" + dir.path.string() + "' && env XDG_DATA_HOME='" + dir.file("data") +
                          "' prlimit --fsize=1024 '" + CV_DISPATCH_EXE + "' < in.txt | cat > out.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> lines;
  {
    std::istringstream in(read_text(dir.file("out.txt")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 9u);
  const std::string too_large = "File too large (os error 27)";
  EXPECT_EQ(lines[2], "err\t" + json::quote("io: " + too_large));
  EXPECT_EQ(lines[3], "err\t" + json::quote("io: " + too_large));
  EXPECT_EQ(lines[4], "err\t" + json::quote("pdf: pdf error: " + too_large));
  for (int i : {5, 6, 7}) EXPECT_EQ(lines[i], "err\t" + json::quote("io: " + too_large)) << i;
  EXPECT_EQ(lines[8].substr(0, 3), "ok\t");
  for (const auto& p : {single, linked, dir.file("other.cvstudio")}) EXPECT_EQ(read_text(p), old) << p;
  EXPECT_EQ(std::filesystem::hard_link_count(linked), 2u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.txt", "linked.cvstudio", "other.cvstudio", "out.txt", "q.png",
                                                     "single.cvstudio"}));
}

}  // namespace
}  // namespace cv::app::test
