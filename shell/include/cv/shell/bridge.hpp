#pragma once
// The routing of the interface's calls, shared by the window shell and the loopback test harness:
// the program's own commands go to the command handler unchecked; calls of the shell's services
// ("plugin:<service>|<command>") pass the access table first and then go to the service that
// was registered under that name. No window toolkit here.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/config/access.hpp"
#include "cv/files.hpp"
#include "cv/json.hpp"
#include "cv/result.hpp"

namespace cv::shell {

// The means to answer one call exactly once. Either may be called from any thread; the window
// marshals the answer to its own thread.
struct ReplyChannel {
  // The reply as compact JSON text (a text result is a JSON string).
  std::function<void(std::string reply_json)> resolve;
  // The plain error text that rejects the call (the page receives it as a string).
  std::function<void(std::string message)> reject;
};

// The file a call of the program's own commands names, as the window checked it against the
// user's choices: the command reads or writes this very file (and resolves its path no more).
// None for a call that names no file, or that no window checked.
using CheckedFile = std::shared_ptr<const files::ChosenFile>;

// The program's handler of its own named commands, handed to the shell by start-up with the
// program's shared state bound: it takes the command's name, the call's JSON value and the file
// the window checked, and answers through `reply` exactly once, or returns false for a name it
// does not know (the call is then answered "Command {} not found"). The shell knows nothing more
// of the command layer.
using CommandHandler =
    std::function<bool(std::string_view command, json::Value args, ReplyChannel reply, CheckedFile file)>;

// One shell service: answers the commands of one service name. Returns false for a command it
// does not have (the call is then answered "Command {} not found").
using ServiceHandler = std::function<bool(std::string_view command, const json::Value& args,
                                          const config::Granted& granted, ReplyChannel reply)>;

// What the program's own commands may do with a file the user chose: read it, write it, or both.
enum class Access : unsigned char { None = 0, Read = 1, Write = 2, ReadWrite = 3 };
constexpr bool allows(Access granted, Access needed) {
  return (static_cast<unsigned>(granted) & static_cast<unsigned>(needed)) == static_cast<unsigned>(needed);
}

// The files the user chose in this run of a window, each by its canonical form with what the
// choice allows. A page's script could otherwise open and replace any file the program may reach,
// or write over a photo the user only meant to open; so a file is handed to the program's own
// commands only as the user's choice allows:
//   - an open dialog's answer or a dropped file may be read;
//   - a save dialog's answer may be written;
//   - a file a command wrote, or opened as a project, may be read and written from then on (the
//     open project is saved again where it came from, a saved file reopened).
// Used on the window's thread and from the task threads that answer calls (a grant widened by a
// command's success), hence the lock.
struct ChosenPaths {
  mutable std::mutex lock;
  std::map<std::string, Access> canonical;
};

// The refusal of a path the user did not choose, or chose for something else.
inline constexpr std::string_view kPathNotChosen = "io: path not chosen by the user";

// The path made absolute, with its links, "." and ".." resolved as far as it exists (a file about
// to be saved need not): the file a command that writes to the path makes or replaces, resolved
// as the commands are handed it (files::resolve_path). Empty for a path that names no file
// (empty, holding a NUL, ending in more links than are followed, or with a link on it changed
// while it was followed).
std::string canonical_path(std::string_view path);
// Adds `access` to what the path may be used for (a path that names no file is left out).
void choose_path(ChosenPaths& chosen, std::string_view path, Access access);
// Whether the user's choices allow `needed` of the path.
bool path_chosen(const ChosenPaths& chosen, std::string_view path, Access needed);

// A path that a call of the program's own commands opens or writes, as the command will read it
// from its arguments, with what the command needs of it and what the command's success lets the
// path be used for from then on.
struct PathUse {
  std::string path;
  Access needs = Access::None;
  Access grants_on_success = Access::None;
};

// Where a command of the program's own finds the path of the file it opens or writes, what it
// does with the file, and what its success lets the file be used for. The value under `key` of
// the call's body is the path itself (position -1) or a record whose field "path" stands at
// `position` in its field order (the order of the command's argument record, which a record given
// as a list follows). Start-up hands the shell these rules with the command handler; a command
// without one names no file.
struct PathRule {
  std::string command;
  std::string key;
  int position = -1;
  Access needs = Access::None;
  Access grants_on_success = Access::None;
};

// The program's own commands as start-up hands them to the shell: the handler, with the shared
// state bound, and the path rules of the commands that open or write files.
struct OwnCommands {
  CommandHandler handler;
  std::vector<PathRule> path_rules;
  // The longest call's text, in bytes, that any of the commands can use: a longer one is refused
  // as it arrives, before it is whole (0: no bound).
  std::size_t longest_message = 0;
};

// The paths of a call, read from `args` (the record as an object or as a list of its fields) as
// the command's rule says; none for a command without a rule, or where the command will refuse
// the argument itself.
std::vector<PathUse> path_arguments(std::span<const PathRule> rules, std::string_view command, const json::Value& args);

struct Bridge {
  const config::AccessTable* access = nullptr;
  std::map<std::string, ServiceHandler> services;  // by registered name ("dialog", "shell", …)
  CommandHandler commands;
  // What the own commands do with the files they name (OwnCommands::path_rules).
  std::vector<PathRule> path_rules;
  // The window's chosen files: an own command's path that they do not allow the command's use of
  // is refused (kPathNotChosen) before the command runs, and a command's success widens them as
  // its path rule says; the set outlives every call's answer. None (the test harness, the
  // command driver): any path is taken.
  ChosenPaths* chosen = nullptr;
};

// "Command {name} not found"
std::string not_found(std::string_view name);

// Routes one call and answers it through `reply` exactly once (now or later, from any thread).
void dispatch(const Bridge& bridge, std::string_view name, json::Value args, const config::CallOrigin& origin,
              ReplyChannel reply);
// Routes one call of the shell's services ("plugin:…", config::is_service_key) as `dispatch`
// does, leaving `args` to the caller (the window lets a large body go on another thread than the
// one its services run on).
void dispatch_service(const Bridge& bridge, std::string_view name, const json::Value& args,
                      const config::CallOrigin& origin, ReplyChannel reply);

// A message of the page's bridge object: {"cmd": text, "args": any JSON value (absent: {})},
// and from the window's bridge also "key" (the secret only the bridge object holds) and "frame"
// (the address of the page that sent it), both absent elsewhere.
struct Message {
  std::string cmd;
  json::Value args;
  std::string key;
  std::string frame;
};
Result<Message, std::string> parse_message(std::string_view text);

// The reply envelope the page's bridge object unpacks: {"ok":<reply>} or {"err":"<message>"}.
std::string ok_envelope(std::string_view reply_json);
std::string err_envelope(std::string_view message);

// ---------------------------------------------------------------------------------------------
// Argument records of the dialog and link services

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool can_create_directories = true;
};

// Reads {"options": {title, defaultPath, filters: [{name, extensions}], multiple, directory}}.
// Absent options give the defaults; a member of the wrong type refuses the call.
Result<FileDialogOptions, std::string> read_file_dialog_options(const json::Value& args);

enum class MessageKind { Info, Warning, Error };

struct MessageButton {
  std::string label;   // shown
  std::string result;  // answered when pressed
};

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::vector<MessageButton> buttons;  // in the order shown
  std::string dismissed_result;        // answered when the dialog is closed without a button
};

// Reads {"message", "title", "kind" ("info", "warning", "error"), "buttons"}; buttons is
// "Ok", "OkCancel", "YesNo", "YesNoCancel", {"OkCustom": ok}, {"OkCancelCustom": [ok, cancel]}
// or {"YesNoCancelCustom": [yes, no, cancel]} (absent: "Ok").
Result<MessageDialogOptions, std::string> read_message_dialog_options(const json::Value& args);

// The address of "plugin:shell|open" ({"path": text, "with": optional}), when it may be opened:
// only http, https, mailto and tel addresses are, and none that holds bidirectional control
// characters (also percent-encoded), nor a mail address that names files to attach or holds
// control characters in any of its percent-decoded forms.
Result<std::string, std::string> read_open_address(const json::Value& args);
bool openable_address(std::string_view address);
// Why the address may not be opened; nothing when it may.
std::optional<std::string> open_refusal(std::string_view address);

}  // namespace cv::shell
