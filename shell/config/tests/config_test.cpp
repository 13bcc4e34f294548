/*
 * Checks the configuration layer against the program's generated settings: the application context
 * built from the embedded interface index, the main window record, the drawn default icon, the
 * semantic version and URL parsers, and the XDG rules for data and cache folders. Each test stands
 * alone except the last, which changes HOME and the XDG variables of the process and then puts
 * back those that were set before.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cv/config/app_config.hpp"

using namespace cv::config;

TEST(AppConfig, IdentityAndPackage) {
  // The asset count at the end of this test compares against the same embedded index, so the
  // context must keep every file it is given.
  auto ctx = generated_context(embedded_interface_index());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const auto& id = ctx->config.identity;
  EXPECT_EQ(id.product_name, "Corvane Studio");
  EXPECT_EQ(id.version, "1.0.0");
  EXPECT_EQ(id.identifier, "studio.corvane.desktop");
  const auto& pkg = ctx->package_info;
  EXPECT_EQ(pkg.name, "Corvane Studio");
  EXPECT_EQ(pkg.version.major, 1u);
  EXPECT_EQ(pkg.version.minor, 0u);
  EXPECT_EQ(pkg.version.patch, 0u);
  EXPECT_TRUE(pkg.version.pre.empty());
  EXPECT_TRUE(pkg.version.build.empty());
  EXPECT_TRUE(pkg.authors.empty());
  EXPECT_EQ(pkg.description, "Corvane Studio — photo → cross-stitch pattern");
  EXPECT_EQ(pkg.package_name, "corvane-studio");
  EXPECT_TRUE(ctx->plugin_scripts.empty());
  // The length of the generated allowed list: a change to the configured permissions changes this
  // count.
  EXPECT_EQ(ctx->access.allowed.size(), 115u);
  EXPECT_EQ(ctx->assets.index.files.size(), embedded_interface_index().files.size());
  EXPECT_EQ(ctx->config.build.dev_url.host, "localhost");
  EXPECT_EQ(ctx->config.build.frontend_dist, "../dist");
}

TEST(AppConfig, MainWindowRecord) {
  Config c = app_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane Studio");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 820.0);
  // Each field here converts to bool, so every one must be unset or zero.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.decorations && w.focus);
  EXPECT_FALSE(w.incognito);          // local storage persists
  EXPECT_FALSE(w.drag_drop_enabled);  // file drags reach the page's drop zone
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(c.with_global_script_interface);
  EXPECT_EQ(c.security.csp, "script-src 'self'");  // scripts from the program's own files only
  EXPECT_FALSE(c.security.dev_csp.has_value());
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_TRUE(c.plugins.empty());
  // Vector equality compares element by element, so the icons' order matters as well as their
  // names.
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppConfig, DefaultWindowIcon) {
  Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row, four bytes each, with alpha last: (16,16) reads byte
  // (16*32+16)*4+3 = 2115 of the 4096 (32*32*4).
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(16, 16), 255);  // the hoop's cloth
  EXPECT_LT(alpha(0, 0), 64);     // outside the rounded corner
  // The heart in the middle is red: more red than green or blue.
  int r = 0, g = 0;
  // Rows 12 to 19 and columns 10 to 21 are 96 pixels, so each sum is at most 96*255 and fits
  // easily in an int.
  for (int y = 12; y < 20; ++y)
    for (int x = 10; x < 22; ++x) {
      r += icon.rgba[(y * 32 + x) * 4];
      g += icon.rgba[(y * 32 + x) * 4 + 1];
    }
  EXPECT_GT(r, g);
}

TEST(AppConfig, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
  };
  // The refused texts cover a missing patch, a leading zero, an empty pre-release, a pre-release
  // number with a leading zero, letters and empty text.
  const Case cases[] = {
      {"1.0.0", true, 1, 0, 0},     {"10.20.30", true, 10, 20, 30}, {"1.0.0-rc.1+b5", true, 1, 0, 0},
      {"1.0", false, 0, 0, 0},      {"01.0.0", false, 0, 0, 0},     {"1.0.0-", false, 0, 0, 0},
      {"1.0.0-01", false, 0, 0, 0}, {"a.b.c", false, 0, 0, 0},      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    // ASSERT stops the test before a failed result is dereferenced below.
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
  // The pre-release after '-' and the build after '+' are kept apart and without their signs.
  auto pre = parse_semver("1.0.0-rc.1+b5");
  EXPECT_EQ(pre->pre, "rc.1");
  EXPECT_EQ(pre->build, "b5");
}

TEST(AppConfig, Urls) {
  // With no path given, the parser fills in "/"; a missing scheme, an empty host and the port
  // 99999 all fail.
  auto u = parse_url("http://localhost:5173");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, 5173);
  EXPECT_EQ(u->path, "/");
  EXPECT_FALSE(parse_url("localhost:5173").ok());
  EXPECT_FALSE(parse_url("http://:80/").ok());
  EXPECT_FALSE(parse_url("http://h:99999/").ok());
}

TEST(AppConfig, DataDirectoryFollowsXdg) {
  Identity id{"Corvane Studio", "1.0.0", "studio.corvane.desktop"};
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";

  // HOME is fixed so that the fallback paths below are predictable.
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(data_directory(id), "/data/x/studio.corvane.desktop");
  // Trailing slashes are trimmed before the identifier is joined on.
  setenv("XDG_DATA_HOME", "/data/x//", 1);
  EXPECT_EQ(data_directory(id), "/data/x/studio.corvane.desktop");
  // A relative value is ignored, falling back to HOME/.local/share.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(data_directory(id), "/home/someone/.local/share/studio.corvane.desktop");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_directory(id), "/home/someone/.local/share/studio.corvane.desktop");
  // Unset so that the cache folder falls back under HOME/.cache.
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(cache_directory(id), "/home/someone/.cache/studio.corvane.desktop");

  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}
