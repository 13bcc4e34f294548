#pragma once
// The routing of the interface's calls, shared by the window shell and the loopback test harness:
// the program's own commands go to the command handler unchecked; calls of the shell's services
// ("plugin:<service>|<command>") pass the access table first and then go to the service that
// was registered under that name. No window toolkit here.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/config/access.hpp"
#include "cv/json.hpp"
#include "cv/result.hpp"
#include "lib/invoke.hpp"

namespace cv::shell {

// The program's command handler with its shared state bound: false for an unknown name.
using CommandHandler = std::function<bool(std::string_view command, app::CallBody body, app::ReplyChannel reply)>;

// One shell service: answers the commands of one service name. Returns false for a command it
// does not have (the call is then answered "Command {} not found").
using ServiceHandler = std::function<bool(std::string_view command, const json::Value& args,
                                          const config::Granted& granted, app::ReplyChannel reply)>;

struct Bridge {
  const config::AccessTable* access = nullptr;
  std::map<std::string, ServiceHandler> services;  // by registered name ("dialog", "shell", …)
  CommandHandler commands;
};

// "Command {name} not found"
std::string not_found(std::string_view name);

// Routes one call and answers it through `reply` exactly once (now or later, from any thread).
void dispatch(const Bridge& bridge, std::string_view name, json::Value args, const config::CallOrigin& origin,
              app::ReplyChannel reply);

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
// characters (also percent-encoded), nor a mail address that names files to attach.
Result<std::string, std::string> read_open_address(const json::Value& args);
bool openable_address(std::string_view address);
// Why the address may not be opened; nothing when it may.
std::optional<std::string> open_refusal(std::string_view address);

}  // namespace cv::shell
