#pragma once
// The application configuration: one constant record fixed at build time (identity, the main
// window, build and packaging settings, page security), the package information, the default
// window icon, and the application context that `generated_context` assembles from them with
// the embedded interface files and the access table. Nothing here is read from a file, the
// environment or the command line, and no window toolkit appears in it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cv/config/access.hpp"
#include "cv/config/assets.hpp"
#include "cv/result.hpp"

namespace cv::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS bundle identifier; also names the web view's data folder
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// The window record; sizes and positions in logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool accept_first_mouse = false;
  // When true the shell would take file drags for itself; false lets them reach the page, whose
  // drop zone reads the dropped files.
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool browser_extensions_enabled = false;
  bool incognito = false;  // the web view keeps its data store (local storage) between runs
  bool use_https_scheme = false;
};

struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};
Result<Url, std::string> parse_url(std::string_view text);

struct SecurityConfig {
  // The policy the interface's pages are served with (the script digests are added to its
  // script-src when a page is served): scripts come from the program's own files alone.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;  // carried in resolved form in the access table instead
  std::map<std::string, std::string> headers;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;  // the interface build folder, relative to the application unit
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string minimum_system_version;
};

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  bool with_global_script_interface = false;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // no settings for any service
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
};
Result<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 8-bit RGBA pixels, rows from the top.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Everything the shell needs to open the application.
struct AppContext {
  Config config;
  Assets assets;
  Icon default_window_icon;
  PackageInfo package_info;
  AccessTable access;
  std::vector<std::string> plugin_scripts;  // none
};

// The constant texts and records.
Config app_config();
// The default window icon: the application icon at 32 × 32 (4,096 bytes), rendered at build time.
Icon default_window_icon();

// Builds the context around the index that start-up hands over. The constant texts (version,
// development address, window patterns) are parsed here; they always parse, and a failure
// carries the parse error.
Result<AppContext, std::string> generated_context(EmbeddedIndex index);

// The folder under which the web view keeps its data: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute. Empty when neither
// can be formed.
std::string data_directory(const Identity& identity);
// The same below $XDG_CACHE_HOME or ~/.cache.
std::string cache_directory(const Identity& identity);

}  // namespace cv::config
