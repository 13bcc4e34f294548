/*
 * Builds the fixed application configuration and the startup context the shell runs with, and
 * holds small parsers for version strings and absolute URLs. generated_context calls app_config,
 * parses the development URL and the configured version, resolves the access table and copies the
 * embedded icon, and returns the first error it meets in that order. The asset store receives the
 * configured content security policy, so served pages carry the same script-src the configuration
 * sets. Version and URL parsing share parse_number, which rejects empty text, leading zeros and
 * any text from_chars does not consume entirely.
 */
#include "cv/config/app_config.hpp"

#include "cv/user_folders.hpp"

#include <charconv>
#include <cstdlib>

namespace cv::config {

// Written by the embed tool from the application icon.
namespace generated {
// Pixel bytes of the window icon; default_icon_rgba_size gives their count, and
// default_window_icon copies all of them.
extern const unsigned char default_icon_rgba[];
extern const std::size_t default_icon_rgba_size;
extern const std::uint32_t default_icon_width;
extern const std::uint32_t default_icon_height;
}  // namespace generated

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr const char* kDevUrl = "http://localhost:5173";

// Accepts only a whole unsigned decimal: "0" passes but "07", "", "+1" and "1x" fail, and a value
// too large for 64 bits fails through from_chars' error code.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Checks dot-separated identifiers made of ASCII letters, digits and hyphens; an empty identifier,
// and so a leading, trailing or doubled dot, fails. With numeric_no_leading_zero an all-digit
// identifier such as "01" fails, while "0" and "0a" pass.
bool valid_idents(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('.', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view id = s.substr(start, end - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      if (!(c >= '0' && c <= '9')) digits = false;
    }
    if (numeric_no_leading_zero && digits && id.size() > 1 && id[0] == '0') return false;
    // Stepping past the dot lets a trailing dot be caught: for "a." the next search starts at the
    // end and yields an empty identifier.
    start = end + 1;
  }
  return true;
}

}  // namespace

// Strips build metadata at the first '+', then the pre-release at the first '-' of what remains,
// then reads three dotted numbers. Example: "1.2.3-rc.1+b5" gives build "b5", pre "rc.1" and 1, 2,
// 3; a pre-release may itself hold hyphens, as in "rc-1".
Result<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_idents(v.build, false)) return err("invalid build metadata in version `" + std::string(text) + "`");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_idents(v.pre, true)) return err("invalid pre-release in version `" + std::string(text) + "`");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    std::string_view n = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(n, *parts[i]))
      return err("invalid version `" + std::string(text) + "`");
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

Result<Url, std::string> parse_url(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return err("relative URL without a base: " + std::string(text));
  Url u;
  u.scheme = std::string(text.substr(0, colon));
  for (char c : u.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return err("invalid scheme in URL: " + std::string(text));
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last colon of the authority starts the port; an empty or zero-padded port such as "x:" or
  // "x:080" is an error, and so is one above 65535.
  if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(pc + 1), port) || port > 65535)
      return err("invalid port number: " + std::string(text));
    u.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, pc);
  }
  if (authority.empty()) return err("empty host: " + std::string(text));
  u.host = std::string(authority);
  return u;
}

// Describes one window labelled main that loads index.html at 1200 by 820, the bundled icon set
// and the build's frontend folder; the identifier comes from kProgramIdentifier.
Config app_config() {
  Config c;
  c.identity = Identity{"Corvane Studio", kVersion, std::string(kProgramIdentifier)};
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Corvane Studio";
  w.width = 1200.0;
  w.height = 820.0;
  c.windows.push_back(w);
  // Scripts only from the program's own files: no inline script or handler attribute runs, and
  // no javascript: address, with which page script could replace the interface's document under
  // the user (it asks no navigation decision of the window). Styles and the web fonts are free.
  c.security.csp = "script-src 'self'";
  c.build.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.minimum_system_version = "13.0";
  return c;
}

Icon default_window_icon() {
  Icon icon;
  icon.width = generated::default_icon_width;
  icon.height = generated::default_icon_height;
  icon.rgba.assign(generated::default_icon_rgba, generated::default_icon_rgba + generated::default_icon_rgba_size);
  return icon;
}

Result<AppContext, std::string> generated_context(EmbeddedIndex index) {
  AppContext ctx;
  ctx.config = app_config();
  auto dev = parse_url(kDevUrl);
  if (!dev) return err(std::move(dev).error());
  ctx.config.build.dev_url = std::move(dev).value();
  // The policy is copied into the asset store here, and serve extends this copy with script
  // digests for HTML pages.
  ctx.assets = Assets{std::move(index), ctx.config.security.csp};
  // A malformed kVersion is reported only at this point, after the assets are set up; the partly
  // built context is then dropped.
  auto version = parse_semver(ctx.config.identity.version);
  if (!version) return err(std::move(version).error());
  auto access = resolve_access_table();
  if (!access) return err(std::move(access).error());
  ctx.access = std::move(access).value();
  ctx.package_info = PackageInfo{ctx.config.identity.product_name, std::move(version).value(), "",
                                 "Corvane Studio — photo → cross-stitch pattern", "corvane-studio"};
  ctx.default_window_icon = default_window_icon();
  return ctx;
}

// Both folders are keyed by the identity's identifier alone, so two identities with the same
// identifier share them.
std::string data_directory(const Identity& identity) { return user_data_folder(identity.identifier); }
std::string cache_directory(const Identity& identity) { return user_cache_folder(identity.identifier); }

}  // namespace cv::config
