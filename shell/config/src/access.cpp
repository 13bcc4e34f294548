/*
 * Turns the grant of the window "main" into an AccessTable and checks service calls against it.
 * Permissions come from a fixed list searched by id. Set-style permissions are expanded
 * recursively into (plugin, command) pairs. Each grant line then adds one AllowedEntry per command
 * under the key "plugin:<plugin>|<command>", carrying the capability's window patterns and the
 * line's scope id. check_call looks at denied entries first, then at allowed entries matched by
 * context and label, and collects the command scopes and the plug-in's global scope for the call.
 */
#include "cv/config/access.hpp"

#include <fnmatch.h>

#include <set>

#include "cv/utf8.hpp"

namespace cv::config {

namespace {

using Cmds = std::vector<std::string_view>;

// Makes a permission that names its commands directly.
PermissionDef allow(std::string_view id, std::string_view plugin, Cmds commands) {
  return PermissionDef{id, plugin, std::move(commands), {}, {}};
}
// Makes a permission that holds no commands of its own, only ids of other permissions that
// expand() follows.
PermissionDef set(std::string_view id, std::string_view plugin, Cmds includes) {
  return PermissionDef{id, plugin, {}, {}, std::move(includes)};
}

// The part of the shell's and its plug-ins' manifests that the grant of the window "main" reaches.
const std::vector<PermissionDef>& defs() {
  // A function-local static, built on first use; find_def and expand hand out pointers and
  // string_views into it, which stay valid for the rest of the run.
  static const std::vector<PermissionDef> d = {
      set("core:default", "core",
          {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
           "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}),
      allow("core:app:default", "app",
            {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
             "register_listener", "remove_listener"}),
      allow("core:event:default", "event", {"listen", "unlisten", "emit", "emit_to"}),
      allow("core:image:default", "image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      allow("core:menu:default", "menu",
            {"new",
             "append",
             "prepend",
             "insert",
             "remove",
             "remove_at",
             "items",
             "get",
             "popup",
             "create_default",
             "set_as_app_menu",
             "set_as_window_menu",
             "text",
             "set_text",
             "is_enabled",
             "set_enabled",
             "set_accelerator",
             "set_as_windows_menu_for_nsapp",
             "set_as_help_menu_for_nsapp",
             "is_checked",
             "set_checked",
             "set_icon"}),
      allow("core:path:default", "path",
            {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}),
      allow("core:resources:default", "resources", {"close"}),
      allow("core:tray:default", "tray",
            {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
             "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}),
      allow("core:webview:default", "webview",
            {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}),
      allow("core:window:default", "window", {"get_all_windows",    "scale_factor",
                                              "inner_position",     "outer_position",
                                              "inner_size",         "outer_size",
                                              "is_fullscreen",      "is_minimized",
                                              "is_maximized",       "is_focused",
                                              "is_decorated",       "is_resizable",
                                              "is_maximizable",     "is_minimizable",
                                              "is_closable",        "is_visible",
                                              "is_enabled",         "title",
                                              "current_monitor",    "primary_monitor",
                                              "monitor_from_point", "available_monitors",
                                              "cursor_position",    "theme",
                                              "is_always_on_top",   "activity_name",
                                              "scene_identifier",   "internal_toggle_maximize"}),
      allow("core:window:allow-close", "window", {"close"}),
      allow("core:window:allow-minimize", "window", {"minimize"}),
      allow("core:window:allow-set-resizable", "window", {"set_resizable"}),
      allow("core:window:allow-set-size", "window", {"set_size"}),
      allow("core:window:allow-set-title", "window", {"set_title"}),
      allow("core:window:allow-start-dragging", "window", {"start_dragging"}),
      allow("core:window:allow-toggle-maximize", "window", {"toggle_maximize"}),
      set("dialog:default", "dialog", {"dialog:allow-message", "dialog:allow-save", "dialog:allow-open"}),
      allow("dialog:allow-message", "dialog", {"message"}),
      allow("dialog:allow-save", "dialog", {"save"}),
      allow("dialog:allow-open", "dialog", {"open"}),
      set("fs:default", "fs",
          {"fs:create-app-specific-dirs", "fs:read-app-specific-dirs-recursive", "fs:deny-default"}),
      allow("fs:create-app-specific-dirs", "fs", {"mkdir", "scope-app-index"}),
      allow("fs:read-app-specific-dirs-recursive", "fs",
            {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
             "scope-app-recursive"}),
      set("fs:deny-default", "fs", {"fs:deny-webview-data-linux", "fs:deny-webview-data-windows"}),
      PermissionDef{"fs:deny-webview-data-linux", "fs", {}, {}, {}},
      PermissionDef{"fs:deny-webview-data-windows", "fs", {}, {}, {}},
      allow("fs:allow-read-file", "fs", {"read_file"}),
      allow("fs:allow-write-file", "fs", {"write_file", "open", "write"}),
      set("shell:default", "shell", {"shell:allow-open"}),
      allow("shell:allow-open", "shell", {"open"}),
  };
  return d;
}

// A linear scan that returns the first definition with this id. nullptr is turned by expand into
// an "unknown permission" error.
const PermissionDef* find_def(std::string_view id) {
  for (const auto& d : defs())
    if (d.id == id) return &d;
  return nullptr;
}

// Both lists hold views into the static definitions, not copies.
struct Expanded {
  std::vector<std::pair<std::string_view, std::string_view>> allow;  // (plugin, command)
  std::vector<std::pair<std::string_view, std::string_view>> deny;
};

// Depth-first expansion that stops at the first error and otherwise returns nullopt with `out`
// filled. Depth starts at 0 and fails above 8, so at most nine levels are followed, which also
// ends any cycle among sets. For example, "fs:default" (0) leads to "fs:deny-default" (1), then to
// "fs:deny-webview-data-linux" (2), which adds nothing.
std::optional<std::string> expand(std::string_view id, Expanded& out, int depth) {
  if (depth > 8) return "permission sets nest too deep at " + std::string(id);
  const PermissionDef* d = find_def(id);
  if (d == nullptr) return "unknown permission " + std::string(id);
  for (auto c : d->allow) out.allow.emplace_back(d->plugin, c);
  for (auto c : d->deny) out.deny.emplace_back(d->plugin, c);
  for (auto inc : d->includes)
    if (auto e = expand(inc, out, depth + 1)) return e;
  return std::nullopt;
}

// Builds a one-member object such as {"path": "**"}.
json::Value scope_value(const char* key, const char* pattern) {
  json::Value v = json::Value::object();
  v[key] = pattern;
  return v;
}

}  // namespace

std::span<const PermissionDef> permission_defs() { return defs(); }

// The scope ids 1, 2 and 3 given here must exist in grant_command_scopes, or resolve_access_table
// fails.
const Capability& main_capability() {
  static const Capability c{"default",
                            {"main"},
                            {
                                {"core:default", std::nullopt},
                                {"core:window:allow-close", std::nullopt},
                                {"core:window:allow-minimize", std::nullopt},
                                {"core:window:allow-set-resizable", std::nullopt},
                                {"core:window:allow-set-size", std::nullopt},
                                {"core:window:allow-set-title", std::nullopt},
                                {"core:window:allow-start-dragging", std::nullopt},
                                {"core:window:allow-toggle-maximize", std::nullopt},
                                {"dialog:default", std::nullopt},
                                {"fs:default", std::nullopt},
                                {"fs:allow-read-file", 2},
                                {"fs:allow-write-file", 3},
                                {"shell:default", std::nullopt},
                                {"shell:allow-open", 1},
                            }};
  return c;
}

std::map<std::uint64_t, Scope> grant_command_scopes() {
  std::map<std::uint64_t, Scope> s;
  // Id 1 belongs to shell:allow-open, id 2 to fs:allow-read-file and id 3 to fs:allow-write-file.
  s[1] = Scope{{scope_value("url", "https://**")}, {}};
  s[2] = Scope{{scope_value("path", "**")}, {}};
  s[3] = Scope{{scope_value("path", "**")}, {}};
  return s;
}

// Only "fs" has a global scope, and it is empty (no allow, no deny). check_call still hands it to
// fs calls.
std::map<std::string, Scope> grant_global_scopes() { return {{"fs", Scope{}}}; }

Result<AccessTable, std::string> resolve_access_table() {
  const Capability& cap = main_capability();
  // Every window pattern is validated before any entry is built, so one bad pattern fails the
  // whole table.
  for (auto w : cap.windows)
    if (!valid_pattern(w)) return err("invalid window pattern `" + std::string(w) + "`");
  // Each entry gets its own copy of these patterns.
  std::vector<std::string> windows(cap.windows.begin(), cap.windows.end());

  AccessTable t;
  t.command_scopes = grant_command_scopes();
  t.global_scopes = grant_global_scopes();
  for (const auto& line : cap.grant) {
    Expanded ex;
    // An unknown or too deeply nested permission anywhere in the grant aborts the whole
    // resolution.
    if (auto e = expand(line.permission, ex, 0)) return err(*e);
    if (line.scope_id && !t.command_scopes.count(*line.scope_id))
      return err("unknown command scope " + std::to_string(*line.scope_id));
    // `seen` is fresh for each grant line, so separate lines naming the same command still add
    // separate entries. For example, "plugin:fs|read_file" gets one entry without a scope from
    // fs:default and a second one with scope 2 from fs:allow-read-file.
    auto add = [&](auto& table, const auto& list) {
      // One entry per command and grant line, even when a set names a command twice.
      std::set<std::string> seen;
      for (const auto& [plugin, cmd] : list) {
        std::string key = "plugin:" + std::string(plugin) + "|" + std::string(cmd);
        if (!seen.insert(key).second) continue;
        // The context is always Local and webviews is always empty, so only the window patterns
        // can make an entry match.
        table[key].push_back(AllowedEntry{ExecutionContext::Local, windows, {}, line.scope_id});
      }
    };
    add(t.allowed, ex.allow);
    // None of the definitions above denies a command, so with this grant the denied table stays
    // empty.
    add(t.denied, ex.deny);
  }
  return t;
}

std::string acl_refusal(std::string_view key) { return "Command " + utf8::clipped(key) + " not allowed by ACL"; }

// The check looks at the prefix only and does not check that a '|' follows.
bool is_service_key(std::string_view key) { return key.starts_with("plugin:"); }

// Rejects patterns that fnmatch might read ambiguously. These are an empty pattern, a trailing
// backslash, a '[' without a closing ']', and a stray ']'. Inside a bracket, an optional '!' or
// '^' is skipped, and a ']' right after the opening counts as a member. So "[]a]" is valid, with
// its class ending at index 3, while "a]" and "[ab" are not.
bool valid_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (++i == pattern.size()) return false;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return false;
      i = j;
    } else if (c == ']') {
      return false;
    }
  }
  return true;
}

// The texts are copied into std::string to get terminated C strings. With flags 0, '*' also
// matches '/' and a leading '.'. Any nonzero result, an error included, counts as no match.
bool pattern_matches(std::string_view pattern, std::string_view text) {
  const std::string p(pattern), s(text);
  return fnmatch(p.c_str(), s.c_str(), 0) == 0;
}

Result<Granted, std::string> check_call(const AccessTable& table, std::string_view key, const CallOrigin& origin) {
  const std::string k(key);
  // An entry applies when its context equals the caller's and any of its window patterns matches
  // the window label, or any of its web view patterns matches the web view label.
  auto matches = [&](const AllowedEntry& e) {
    if (e.context != origin.context) return false;
    for (const auto& w : e.windows)
      if (pattern_matches(w, origin.window)) return true;
    for (const auto& w : e.webviews)
      if (pattern_matches(w, origin.webview)) return true;
    return false;
  };
  // A deny is checked before any allow and wins over it. It compares only the context, not the
  // labels.
  if (auto d = table.denied.find(k); d != table.denied.end()) {
    for (const auto& e : d->second)
      if (e.context == origin.context) return err(acl_refusal(key));
  }
  auto a = table.allowed.find(k);
  // A key that has no allow entry gets the same refusal text as a denied one.
  if (a == table.allowed.end()) return err(acl_refusal(key));
  Granted g;
  // Kept entries stay in grant order. Granted holds pointers into the table, so the table must
  // outlive the result.
  for (const auto& e : a->second) {
    if (!matches(e)) continue;
    g.entries.push_back(&e);
    if (e.scope_id) {
      auto s = table.command_scopes.find(*e.scope_id);
      // A scope id missing from the table is skipped; resolve_access_table has already rejected
      // ids it does not know.
      if (s != table.command_scopes.end()) g.command_scopes.push_back(&s->second);
    }
  }
  // For example, a Local call from window "main" to "plugin:fs|read_file" keeps both entries and
  // one command scope (id 2). A call from any other window label keeps none and is refused.
  if (g.entries.empty()) return err(acl_refusal(key));
  // Reaching this line means the key was found in `allowed`, whose keys all start with "plugin:",
  // so the substr stays in range. For "plugin:fs|read_file" the plug-in is "fs", which picks the
  // empty fs global scope.
  std::string_view rest = key.substr(std::string_view("plugin:").size());
  std::string plugin(rest.substr(0, rest.find('|')));
  if (auto gs = table.global_scopes.find(plugin); gs != table.global_scopes.end()) g.global_scope = &gs->second;
  return g;
}

}  // namespace cv::config
