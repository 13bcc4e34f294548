#pragma once
// The access table that decides which commands of the shell's services ("plugin:" keys) the
// pages of a window may call. It is resolved once from the grant of the window "main" and never
// changes afterwards. The program's own commands are not in it and are never checked.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/json.hpp"
#include "cv/result.hpp"

namespace cv::config {

enum class ExecutionContext { Local, Remote };

// One grant of one command.
struct AllowedEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // file-name patterns matched against the window's label
  std::vector<std::string> webviews;  // patterns matched against the web view's label
  std::optional<std::uint64_t> scope_id;
};

// Values a service applies to the paths or addresses a call names.
struct Scope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<AllowedEntry>> allowed;  // entries in grant order
  std::map<std::string, std::vector<AllowedEntry>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // plug-in name → scope
};

// Where a call comes from.
struct CallOrigin {
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  ExecutionContext context = ExecutionContext::Local;
};

// What a call that passes the check carries to its service.
struct Granted {
  std::vector<const AllowedEntry*> entries;
  std::vector<const Scope*> command_scopes;  // of the kept entries that carry one
  const Scope* global_scope = nullptr;       // of the plug-in, if it has one
};

// ---------------------------------------------------------------------------------------------
// The grant as data

// A permission of a plug-in's manifest: the commands it allows, or the permissions it names.
struct PermissionDef {
  std::string_view id;  // "dialog:allow-open", "core:window:default", …
  std::string_view plugin;
  std::vector<std::string_view> allow;     // commands it allows
  std::vector<std::string_view> deny;      // commands it denies
  std::vector<std::string_view> includes;  // permission ids whose commands it stands for
};

// One line of a window's capability: a permission, with the id of its own command scope.
struct GrantLine {
  std::string_view permission;
  std::optional<std::uint64_t> scope_id;
};

struct Capability {
  std::string_view identifier;
  std::vector<std::string_view> windows;
  std::vector<GrantLine> grant;
};

// The manifests' permissions that the grant reaches.
std::span<const PermissionDef> permission_defs();
// The capability of the window "main".
const Capability& main_capability();
// The command scopes carried by the grant (ids 1 to 3) and the global scopes.
std::map<std::uint64_t, Scope> grant_command_scopes();
std::map<std::string, Scope> grant_global_scopes();

// Resolves the grant into the tables. Fails when a permission names one that does not exist,
// or when a window pattern does not parse.
Result<AccessTable, std::string> resolve_access_table();

// ---------------------------------------------------------------------------------------------
// Checking

// "Command {key} not allowed by ACL"
std::string acl_refusal(std::string_view key);

// True for keys of the shell's services ("plugin:…"); the program's own commands are not.
bool is_service_key(std::string_view key);

// Checks one service call. The program's own commands must not be passed here.
Result<Granted, std::string> check_call(const AccessTable& table, std::string_view key, const CallOrigin& origin);

// A file-name pattern ("*", "?", "[…]"); false when it does not parse.
bool valid_pattern(std::string_view pattern);
bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace cv::config
