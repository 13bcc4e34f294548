/*
 * Checks the resolved access table that gates service commands, and the checks built on it. One
 * table, resolved once, is shared by every test. The tests pin how many keys each service grants
 * and that every entry is local to the main window. They also pin which keys carry command scopes,
 * and which calls check_call admits or refuses with its fixed message. Key classification by
 * is_service_key and the window pattern helpers are checked at the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cv/config/access.hpp"

using namespace cv::config;

namespace {

// Resolved once per test run; a resolution error is reported through the expectation along with
// its message.
const AccessTable& table() {
  static const AccessTable t = [] {
    auto r = resolve_access_table();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::move(r).value();
  }();
  return t;
}

// An origin naming main in both of its labels, in the local context, which every entry of the
// table admits.
const CallOrigin kMain{"main", "main", ExecutionContext::Local};

// Drops the seven characters of "plugin:" and keeps the text up to '|': "plugin:fs|read_file"
// gives "fs".
std::string plugin_of(const std::string& key) {
  auto rest = key.substr(7);
  return rest.substr(0, rest.find('|'));
}

}  // namespace

TEST(AccessTable, KeysPerServiceAndTotal) {
  std::map<std::string, int> per;
  for (const auto& [key, entries] : table().allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ++per[plugin_of(key)];
  }
  // These counts add up to 115, the total checked below, so a key from an unlisted service fails
  // both checks.
  const std::map<std::string, int> expected = {{"app", 8},   {"dialog", 3}, {"event", 4},   {"fs", 12},
                                               {"image", 5}, {"menu", 22},  {"path", 8},    {"resources", 1},
                                               {"shell", 1}, {"tray", 12},  {"webview", 4}, {"window", 35}};
  EXPECT_EQ(per, expected);
  EXPECT_EQ(table().allowed.size(), 115u);
  EXPECT_TRUE(table().denied.empty());
}

TEST(AccessTable, EntriesAreLocalToTheMainWindow) {
  for (const auto& [key, entries] : table().allowed) {
    for (const auto& e : entries) {
      EXPECT_EQ(e.context, ExecutionContext::Local) << key;
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
    }
  }
}

TEST(AccessTable, TwoEntryKeysAndScopes) {
  std::set<std::string> two;
  for (const auto& [key, entries] : table().allowed) {
    if (entries.size() > 1) two.insert(key);
    EXPECT_LE(entries.size(), 2u) << key;
  }
  // Only these two keys hold a second entry, and in each of them the second entry is the one that
  // carries a scope.
  EXPECT_EQ(two, (std::set<std::string>{"plugin:fs|read_file", "plugin:shell|open"}));

  const auto& read = table().allowed.at("plugin:fs|read_file");
  EXPECT_FALSE(read[0].scope_id.has_value());
  EXPECT_EQ(read[1].scope_id, 2u);
  const auto& open = table().allowed.at("plugin:shell|open");
  EXPECT_FALSE(open[0].scope_id.has_value());
  EXPECT_EQ(open[1].scope_id, 1u);
  for (const char* k : {"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"})
    EXPECT_EQ(table().allowed.at(k).at(0).scope_id, 3u) << k;
  // Five scoped entries: the second entries of read_file and shell open, plus fs open, write and
  // write_file.
  int scoped = 0;
  for (const auto& [key, entries] : table().allowed)
    for (const auto& e : entries) scoped += e.scope_id.has_value();
  EXPECT_EQ(scoped, 5);

  // Scope ids 2 and 3 both allow any path and id 1 allows only https addresses; none denies
  // anything. The fs global scope exists but is empty.
  EXPECT_EQ(table().command_scopes.size(), 3u);
  EXPECT_EQ(table().command_scopes.at(1).allow.at(0).dump(), R"({"url":"https://**"})");
  EXPECT_EQ(table().command_scopes.at(2).allow.at(0).dump(), R"({"path":"**"})");
  EXPECT_EQ(table().command_scopes.at(3).allow.at(0).dump(), R"({"path":"**"})");
  for (const auto& [id, s] : table().command_scopes) EXPECT_TRUE(s.deny.empty()) << id;
  ASSERT_EQ(table().global_scopes.size(), 1u);
  EXPECT_TRUE(table().global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(table().global_scopes.at("fs").deny.empty());
}

TEST(AccessTable, NamedCommandsOfTheGrant) {
  for (const char* k : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:window|close",
                        "plugin:window|toggle_maximize", "plugin:window|set_title", "plugin:fs|scope-app-index",
                        "plugin:fs|scope-app-recursive", "plugin:fs|exists", "plugin:menu|set_as_help_menu_for_nsapp",
                        "plugin:app|version", "plugin:event|emit_to", "plugin:path|resolve_directory"})
    EXPECT_TRUE(table().allowed.count(k)) << k;
  for (const char* k : {"plugin:fs|remove", "plugin:fs|rename", "plugin:shell|execute", "plugin:shell|spawn",
                        "plugin:window|set_fullscreen", "plugin:window|destroy", "plugin:webview|create_webview",
                        "plugin:app|app_hide", "plugin:dialog|ask"})
    EXPECT_FALSE(table().allowed.count(k)) << k;
}

TEST(AccessCheck, AllowedCallsCarryTheirScopes) {
  // An unscoped key gives no command scopes and a null global scope.
  auto d = check_call(table(), "plugin:dialog|open", kMain);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->entries.size(), 1u);
  EXPECT_TRUE(d->command_scopes.empty());
  EXPECT_EQ(d->global_scope, nullptr);

  // An fs key gets the fs global scope even though that scope is empty.
  auto w = check_call(table(), "plugin:fs|write_file", kMain);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->command_scopes.size(), 1u);
  EXPECT_EQ(w->command_scopes[0]->allow.at(0).dump(), R"({"path":"**"})");
  ASSERT_NE(w->global_scope, nullptr);

  // Two entries yield one command scope, because only the scoped entry contributes one.
  auto r = check_call(table(), "plugin:fs|read_file", kMain);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->command_scopes.size(), 1u);

  auto s = check_call(table(), "plugin:shell|open", kMain);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->entries.size(), 2u);
  ASSERT_EQ(s->command_scopes.size(), 1u);
  EXPECT_EQ(s->command_scopes[0]->allow.at(0).dump(), R"({"url":"https://**"})");
}

TEST(AccessCheck, Refusals) {
  struct Case {
    const char* key;
    CallOrigin origin;
  };
  // Denied keys, an unknown service, a key without '|', another window and a remote context all
  // fail with the same message.
  const Case cases[] = {
      {"plugin:fs|remove", kMain},
      {"plugin:shell|execute", kMain},
      {"plugin:nosuch|thing", kMain},
      {"plugin:dialog", kMain},
      {"plugin:dialog|open", {"other", "other", ExecutionContext::Local}},
      {"plugin:dialog|open", {"main", "main", ExecutionContext::Remote}},
  };
  for (const auto& c : cases) {
    auto r = check_call(table(), c.key, c.origin);
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
  }
  // No key at all is granted to another window.
  CallOrigin other{"settings", "settings", ExecutionContext::Local};
  for (const auto& [key, entries] : table().allowed) EXPECT_FALSE(check_call(table(), key, other).ok()) << key;
}

TEST(AccessCheck, OwnCommandsAreNotServiceKeys) {
  // Plain command names, a bare "plugin" and a capitalised prefix are all rejected.
  for (const char* k : {"pattern_generate", "palette_for_brand", "nope", "plugin", "Plugin:dialog|open"})
    EXPECT_FALSE(is_service_key(k)) << k;
  EXPECT_TRUE(is_service_key("plugin:dialog|open"));
}

TEST(Patterns, ParseAndMatch) {
  // A bracket class must be closed and an empty pattern is invalid; '*' matches the rest of a
  // name, as "win-7" matches "win-*".
  EXPECT_TRUE(valid_pattern("main"));
  EXPECT_TRUE(valid_pattern("win-*"));
  EXPECT_TRUE(valid_pattern("[ab]c"));
  EXPECT_FALSE(valid_pattern("[main"));
  EXPECT_FALSE(valid_pattern(""));
  EXPECT_TRUE(pattern_matches("main", "main"));
  EXPECT_FALSE(pattern_matches("main", "main2"));
  EXPECT_TRUE(pattern_matches("win-*", "win-7"));
}
