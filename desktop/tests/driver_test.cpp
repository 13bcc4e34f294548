// cv-dispatch end to end: scripts of calls through the real dispatcher, state and runtime.

#include "test_support.hpp"

namespace cv::app::test {
namespace {

TEST(CmdDriver, ImportGenerateTransformSaveOpen) {
  ScratchDir dir;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(32, 24));
    return std::string(b.begin(), b.end());
  }());
  const std::string proj = dir.file("p.cvstudio");
  std::string script;
  // The script's first line imports the image; in later lines $DOC is replaced by the id of that
  // document.
  script += "image_import_path\t{\"args\":{\"path\":\"" + dir.file("q.png") + "\"}}\n";
  script +=
      "pattern_generate\t{\"args\":{\"doc_id\":\"$DOC\",\"params\":{\"width\":8,\"height\":6,\"max_colors\":4,"
      "\"dither\":\"none\",\"cleanup_level\":0,\"resize_filter\":\"nearest\",\"brightness\":0,\"contrast\":0,"
      "\"saturation\":0,\"seed\":0}}}\n";
  // Rotating the 8 × 6 pattern a quarter turn swaps its sides, so the width in this reply is 6.
  script += "image_transform\t{\"args\":{\"doc_id\":\"$DOC\",\"op\":\"rotate_cw\"}}\n";
  script += "document_save\t{\"args\":{\"doc_id\":\"$DOC\",\"path\":\"" + proj + "\"}}\n";
  // Opening the saved project registers a new document with a different id, and later lines' $DOC
  // names that one.
  script += "project_open\t{\"args\":{\"path\":\"" + proj + "\"}}\n";
  script += "pattern_set_symbol\t{\"args\":{\"doc_id\":\"$DOC\",\"code\":\"nope\",\"symbol\":\"x\"}}\n";
  // Commands without arguments may be written with no body; for palette_for_brand, which needs
  // "args", that gives the missing-key error of the last line.
  script += "document_new\n";
  script += "dmc_palette\n";
  script += "no_such_command\t{}\n";
  script += "palette_for_brand\n";
  auto [lines, status] = run_driver(script);
  EXPECT_EQ(status, 0);
  // One reply line per script line, refusals included, in the order sent.
  ASSERT_EQ(lines.size(), 10u);
  for (int i : {0, 1, 2, 3, 4, 6, 7}) EXPECT_EQ(lines[i].substr(0, 3), "ok\t") << i << ": " << lines[i].substr(0, 200);
  auto doc = parse_or_die(lines[0].substr(3));
  const std::string id = doc["id"];
  EXPECT_EQ(parse_or_die(lines[2].substr(3))["id"], id);  // $DOC was the imported document
  EXPECT_EQ(parse_or_die(lines[2].substr(3))["pattern"]["width"], 6);
  EXPECT_EQ(lines[3], "ok\t" + json::quote(proj));
  const std::string opened = parse_or_die(lines[4].substr(3))["layers"][0]["backend_doc_id"];
  EXPECT_NE(opened, id);
  // $DOC now names the document that project_open registered.
  EXPECT_EQ(lines[5], "err\t\"invalid request: unknown thread nope\"");
  EXPECT_EQ(parse_or_die(lines[7].substr(3)).size(), 489u);
  EXPECT_EQ(lines[8], "err\t\"Command no_such_command not found\"");
  EXPECT_EQ(
      lines[9],
      "err\t\"invalid args `args` for command `palette_for_brand`: command palette_for_brand missing required key args\"");
}

TEST(CmdDriver, ErrorsAsJsonStrings) {
  // No document was registered in this run, so doc-1 is unknown; the generate call is refused for
  // its incomplete params before any document lookup.
  auto [lines, status] = run_driver(
      "pattern_generate\t{\"args\":{\"doc_id\":\"doc-1\",\"params\":{\"width\":1}}}\n"
      "image_transform\t{\"args\":{\"doc_id\":\"doc-1\",\"op\":\"flip_h\"}}\n");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 2u);
  // An error line is "err", a tab, then the message as a JSON string.
  EXPECT_EQ(lines[0], "err\t\"invalid args `args` for command `pattern_generate`: missing field `height`\"");
  EXPECT_EQ(lines[1], "err\t\"document not found: doc-1\"");
}

TEST(CmdDriver, ProjectExportAndMaterials) {
  ScratchDir dir;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(32, 24));
    return std::string(b.begin(), b.end());
  }());
  // The project's single layer points at the imported document through $DOC.
  const std::string layer =
      R"({"id":"layer-1","name":"Photo","visible":true,"offset_x":0,"offset_y":0,"kind":"image","backend_doc_id":"$DOC"})";
  std::string script;
  script += "image_import_path\t{\"args\":{\"path\":\"" + dir.file("q.png") + "\"}}\n";
  script +=
      "pattern_generate\t{\"args\":{\"doc_id\":\"$DOC\",\"params\":{\"width\":10,\"height\":8,\"max_colors\":3,"
      "\"dither\":\"ordered\",\"cleanup_level\":1,\"resize_filter\":\"mitchell\",\"brightness\":0.5,\"contrast\":0,"
      "\"saturation\":0,\"seed\":3}}}\n";
  script += "project_save\t{\"args\":{\"path\":\"" + dir.file("p.cvstudio") +
            "\",\"title\":\"P\",\"fabric_count\":14,\"brand\":\"dmc\",\"canvas\":[10,8],\"layers\":[" + layer + "]}}\n";
  script += "project_open\t{\"args\":{\"path\":\"" + dir.file("p.cvstudio") + "\"}}\n";
  script +=
      "export_pdf\t{\"args\":{\"doc_id\":\"$DOC\",\"path\":\"" + dir.file("p.pdf") +
      "\",\"paper\":\"a4\",\"fabric_count\":14,\"overlap_stitches\":0,\"cells_per_page_x\":60,\"cells_per_page_y\":80}}\n";
  script +=
      "materials_calculate\t{\"args\":{\"doc_id\":\"$DOC\",\"fabric_kind\":\"aida\",\"fabric_count\":14,"
      "\"stitching_mode\":\"over_2\",\"strands_full\":2,\"strands_backstitch\":1,\"strands_french_knot\":2,"
      "\"loss_factor\":\"recommended\",\"brand\":\"dmc\"}}\n";
  auto [lines, status] = run_driver(script);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& l : lines) EXPECT_EQ(l.substr(0, 3), "ok\t") << l.substr(0, 200);
  EXPECT_EQ(lines[2], "ok\t" + json::quote(dir.file("p.cvstudio")));
  EXPECT_EQ(lines[4], "ok\t" + json::quote(dir.file("p.pdf")));
  // 80 stitches is the 10 × 8 cells of the generated pattern.
  EXPECT_EQ(parse_or_die(lines[5].substr(3))["pattern_info"]["total_stitches"], 80);
  // qpdf --check exits with 0 only when it finds the PDF's structure valid; its output is
  // discarded.
  EXPECT_EQ(std::system(("qpdf --check '" + dir.file("p.pdf") + "' > /dev/null 2>&1").c_str()), 0);
}

// The driver starts as the program does however it is started: by the dynamic loader (as a
// bundle carrying its own libraries, or a program on a mount that may not execute, is started),
// with arguments, and under valgrind; each start answers its call.
TEST(CmdDriver, StartsThroughTheLoaderAndUnderValgrind) {
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  const bool have_loader = ::access(loader.c_str(), X_OK) == 0;
  // Valgrind is used only where the address space can be limited and where `valgrind --version`
  // succeeds.
  const bool have_valgrind = kAddressSpaceCanBeLimited && std::system("valgrind --version > /dev/null 2>&1") == 0;
  struct Start {
    std::string wrapper;
    std::string args;
    bool possible;
  };
  // Each start sends the same single document_new call: directly, through the loader with and
  // without arguments, with a library path given to the loader, and under valgrind.
  const Start starts[] = {
      {"", "one 'two words'", true},
      {loader, "", have_loader},
      {loader, "one 'two words'", have_loader},
      {loader + " --library-path /usr/lib/x86_64-linux-gnu", "one", have_loader},
      {"valgrind -q", "one", have_valgrind},
  };
  for (const auto& s : starts) {
    if (!s.possible) continue;
    // The 120 s limit, with SIGKILL, leaves room for valgrind's slow start.
    auto [lines, status] = run_driver("document_new\n", "timeout -s KILL 120 " + s.wrapper, s.args);
    EXPECT_EQ(status, 0) << s.wrapper;
    ASSERT_EQ(lines.size(), 1u) << s.wrapper;
    EXPECT_EQ(lines[0].substr(0, 8), "ok\t\"doc-") << s.wrapper << ": " << lines[0];
  }
  // Starts that are not possible here are skipped inside the loop; the test is then reported as
  // skipped, after the possible ones have passed.
  if (!have_loader || !have_valgrind) GTEST_SKIP() << "no dynamic loader at " << loader << ", or no valgrind";
}

}  // namespace
}  // namespace cv::app::test
