#pragma once
// The desktop shell: an application builder on which start-up registers the shell's services
// and the command handler (with the shared state bound), and the application built from it and
// from the application context: the window "main" with its web view, the scheme that serves the embedded
// interface files, the IPC bridge, the native dialogs and link opening. The toolkit (GTK 3 and
// WebKitGTK) stays behind this header. What the window tests drive the window with is not part
// of it (cv/shell/testing.hpp, a library of their own).
//
// What the pages see (the top frame of the program's own pages only, from document start):
//   window.__CV_BRIDGE__.invoke(cmd, args) → Promise
//     resolves with the parsed JSON reply, rejects with the plain error text. `args` is the
//     call's JSON object ({"args": {...}} for most commands, {"path": ...} for document_open,
//     {"options": {...}} for the dialogs); absent, it is {}. Own commands go to the command
//     handler ("Command {} not found" for a name it does not know); "plugin:" keys pass the
//     access table first ("Command {} not allowed by ACL") and then the registered service.
//     An own command that reads a file (as its path rule says) takes only a path the user chose
//     in this run in an open dialog or dropped, and one that writes a file only a save dialog's
//     answer of this run; its success widens what the file may be used for as its rule says (a
//     file written, or opened as a project, may be read and written from then on). Any other
//     path is refused with "io: path not chosen by the user". A dialog answer or a dropped file
//     whose name is not valid UTF-8 is refused with a message dialog of the shell's own (the
//     dialog answers as cancelled, the page hears nothing of the drop).
//   window.__CV_BRIDGE__.setUnsaved(flag)
//     tells the window whether the page holds unsaved work; while it does, closing the window
//     (its close button, Ctrl+W, Ctrl+Q: one close request) asks in a dialog of the shell's own.
//     Only the page's word changes it (the page starts with nothing unsaved, and never leaves).
//   alert() and confirm() open native message dialogs (with the "dialog" service).
//   print() opens GTK's print dialog (printers, or a PDF or PostScript file).
// Pages are served from cv://localhost/ (secure, CORS-enabled, with the configured
// content-security policy: scripts from the program's own files only, so no javascript: address
// runs). Once the interface has loaded, the top frame stays on its document: a reload, a form
// sent, another page of the program's own or any other address is refused, while changes within
// the document (the address's fragment, history state) go through. Links meant for a new window
// open in the default application when they are web, mail or telephone addresses (with the
// "shell" service).

#include <string>
#include <string_view>
#include <vector>

#include "cv/config/app_config.hpp"
#include "cv/result.hpp"
#include "cv/shell/bridge.hpp"

namespace cv::shell {

struct Builder {
  std::vector<std::string> services;  // registered names, in order
  CommandHandler commands;            // the one command handler, with the shared state bound
  std::vector<PathRule> path_rules;   // what its commands do with the files they name
  std::size_t longest_message = 0;    // the longest call its commands can use (0: no bound)
};

Builder builder_default();
// Adds a shell service by name: "dialog" (open, save and message dialogs; the page's alert and
// confirm as native dialogs), "fs" (registered, offers no command), "shell" (opening web, mail
// and telephone addresses with the default application, also for links the page would open in
// a new window).
void add_service(Builder& b, std::string name);
// Replaces the command handler and the path rules of its commands.
void set_invoke_handler(Builder& b, OwnCommands commands);

// The scheme of the embedded interface files and the address of the entry page.
inline constexpr std::string_view kScheme = "cv";
inline constexpr std::string_view kOrigin = "cv://localhost";

struct Application;

// Initialises the toolkit, creates the window the configuration describes, loads the entry page.
// Fails when there is no display or the configuration has no window "main".
Result<Application*, std::string> build(Builder builder, config::AppContext context);

// Runs the event loop; when the window is closed or the quit item chosen, the process ends with
// status 0. Never returns.
[[noreturn]] void run(Application& app);

}  // namespace cv::shell
