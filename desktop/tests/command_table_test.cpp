// The command table against the command contract (each command's name, how it runs and the form
// of its argument) and against the interface's facade (web/src/lib/ipc/index.ts): the same command
// names, each sending its argument record under the key the table reads it from.

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "test_support.hpp"

namespace cv::app::test {
namespace {

// Every call of the facade that names a command: a quoted snake_case name as a call's first
// argument, then either the end of the call (no argument record) or an object literal whose
// first key is where the record stands. Type annotations and the record's own contents do not
// matter.
std::multimap<std::string, std::string> facade_calls(const std::string& text) {
  static const std::regex call(R"(\(\s*['"]([a-z]+(?:_[a-z]+)+)['"]\s*(\)|,\s*\{\s*([A-Za-z_]+)\s*:))");
  std::multimap<std::string, std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    out.emplace((*it)[1].str(), (*it)[3].matched ? (*it)[3].str() : std::string());
  }
  return out;
}

std::string facade_text() {
  const std::string path = std::string(CV_TEST_DATA_DIR) + "/../web/src/lib/ipc/index.ts";
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << "no interface facade at " << path;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(CmdTable, NamesAndArgumentKeysMatchTheInterfaceFacade) {
  const auto calls = facade_calls(facade_text());
  ASSERT_FALSE(calls.empty());

  std::set<std::string> table_names;
  for (const auto& row : command_table()) {
    table_names.insert(std::string(row.name));
    const auto [first, last] = calls.equal_range(std::string(row.name));
    EXPECT_NE(first, last) << row.name << " is not offered by the facade";
    for (auto it = first; it != last; ++it) {
      EXPECT_EQ(it->second, row.key) << row.name << " sends its arguments under another key";
    }
  }
  for (const auto& [name, key] : calls) EXPECT_TRUE(table_names.count(name)) << name << " is not in the command table";
}

// The contract: every command, how it runs, where its argument stands in the call's body, what
// the argument is (the record its reader names in a refusal, "a string" for document_open's path;
// none for the two commands that take no argument) and the file it opens or writes: where the path
// stands (the argument itself, or the field's position in the record), what the command needs of
// the file and what its success grants. A file read as a photo stays read-only; a file opened as a
// project may be saved again; a file written may be read back and written again.
struct Contract {
  Runs runs;
  std::string_view key;
  std::string_view argument;
  FileRule file = {};
};
constexpr FileRule kReadsPhoto{0, FileAccess::Read, FileAccess::None};
constexpr FileRule kOpensProject{0, FileAccess::Read, FileAccess::ReadWrite};
constexpr FileRule kOpensProjectAtTop{kPathIsArgument, FileAccess::Read, FileAccess::ReadWrite};
constexpr FileRule kWritesFirst{0, FileAccess::Write, FileAccess::ReadWrite};
constexpr FileRule kWritesSecond{1, FileAccess::Write, FileAccess::ReadWrite};
const std::map<std::string_view, Contract> kContract = {
    {"dmc_palette", {Runs::AtOnce, "", ""}},
    {"palette_for_brand", {Runs::AtOnce, "args", "struct PaletteForBrandArgs"}},
    {"materials_calculate", {Runs::AtOnce, "args", "struct MaterialsCalcArgs"}},
    {"thread_equivalents", {Runs::Task, "args", "struct ThreadEquivalentsArgs"}},
    {"image_import", {Runs::Task, "args", "struct ImageImportArgs"}},
    {"image_import_path", {Runs::Task, "args", "struct ImageImportPathArgs", kReadsPhoto}},
    {"image_transform", {Runs::Task, "args", "struct ImageTransformArgs"}},
    {"pattern_generate", {Runs::Task, "args", "struct PatternGenerateArgs"}},
    {"pattern_recolor", {Runs::Task, "args", "struct PatternRecolorArgs"}},
    {"pattern_set_symbol", {Runs::Task, "args", "struct PatternSetSymbolArgs"}},
    {"document_new", {Runs::Task, "", ""}},
    {"document_open", {Runs::Task, "path", "a string", kOpensProjectAtTop}},
    {"document_save", {Runs::Task, "args", "struct DocumentSaveArgs", kWritesSecond}},
    {"document_copy", {Runs::Task, "args", "struct DocumentCopyArgs"}},
    {"project_open", {Runs::Task, "args", "struct ProjectOpenArgs", kOpensProject}},
    {"project_save", {Runs::Task, "args", "struct ProjectSaveArgs", kWritesFirst}},
    {"export_pdf", {Runs::Task, "args", "struct ExportPdfArgs", kWritesSecond}},
};

TEST(CmdTable, RowsAreTheContract) {
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name << " has two rows";
    const auto it = kContract.find(row.name);
    if (it == kContract.end()) {
      ADD_FAILURE() << row.name << " is not a command of the contract";
      continue;
    }
    EXPECT_EQ(row.runs, it->second.runs) << row.name;
    EXPECT_EQ(row.key, it->second.key) << row.name;
    EXPECT_EQ(row.file.needs, it->second.file.needs) << row.name;
    EXPECT_EQ(row.file.grants_on_success, it->second.file.grants_on_success) << row.name;
    if (row.file.needs != FileAccess::None) {
      EXPECT_EQ(row.file.field, it->second.file.field) << row.name;
    }
  }
  for (const auto& [name, contract] : kContract) EXPECT_TRUE(seen.count(name)) << name << " has no row";
}

// Each row reads the argument the contract names: a number in its place is refused with the
// argument-error frame, expecting that record.
TEST(CmdTable, RowsReadTheContractsArguments) {
  AppState state;
  for (const auto& [name, contract] : kContract) {
    if (contract.key.empty()) continue;
    const std::string key(contract.key);
    auto a = call(state, name, "{\"" + key + "\":3}");
    ASSERT_TRUE(a.handled) << name;
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.text, "invalid args `" + key + "` for command `" + std::string(name) +
                          "`: invalid type: integer `3`, expected " + std::string(contract.argument));
  }
}

// Each file command reads its path where its row says the window finds it: given as the list of
// its fields, a record with the path at the contract's position writes or reads that file. (The
// window checks a list's element at that position against the user's choices.)
TEST(CmdTable, FileCommandsReadThePathWhereTheContractSaysItStands) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  const auto photo = dir.file("photo.png");
  const auto png = png_bytes(quadrants(8, 6));
  write_text(photo, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  auto list = [](std::initializer_list<json::Value> fields) {
    json::Value record = json::Value::array();
    for (const auto& f : fields) record.push_back(f);
    return record;
  };
  const std::string project = dir.file("garden.cvstudio"), document = dir.file("one.cvstudio");
  const std::string pdf = dir.file("chart.pdf");
  const json::Value layer = obj({{"id", "p"},
                                 {"name", "p"},
                                 {"visible", true},
                                 {"offset_x", 0},
                                 {"offset_y", 0},
                                 {"kind", "image"},
                                 {"backend_doc_id", doc}});
  struct Case {
    std::string_view command;
    json::Value record;  // its fields in order
    std::string path;
  };
  const Case cases[] = {
      {"project_save", list({project, "Garden", nullptr, 16, "anchor", {30, 20}, json::Value::array({layer})}),
       project},
      {"project_open", list({project}), project},
      {"document_save", list({doc, document}), document},
      {"export_pdf",
       list({doc, pdf, nullptr, "a4", 14, nullptr, "unicode", "medium", true, true, false, false, nullptr,
             json::Value::array(), json::Value::array(), 0, 60, 80}),
       pdf},
      {"image_import_path", list({photo}), photo},
  };
  std::set<std::string_view> tried;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    const auto& file = kContract.at(c.command).file;
    ASSERT_GE(file.field, 0);
    ASSERT_EQ(c.record.at(static_cast<std::size_t>(file.field)), c.path);
    auto a = call(state, c.command, with_args(c.record));
    ASSERT_TRUE(a.ok) << a.text;
    if (file.needs == FileAccess::Write) {
      EXPECT_EQ(a.text, json::quote(c.path));
    }
    tried.insert(c.command);
  }
  // The path that is the argument itself.
  auto opened = call(state, "document_open", obj({{"path", document}}).dump());
  EXPECT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(kContract.at("document_open").file.field, kPathIsArgument);
  tried.insert("document_open");
  for (const auto& [name, contract] : kContract) {
    if (contract.file.needs != FileAccess::None) {
      EXPECT_TRUE(tried.count(name)) << name << " is not tried";
    }
  }
}

// The reader of the facade's calls, on the forms the facade writes them in.
TEST(CmdTable, FacadeCallsAreFoundWhateverTheirTypes) {
  const auto calls = facade_calls(R"(
      return send('dmc_palette');
      return send<PatternDto>(
        'pattern_generate', { args: defined({ doc_id: docId, params }) });
      const reply = await send<ProjectDto>("project_open", {args: {path: source}});
      return send('document_open', { path: source as string });
      requireDesktop('palette.dmc');
      load('core');)");
  const std::multimap<std::string, std::string> expected = {
      {"dmc_palette", ""}, {"pattern_generate", "args"}, {"project_open", "args"}, {"document_open", "path"}};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace cv::app::test
