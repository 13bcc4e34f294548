// Images whose cost is not their size, imported through the driver under a time and an
// address-space limit: each of them used to take from seconds to minutes, or gigabytes.

#include "costly_files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(CmdCostlyImages, AreAnsweredPromptly) {
  ScratchDir dir;
  const std::string progressive =
      read_text(std::string(CV_TEST_DATA_DIR) + "/../libs/cv_image/tests/data/jpeg/testimgp.jpg");
  ASSERT_FALSE(progressive.empty());
  const std::vector<std::uint8_t> jpeg(progressive.begin(), progressive.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expect;  // the reply's start, or the whole error
  };
  const std::vector<Case> cases = {
      // 64 GiB of image data after the only row: nothing past the row is inflated.
      {"bomb.png", black_png(1, 1, 64ull << 30), "ok"},
      // 2000 text chunks of almost 8 MB each: skipped, neither inflated nor kept.
      {"text.png", png_with_text_chunks(2000, 7'900'000), "ok"},
      // A few repeated scans are only a warning to the decoder; thousands are refused.
      {"rescanned.jpg", jpeg_repeating_a_scan(jpeg, 10), "ok"},
      {"scans.jpg", jpeg_repeating_a_scan(jpeg, 20000),
       "err\t\"image: JPEG decoding failed: the scans pass over the image more than 32 times\""},
      // 6000 × 6000 in 100 KB: a DC scan and 499 AC scans that each pass over 562,500 blocks
      // used to decode for seconds; the 31st AC scan is the last one decoded.
      {"empty-scans.jpg", scan_heavy_jpeg(6000, 6000, 499),
       "err\t\"image: JPEG decoding failed: the scans pass over the image more than 32 times\""},
  };
  std::string script;
  for (const auto& c : cases) {
    write_text(dir.file(c.name), as_text(c.bytes));
    script += "image_import_path\t{\"args\":{\"path\":" + json::quote(dir.file(c.name)) + "}}\n";
  }
  auto [lines, status] = run_driver(script, "timeout -s KILL 60 prlimit --as=3221225472");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].expect == "ok") {
      ASSERT_EQ(lines[i].substr(0, 3), "ok\t") << cases[i].name << ": " << lines[i];
      const auto reply = parse_or_die(lines[i].substr(3));
      EXPECT_EQ(reply["source_width"], cases[i].name[0] == 'r' ? 227 : 1) << cases[i].name;
    } else {
      EXPECT_EQ(lines[i], cases[i].expect) << cases[i].name;
    }
  }
}

}  // namespace
}  // namespace cv::app::test
