// Small project files that ask for much: many large image layers, a million records, a million
// paint edits. Opened through the driver under a time and an address-space limit, where each
// used to take gigabytes, minutes, or the process.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "costly_files.hpp"
#include "cv/base64.hpp"
#include "cv/doc.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

constexpr const char* kLimits = "timeout -s KILL 120 prlimit --as=1610612736";

std::string open_line(const std::string& path) {
  return "project_open\t{\"args\":{\"path\":" + json::quote(path) + "}}\n";
}

// A version-4 project file whose "layers" array is `layers` (JSON text, written as it stands).
std::string project_text(const std::string& layers) {
  return R"({"version":4,"magic":"corvane","project":{"title":"Big","fabric_count":14,"canvas":[10,10],"layers":[)" +
         layers + R"(],"created_at":"@1","modified_at":"@1"}})";
}

std::string blank_layers(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"id":"b","name":"b","offset_x":0,"offset_y":0,"kind":3})";
  }
  return out;
}

// One blank layer with `n` paint edits (every seventh one erasing) and `knots` French knots.
std::string painted_layer(std::size_t n, std::size_t knots = 0) {
  std::string out = R"({"id":"paint","name":"Paint","offset_x":0,"offset_y":0,"kind":"blank","pixel_edits":{)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '"' + std::to_string(i % 1000) + ',' + std::to_string(i / 1000) + (i % 7 == 0 ? "\":null" : "\":\"310\"");
  }
  out += R"(},"french_knots":[)";
  for (std::size_t i = 0; i < knots; ++i) out += std::string(i ? "," : "") + R"({"x":1,"y":2,"color_code":"310"})";
  return out + "]}";
}

TEST(CmdProjectLimits, CountsAreBoundedWhileTheFileIsRead) {
  ScratchDir dir;
  std::string v3 = R"({"version":3,"magic":"corvane","project":{"title":"t","fabric_count":14,"canvas":[1,1],)"
                   R"("layers":[],"text_elements":[{})";
  for (int i = 1; i < 1'000'000; ++i) v3 += ",{}";
  v3 += R"(],"created_at":"@1","modified_at":"@1"}})";
  // An ignored member of three and a half million empty objects: many times the file's length
  // to read, refused while it is read.
  std::string empties = R"({"version":4,"magic":"corvane","ignored":[{})";
  for (int i = 1; i < 3'500'000; ++i) empties += ",{}";
  empties += R"(],"project":{"title":"t","fabric_count":14,"canvas":[1,1],"layers":[],"created_at":"@1",)"
             R"("modified_at":"@1"}})";
  const std::string too_much = "doc: json: too many values for a text of " + std::to_string(empties.size()) +
                               " bytes: its document would take more than " +
                               std::to_string(json::document_memory_limit(empties.size())) + " bytes";
  const std::string layers_text = "doc: json: a project holds at most 10000 layers; this one has ";
  const std::string elements_text =
      "doc: json: a project holds at most 1000000 paint edits, backstitches and French knots; this one has ";
  struct Case {
    const char* name;
    std::string file;
    std::string expect;  // "ok", or the whole error
  };
  const std::vector<Case> cases = {
      {"v3-text.cvstudio", v3, layers_text + "1000000"},
      {"empties.cvstudio", empties, too_much},
      {"blank.cvstudio", project_text(blank_layers(1'000'000)), layers_text + "1000000"},
      {"one-over.cvstudio", project_text(blank_layers(10'001)), layers_text + "10001"},
      {"at-the-bound.cvstudio", project_text(blank_layers(10'000)), "ok"},
      {"edits-over.cvstudio", project_text(painted_layer(1'000'000, 1)), elements_text + "1000001"},
      // A million edits is within the bound, and is read and answered in linear time.
      {"edits.cvstudio", project_text(painted_layer(1'000'000)), "ok"},
  };
  std::string last;
  for (const auto& c : cases) {
    write_text(dir.file(c.name), c.file);
    // Each in a process of its own, so that each is held to the limit alone.
    auto [lines, status] = run_driver(open_line(dir.file(c.name)), kLimits);
    EXPECT_EQ(status, 0) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    if (c.expect == "ok") {
      EXPECT_EQ(lines[0].substr(0, 3), "ok\t") << c.name << ": " << lines[0].substr(0, 200);
    } else {
      EXPECT_EQ(lines[0], "err\t" + json::quote(c.expect)) << c.name;
    }
    last = lines[0];
  }
  ASSERT_EQ(last.substr(0, 3), "ok\t");
  const auto edits = parse_or_die(last.substr(3));
  EXPECT_EQ(edits["layers"][0]["pixel_edits"].size(), 1'000'000u);
  EXPECT_EQ(edits["layers"][0]["pixel_edits"]["0,0"], nullptr);
  EXPECT_EQ(edits["layers"][0]["pixel_edits"]["1,0"], "310");

  // What could not be opened again is not saved either.
  AppState state;
  json::Value many = json::Value::array();
  for (int i = 0; i < 10'001; ++i)
    many.push_back(
        obj({{"id", "b"}, {"name", "b"}, {"visible", true}, {"offset_x", 0}, {"offset_y", 0}, {"kind", "blank"}}));
  EXPECT_EQ(call(state, "project_save", with_args(project_args(dir.file("saved.cvstudio"), many))).text,
            layers_text + "10001");
  EXPECT_FALSE(file_exists(dir.file("saved.cvstudio")));
}

// A project of `count` layers that all hold `png`, stored as 7 × 5.
std::string project_of_photos(const std::vector<std::vector<std::uint8_t>>& images) {
  Project p;
  p.title = "Large photos";
  p.fabric_count = 14;
  p.created_at = p.modified_at = "@1";
  for (std::size_t i = 0; i < images.size(); ++i) {
    Layer layer;
    layer.id = layer.name = "photo-" + std::to_string(i);
    ImageBody body;
    body.source.data = images[i];
    body.source.mime_type = "image/png";
    body.source.width = 7;
    body.source.height = 5;
    layer.body = std::move(body);
    p.layers.push_back(std::move(layer));
  }
  return *to_json_bytes(p);
}

std::string project_of_photos(const std::vector<std::uint8_t>& png, int count) {
  return project_of_photos(std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(count), png));
}

// The images of one project decode within one decode's 512 MiB together: past that, a layer
// takes the path of an image that could not be decoded (no working image, its stored size in
// the reply; chart generation decodes it when it needs it).
TEST(CmdProjectLimits, ImageLayersDecodeWithinOneBudget) {
  ScratchDir dir;
  {
    // Three layers of 196 MB each: two fit.
    write_text(dir.file("three.cvstudio"), project_of_photos(black_png(14000, 14000), 3));
    AppState state;
    auto a = call(state, "project_open", with_args(obj({{"path", dir.file("three.cvstudio")}})));
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    const auto reply = parse_or_die(a.text);
    for (int i = 0; i < 3; ++i) {
      const bool decoded = i < 2;
      EXPECT_EQ(reply["layers"][i]["source_width"], decoded ? 14000 : 7) << i;
      with_doc(state, reply["layers"][i]["backend_doc_id"].get<std::string>(),
               [&](OpenDocument& d) { EXPECT_EQ(d.working_image != nullptr, decoded) << i; });
    }
  }
  // Six layers of 500 KB that each decode to 529 MB used to take 3 GB and more; now the first
  // is decoded and the open stays within the process's limit.
  write_text(dir.file("large.cvstudio"), project_of_photos(black_png(23000, 23000), 6));
  auto [lines, status] =
      run_driver(open_line(dir.file("large.cvstudio")), "timeout -s KILL 120 prlimit --as=3221225472");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].substr(0, 3), "ok\t") << lines[0].substr(0, 200);
  const auto reply = parse_or_die(lines[0].substr(3));
  ASSERT_EQ(reply["layers"].size(), 6u);
  EXPECT_EQ(reply["layers"][0]["source_width"], 23000);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(reply["layers"][i]["source_width"], 7) << i;
}

// An image refused late (here after 32 of its 500 scans, each a pass over 2.7 million blocks) is
// charged to the budget what its size check granted, 531 MB: the layers after it are not decoded,
// not even a small one. Ten such layers used to take ten times the decoding of one.
TEST(CmdProjectLimits, ImagesRefusedLateAreChargedToTheBudget) {
  ScratchDir dir;
  const auto jpeg = scan_heavy_jpeg(13300, 13300, 499);
  std::vector<std::vector<std::uint8_t>> images(3, jpeg);
  images.push_back(black_png(3000, 3000));
  write_text(dir.file("scans.cvstudio"), project_of_photos(images));
  AppState state;
  auto a = call(state, "project_open", with_args(obj({{"path", dir.file("scans.cvstudio")}})));
  ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
  const auto reply = parse_or_die(a.text);
  ASSERT_EQ(reply["layers"].size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reply["layers"][i]["source_width"], 7) << i;
    with_doc(state, reply["layers"][i]["backend_doc_id"].get<std::string>(),
             [&](OpenDocument& d) { EXPECT_EQ(d.working_image, nullptr) << i; });
  }
  // The small image alone decodes.
  write_text(dir.file("small.cvstudio"), project_of_photos(black_png(3000, 3000), 1));
  auto b = call(state, "project_open", with_args(obj({{"path", dir.file("small.cvstudio")}})));
  ASSERT_TRUE(b.ok) << b.text.substr(0, 200);
  EXPECT_EQ(parse_or_die(b.text)["layers"][0]["source_width"], 3000);
}

// Memory that runs short for the process answers the call instead of ending the program: a
// decode within its own limit, and a project whose records do not fit. The driver then answers
// the next call. The project's limit is taken below its open's need, found first in the same run,
// so that it holds whatever the reader's need is.
TEST(CmdProjectLimits, RunningOutOfMemoryIsAnAnswer) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  ScratchDir dir;
  write_text(dir.file("large.png"), [] {
    const auto b = black_png(23000, 23000);
    return std::string(b.begin(), b.end());
  }());
  write_text(dir.file("edits.cvstudio"), project_text(painted_layer(1'000'000)));
  auto run_at = [](const std::string& script, int mb) {
    return run_driver(script, "timeout -s KILL 120 prlimit --as=" + std::to_string(std::int64_t{mb} << 20));
  };
  {
    const std::string script =
        "image_import_path\t{\"args\":{\"path\":" + json::quote(dir.file("large.png")) + "}}\ndocument_new\n";
    auto [lines, status] = run_at(script, 384);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "err\t\"image: PNG decoding failed: out of memory\"");
    EXPECT_EQ(lines[1].substr(0, 3), "ok\t");
  }
  const std::string script = open_line(dir.file("edits.cvstudio")) + "document_new\n";
  auto opens_at = [&](int mb) {
    auto [lines, status] = run_at(script, mb);
    return status == 0 && !lines.empty() && lines[0].substr(0, 3) == "ok\t";
  };
  // The open's need, to 16 MiB: it fails at `low` and opens at `high`.
  int low = 128, high = 2048;
  ASSERT_FALSE(opens_at(low));
  ASSERT_TRUE(opens_at(high));
  while (high - low > 16) {
    const int mid = (low + high) / 2;
    (opens_at(mid) ? high : low) = mid;
  }
  auto [lines, status] = run_at(script, low);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "err\t\"doc: json: out of memory\"") << "at " << low << " MiB";  // no image layer
  EXPECT_EQ(lines[1].substr(0, 3), "ok\t");
}

// One image layer whose stored chart is `side` × `side` cells of 16 threads, written compactly.
std::string big_chart_layer(int side = 2000) {
  std::string palette;
  for (int i = 0; i < 16; ++i) {
    palette += std::string(i ? "," : "") + R"({"code":")" + std::to_string(i) +
               R"(","name":"T","rgb":[0,0,0],"oklab":[0.0,0.0,0.0],"symbol":")" + std::string(1, char('A' + i)) +
               R"(","stitch_count":0,"equivalents":[]})";
  }
  std::string cells;
  cells.reserve(std::size_t(side) * side * 3);
  for (int i = 0; i < side * side; ++i) cells += std::string(i ? "," : "") + std::to_string(i % 16);
  const auto png = grey_png(64, 48);
  return R"({"id":"photo","name":"Photo","visible":true,"offset_x":0,"offset_y":0,"kind":"image","source":{"data":")" +
         base64::encode(std::span<const std::uint8_t>(png)) +
         R"(","mime_type":"image/png","width":0,"height":0,"imported_at":"@1"},"params":{"width":)" +
         std::to_string(side) + R"(,"height":)" + std::to_string(side) +
         R"(,"max_colors":16,"dither":"none","cleanup_level":0,"resize_filter":"nearest","brightness":0.0,)"
         R"("contrast":0.0,"saturation":0.0,"seed":0,"brand":"dmc"},"pattern":{"width":)" +
         std::to_string(side) + R"(,"height":)" + std::to_string(side) + R"(,"cells":[)" + cells + "],\"palette\":[" +
         palette + R"(],"brand":"dmc"}})";
}

// Memory that runs out at any point of opening, saving and opening again a large project is
// answered with the command's own text: the JSON documents of the file, the reply and the saved
// file are freed without allocating (the library's own destructor needs memory to free them, and
// failing there ended the process). Each limit in a process of its own. The limits are taken
// from the open's need, found first in the same run (the need is the data's and a part that
// moves with the machine's threads), and reach from well below it to well above.
TEST(CmdProjectLimits, RunningOutOfMemoryAtAnyPointIsAnAnswer) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  ScratchDir dir;
  write_text(dir.file("chart.cvstudio"), project_text(big_chart_layer()));
  write_text(dir.file("edits.cvstudio"), project_text(painted_layer(1'000'000)));
  const std::string save = project_save_line(dir.file("saved.cvstudio"));
  const std::string not_first =
      "document not found: First image layer not found — open this file via project_open instead.";
  struct Case {
    const char* name;
    // The open's texts when memory runs short: while the file is read, or (in a project with an
    // image layer) while its images are.
    std::vector<std::string> out_of_memory;
  };
  const std::vector<Case> cases = {
      {"chart.cvstudio", {"doc: json: out of memory", "image: out of memory"}},
      {"edits.cvstudio", {"doc: json: out of memory"}},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file(c.name);
    const std::string script = open_line(file) + save + "document_open\t" + obj({{"path", file}}).dump() + "\n";
    // The texts each call may answer besides success: out of memory (or no room for a thread),
    // and what follows from it or from the file (the edits hold no image layer).
    std::vector<std::vector<std::string>> allowed = {
        c.out_of_memory,
        {"doc: json: out of memory", "doc: json: could not start a thread", "document not found: "},
        {"doc: json: out of memory", "doc: json: could not start a thread", not_first},
    };
    allowed[0].push_back("doc: json: could not start a thread");
    std::vector<std::string> seen;
    bool opened_somewhere = false;
    // Runs the script at `mb` MiB and checks every answer; whether the project opened.
    auto run_at = [&](int mb) {
      auto [lines, status] =
          run_driver(script, "timeout -s KILL 120 prlimit --as=" + std::to_string(std::int64_t{mb} << 20));
      EXPECT_EQ(status, 0) << c.name << " at " << mb << " MiB";
      EXPECT_EQ(lines.size(), 3u) << c.name << " at " << mb << " MiB";
      lines.resize(3);
      const bool opened = lines[0].substr(0, 3) == "ok\t";
      opened_somewhere = opened_somewhere || opened;
      for (std::size_t i = 0; i < 3; ++i) {
        if (lines[i].substr(0, 3) == "ok\t") continue;
        bool known = false;
        for (const auto& text : allowed[i]) known = known || lines[i] == "err\t" + json::quote(text);
        EXPECT_TRUE(known) << c.name << " at " << mb << " MiB, call " << i << ": " << lines[i].substr(0, 200);
        seen.push_back(lines[i]);
      }
      return opened;
    };
    // The open's need, to 16 MiB: it fails at `low` and opens at `high`.
    int low = 128, high = 2048;
    ASSERT_FALSE(run_at(low)) << c.name;
    ASSERT_TRUE(run_at(high)) << c.name;
    while (high - low > 16) {
      const int mid = (low + high) / 2;
      (run_at(mid) ? high : low) = mid;
    }
    // From where little fits, through the open's need, to where the save and the second open run
    // short in turn.
    for (int mb = low * 7 / 10; mb < high * 13 / 10; mb += std::max(8, low / 16)) run_at(mb);
    const bool open_ran_short = std::any_of(seen.begin(), seen.end(), [&](const std::string& line) {
      return std::any_of(c.out_of_memory.begin(), c.out_of_memory.end(),
                         [&](const std::string& text) { return line == "err\t" + json::quote(text); });
    });
    EXPECT_TRUE(open_ran_short) << c.name << ", need " << high << " MiB";
    EXPECT_TRUE(opened_somewhere) << c.name;
  }
}

// A JPEG that decodes is charged what it took too: its memory, and the work of passes beyond the
// ten that encoders make at most. A 4000 × 4000 picture of 32 passes (44 KB; 16 MB of pixels)
// passes 22 more times over 32 MB of coefficients: of ten such layers the first is decoded and
// the others are not, where each used to be charged its pixels alone and all ten were decoded,
// each as costly as the first. A picture of six passes is charged its memory alone.
TEST(CmdProjectLimits, ImagesOfManyPassesAreChargedTheirWork) {
  struct Case {
    std::size_t ac_scans;  // each a pass over the picture, after one of its DC coefficients
    int layers;
    int decoded;
  };
  for (const Case c : {Case{31, 10, 1}, Case{5, 4, 4}}) {
    ScratchDir dir;
    write_text(dir.file("passes.cvstudio"), project_of_photos(scan_heavy_jpeg(4000, 4000, c.ac_scans), c.layers));
    AppState state;
    auto a = call(state, "project_open", with_args(obj({{"path", dir.file("passes.cvstudio")}})));
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    const auto reply = parse_or_die(a.text);
    ASSERT_EQ(reply["layers"].size(), static_cast<std::size_t>(c.layers));
    for (int i = 0; i < c.layers; ++i) {
      const bool decoded = i < c.decoded;
      EXPECT_EQ(reply["layers"][i]["source_width"], decoded ? 4000 : 7) << c.ac_scans << " scans, layer " << i;
      with_doc(state, reply["layers"][i]["backend_doc_id"].get<std::string>(),
               [&](OpenDocument& d) { EXPECT_EQ(d.working_image != nullptr, decoded) << i; });
    }
  }
}

// The export of a large chart titled in Chinese under address-space limits from where nothing
// fits to where it is written: the PDF or the export's out-of-memory answer, and the driver then
// answers its next call. The title has the export list the system's fonts for the first time as
// memory runs short (fontconfig ended the process inside its configuration reader), and packing
// the pages starts the engine's data-parallel pool (whose workers, made lazily by each other,
// ended the process when one of them could not be made). Each limit twice, in a process of its
// own.
TEST(CmdProjectLimits, ExportingAsMemoryRunsShortIsAnAnswer) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  ScratchDir dir;
  write_text(dir.file("chart.cvstudio"), project_text(big_chart_layer(600)));
  const std::string pdf = dir.file("chart.pdf");
  json::Value args = export_args("$DOC", pdf);
  args["title"] = "花园里的猫 · 十字绣";
  args["include_stitch_check_sheet"] = true;
  const std::string script =
      open_line(dir.file("chart.cvstudio")) + "export_pdf\t" + with_args(args) + "\n" + "document_new\n";
  bool written = false, refused = false;
  for (int mb = 300; mb <= 1000; mb += 100) {
    for (int run = 0; run < 2; ++run) {
      auto [lines, status] = run_driver(script, "timeout -s KILL 120 prlimit --as=" + std::to_string(mb << 20));
      EXPECT_EQ(status, 0) << mb << " MB";  // not ended by a signal
      ASSERT_EQ(lines.size(), 3u) << mb << " MB";
      // Each call as usual or with its own out-of-memory text; without the project no document.
      const bool opened = lines[0].substr(0, 3) == "ok\t";
      if (!opened) {
        EXPECT_TRUE(lines[0] == "err\t\"image: out of memory\"" || lines[0] == "err\t\"doc: json: out of memory\"" ||
                    lines[0] == "err\t\"doc: json: could not start a thread\"")
            << mb << " MB: " << lines[0];
      }
      if (lines[1] == "ok\t" + json::quote(pdf)) {
        written = true;
      } else if (lines[1] == "err\t\"pdf: pdf error: out of memory\"" ||
                 lines[1] == "err\t\"pdf: pdf error: could not start a thread\"") {
        refused = true;
      } else {
        EXPECT_TRUE(!opened && lines[1] == "err\t\"document not found: \"") << mb << " MB: " << lines[1];
      }
      if (lines[2] != "err\t\"invalid request: out of memory\"" &&
          lines[2] != "err\t\"invalid request: could not start a thread\"") {
        EXPECT_EQ(lines[2].substr(0, 3), "ok\t") << mb << " MB";
      }
    }
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(refused);
}

// Threads that cannot be made, for the runtime's workers or the engine's pool, at each point
// where the program makes one: made to fail once (a later call makes it) and from there on. Every
// call is answered, each either as usual or in its own kind that it could not start a thread
// (memory is not what was short); the chart generated
// last needs both pools. The pools start at the first task and make every thread then, so a
// thread that fails once costs that call alone, and threads that fail after those were made cost
// nothing. The first task is an import, whose pool starts on a thread of its own behind the
// decode: a thread of that start that fails once costs nothing, as the import then starts the
// pool itself.
TEST(CmdProjectLimits, ThreadsThatCannotBeMadeAreAnAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded";
#endif
  ScratchDir dir;
  const std::string project = dir.file("chart.cvstudio");
  write_text(project, project_text(big_chart_layer(40)));
  json::Value args = export_args("$DOC", dir.file("chart.pdf"));
  args["title"] = "花园里的猫";
  const std::string generate_line =
      "pattern_generate\t" + with_args(obj({{"doc_id", "$DOC"}, {"params", params_json(30, 20, 6)}})) + "\n";
  write_text(dir.file("photo.png"), [] {
    const auto b = black_png(64, 48);
    return std::string(b.begin(), b.end());
  }());
  const std::string script = "image_import_path\t" + with_args(obj({{"path", dir.file("photo.png")}})) +
                             "\ndocument_new\ndocument_new\n" + open_line(project) + "export_pdf\t" + with_args(args) +
                             "\n" + generate_line;
  // The texts besides success: a task whose threads are missing, and what follows from a project
  // that did not open (the chart then has no document).
  const std::vector<std::vector<std::string>> allowed = {
      {"image: could not start a thread"},
      {"invalid request: could not start a thread"},
      {"invalid request: could not start a thread"},
      {"doc: json: could not start a thread"},
      {"pdf: pdf error: could not start a thread", "document not found: "},
      {"image: could not start a thread", "document not found: "},
  };
  // Every thread the program makes (the runtime's workers, the thread that starts the pool, then a
  // trial thread and a worker of the pool for each core but one), and one more.
  const int threads = 3 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n = 1; n <= threads; ++n) {
    for (const bool once : {true, false}) {
      const std::string at = std::to_string(n) + (once ? "" : "+");
      auto [lines, status] = run_driver(
          script, "timeout -s KILL 120 env CV_FAIL_THREADS=" + at + " LD_PRELOAD=" + std::string(CV_THREAD_FAULTS));
      EXPECT_EQ(status, 0) << "thread " << at;
      ASSERT_EQ(lines.size(), allowed.size()) << "thread " << at;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool ok = lines[i].substr(0, 3) == "ok\t";
        if (once && i > 0) {
          EXPECT_TRUE(ok) << "thread " << at << ", call " << i << ": " << lines[i].substr(0, 200);
        }
        if (ok) continue;
        bool known = false;
        for (const auto& text : allowed[i]) known = known || lines[i] == "err\t" + json::quote(text);
        EXPECT_TRUE(known) << "thread " << at << ", call " << i << ": " << lines[i].substr(0, 200);
      }
    }
  }
}

// An import and the chart made from it, as the page sends them.
std::string import_and_chart_script() {
  const auto png = png_bytes(quadrants(48, 32));
  return "image_import\t" + with_args(import_args(png, "photo.png")) + "\n" + "pattern_generate\t" +
         with_args(obj({{"doc_id", "$DOC"}, {"params", params_json(80, 60, 16)}})) + "\n";
}

// A process whose threads run short, for lack of address space or of the user's share of
// processes, answers every call: the chart as usual, or the call's own text. The kinds of answer
// besides success: what was short, and for the chart what follows from an import that failed.
const std::vector<std::vector<std::string>> kShortAnswers = {
    {"image: out of memory", "image: could not start a thread"},
    {"image: out of memory", "image: could not start a thread", "document not found: "},
};

void expect_known(const std::vector<std::string>& lines, const std::string& where) {
  ASSERT_EQ(lines.size(), kShortAnswers.size()) << where;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].substr(0, 3) == "ok\t") continue;
    bool known = false;
    for (const auto& text : kShortAnswers[i]) known = known || lines[i] == "err\t" + json::quote(text);
    EXPECT_TRUE(known) << where << ", call " << i << ": " << lines[i].substr(0, 200);
  }
}

// The import and its chart in a fresh process under address-space limits every 2 MiB from where
// nothing fits to where everything does. The pools' threads are made as the limit runs out at
// every point of their start; each run ends with its answers, never by a signal or stalled (the
// scheduler once waited for ever for a set-up that had failed, and threads it made while workers
// moved between arenas ended the process when they could not be made).
TEST(CmdProjectLimits, ThreadsShortOfAddressSpaceAreAnAnswer) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  const std::string script = import_and_chart_script();
  std::vector<int> limits;
  for (int mb = 96; mb <= 416; mb += 2) limits.push_back(mb);
  std::mutex mutex;
  std::map<int, std::pair<std::vector<std::string>, int>> runs;
  std::vector<std::thread> runners;
  constexpr std::size_t kRunners = 4;
  for (std::size_t r = 0; r < kRunners; ++r) {
    runners.emplace_back([&, r] {
      for (std::size_t i = r; i < limits.size(); i += kRunners) {
        auto run = run_driver(script, "timeout -s KILL 20 prlimit --as=" + std::to_string(limits[i] << 20));
        std::lock_guard lock(mutex);
        runs[limits[i]] = std::move(run);
      }
    });
  }
  for (auto& t : runners) t.join();
  bool charted = false, short_of_threads = false;
  for (const auto& [mb, run] : runs) {
    const auto& [lines, status] = run;
    const std::string where = std::to_string(mb) + " MiB";
    EXPECT_EQ(status, 0) << where;  // not ended by a signal
    expect_known(lines, where);
    charted = charted || (lines.size() == 2 && lines[1].substr(0, 3) == "ok\t");
    for (const auto& line : lines) short_of_threads = short_of_threads || line.find("could not start") != line.npos;
  }
  // The range reaches from limits where no thread can be made to limits where the chart is made.
  EXPECT_TRUE(charted);
  EXPECT_TRUE(short_of_threads);
}

// Whether a process of this user namespace may take the user id `uid`.
bool uid_mapped(uid_t uid) {
  std::ifstream map("/proc/self/uid_map");
  for (unsigned long long inside, outside, count; map >> inside >> outside >> count;) {
    if (uid >= inside && uid - inside < count) return true;
  }
  return false;
}

// Whether an account names `uid` or a process runs as it (by any of its ids).
bool uid_in_use(uid_t uid) {
  if (::getpwuid(uid) != nullptr) return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      for (unsigned long long id; ids >> id;) {
        if (id == uid) return true;
      }
      break;
    }
  }
  return false;
}

// A user id of this process alone: one that no account names and no process runs as, taken from
// this process's id into a range far above the accounts' (pids are below 2^22), so that copies of
// a test run side by side each count the processes of their own user.
std::optional<uid_t> uid_of_our_own() {
  constexpr uid_t kBase = 1'500'000'000;
  constexpr uid_t kPids = 1u << 22;
  for (uid_t step = 0; step < 64; ++step) {
    const uid_t uid = kBase + static_cast<uid_t>(::getpid()) % kPids + step * kPids;
    if (uid_mapped(uid) && !uid_in_use(uid)) return uid;
  }
  return std::nullopt;
}

// Under a limit of the user's processes (and threads), from one to more than the program makes,
// a call whose threads cannot be made answers that, not that memory ran out. The driver runs as a
// user of this run's own, whose processes are its alone.
TEST(CmdProjectLimits, AThreadLimitIsAnsweredAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's leak check at exit needs a thread of its own";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver as a user of its own";
  if (std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
  const auto uid = uid_of_our_own();
  if (!uid) GTEST_SKIP() << "no free user id";
  const std::string as_own_user = " setpriv --reuid=" + std::to_string(*uid) + " --regid=65534 --clear-groups";
  const std::string script = import_and_chart_script();
  const int threads = 3 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool refused = false, charted = false;
  for (int n = 1; n <= threads; ++n) {
    // The limit is set before the user changes: setpriv starts the driver itself, which it may
    // do from a folder that user may not enter (a private scratch clone), where prlimit could not.
    auto [lines, status] = run_driver(script, "timeout -s KILL 60 prlimit --nproc=" + std::to_string(n) + as_own_user);
    const std::string where = std::to_string(n) + " processes";
    EXPECT_EQ(status, 0) << where;
    expect_known(lines, where);
    for (const auto& line : lines) EXPECT_EQ(line.find("out of memory"), line.npos) << where << ": " << line;
    refused = refused || (!lines.empty() && lines[0] == "err\t\"image: could not start a thread\"");
    charted = charted || (lines.size() == 2 && lines[1].substr(0, 3) == "ok\t");
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(charted);
}

}  // namespace
}  // namespace cv::app::test
