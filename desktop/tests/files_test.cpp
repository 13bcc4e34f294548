// The file commands: single-image files, layered projects, PDF export, and the materials report.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "commands/reply_records.hpp"
#include "commands/document_support.hpp"
#include "cv/doc.hpp"
#include "cv/files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

// The project file with its time stamps blanked, for comparing two saves.
json::Value without_stamps(const std::string& path) {
  auto v = parse_or_die(read_text(path));
  auto& p = v["project"];
  p["created_at"] = "";
  p["modified_at"] = "";
  for (auto& l : p["layers"]) {
    if (l.contains("source")) l["source"]["imported_at"] = "";
  }
  return v;
}

// ---------------------------------------------------------------------------------------------

TEST(CmdDocumentFiles, SaveThenOpen) {
  AppState state;
  ScratchDir dir;
  const auto id = doc_with_chart(state);
  const auto path = dir.file("one.cvstudio");
  auto s = call(
      state, "document_save",
      with_args(obj({{"doc_id", id}, {"path", path}, {"title", "Rose"}, {"author", "Ann"}, {"fabric_count", 18}})));
  ASSERT_TRUE(s.ok) << s.text;
  EXPECT_EQ(s.text, json::quote(path));
  with_doc(state, id, [&](OpenDocument& d) {
    EXPECT_EQ(d.title, "Rose");
    EXPECT_EQ(d.author, "Ann");
    EXPECT_EQ(d.fabric_count, 18u);
    EXPECT_EQ(d.on_disk_path, path);
  });

  auto o = call(state, "document_open", obj({{"path", path}}).dump());
  ASSERT_TRUE(o.ok) << o.text;
  auto v = parse_or_die(o.text);
  const auto id2 = id_of(v);
  EXPECT_NE(id2, id);
  EXPECT_EQ(v["title"], "Rose");
  EXPECT_EQ(v["author"], "Ann");
  EXPECT_EQ(v["fabric_count"], 18);
  EXPECT_EQ(v["source_width"], 40);  // the picture's size, as the file now stores it
  EXPECT_EQ(v["source_height"], 30);
  EXPECT_EQ(v["on_disk_path"], path);
  const auto a = with_doc(state, id, [](OpenDocument& d) { return d; });
  const auto b = with_doc(state, id2, [](OpenDocument& d) { return d; });
  EXPECT_EQ(a.source_bytes, b.source_bytes);
  EXPECT_EQ(a.mime_type, b.mime_type);
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.pattern, b.pattern);
  EXPECT_FALSE(b.working_image);
  EXPECT_EQ(v["pattern"], parse_or_die(reply_text(to_json(PatternDto::from(*a.pattern)))));

  // The same file seen as a project: one image layer "layer-1" "Background".
  auto p = call(state, "project_open", with_args(obj({{"path", path}})));
  ASSERT_TRUE(p.ok) << p.text;
  auto pv = parse_or_die(p.text);
  ASSERT_EQ(pv["layers"].size(), 1u);
  const auto& l = pv["layers"][0];
  EXPECT_EQ(l["id"], "layer-1");
  EXPECT_EQ(l["name"], "Background");
  EXPECT_EQ(l["visible"], true);
  EXPECT_EQ(l["offset_x"], 0);
  EXPECT_EQ(l["kind"], "image");
  EXPECT_EQ(l["source_width"], 40);
  EXPECT_EQ(pv["canvas"], json::Value::array({12, 9}));

  // A generation on the opened document decodes its source first.
  ASSERT_TRUE(generate(state, id2, params_json(6, 4)).ok);
  with_doc(state, id2, [](OpenDocument& d) { EXPECT_TRUE(d.working_image); });
}

TEST(CmdDocumentFiles, SaveUpdatesAndRefusals) {
  AppState state;
  ScratchDir dir;
  const auto id = id_of(import_ok(state, grey_png(10, 5), "plain.png"));
  const auto path = dir.file("a.cvstudio");
  // title null keeps the title; no chart: brand and canvas from the params.
  ASSERT_TRUE(call(state, "document_save", with_args(obj({{"doc_id", id}, {"path", path}, {"title", nullptr}}))).ok);
  auto file = parse_or_die(read_text(path));
  EXPECT_EQ(file["project"]["title"], "plain");
  EXPECT_EQ(file["project"]["canvas"], json::Value::array({120, 60}));
  EXPECT_EQ(file["project"]["layers"][0]["pattern"], nullptr);
  ASSERT_TRUE(call(state, "document_save", with_args(obj({{"doc_id", id}, {"path", path}, {"title", ""}}))).ok);
  with_doc(state, id, [](OpenDocument& d) { EXPECT_EQ(d.title, ""); });

  EXPECT_EQ(call(state, "document_save", with_args(obj({{"doc_id", "doc-x"}, {"path", dir.file("b")}}))).text,
            "document not found: doc-x");
  EXPECT_FALSE(file_exists(dir.file("b")));

  // A path that cannot be written: the io case; title and fabric count are updated, the path
  // stays the last one that was really written.
  auto bad = call(
      state, "document_save",
      with_args(
          obj({{"doc_id", id}, {"path", dir.file("missing/x.cvstudio")}, {"title", "New"}, {"fabric_count", 11}})));
  EXPECT_EQ(bad.text, "io: No such file or directory (os error 2)");
  with_doc(state, id, [&](OpenDocument& d) {
    EXPECT_EQ(d.title, "New");
    EXPECT_EQ(d.fabric_count, 11u);
    EXPECT_EQ(d.on_disk_path, path);
  });
}

TEST(CmdDocumentFiles, OpenRefusals) {
  AppState state;
  ScratchDir dir;
  EXPECT_EQ(call(state, "document_open", obj({{"path", dir.file("none")}}).dump()).text,
            "io: No such file or directory (os error 2)");
  write_text(dir.file("junk"), "not json");
  EXPECT_EQ(call(state, "document_open", obj({{"path", dir.file("junk")}}).dump()).text,
            "doc: unsupported format: Not a recognised .cvstudio file.");
  Project p;
  p.title = "x";
  p.fabric_count = 14;
  p.created_at = p.modified_at = "@1";
  write_text(dir.file("empty"), *to_json_bytes(p));
  EXPECT_EQ(call(state, "document_open", obj({{"path", dir.file("empty")}}).dump()).text,
            "document not found: Project has no layers");
  Layer blank;
  blank.id = "b";
  blank.name = "B";
  Layer image;
  image.id = "i";
  image.name = "I";
  image.body = ImageBody{};
  p.layers = {blank, image};
  write_text(dir.file("blank-first"), *to_json_bytes(p));
  EXPECT_EQ(call(state, "document_open", obj({{"path", dir.file("blank-first")}}).dump()).text,
            "document not found: First image layer not found — open this file via project_open instead.");
  EXPECT_TRUE(state.documents.empty());
}

// ---------------------------------------------------------------------------------------------

json::Value layers_fixture(const std::string& doc) {
  return json::Value::array({
      obj({{"id", "layer-a"},
           {"name", "Photo"},
           {"visible", true},
           {"offset_x", 0},
           {"offset_y", 0},
           {"kind", "image"},
           {"backend_doc_id", doc},
           {"params", "ignored"},
           {"source_preview", "ignored"},
           {"pixel_edits", obj({{"1,1", "310"}, {"2,2", nullptr}, {"odd key", "666"}})},
           {"backstitches", json::Value::array({obj({{"a", {0, 0}}, {"b", {-4, 7}}, {"color_code", "310"}})})},
           {"french_knots", json::Value::array({obj({{"x", 3}, {"y", -4}, {"color_code", "310"}})})}}),
      obj({{"id", "layer-t"},
           {"name", "Caption"},
           {"visible", false},
           {"offset_x", -3},
           {"offset_y", 5},
           {"kind", "text"},
           {"content", "Hello"},
           {"font", "serif"},
           {"size", 9.5},
           {"weight", "bold"},
           {"color_code", "321"}}),
      obj({{"id", "layer-s"},
           {"name", "Heart"},
           {"visible", true},
           {"offset_x", 1},
           {"offset_y", 2},
           {"kind", 2},
           {"symbol_id", "heart"},
           {"size", 12},
           {"color_code", "666"},
           {"content", "ignored"}}),
      obj({{"id", "layer-b"},
           {"name", "Blank"},
           {"visible", true},
           {"offset_x", 0},
           {"offset_y", 0},
           {"kind", "blank"}}),
  });
}

TEST(CmdProjectFiles, SaveOpenSaveRoundTrip) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const auto first = dir.file("first.cvstudio");
  auto s1 = call(state, "project_save", with_args(project_args(first, layers_fixture(doc))));
  ASSERT_TRUE(s1.ok) << s1.text;
  EXPECT_EQ(s1.text, json::quote(first));

  auto file = parse_or_die(read_text(first));
  const auto& proj = file["project"];
  EXPECT_EQ(proj["created_at"], proj["modified_at"]);
  EXPECT_EQ(proj["layers"][0]["source"]["imported_at"], proj["created_at"]);
  EXPECT_EQ(proj["layers"][0]["source"]["width"], 40);
  EXPECT_EQ(proj["layers"][0]["source"]["height"], 30);
  EXPECT_EQ(proj["layers"][1]["align"], nullptr);

  auto o = call(state, "project_open", with_args(obj({{"path", first}})));
  ASSERT_TRUE(o.ok) << o.text;
  auto pv = parse_or_die(o.text);
  EXPECT_EQ(pv["title"], "Garden");
  EXPECT_EQ(pv["author"], nullptr);
  EXPECT_EQ(pv["brand"], "anchor");
  ASSERT_EQ(pv["layers"].size(), 4u);
  const auto& img = pv["layers"][0];
  const std::string opened = img["backend_doc_id"];
  EXPECT_NE(opened, doc);
  EXPECT_EQ(img["source_width"], 40);
  EXPECT_EQ(img["pixel_edits"], obj({{"1,1", "310"}, {"2,2", nullptr}, {"odd key", "666"}}));
  EXPECT_NE(
      o.text.find(
          R"({"id":"layer-t","name":"Caption","visible":false,"offset_x":-3,"offset_y":5,"pixel_edits":{},"backstitches":[],)"
          R"("french_knots":[],"kind":"text","content":"Hello","font":"serif","size":9.5,"weight":"bold","align":null,"color_code":"321"})"),
      std::string::npos);
  with_doc(state, opened, [&](OpenDocument& d) {
    EXPECT_EQ(d.title, "Garden");
    EXPECT_EQ(d.fabric_count, 16u);
    EXPECT_EQ(d.on_disk_path, first);
    EXPECT_TRUE(d.working_image);
  });
  // The key order of the reply is the documented one.
  EXPECT_EQ(
      o.text.rfind(
          R"({"title":"Garden","author":null,"fabric_count":16,"brand":"anchor","canvas":[30,20],"layers":[{"id":"layer-a",)",
          0),
      0u);

  // Sent back exactly as opened, the project saves to the same content.
  const auto second = dir.file("second.cvstudio");
  auto s2 = call(state, "project_save", with_args(project_args(second, pv["layers"])));
  ASSERT_TRUE(s2.ok) << s2.text;
  EXPECT_EQ(without_stamps(first), without_stamps(second));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first.cvstudio", "second.cvstudio"}));
}

TEST(CmdProjectFiles, SaveRefusals) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const auto path = dir.file("p.cvstudio");
  write_text(path, "previous");
  auto layers = layers_fixture(doc);
  layers[2] = obj({{"id", "x"},
                   {"name", "x"},
                   {"visible", true},
                   {"offset_x", 0},
                   {"offset_y", 0},
                   {"kind", "image"},
                   {"backend_doc_id", "doc-gone"}});
  EXPECT_EQ(call(state, "project_save", with_args(project_args(path, layers))).text, "document not found: doc-gone");
  EXPECT_EQ(read_text(path), "previous");
  EXPECT_EQ(
      call(state, "project_save", with_args(project_args(dir.file("no/dir.cvstudio"), json::Value::array()))).text,
      "io: No such file or directory (os error 2)");
  // An empty layer list is a project all the same.
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(path, json::Value::array()))).ok);
  EXPECT_EQ(parse_or_die(read_text(path))["project"]["layers"], json::Value::array());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p.cvstudio"}));
}

// A project file that another program wrote over or replaced since this program last opened or
// saved it is not saved over: the save is refused in one sentence that names the change, and the
// other program's file stays. The program's own saves (through a new file, and in place for a
// file with a second link) and opens are what is remembered; a save to a new name, or over a
// file this program has not opened, is never refused, and an open takes the file as it is now.
TEST(CmdProjectFiles, AFileChangedByAnotherProgramIsNotSavedOver) {
  AppState state;
  ScratchDir dir;
  const auto path = dir.file("p.cvstudio");
  auto save = [&](const std::string& at) {
    return call(state, "project_save", with_args(project_args(at, json::Value::array())));
  };
  const std::string tail =
      " since this file was last opened or saved here, so it was not saved over; open it again to see that change, "
      "or save under another name";
  struct Change {
    const char* name;
    std::function<void()> make;
    std::string said;
  };
  const std::vector<Change> changes = {
      {"a longer content", [&] { write_text(path, read_text(path) + "\n"); }, "changed its length from "},
      {"the same length, written later",
       [&] {
         std::string bytes = read_text(path);
         const auto at = bytes.find("Garden");
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 6, "Meadow");
         write_text(path, bytes);
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "wrote over its content"},
      {"another file renamed over it",
       [&] {
         write_text(dir.file("theirs"), read_text(path));
         std::filesystem::rename(dir.file("theirs"), path);
       },
       "put another file at its name"},
  };
  for (bool in_place : {false, true}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ""));
      std::filesystem::remove(path);
      std::filesystem::remove(dir.file("other"));
      // Saved twice in a row: the second save is over the program's own first one.
      ASSERT_TRUE(save(path).ok);
      if (in_place) {
        ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
      }
      ASSERT_TRUE(save(path).ok);
      c.make();
      const std::string theirs = read_text(path);
      const auto refused = save(path);
      EXPECT_FALSE(refused.ok);
      EXPECT_TRUE(refused.text.starts_with("io: another program " + std::string(c.said))) << refused.text;
      EXPECT_TRUE(refused.text.ends_with(tail)) << refused.text;
      EXPECT_EQ(read_text(path), theirs);
      // Refused again until the file is opened; a save under a new name goes through.
      EXPECT_FALSE(save(path).ok);
      std::filesystem::remove(dir.file("new.cvstudio"));
      EXPECT_TRUE(save(dir.file("new.cvstudio")).ok);
      ASSERT_TRUE(call(state, "project_open", with_args(obj({{"path", path}}))).ok);
      EXPECT_TRUE(save(path).ok);
    }
  }
  // A file this program has never opened nor saved is saved over as the user chose.
  write_text(dir.file("never.cvstudio"), "made elsewhere");
  EXPECT_TRUE(save(dir.file("never.cvstudio")).ok);
  // The whole sentence, for a length that changed.
  const std::size_t saved = read_text(path).size();
  write_text(path, "0123456789");
  EXPECT_EQ(save(path).text,
            "io: another program changed its length from " + std::to_string(saved) + " to 10 bytes" + tail);
}

// A save of more than an open reads is refused, on the plain path (a new file renamed over the
// old) and on the path in place (a file with a second link) alike, before the old file is
// touched, naming the size and the limit. The limit is lowered for the test; an open of the file
// refuses with the same sentence.
TEST(CmdProjectFiles, ASaveNoOpenWouldReadIsRefusedBeforeTheFileIsTouched) {
  AppState state;
  ScratchDir dir;
  ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
  const auto doc = doc_with_chart(state);
  const json::Value args = project_args(dir.file("probe.cvstudio"), layers_fixture(doc));
  ASSERT_TRUE(call(state, "project_save", with_args(args)).ok);
  const std::uint64_t size = std::filesystem::file_size(dir.file("probe.cvstudio"));
  write_text(dir.file("single.cvstudio"), "previous");
  write_text(dir.file("linked.cvstudio"), "previous");
  std::filesystem::create_hard_link(dir.file("linked.cvstudio"), dir.file("second-link"));
  const auto entries = dir.entries();
  files::set_size_limit_for_tests(size - 1);
  const std::string refusal =
      "io: file too large: " + std::to_string(size) + " bytes (the limit is " + std::to_string(size - 1) + " bytes)";
  for (const char* name : {"single.cvstudio", "linked.cvstudio", "new.cvstudio"}) {
    json::Value to = args;
    to["path"] = dir.file(name);
    EXPECT_EQ(call(state, "project_save", with_args(to)).text, refusal) << name;
  }
  EXPECT_EQ(read_text(dir.file("single.cvstudio")), "previous");
  EXPECT_EQ(read_text(dir.file("linked.cvstudio")), "previous");
  EXPECT_EQ(dir.entries(), entries);
  EXPECT_EQ(call(state, "project_open", with_args(obj({{"path", dir.file("probe.cvstudio")}}))).text, refusal);
  // At the limit itself the save is made, and opens.
  files::set_size_limit_for_tests(size);
  json::Value at_limit = args;
  at_limit["path"] = dir.file("linked.cvstudio");
  EXPECT_TRUE(call(state, "project_save", with_args(at_limit)).ok);
  EXPECT_TRUE(call(state, "project_open", with_args(obj({{"path", dir.file("second-link")}}))).ok);
  files::set_size_limit_for_tests(0);
  ::unsetenv("XDG_DATA_HOME");
}

// A disk that keeps no modes (FAT through FUSE answers "Function not implemented" to a change of
// mode) saves over a file that stands all the same.
TEST(CmdFaults, AModeThatCannotBeKeptDoesNotFailASave) {
  if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is missing";
  ScratchDir dir;
  const std::string path = dir.file("p.cvstudio");
  write_text(path, "previous");
  const auto photo = png_bytes(quadrants(8, 8));
  write_text(dir.file("q.png"), std::string(photo.begin(), photo.end()));
  const std::string script =
      "image_import_path\t" + with_args(obj({{"path", dir.file("q.png")}})) + "\n" + project_save_line(path);
  auto [lines, status] =
      run_driver(script, "env XDG_DATA_HOME=" + dir.file("data") +
                             " strace -f -qq -o /dev/null -e trace=fchmod -e inject=fchmod:error=ENOSYS");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ok\t" + json::quote(path));
  EXPECT_EQ(parse_or_die(read_text(path))["project"]["title"], "Garden");
}

TEST(CmdFaults, SavingReplacesTheFileWhole) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const ::mode_t old = ::umask(027);
  const auto path = dir.file("p.cvstudio");
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(path, json::Value::array()))).ok);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a new file: 0666 less the umask
  // A file that was there keeps its permissions: a private project stays private.
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(path, json::Value::array()))).ok);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old);

  // A target that cannot be replaced (a folder stands there): the error, nothing left behind.
  std::filesystem::create_directory(dir.file("folder"));
  auto a = call(state, "document_save", with_args(obj({{"doc_id", doc}, {"path", dir.file("folder")}})));
  EXPECT_EQ(a.text, "io: Is a directory (os error 21)");
  auto e = call(state, "export_pdf",
                with_args(obj({{"doc_id", doc},
                               {"path", dir.file("folder")},
                               {"paper", "a4"},
                               {"fabric_count", 14},
                               {"overlap_stitches", 0},
                               {"cells_per_page_x", 60},
                               {"cells_per_page_y", 80}})));
  // The file cannot even be created there, so the export fails before building anything.
  EXPECT_EQ(e.text, "io: Is a directory (os error 21)");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "p.cvstudio"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
  with_doc(state, doc, [](OpenDocument& d) { EXPECT_FALSE(d.on_disk_path); });

  // The new file's name does not grow with the target's: a name of 250 bytes still saves, and
  // one beyond the file system's limit fails as a file that cannot be created.
  const std::string long_name = std::string(240, 'n') + ".cvstudio";
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(dir.file(long_name), json::Value::array()))).ok);
  EXPECT_TRUE(file_exists(dir.file(long_name)));
  auto too_long = call(state, "export_pdf",
                       with_args(obj({{"doc_id", doc},
                                      {"path", dir.file(std::string(300, 'n'))},
                                      {"paper", "a4"},
                                      {"fabric_count", 14},
                                      {"overlap_stitches", 0},
                                      {"cells_per_page_x", 60},
                                      {"cells_per_page_y", 80}})));
  EXPECT_EQ(too_long.text, "io: File name too long (os error 36)");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", long_name, "p.cvstudio"}));
}

// Both saves store each picture's size in pixels: as imported, as turned, as decoded when a file
// brought it (also when that file stored none), and, for a picture that cannot be decoded, the
// size its file stored, which the next open then reports for it.
TEST(CmdProjectFiles, SavesStoreThePicturesSize) {
  AppState state;
  ScratchDir dir;
  auto image_layer = [](const std::string& doc) {
    return json::Value::array({obj({{"id", "l"},
                                    {"name", "L"},
                                    {"visible", true},
                                    {"offset_x", 0},
                                    {"offset_y", 0},
                                    {"kind", "image"},
                                    {"backend_doc_id", doc}})});
  };
  // The stored size of the first layer after each save of `doc`.
  auto saved_sizes = [&](const std::string& doc) {
    const auto project = dir.file("p.cvstudio"), single = dir.file("d.cvstudio");
    EXPECT_TRUE(call(state, "project_save", with_args(project_args(project, image_layer(doc)))).ok);
    EXPECT_TRUE(call(state, "document_save", with_args(obj({{"doc_id", doc}, {"path", single}}))).ok);
    std::vector<json::Value> sizes;
    for (const auto& path : {project, single}) {
      const auto source = parse_or_die(read_text(path))["project"]["layers"][0]["source"];
      sizes.push_back(json::Value::array({source["width"], source["height"]}));
    }
    return sizes;
  };
  using Sizes = std::vector<json::Value>;
  const auto wide = json::Value::array({48, 32});
  const auto tall = json::Value::array({32, 48});

  const auto imported = id_of(import_ok(state, png_bytes(quadrants(48, 32)), "q.png"));
  EXPECT_EQ(saved_sizes(imported), (Sizes{wide, wide}));
  ASSERT_TRUE(call(state, "image_transform", with_args(obj({{"doc_id", imported}, {"op", "rotate_cw"}}))).ok);
  EXPECT_EQ(saved_sizes(imported), (Sizes{tall, tall}));

  // A file that stored no size: project_open decodes the picture; document_open does not, and
  // keeps the stored size until a generation decodes it.
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(dir.file("p.cvstudio"), image_layer(imported)))).ok);
  auto file = parse_or_die(read_text(dir.file("p.cvstudio")));
  file["project"]["layers"][0]["source"]["width"] = 0;
  file["project"]["layers"][0]["source"]["height"] = 0;
  const auto unsized = dir.file("unsized.cvstudio");
  write_text(unsized, file.dump());
  auto opened = call(state, "project_open", with_args(obj({{"path", unsized}})));
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(saved_sizes(parse_or_die(opened.text)["layers"][0]["backend_doc_id"]), (Sizes{tall, tall}));
  auto single = call(state, "document_open", obj({{"path", unsized}}).dump());
  ASSERT_TRUE(single.ok) << single.text;
  const auto single_doc = id_of(parse_or_die(single.text));
  const auto none = json::Value::array({0, 0});
  EXPECT_EQ(saved_sizes(single_doc), (Sizes{none, none}));
  ASSERT_TRUE(generate(state, single_doc, params_json(6, 4)).ok);
  EXPECT_EQ(saved_sizes(single_doc), (Sizes{tall, tall}));

  // A picture that cannot be decoded keeps the size its file stored, through save and open.
  file["project"]["layers"][0]["source"]["data"] = "AAAA";
  file["project"]["layers"][0]["source"]["width"] = 7;
  file["project"]["layers"][0]["source"]["height"] = 5;
  const auto broken = dir.file("broken.cvstudio");
  write_text(broken, file.dump());
  auto o = call(state, "project_open", with_args(obj({{"path", broken}})));
  ASSERT_TRUE(o.ok) << o.text;
  const auto kept = json::Value::array({7, 5});
  EXPECT_EQ(saved_sizes(parse_or_die(o.text)["layers"][0]["backend_doc_id"]), (Sizes{kept, kept}));
  auto again = call(state, "project_open", with_args(obj({{"path", dir.file("p.cvstudio")}})));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(parse_or_die(again.text)["layers"][0]["source_width"], 7);
  EXPECT_EQ(parse_or_die(again.text)["layers"][0]["source_height"], 5);
  auto single_again = call(state, "document_open", obj({{"path", dir.file("d.cvstudio")}}).dump());
  ASSERT_TRUE(single_again.ok) << single_again.text;
  EXPECT_EQ(parse_or_die(single_again.text)["source_width"], 7);
}

// A copy of a layer's document, as the chart setup works on one: the picture at the size the file
// stored (not reduced as an import is), the chart as it stands (edits included), the same
// params; what is done to the copy leaves the layer's document as it was, and a save of either
// stores the same picture.
TEST(CmdDocumentCopy, HoldsThePictureAndChartAsTheyAre) {
  AppState state;
  ScratchDir dir;
  const auto photo = png_bytes(quadrants(1500, 1100));
  Project p;
  p.title = "Big";
  p.fabric_count = 16;
  p.created_at = p.modified_at = "@1";
  Layer layer;
  layer.id = layer.name = "photo";
  ImageBody body;
  body.source.data = photo;
  body.source.mime_type = "image/png";
  layer.body = std::move(body);
  p.layers.push_back(std::move(layer));
  const auto path = dir.file("big.cvstudio");
  write_text(path, *to_json_bytes(p));
  auto opened = call(state, "project_open", with_args(obj({{"path", path}})));
  ASSERT_TRUE(opened.ok) << opened.text.substr(0, 200);
  const std::string doc = parse_or_die(opened.text)["layers"][0]["backend_doc_id"];
  auto g = generate(state, doc, params_json(30, 22, 4));
  ASSERT_TRUE(g.ok) << g.text;
  const std::string from = parse_or_die(g.text)["palette"][0]["code"];
  auto r = call(state, "pattern_recolor", with_args(obj({{"doc_id", doc}, {"from_code", from}, {"to_code", "B5200"}})));
  ASSERT_TRUE(r.ok) << r.text;
  const auto original = with_doc(state, doc, [](OpenDocument& d) { return d; });

  auto c = call(state, "document_copy", with_args(obj({{"doc_id", doc}})));
  ASSERT_TRUE(c.ok) << c.text.substr(0, 200);
  const auto v = parse_or_die(c.text);
  const std::string copy = v["id"];
  EXPECT_NE(copy, doc);
  EXPECT_EQ(v["title"], "Big");
  EXPECT_EQ(v["fabric_count"], 16);
  EXPECT_EQ(v["source_width"], 1500);
  EXPECT_EQ(v["source_height"], 1100);
  EXPECT_EQ(v["on_disk_path"], nullptr);
  EXPECT_EQ(v["params"]["width"], 30);
  EXPECT_EQ(v["pattern"], parse_or_die(r.text));
  EXPECT_EQ(v["source_preview"], make_preview_data_url(photo, "image/png"));
  with_doc(state, copy, [&](OpenDocument& d) {
    EXPECT_EQ(d.source_bytes, photo);
    EXPECT_EQ(d.pattern, original.pattern);
    EXPECT_EQ(d.working_image, original.working_image);  // shared, not decoded again
    EXPECT_FALSE(d.on_disk_path);
  });

  // Turned and charted again, the copy leaves the layer's document alone.
  ASSERT_TRUE(call(state, "image_transform", with_args(obj({{"doc_id", copy}, {"op", "rotate_cw"}}))).ok);
  ASSERT_TRUE(generate(state, copy, params_json(22, 30, 3)).ok);
  with_doc(state, doc, [&](OpenDocument& d) {
    EXPECT_EQ(d.source_bytes, photo);
    EXPECT_EQ(d.pattern, original.pattern);
    EXPECT_EQ(d.params.width, 30u);
    EXPECT_EQ(d.params.max_colors, 4u);
    EXPECT_EQ(d.working_image, original.working_image);
    EXPECT_EQ(d.on_disk_path, path);
  });

  // Saved, a copy stores the picture it was made with, at its size.
  const auto again = id_of(parse_or_die(call(state, "document_copy", with_args(obj({{"doc_id", doc}}))).text));
  const json::Value layers = json::Value::array({obj({{"id", "l"},
                                                      {"name", "L"},
                                                      {"visible", true},
                                                      {"offset_x", 0},
                                                      {"offset_y", 0},
                                                      {"kind", "image"},
                                                      {"backend_doc_id", again}})});
  const auto saved = dir.file("saved.cvstudio");
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(saved, layers))).ok);
  auto read = from_json_bytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(read_text(saved).data()), read_text(saved).size()));
  ASSERT_TRUE(read.ok());
  const auto& stored = std::get<ImageBody>(read->layers[0].body);
  EXPECT_EQ(stored.source.data, photo);
  EXPECT_EQ(stored.source.width, 1500u);
  EXPECT_EQ(stored.source.height, 1100u);
  EXPECT_EQ(stored.pattern, original.pattern);

  EXPECT_EQ(call(state, "document_copy", with_args(obj({{"doc_id", "nope"}}))).text, "document not found: nope");
}

TEST(CmdProjectFiles, OpenRegistersEveryImageLayer) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  auto layers = json::Value::array();
  for (const char* lid : {"one", "two"}) {
    layers.push_back(obj({{"id", lid},
                          {"name", lid},
                          {"visible", true},
                          {"offset_x", 0},
                          {"offset_y", 0},
                          {"kind", "image"},
                          {"backend_doc_id", doc}}));
  }
  const auto path = dir.file("two.cvstudio");
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(path, layers))).ok);
  // Damage the second layer's image data: it is still answered, with its stored size.
  auto file = parse_or_die(read_text(path));
  file["project"]["layers"][1]["source"]["data"] = "AAAA";
  file["project"]["layers"][1]["source"]["width"] = 7;
  write_text(path, file.dump());
  const auto before = state.documents.size();
  auto o = call(state, "project_open", with_args(obj({{"path", path}})));
  ASSERT_TRUE(o.ok) << o.text;
  auto pv = parse_or_die(o.text);
  EXPECT_EQ(state.documents.size(), before + 2);
  const std::string a = pv["layers"][0]["backend_doc_id"], b = pv["layers"][1]["backend_doc_id"];
  EXPECT_NE(a, b);
  EXPECT_EQ(pv["layers"][1]["source_width"], 7);
  with_doc(state, b, [](OpenDocument& d) { EXPECT_FALSE(d.working_image); });
  EXPECT_EQ(call(state, "project_open", with_args(obj({{"path", dir.file("none")}}))).text,
            "io: No such file or directory (os error 2)");
  write_text(dir.file("junk"), "{not json");
  EXPECT_EQ(call(state, "project_open", with_args(obj({{"path", dir.file("junk")}}))).text,
            "doc: unsupported format: Not a recognised .cvstudio file.");
  EXPECT_EQ(state.documents.size(), before + 2);
}

// Three image layers, "Photo", "Sky" and "Night" (each its own id), of the document `doc`.
json::Value three_image_layers(const std::string& doc) {
  auto layers = json::Value::array();
  for (const char* name : {"Photo", "Sky", "Night"}) {
    layers.push_back(obj({{"id", name},
                          {"name", name},
                          {"visible", true},
                          {"offset_x", 0},
                          {"offset_y", 0},
                          {"kind", "image"},
                          {"backend_doc_id", doc}}));
  }
  return layers;
}

// A stored chart that is not whole (its cells cut short, a cell past its palette) is read from
// the file, but not taken as the layer's chart: the layer answers "pattern": null, its document
// has none (so materials and export answer as for a chart not made yet, and chart generation
// makes it again from the stored image and settings), and a notice names each such layer, in
// the order of the layers. A project without damage is answered without "notices".
TEST(CmdProjectFiles, DamagedStoredChartsOpenToBeMadeAgain) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state, 40, 30);
  const auto layers = three_image_layers(doc);
  const auto whole = dir.file("whole.cvstudio");
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(whole, layers))).ok);
  auto file = parse_or_die(read_text(whole));
  auto& sky = file["project"]["layers"][1]["pattern"]["cells"];
  sky.erase(sky.begin() + 1000, sky.end());  // 1000 of 40 × 30
  file["project"]["layers"][2]["pattern"]["cells"][5] = 99;
  const auto damaged = dir.file("damaged.cvstudio");
  write_text(damaged, file.dump());

  auto o = call(state, "project_open", with_args(obj({{"path", damaged}})));
  ASSERT_TRUE(o.ok) << o.text.substr(0, 200);
  const auto reply = parse_or_die(o.text);
  EXPECT_EQ(reply["notices"], json::Value::array({"The chart of the layer “Sky” was damaged in the file and is being "
                                                  "made again from its picture and settings; check the threads and "
                                                  "symbols you had changed on it.",
                                                  "The chart of the layer “Night” was damaged in the file and is "
                                                  "being made again from its picture and settings; check the threads "
                                                  "and symbols you had changed on it."}));
  EXPECT_EQ(reply["layers"][0]["pattern"]["cells"].size(), 1200u);
  for (int i : {1, 2}) {
    EXPECT_TRUE(reply["layers"][i]["pattern"].is_null()) << i;
    const std::string id = reply["layers"][i]["backend_doc_id"];
    with_doc(state, id, [&](OpenDocument& d) { EXPECT_FALSE(d.pattern) << i; });
    EXPECT_EQ(call(state, "export_pdf", with_args(export_args(id, dir.file("sky.pdf")))).text,
              "invalid request: pattern not generated yet");
    auto again = generate(state, id, reply["layers"][i]["params"]);
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(parse_or_die(again.text)["cells"].size(), 1200u);
  }
  auto plain = call(state, "project_open", with_args(obj({{"path", whole}})));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.text.find("\"notices\""), std::string::npos);
  EXPECT_FALSE(parse_or_die(plain.text)["layers"][1]["pattern"].is_null());
}

// Every way a stored chart can be malformed, whether the reader refuses its form (a symbol of two
// characters, a cell that is no 16-bit integer, a colour past 255, a brand outside the three, a
// chart that is no record) or it reads but is not whole (cells too few for its size, a size whose
// product passes 32 bits, a cell past its palette), follows one rule: that layer opens without
// its chart, with the notice, and the other layers open as stored. document_open opens such a
// file too, without the chart it cannot read. A fault beside the chart still refuses the file.
TEST(CmdProjectFiles, EveryMalformedStoredChartOpensItsLayerWithoutIt) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state, 40, 30);
  const auto layers = three_image_layers(doc);
  const auto whole = dir.file("whole.cvstudio");
  ASSERT_TRUE(call(state, "project_save", with_args(project_args(whole, layers))).ok);
  const auto stored = parse_or_die(read_text(whole));

  struct Case {
    const char* name;
    std::function<void(json::Value&)> spoil;
  };
  auto thread = [](json::Value& chart) -> json::Value& { return chart["palette"][0]; };
  const std::vector<Case> cases = {
      {"symbol of two letters", [&](json::Value& c) { thread(c)["symbol"] = "ab"; }},
      {"empty symbol", [&](json::Value& c) { thread(c)["symbol"] = ""; }},
      {"rgb past 255",
       [&](json::Value& c) {
         thread(c)["rgb"] = {256, 0, 0};
       }},
      {"rgb of two",
       [&](json::Value& c) {
         thread(c)["rgb"] = {1, 2};
       }},
      {"oklab a text", [&](json::Value& c) { thread(c)["oklab"] = "dark"; }},
      {"cell a text", [](json::Value& c) { c["cells"][3] = "0"; }},
      {"cell past 16 bits", [](json::Value& c) { c["cells"][3] = -40000; }},
      {"cells an object", [](json::Value& c) { c["cells"] = json::Value::object(); }},
      {"palette null", [](json::Value& c) { c["palette"] = nullptr; }},
      {"width negative", [](json::Value& c) { c["width"] = -40; }},
      {"brand by its display name", [](json::Value& c) { c["brand"] = "DMC"; }},
      {"chart a number", [](json::Value& c) { c = 5; }},
      {"chart an empty array", [](json::Value& c) { c = json::Value::array(); }},
      {"cells too few", [](json::Value& c) { c["cells"].erase(c["cells"].begin() + 1000, c["cells"].end()); }},
      {"size past 32 bits", [](json::Value& c) { c["width"] = c["height"] = 65536; }},
      {"cell past the palette", [](json::Value& c) { c["cells"][5] = 99; }},
  };
  const std::string notice =
      "The chart of the layer “Sky” was damaged in the file and is being made again from its picture and settings; "
      "check the threads and symbols you had changed on it.";
  for (const auto& c : cases) {
    auto file = stored;
    c.spoil(file["project"]["layers"][1]["pattern"]);
    const auto path = dir.file("spoilt.cvstudio");
    write_text(path, file.dump());
    auto o = call(state, "project_open", with_args(obj({{"path", path}})));
    ASSERT_TRUE(o.ok) << c.name << ": " << o.text.substr(0, 200);
    const auto reply = parse_or_die(o.text);
    EXPECT_EQ(reply["notices"], json::Value::array({notice})) << c.name;
    EXPECT_TRUE(reply["layers"][1]["pattern"].is_null()) << c.name;
    EXPECT_EQ(reply["layers"][1]["source_width"], 40) << c.name;
    for (int kept : {0, 2}) EXPECT_EQ(reply["layers"][kept]["pattern"]["cells"].size(), 1200u) << c.name;
    with_doc(state, reply["layers"][1]["backend_doc_id"].get<std::string>(),
             [&](OpenDocument& d) { EXPECT_FALSE(d.pattern) << c.name; });

    // The chart as the first layer, seen as a single-image file.
    std::swap(file["project"]["layers"][0], file["project"]["layers"][1]);
    write_text(path, file.dump());
    auto single = call(state, "document_open", obj({{"path", path}}).dump());
    ASSERT_TRUE(single.ok) << c.name << ": " << single.text.substr(0, 200);

    // A fault of the layer beside the chart refuses the file as before.
    file["project"]["layers"][0]["params"]["dither"] = 5;
    write_text(path, file.dump());
    EXPECT_EQ(call(state, "project_open", with_args(obj({{"path", path}}))).text,
              "doc: json: invalid type: integer `5`, expected string or map")
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------

bool qpdf_accepts(const std::string& path) {
  const std::string cmd = "qpdf --check '" + path + "' > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(CmdExportPdf, WritesAPdfThatQpdfAccepts) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state, 30, 20);
  const auto path = dir.file("chart.pdf");
  write_text(path, "old content");
  auto args = export_args(doc, path);
  args["include_original_thumbnail"] = true;
  args["include_stitch_check_sheet"] = true;
  args["paper"] = "letter";
  auto a = call(state, "export_pdf", with_args(args));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, json::quote(path));
  EXPECT_EQ(read_text(path).substr(0, 5), "%PDF-");
  EXPECT_TRUE(qpdf_accepts(path));

  // A composed chart with overlays, some naming no thread.
  const auto mp = json::Value::parse(R"({"width":3,"height":2,"cells":[0,1,-1,1,0,0],"brand":"anchor","palette":[
      {"code":"403","name":"Black","rgb":[0,0,0],"symbol":"■","layer_id":"x"},
      {"code":"46","name":"Red","rgb":[200,20,20],"symbol":"●","equivalents":[{"brand":"DMC","code":"666"}]}]})");
  auto composed = export_args(doc, dir.file("composed.pdf"));
  composed["master_pattern"] = mp;
  composed["backstitches"] = json::Value::parse(
      R"([{"a":[0,0],"b":[3,2],"color_code":"46","layer_id":"l"},{"a":[0,0],"b":[1,1],"color_code":"zzz"}])");
  composed["french_knots"] = json::Value::parse(R"([[1,1,"403"]])");
  composed["margins"] = "LARGE";
  composed["symbols"] = "alpha";
  auto c = call(state, "export_pdf", with_args(composed));
  ASSERT_TRUE(c.ok) << c.text;
  EXPECT_TRUE(qpdf_accepts(dir.file("composed.pdf")));
  // A thumbnail asked for a document whose source is no image: no thumbnail, no error.
  with_doc(state, doc, [](OpenDocument& d) {
    d.working_image.reset();
    d.source_bytes = {1, 2, 3};
  });
  auto thumb = export_args(doc, dir.file("thumb.pdf"));
  thumb["include_original_thumbnail"] = true;
  ASSERT_TRUE(call(state, "export_pdf", with_args(thumb)).ok);
  EXPECT_TRUE(qpdf_accepts(dir.file("thumb.pdf")));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"chart.pdf", "composed.pdf", "thumb.pdf"}));
}

// The legend page's text, as a stitcher reads it.
std::string legend_text(const std::string& pdf) {
  const std::string cmd = "pdftotext -enc UTF-8 -f 3 -l 3 '" + pdf + "' -";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The key names the strands sent from the materials screen's steppers; without them, those that
// suit the fabric count, where the chart has backstitches or knots; a chart without either and
// without strands sent names none, as before.
TEST(CmdExportPdf, TheKeyNamesTheStrands) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const auto mp = json::Value::parse(R"({"width":3,"height":2,"cells":[0,1,-1,1,0,0],"brand":"dmc","palette":[
      {"code":"310","name":"Black","rgb":[0,0,0],"symbol":"■","stitch_count":3},
      {"code":"666","name":"Red","rgb":[200,20,20],"symbol":"●","stitch_count":2}]})");
  const std::string dot = "\xC2\xB7";
  struct Case {
    const char* name;
    std::uint32_t fabric_count;
    bool overlays;
    json::Value strands;
    std::string line;  // empty: no strands named
  };
  const Case cases[] = {
      {"sent", 14, true, json::Value::parse(R"({"cross":3,"backstitch":2,"knot":4})"),
       "Strands: 3 for cross stitches " + dot + " 2 for backstitch " + dot + " 4 for French knots"},
      {"aida14", 14, true, nullptr,
       "Strands: 2 for cross stitches " + dot + " 1 for backstitch " + dot + " 2 for French knots"},
      {"aida18", 18, true, nullptr,
       "Strands: 1 for cross stitches " + dot + " 1 for backstitch " + dot + " 1 for French knots"},
      {"aida11", 11, true, nullptr,
       "Strands: 3 for cross stitches " + dot + " 2 for backstitch " + dot + " 2 for French knots"},
      {"sent-plain", 14, false, json::Value::parse(R"({"cross":1,"backstitch":1,"knot":1})"),
       "Strands: 1 for cross stitches"},
      {"plain", 14, false, nullptr, ""},
  };
  for (const Case& c : cases) {
    auto args = export_args(doc, dir.file(std::string(c.name) + ".pdf"));
    args["master_pattern"] = mp;
    args["fabric_count"] = c.fabric_count;
    if (c.overlays) {
      args["backstitches"] = json::Value::parse(R"([{"a":[0,0],"b":[3,0],"color_code":"666"}])");
      args["french_knots"] = json::Value::parse(R"([{"x":1,"y":1,"color_code":"310"}])");
    }
    if (!c.strands.is_null()) args["strands"] = c.strands;
    auto a = call(state, "export_pdf", with_args(args));
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    const std::string text = legend_text(dir.file(std::string(c.name) + ".pdf"));
    if (c.line.empty()) {
      EXPECT_EQ(text.find("trand"), std::string::npos) << c.name << text;
    } else {
      EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << c.name << text;
    }
    if (c.overlays) {
      EXPECT_NE(text.find("Backstitch"), std::string::npos) << c.name;
      EXPECT_NE(text.find("French knots"), std::string::npos) << c.name;
    }
  }

  // A strand count outside 1 to 6 is refused before anything is written.
  auto bad = export_args(doc, dir.file("bad.pdf"));
  bad["strands"] = json::Value::parse(R"({"cross":2,"backstitch":0,"knot":2})");
  EXPECT_EQ(call(state, "export_pdf", with_args(bad)).text,
            "invalid args `args` for command `export_pdf`: invalid value: integer `0`, expected a strand count from 1 "
            "to 6");
  EXPECT_FALSE(file_exists(dir.file("bad.pdf")));
}

TEST(CmdExportPdf, Refusals) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const auto plain = id_of(import_ok(state, grey_png(4, 4)));
  const auto mp = json::Value::parse(
      R"({"width":2,"height":1,"cells":[0,-1],"brand":"dmc","palette":[{"code":"310","name":"B","rgb":[0,0,0],"symbol":"x"}]})");

  auto unknown = export_args("doc-gone", dir.file("a.pdf"));
  unknown["master_pattern"] = mp;
  EXPECT_EQ(call(state, "export_pdf", with_args(unknown)).text, "document not found: doc-gone");
  EXPECT_EQ(call(state, "export_pdf", with_args(export_args(plain, dir.file("b.pdf")))).text,
            "invalid request: pattern not generated yet");
  EXPECT_EQ(call(state, "export_pdf", with_args(export_args(doc, dir.file("no/c.pdf")))).text,
            "io: No such file or directory (os error 2)");

  // Composed charts are checked before anything is written.
  auto short_cells = export_args(doc, dir.file("d.pdf"));
  short_cells["master_pattern"] = mp;
  short_cells["master_pattern"]["cells"] = {0};
  EXPECT_EQ(call(state, "export_pdf", with_args(short_cells)).text,
            "invalid request: composed chart has 1 cells, expected 2 × 1 = 2");
  auto bad_index = export_args(doc, dir.file("e.pdf"));
  bad_index["master_pattern"] = mp;
  bad_index["master_pattern"]["cells"] = {0, 1};
  EXPECT_EQ(
      call(state, "export_pdf", with_args(bad_index)).text,
      "invalid request: composed chart cell 1 holds 1, which is neither -1 nor a palette position (palette of 1)");
  EXPECT_TRUE(dir.entries().empty());
}

// ---------------------------------------------------------------------------------------------

json::Value materials_args(const std::string& doc) {
  return obj({{"doc_id", doc},
              {"fabric_kind", "aida"},
              {"fabric_count", 14},
              {"stitching_mode", "over_2"},
              {"strands_full", 2},
              {"strands_backstitch", 1},
              {"strands_french_knot", 2},
              {"loss_factor", "recommended"},
              {"brand", "dmc"}});
}

// A 100 × 80 composed chart with 1000 cells of one thread and a second thread that has none.
json::Value worked_chart() {
  std::vector<int> cells(100 * 80, -1);
  for (int i = 0; i < 1000; ++i) cells[i * 7] = 0;
  return obj({{"width", 100},
              {"height", 80},
              {"cells", cells},
              {"brand", "dmc"},
              {"palette", json::Value::array(
                              {obj({{"code", "310"}, {"name", "Black"}, {"rgb", {0, 0, 0}}, {"symbol", "■"}}),
                               obj({{"code", "321"}, {"name", "Red"}, {"rgb", {255, 0, 128}}, {"symbol", "●"}})})}});
}

TEST(CmdMaterials, WorkedExampleExactReport) {
  AppState state;
  const auto doc = id_of(import_ok(state, grey_png(4, 4), "Rose.png"));
  auto args = materials_args(doc);
  args["master_pattern"] = worked_chart();
  auto a = call(state, "materials_calculate", with_args(args));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.before_return);
  EXPECT_EQ(
      a.text,
      R"({"pattern_info":{"title":"Rose","total_stitches":1000,"total_colors":1,"width_cells":100,"height_cells":80,)"
      R"("width_mm":181.43,"height_mm":145.14},"fabric_required":{"kind":"aida","count":14,"width_mm":331.43,)"
      R"("height_mm":295.14,"width_inches":13.05,"height_inches":11.62,"recommended_margin_mm":75.0},"thread_list":[)"
      R"({"color_code":"310","color_name":"Black","color_hex":"#000000","stitches":{"full":1000,"half":0,"quarter":0,)"
      R"("three_quarter":0,"backstitch_segments":0,"backstitch_total_length_mm":0.0,"french_knots":0},)"
      R"("consumption_mm":12315.78,"skeins_exact":1.54,"skeins_to_buy":2,"estimated_cost":2.6}],)"
      R"("needles":[{"kind":"tapestry","size":24,"purpose":"main stitching","optional":false}],)"
      R"("totals":{"total_skeins":2,"total_estimated_cost":2.6,"total_consumption_meters":12.32},"warnings":[]})");
}

TEST(CmdMaterials, OverlaysOptionsAndRefusals) {
  AppState state;
  const auto doc = id_of(import_ok(state, grey_png(4, 4)));
  auto args = materials_args(doc);
  args["master_pattern"] = worked_chart();
  // A backstitch and a knot of the unused thread bring it in; unknown codes are ignored.
  args["backstitches"] =
      json::Value::parse(R"([{"a":[0,0],"b":[3,4],"color_code":"321"},{"a":[0,0],"b":[1,1],"color_code":"nope"}])");
  args["french_knots"] = json::Value::parse(R"([{"x":1,"y":1,"color_code":"321"},[2,2,"nope"]])");
  args["fabric_kind"] = "Aida";
  args["brand"] = "DMC";
  auto a = call(state, "materials_calculate", with_args(args));
  ASSERT_TRUE(a.ok) << a.text;
  auto v = parse_or_die(a.text);
  EXPECT_EQ(v["pattern_info"]["total_colors"], 2);
  ASSERT_EQ(v["thread_list"].size(), 2u);
  const auto& red = v["thread_list"][1];
  EXPECT_EQ(red["color_hex"], "#FF0080");
  EXPECT_EQ(red["stitches"]["backstitch_segments"], 1);
  EXPECT_EQ(red["stitches"]["french_knots"], 1);
  EXPECT_EQ(v["needles"].size(), 2u);

  auto custom = materials_args(doc);
  custom["master_pattern"] = worked_chart();
  custom["loss_factor"] = "custom";
  custom["custom_loss_value"] = 1.5;
  EXPECT_EQ(call(state, "materials_calculate", with_args(custom)).text,
            "invalid request: loss factor out of range (0..=1): 1.5");
  custom["custom_loss_value"] = nullptr;
  custom["strands_full"] = 0;
  EXPECT_EQ(call(state, "materials_calculate", with_args(custom)).text,
            "invalid request: strands out of range (1..=6): 0");

  EXPECT_EQ(call(state, "materials_calculate", with_args(materials_args(doc))).text,
            "invalid request: pattern not generated yet");
  auto gone = materials_args("doc-gone");
  gone["master_pattern"] = worked_chart();
  EXPECT_EQ(call(state, "materials_calculate", with_args(gone)).text, "document not found: doc-gone");
  auto empty = materials_args(doc);
  empty["master_pattern"] = json::Value::parse(R"({"width":1,"height":1,"cells":[-1],"palette":[],"brand":"dmc"})");
  EXPECT_EQ(call(state, "materials_calculate", with_args(empty)).text,
            "invalid request: pattern is empty (no stitches)");
  auto bad = materials_args(doc);
  bad["master_pattern"] = worked_chart();
  bad["master_pattern"]["width"] = 99;
  EXPECT_EQ(call(state, "materials_calculate", with_args(bad)).text,
            "invalid request: composed chart has 8000 cells, expected 99 × 80 = 7920");
}

TEST(CmdMaterials, StoredChart) {
  AppState state;
  const auto doc = doc_with_chart(state);
  auto a = call(state, "materials_calculate", with_args(materials_args(doc)));
  ASSERT_TRUE(a.ok) << a.text;
  auto v = parse_or_die(a.text);
  EXPECT_EQ(v["pattern_info"]["title"], "rose");
  EXPECT_EQ(v["pattern_info"]["total_stitches"], 12 * 9);
}

// A stored chart that the export refuses as malformed is refused by the materials report with
// the same text, instead of being counted (one cell on 100 × 100 reported one stitch). A
// single-image file's chart is opened as it is stored (a project's is made again instead).
TEST(CmdMaterials, MalformedStoredChartIsRefusedAsTheExportRefusesIt) {
  ScratchDir dir;
  auto thread = [](std::string code) {
    PatternThread t;
    t.code = std::move(code);
    t.name = "Thread";
    t.symbol = U'■';
    return t;
  };
  Pattern one_cell;
  one_cell.width = one_cell.height = 100;
  one_cell.cells = {0};
  one_cell.palette = {thread("310")};
  Pattern bad_index;
  bad_index.width = bad_index.height = 2;
  bad_index.cells = {0, -1, 3, 0};
  bad_index.palette = {thread("310")};
  struct Case {
    Pattern chart;
    std::string text;
  };
  const std::vector<Case> cases = {
      {one_cell, "invalid request: stored chart has 1 cells, expected 100 × 100 = 10000"},
      {bad_index,
       "invalid request: stored chart cell 2 holds 3, which is neither -1 nor a palette position (palette of 1)"},
  };
  for (const auto& c : cases) {
    AppState state;
    write_project_holding(dir.file("odd.cvstudio"), c.chart);
    auto opened = call(state, "document_open", obj({{"path", dir.file("odd.cvstudio")}}).dump());
    ASSERT_TRUE(opened.ok) << opened.text.substr(0, 200);
    const std::string doc = parse_or_die(opened.text)["id"];
    EXPECT_EQ(call(state, "export_pdf", with_args(export_args(doc, dir.file("odd.pdf")))).text, c.text);
    EXPECT_EQ(call(state, "materials_calculate", with_args(materials_args(doc))).text, c.text);
    EXPECT_FALSE(file_exists(dir.file("odd.pdf")));
  }
}

}  // namespace
}  // namespace cv::app::test
