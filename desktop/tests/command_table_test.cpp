// The command table against the interface's facade (web/src/lib/ipc/index.ts): the same command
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
  EXPECT_EQ(table_names.size(), 16u);
}

TEST(CmdTable, RowsRunAsTheContractSays) {
  std::map<std::string_view, std::pair<std::string_view, Runs>> rows;
  for (const auto& row : command_table()) rows[row.name] = {row.key, row.runs};
  const std::set<std::string_view> at_once = {"dmc_palette", "palette_for_brand", "materials_calculate"};
  for (const auto& [name, row] : rows) {
    EXPECT_EQ(row.second, at_once.count(name) ? Runs::AtOnce : Runs::Task) << name;
    const std::string_view key = name == "document_open" ? "path"
                                 : (name == "dmc_palette" || name == "document_new") ? ""
                                                                                     : "args";
    EXPECT_EQ(row.first, key) << name;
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
