#pragma once
// The desktop shell: an application builder on which start-up registers the shell's services,
// the shared state and the command handler, and the application built from it and from the
// application context: the window "main" with its web view, the scheme that serves the embedded
// interface files, the IPC bridge, the native dialogs and link opening. The toolkit (GTK 3 and
// WebKitGTK) stays behind this header.
//
// What the pages see (the top frame of the program's own pages only, from document start):
//   window.__CV_BRIDGE__.invoke(cmd, args) → Promise
//     resolves with the parsed JSON reply, rejects with the plain error text. `args` is the
//     call's JSON object ({"args": {...}} for most commands, {"path": ...} for document_open,
//     {"options": {...}} for the dialogs); absent, it is {}. Own commands go to the command
//     handler ("Command {} not found" for a name it does not know); "plugin:" keys pass the
//     access table first ("Command {} not allowed by ACL") and then the registered service.
//     The commands that open or write a file (project_open, project_save, document_open,
//     document_save, image_import_path, export_pdf) take only a path the user chose in this run
//     (an open or save dialog's answer, a dropped file); any other is refused with
//     "io: path not chosen by the user". A dialog answer or a dropped file whose name is not
//     valid UTF-8 is refused with a message dialog of the shell's own (the dialog answers as
//     cancelled, the page hears nothing of the drop).
//   window.__CV_BRIDGE__.setUnsaved(flag)
//     tells the window whether the page holds unsaved work; while it does, closing the window
//     (its close button, Ctrl+W, Ctrl+Q: one close request) asks in a dialog of the shell's own.
//     A new page starts with nothing unsaved.
//   alert() and confirm() open native message dialogs (with the "dialog" service).
//   print() opens GTK's print dialog (printers, or a PDF or PostScript file).
// Pages are served from cv://localhost/ (secure, CORS-enabled, no content-security policy);
// navigation elsewhere is refused, links meant for a new window open in the default
// application when they are web, mail or telephone addresses (with the "shell" service).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/config/app_config.hpp"
#include "cv/result.hpp"
#include "lib/invoke.hpp"

namespace cv::shell {

// The handler of the named commands: the dispatcher's signature.
using InvokeHandler = bool (*)(app::AppState& state, std::string_view command, app::CallBody body,
                               app::ReplyChannel reply);

struct Builder {
  std::vector<std::string> services;  // registered names, in order
  app::AppState* state = nullptr;     // the one shared state
  InvokeHandler handler = nullptr;    // the one command handler
};

Builder builder_default();
// Adds a shell service by name: "dialog" (open, save and message dialogs; the page's alert and
// confirm as native dialogs), "fs" (registered, offers no command), "shell" (opening web, mail
// and telephone addresses with the default application, also for links the page would open in
// a new window).
void add_service(Builder& b, std::string name);
// Registers the shared state handed to every command; a second registration replaces the first.
void manage_state(Builder& b, app::AppState& state);
// Replaces the command handler.
void set_invoke_handler(Builder& b, InvokeHandler handler);

// The scheme of the embedded interface files and the address of the entry page.
inline constexpr std::string_view kScheme = "cv";
inline constexpr std::string_view kOrigin = "cv://localhost";

struct Application;

// A native dialog as the dialog service has set it up (for the shell's test programs).
struct DialogSeen {
  std::string kind;  // "open", "save", "folder", "message", the page's "alert" and "confirm", or "close"
  std::string title;
  std::string current_name;                  // the save dialog's proposed file name
  std::vector<std::string> filters;          // "name: pattern pattern …", in order
  bool overwrite_confirmation = false;
  bool multiple = false;
  std::string message;                       // message dialogs
  std::vector<std::string> buttons;          // message dialogs, in order
};
// Answers a shown dialog: a file dialog accepts `path` (empty: cancels); a message dialog
// presses the button at `button` (-1: closes it).
struct DialogAnswer {
  std::string path;
  int button = -1;
};

// How a print request ended: printed (or handed to the printer), or why not ("cancelled").
struct PrintDone {
  bool printed = false;
  std::string error;
};

// Hooks for the shell's own test programs; the program itself never sets any.
struct TestHooks {
  std::string data_directory;   // the web view's data folder instead of the default one
  std::string cache_directory;
  bool console_to_stdout = false;
  std::function<void(Application&)> on_page_loaded;  // after every finished main-frame load
  // Called when the dialog service shows a dialog, and for the print dialog ("print": a path
  // prints to that PDF file, none cancels); answer through the function given.
  std::function<void(const DialogSeen&, std::function<void(DialogAnswer)> answer)> on_dialog;
  // Called when a print request has ended.
  std::function<void(const PrintDone&)> on_print_done;
  // A script run at document start in the top frame before the page's own (the browser tests'
  // hook flag, for example).
  std::string user_script;
  // Files counted as chosen by the user from the start (a test's photo, which the test imports
  // without the open dialog). The dialog answers given through on_dialog count as chosen anyway.
  std::vector<std::string> chosen_paths;
};

// Initialises the toolkit, creates the window the configuration describes, loads the entry page.
// Fails when there is no display or the configuration has no window "main".
Result<Application*, std::string> build(Builder builder, config::AppContext context, const TestHooks* hooks = nullptr);

// Runs the event loop; when the window is closed or the quit item chosen, the process ends with
// status 0. Never returns.
[[noreturn]] void run(Application& app);

// For the test programs: runs the event loop until `quit`, then returns.
void run_until_quit(Application& app);
void quit(Application& app);
// Runs `body` as the body of an async function in the page and hands over its awaited result as
// JSON text (ok) or the exception's message.
void evaluate(Application& app, std::string body, std::function<void(bool ok, std::string text)> done);
// The page's current address, and the window's title.
std::string page_uri(const Application& app);
std::string window_title(const Application& app);
// For the test programs: the window's close request as its close button makes it (the close
// asks first while the page has said it holds unsaved work), Ctrl + a letter pressed on the
// window through the toolkit's own key handling, and what the page last said about unsaved work.
void request_close(Application& app);
void press_control_key(Application& app, char letter);
bool page_holds_unsaved_work(const Application& app);
// For the test programs: a left click at page coordinates as the pointer delivers one (a user
// gesture for the page), a drag with the left button held through the points given, and the
// text on the desktop's clipboard (read and set).
void click(Application& app, double x, double y);
void drag(Application& app, const std::vector<std::pair<double, double>>& points);
std::string clipboard_text(Application& app);
void set_clipboard_text(Application& app, const std::string& text);

}  // namespace cv::shell
