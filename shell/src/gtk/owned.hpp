#pragma once
// Owners of what the toolkit hands out counted or allocated: a GObject reference, a GBytes, a
// string of GLib's and a reference to one of WebKit's counted records, each let go when its owner
// goes out of scope (moved, never copied). Private to the GTK shell and its test library.

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace cv::shell::detail {

template <class T, void (*Release)(T*)>
struct Held {
  T* ptr = nullptr;
  Held() = default;
  // Takes over a reference (or an allocation) the caller holds.
  explicit Held(T* p) : ptr(p) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
  Held& operator=(Held&& o) noexcept {
    if (this != &o) reset(std::exchange(o.ptr, nullptr));
    return *this;
  }
  ~Held() { reset(); }
  // Lets go of what is held and holds `p` instead.
  void reset(T* p = nullptr) {
    if (ptr != nullptr) Release(ptr);
    ptr = p;
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

template <class T>
void release_object(T* p) {
  g_object_unref(p);
}
inline void release_bytes(GBytes* p) { g_bytes_unref(p); }
inline void release_text(gchar* p) { g_free(p); }
inline void release_reply(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
inline void release_user_script(WebKitUserScript* p) { webkit_user_script_unref(p); }
inline void release_script_dialog(WebKitScriptDialog* p) { webkit_script_dialog_unref(p); }
inline void release_features(WebKitFeatureList* p) { webkit_feature_list_unref(p); }

// A GObject reference of type T (GtkPrintSettings, JSCValue, ...).
template <class T>
using Object = Held<T, release_object<T>>;
using Bytes = Held<GBytes, release_bytes>;
// A string GLib allocated (g_filename_from_uri, jsc_value_to_string, ...); null when there is none.
using Text = Held<gchar, release_text>;
// A reference to one of WebKit's counted records: the answer to a page's message, a script for
// the pages, a page's dialog and the list of the engine's features.
using Reply = Held<WebKitScriptMessageReply, release_reply>;
using UserScript = Held<WebKitUserScript, release_user_script>;
using ScriptDialog = Held<WebKitScriptDialog, release_script_dialog>;
using FeatureList = Held<WebKitFeatureList, release_features>;

// A further reference to an object someone else holds (none for null).
template <class T>
Object<T> add_ref(T* p) {
  return Object<T>(p != nullptr ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

}  // namespace cv::shell::detail
