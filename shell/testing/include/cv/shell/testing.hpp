#pragma once
// What the window tests drive the window with (test-only: the library cv_shell_testing, which the
// program never links). The hooks are installed before start-up, then the program's own start-up
// runs as it does in the program and the window it builds takes them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cv/shell/hooks.hpp"
#include "cv/shell/shell.hpp"

namespace cv::shell {

// The hooks the next window built takes (a copy); call before start-up.
void install_test_hooks(const TestHooks& hooks);

// Runs the event loop until `quit`, then returns.
void run_until_quit(Application& app);
void quit(Application& app);
// Runs `body` as the body of an async function in the page and hands over its awaited result as
// JSON text (ok) or the exception's message.
void evaluate(Application& app, std::string body, std::function<void(bool ok, std::string text)> done);
// The page's current address, and the window's title.
std::string page_uri(const Application& app);
std::string window_title(const Application& app);
// The window's close request as its close button makes it (the close asks first while the page
// has said it holds unsaved work), Ctrl + a letter pressed on the window through the toolkit's own
// key handling, and what the page last said about unsaved work.
void request_close(Application& app);
void press_control_key(Application& app, char letter);
bool page_holds_unsaved_work(const Application& app);
// A left click at page coordinates as the pointer delivers one (a user gesture for the page), a
// drag with the left button held through the points given, and the text on the desktop's
// clipboard (read and set).
void click(Application& app, double x, double y);
void drag(Application& app, const std::vector<std::pair<double, double>>& points);
std::string clipboard_text(Application& app);
void set_clipboard_text(Application& app, const std::string& text);
// What the page's bridge object alone knows, for a test that writes the bridge's messages itself
// (a call in pieces that never ends), how many messages the window has taken off its call channel
// so far, and how many answers wait for the page to ask for their pieces.
std::string bridge_key(const Application& app);
std::uint64_t messages_taken(const Application& app);
std::size_t answers_waiting(const Application& app);
// The bytes of room the unfinished call in pieces holds (0 when none is).
std::size_t pieces_held(const Application& app);
// Ends the page's web process, as a crash would: the page is gone.
void end_web_process(Application& app);

}  // namespace cv::shell
