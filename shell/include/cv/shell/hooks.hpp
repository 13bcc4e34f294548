#pragma once
// The window's observation points: what it reports of the dialogs it shows, of its pages and of
// printing, and the answers it then takes in the user's place. Only the window tests' library
// installs any (cv/shell/testing.hpp); in the program there are none, and the window asks the
// user.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cv::shell {

struct Application;

// A native dialog as the dialog service has set it up.
struct DialogSeen {
  std::string kind;  // "open", "save", "folder", "message", the page's "alert" and "confirm", or "close"
  std::string title;
  std::string current_name;          // the save dialog's proposed file name
  std::string current_folder;        // the folder a file dialog is set to open in (empty: the toolkit's choice)
  std::vector<std::string> filters;  // "name: pattern pattern …", in order
  bool overwrite_confirmation = false;
  bool multiple = false;
  std::string message;               // message dialogs
  std::vector<std::string> buttons;  // message dialogs, in order
  bool offers_no_more = false;       // the page's alert, confirm or prompt offers "no more from this page"
};
// Answers a shown dialog: a file dialog accepts `path` (empty: cancels); a message dialog
// presses the button at `button` (-1: closes it), with the choice of no more dialogs from the page
// ticked first where it offers one and `no_more` is set.
struct DialogAnswer {
  std::string path;
  int button = -1;
  bool no_more = false;
};

// How a print request ended: printed (or handed to the printer), or why not ("cancelled").
struct PrintDone {
  bool printed = false;
  std::string error;
};

struct TestHooks {
  std::string data_directory;  // the web view's data folder instead of the default one
  std::string cache_directory;
  bool console_to_stdout = false;
  std::function<void(Application&)> on_page_loaded;  // after every finished main-frame load
  // Called when the dialog service shows a dialog, and for the print dialog ("print": a path
  // prints to that PDF file, none cancels); answer through the function given.
  std::function<void(const DialogSeen&, std::function<void(DialogAnswer)> answer)> on_dialog;
  // Called when a print request has ended.
  std::function<void(const PrintDone&)> on_print_done;
  // Called when the window has refused a navigation of its web view (the address it was for).
  std::function<void(const std::string& address)> on_navigation_refused;
  // A script run at document start in the top frame before the page's own (the browser tests'
  // hook flag, for example).
  std::string user_script;
  // Files counted as chosen in the open dialog from the start, to be read (a test's photo, which
  // the test imports without the dialog). The dialog answers given through on_dialog count as
  // the dialog's answers anyway (an open dialog's to be read, a save dialog's to be written).
  std::vector<std::string> chosen_paths;
  // A lower bound than the program's on the length of a call (0: the program's own), so that a
  // test sends a call longer than the bound without sending gigabytes.
  std::size_t longest_message = 0;
};

}  // namespace cv::shell
