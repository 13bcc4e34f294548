// Native dialogs: the dialog service's open, save and message dialogs, and the page's alert,
// confirm and prompt shown as native message dialogs, a page's run of them kept to a few. The
// shell's test programs see each dialog as it is set up and answer it in the user's place
// (TestHooks::on_dialog).

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application.hpp"
#include "cv/shell/dialog_names.hpp"

namespace cv::shell::detail {

namespace {

std::string case_free_glob(const std::string& ext) {
  std::string g = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      g += '[';
      g += static_cast<char>(std::tolower(c));
      g += static_cast<char>(std::toupper(c));
      g += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      g += '[';
      g += static_cast<char>(c);
      g += ']';
    } else {
      g += static_cast<char>(c);
    }
  }
  return g;
}

struct FileDialogCall {
  Application* app = nullptr;
  ReplyChannel reply;
  bool multiple = false;
  Access grants = Access::Read;  // what the answer allows the program's commands (a save dialog's: write)
  GtkWidget* view = nullptr;     // repainted where the dialog was
};

void show_message_dialog(Application& app, MessageDialogOptions o, ReplyChannel reply);

// Answers the call with the chosen paths (none: the dialog was cancelled), which the program's
// commands may then read (an open dialog's) or write (a save dialog's), and closes the dialog. A
// name that is not UTF-8 cannot travel to the page as it is (its text would name another file,
// or a new one beside the chosen one): the message says so and the call is answered as cancelled.
void finish_file_dialog(GtkWidget* dialog, FileDialogCall* raw, const std::vector<std::string>& chosen) {
  std::unique_ptr<FileDialogCall> call(raw);
  for (const auto& path : chosen) {
    if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) continue;
    gtk_widget_destroy(dialog);
    repaint(call->view);
    auto reply = std::make_shared<ReplyChannel>(std::move(call->reply));
    refuse_file_name(*call->app, [reply] { reply->resolve("null"); });
    return;
  }
  for (const auto& path : chosen) choose_path(call->app->chosen, path, call->grants);
  std::string answer = "null";
  if (!chosen.empty()) {
    if (call->multiple) {
      json::Out list = json::Out::array();
      for (const auto& c : chosen) list.push_back(c);
      answer = json::dump_compact(list);
    } else {
      answer = json::quote(chosen.front());
    }
  }
  gtk_widget_destroy(dialog);
  repaint(call->view);
  call->reply.resolve(answer);
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      const Text name(static_cast<gchar*>(n->data));
      chosen.emplace_back(name.get());
    }
    g_slist_free(names);
  }
  finish_file_dialog(GTK_WIDGET(dialog), static_cast<FileDialogCall*>(data), chosen);
}

void show_file_dialog(Application& app, bool save, const FileDialogOptions& o, ReplyChannel reply) {
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const char* title = o.title ? o.title->c_str() : (save ? "Save File" : (o.directory ? "Choose Folder" : "Open File"));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(app.window), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!save) gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_create_folders(chooser, o.can_create_directories);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : case_free_glob(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The page's default path is a proposal, not a place: a file or folder the user chose in this
  // run (the open project, a file saved or opened before) keeps its folder and its name; any other
  // path gives a save dialog only a plain name (proposed_dialog_name), in the user's home folder,
  // and an open dialog nothing, so that no text of the page picks the folder the user saves in.
  const std::string* p = o.default_path && !o.default_path->empty() ? &*o.default_path : nullptr;
  const bool chosen_place = p && g_path_is_absolute(p->c_str()) &&
                            (path_chosen(app.chosen, *p, Access::Read) || path_chosen(app.chosen, *p, Access::Write));
  std::string folder;  // where the dialog opens (empty: where the toolkit chooses)
  if (chosen_place && g_file_test(p->c_str(), G_FILE_TEST_IS_DIR)) {
    folder = *p;
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  } else if (chosen_place && save) {
    const Text dir(g_path_get_dirname(p->c_str()));
    const Text base(g_path_get_basename(p->c_str()));
    folder = dir.get();
    gtk_file_chooser_set_current_folder(chooser, dir.get());
    gtk_file_chooser_set_current_name(chooser, base.get());
  } else if (chosen_place) {
    folder = Text(g_path_get_dirname(p->c_str())).get();
    gtk_file_chooser_set_filename(chooser, p->c_str());
  } else if (save) {
    folder = g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (p) gtk_file_chooser_set_current_name(chooser, proposed_dialog_name(*p).c_str());
  }
  auto* call = new FileDialogCall{&app, std::move(reply), o.multiple && !save, save ? Access::Write : Access::Read,
                                  GTK_WIDGET(app.view)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), call);
  gtk_widget_show(dialog);
  if (app.hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = save ? "save" : (o.directory ? "folder" : "open");
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    if (save) {
      const Text name(gtk_file_chooser_get_current_name(chooser));
      seen.current_name = name ? name.get() : "";
    }
    seen.current_folder = folder;
    seen.overwrite_confirmation = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    seen.multiple = gtk_file_chooser_get_select_multiple(chooser);
    std::size_t i = 0;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next, ++i) {
      std::string line = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
      line += ":";
      if (i < o.filters.size())
        for (const auto& e : o.filters[i].extensions) line += " " + case_free_glob(e);
      seen.filters.push_back(line);
    }
    g_slist_free(filters);
    // The test's choice stands in for the user's: the chooser's own checks are skipped.
    app.hooks.on_dialog(seen, [dialog, call](DialogAnswer a) {
      g_signal_handlers_disconnect_by_data(dialog, call);
      std::vector<std::string> chosen;
      if (!a.path.empty()) chosen.push_back(a.path);
      finish_file_dialog(dialog, call, chosen);
    });
  }
}

struct MessageCall {
  ReplyChannel reply;
  MessageDialogOptions options;
  GtkWidget* view = nullptr;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  std::string result = call->options.dismissed_result;
  if (response >= 0 && static_cast<std::size_t>(response) < call->options.buttons.size())
    result = call->options.buttons[static_cast<std::size_t>(response)].result;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  repaint(call->view);
  call->reply.resolve(json::quote(result));
}

void show_message_dialog(Application& app, MessageDialogOptions o, ReplyChannel reply) {
  GtkMessageType type = o.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(app.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       o.title ? o.title->c_str() : app.context.config.identity.product_name.c_str());
  for (std::size_t i = 0; i < o.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.buttons[i].label.c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  DialogSeen seen;
  seen.kind = "message";
  seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  seen.message = o.message;
  for (const auto& b : o.buttons) seen.buttons.push_back(b.label);
  auto* call = new MessageCall{std::move(reply), std::move(o), GTK_WIDGET(app.view)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
  if (app.hooks.on_dialog)
    app.hooks.on_dialog(seen, [dialog](DialogAnswer a) {
      gtk_dialog_response(GTK_DIALOG(dialog), a.button >= 0 ? a.button : GTK_RESPONSE_DELETE_EVENT);
    });
}

}  // namespace

void refuse_file_name(Application& app, std::function<void()> done) {
  MessageDialogOptions o;
  o.message = "This file name is not valid UTF-8 and can't be used; rename the file.";
  o.kind = MessageKind::Error;
  o.buttons = {{"OK", "OK"}};
  o.dismissed_result = "OK";
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  show_message_dialog(app, std::move(o),
                      ReplyChannel{[once](std::string) { (*once)(); }, [once](std::string) { (*once)(); }});
}

ServiceHandler dialog_service(Application* app) {
  return [app](std::string_view command, const json::Value& args, const config::Granted&, ReplyChannel reply) {
    if (command == "open" || command == "save") {
      auto o = read_file_dialog_options(args);
      if (!o) {
        reply.reject(o.error());
        return true;
      }
      show_file_dialog(*app, command == "save", *o, std::move(reply));
      return true;
    }
    if (command == "message") {
      auto o = read_message_dialog_options(args);
      if (!o) {
        reply.reject(o.error());
        return true;
      }
      show_message_dialog(*app, std::move(*o), std::move(reply));
      return true;
    }
    return false;
  };
}

namespace {

// A page's dialogs one right after another: one that comes less than this after the page's last
// one closed, with no key or button pressed on the page between, follows on from it; a page is
// shown at most kMostInARow such dialogs in a row, and the rest are answered at once.
constexpr gint64 kSoonAfterUs = 3 * G_USEC_PER_SEC;
constexpr int kMostInARow = 3;
constexpr const char* kNoMoreLabel = "Don't show more dialogs from this page";

}  // namespace

PageDialogTurn page_dialog_turn(Application& app) {
  auto& p = app.page_dialogs;
  const gint64 now = g_get_monotonic_time();
  const bool soon = p.closed_at_us != 0 && now - p.closed_at_us < kSoonAfterUs;
  const bool asked = app.page_input_at_us > p.closed_at_us;  // the person did something on the page since
  p.in_a_row = soon && !asked ? p.in_a_row + 1 : 1;
  // While the window asks about closing, that question is the person's: the page waits for nothing.
  if (p.silenced || app.close_question != nullptr || p.in_a_row > kMostInARow) {
    p.closed_at_us = now;
    return {};
  }
  return {true, soon};
}

void page_dialog_closed(Application& app, bool no_more) {
  app.page_dialogs.closed_at_us = g_get_monotonic_time();
  if (no_more) app.page_dialogs.silenced = true;
}

void note_page_input(Application& app) { app.page_input_at_us = g_get_monotonic_time(); }

void reset_page_dialogs(Application& app) { app.page_dialogs = Application::PageDialogs{}; }

namespace {

// Whether `w` is shown over the window: transient for it, or for a window that is.
bool over_window(const Application& app, GtkWindow* w) {
  for (int depth = 0; w != nullptr && depth < 8; ++depth) {
    GtkWindow* parent = gtk_window_get_transient_for(w);
    if (parent != nullptr && GTK_WIDGET(parent) == app.window) return true;
    w = parent;
  }
  return false;
}

}  // namespace

bool dismiss_dialogs(Application& app) {
  if (app.window == nullptr) return false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) g_object_ref(w->data);
  bool any = false;
  for (GList* w = windows; w; w = w->next) {
    auto* win = static_cast<GtkWindow*>(w->data);
    if (!GTK_IS_DIALOG(win) || GTK_WIDGET(win) == app.close_question || !gtk_widget_get_visible(GTK_WIDGET(win)) ||
        !over_window(app, win))
      continue;
    any = true;
    gtk_dialog_response(GTK_DIALOG(win), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free_full(windows, g_object_unref);
  return any;
}

namespace {

// The page's alert, confirm and prompt as native message dialogs. The page waits for the answer;
// the event loop keeps running meanwhile (no nested loop).
struct ScriptDialogCall {
  Application* app;
  ScriptDialog dialog;
  WebKitScriptDialogType type;
  GtkWidget* entry;    // a prompt's text
  GtkWidget* no_more;  // the choice of no more dialogs from the page, where offered
};

void on_script_dialog_response(GtkDialog* m, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogCall> c(static_cast<ScriptDialogCall*>(data));
  const bool ok = response == GTK_RESPONSE_OK;
  if (c->type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(c->dialog.get(), ok);
  if (c->type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok)
    webkit_script_dialog_prompt_set_text(c->dialog.get(), gtk_entry_get_text(GTK_ENTRY(c->entry)));
  const bool no_more = c->no_more != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->no_more));
  gtk_widget_destroy(GTK_WIDGET(m));
  repaint(GTK_WIDGET(c->app->view));
  page_dialog_closed(*c->app, no_more);
  webkit_script_dialog_close(c->dialog.get());
}
}  // namespace

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* d, gpointer data) {
  auto* app = static_cast<Application*>(data);
  auto type = webkit_script_dialog_get_dialog_type(d);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return FALSE;
  const PageDialogTurn turn = page_dialog_turn(*app);
  // Not shown: answered at once as dismissed (an alert returns, a confirm is false, a prompt null).
  if (!turn.shown) {
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(d, FALSE);
    return TRUE;
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  const char* text = webkit_script_dialog_get_message(d);
  GtkWidget* m =
      gtk_message_dialog_new(GTK_WINDOW(app->window), GTK_DIALOG_MODAL, alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", text ? text : "");
  gtk_window_set_title(GTK_WINDOW(m), app->context.config.identity.product_name.c_str());
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(m));
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* given = webkit_script_dialog_prompt_get_default_text(d);
    gtk_entry_set_text(GTK_ENTRY(entry), given ? given : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(m), GTK_RESPONSE_OK);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  }
  GtkWidget* no_more = nullptr;
  if (turn.offer_no_more) {
    no_more = gtk_check_button_new_with_label(kNoMoreLabel);
    gtk_box_pack_start(GTK_BOX(area), no_more, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(area);
  auto* call = new ScriptDialogCall{app, ScriptDialog(webkit_script_dialog_ref(d)), type, entry, no_more};
  g_signal_connect(m, "response", G_CALLBACK(on_script_dialog_response), call);
  gtk_widget_show(m);
  if (app->hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = alert ? "alert" : type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "confirm" : "prompt";
    seen.title = app->context.config.identity.product_name;
    seen.message = text ? text : "";
    seen.buttons = alert ? std::vector<std::string>{"OK"} : std::vector<std::string>{"OK", "Cancel"};
    seen.offers_no_more = no_more != nullptr;
    // Answered from the event loop, as a person would, after the page's call has been handed over.
    app->hooks.on_dialog(seen, [m, no_more](DialogAnswer a) {
      struct Press {
        GtkWidget* dialog;
        GtkWidget* no_more;
        gint response;
      };
      gint response = a.button == 0 ? GTK_RESPONSE_OK : a.button == 1 ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_DELETE_EVENT;
      g_idle_add(
          [](gpointer p) -> gboolean {
            std::unique_ptr<Press> press(static_cast<Press*>(p));
            if (press->no_more) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(press->no_more), TRUE);
            gtk_dialog_response(GTK_DIALOG(press->dialog), press->response);
            return G_SOURCE_REMOVE;
          },
          new Press{m, a.no_more ? no_more : nullptr, response});
    });
  }
  return TRUE;
}

}  // namespace cv::shell::detail
