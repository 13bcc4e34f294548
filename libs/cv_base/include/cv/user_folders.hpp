#pragma once
// The folders of the user's own where the program keeps its data, after the XDG base directories.

#include <cstdlib>
#include <string>
#include <string_view>

namespace cv {

// The program's identifier, which also names its folders (the window's data, the kept copies of
// saves).
inline constexpr std::string_view kProgramIdentifier = "studio.corvane.desktop";

// $<xdg_var>/<name>, or $HOME/<fallback>/<name> when that variable is unset or not an absolute
// path; empty when neither gives an absolute path. Slashes that end the base are dropped.
inline std::string user_folder(const char* xdg_var, std::string_view fallback, std::string_view name) {
  const char* xdg = std::getenv(xdg_var);
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = home;
    while (!base.empty() && base.back() == '/') base.pop_back();  // HOME=/ names "/.local", not "//.local"
    base += '/';
    base += fallback;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base += '/';
  base += name;
  return base;
}

// The user's data folder for `name`: below $XDG_DATA_HOME or ~/.local/share.
inline std::string user_data_folder(std::string_view name) {
  return user_folder("XDG_DATA_HOME", ".local/share", name);
}

// The user's cache folder for `name`: below $XDG_CACHE_HOME or ~/.cache.
inline std::string user_cache_folder(std::string_view name) { return user_folder("XDG_CACHE_HOME", ".cache", name); }

}  // namespace cv
