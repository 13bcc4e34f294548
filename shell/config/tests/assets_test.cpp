/*
 * Compares the embedded interface index with the build folder it was made from, and exercises the
 * asset functions on it and on small hand-built indexes. The helpers here recompute what the
 * embedding step recorded: file bytes from disk, SHA-256 digests in CSP hash form, and brotli
 * streams at quality 11 with a 22-bit window. The shared assets() store has no policy, so the
 * policy tests build their own stores or go through generated_context. The lookup tests rely on
 * the build holding /index.html, and the /privacy cases run only when /privacy.html is present.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "cv/config/app_config.hpp"
#include "cv/config/assets.hpp"

namespace cv::config::generated {
// The folder whose files were embedded; tests join index paths onto it after dropping their
// leading '/'.
extern const char* const embedded_source_dir;
}

using namespace cv::config;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard base64 with '=' padding, where each three input bytes give four characters. A 32-byte
// digest gives ten full groups and one group of two bytes, so 44 characters ending in one '='.
std::string base64(const unsigned char* d, std::size_t n) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = d[i] << 16 | (i + 1 < n ? d[i + 1] << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < n ? t[(v >> 6) & 63] : '=';
    out += i + 2 < n ? t[v & 63] : '=';
  }
  return out;
}

// Formats a SHA-256 as a CSP hash source: the 8 characters of "'sha256-", 44 of base64 and a
// closing quote make the 53 checked below.
std::string digest_of(const Bytes& b) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), d, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(d, len) + "'";
}

// Compresses at quality 11 with a 22-bit window; the buffer is the library's bound plus slack, and
// n is cut back to the number of bytes written.
Bytes brotli(const std::string& text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t n = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const uint8_t*>(text.data()), &n,
                        out.data());
  out.resize(n);
  return out;
}

// Built once without a policy, so pages served from it carry an empty content security policy.
const Assets& assets() {
  static const Assets a{embedded_interface_index()};
  return a;
}

std::string text(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(EmbeddedFiles, IndexHoldsEveryFileOfTheBuildSorted) {
  const fs::path root = generated::embedded_source_dir;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), root).generic_string());
  std::set<std::string> indexed;
  std::string previous;
  for (const auto& f : assets().index.files) {
    // Paths must be strictly ascending, which find_stored's binary search depends on; previous
    // starts empty, which sorts below any path.
    EXPECT_LT(previous, f.path);
    previous = std::string(f.path);
    indexed.insert(std::string(f.path));
  }
  EXPECT_EQ(indexed, on_disk);
  EXPECT_TRUE(indexed.count("/index.html"));
  // The build records no page-specific digests.
  EXPECT_TRUE(assets().index.page_digests.empty());
}

TEST(EmbeddedFiles, EveryStoredFileDecompressesToExactlyItsBytes) {
  const fs::path root = generated::embedded_source_dir;
  for (const auto& f : assets().index.files) {
    // substr(1) drops the key's leading '/' so that the path joins under root.
    Bytes want = read_file(root / std::string(f.path).substr(1));
    EXPECT_EQ(f.full_size, want.size()) << f.path;
    auto got = get(assets(), f.path);
    ASSERT_TRUE(got.has_value()) << f.path;
    EXPECT_TRUE(*got == want) << f.path;
    // A brotli stream header announcing a 22-bit window: WBITS code 1 + (22 - 17) << 1.
    ASSERT_FALSE(f.stored.empty());
    EXPECT_EQ(f.stored[0] & 0x0F, 0x0B) << f.path;
  }
}

TEST(EmbeddedFiles, OneRightDigestPerScript) {
  const fs::path root = generated::embedded_source_dir;
  std::set<std::string> scripts;
  for (const auto& f : assets().index.files) {
    std::string p(f.path);
    // .js and .mjs files count as scripts; each must have exactly one digest, matching its bytes
    // on disk.
    if (p.ends_with(".js") || p.ends_with(".mjs")) scripts.insert(p);
  }
  std::set<std::string> digested;
  for (const auto& d : assets().index.script_digests) {
    digested.insert(std::string(d.path));
    EXPECT_EQ(d.value.size(), 53u) << d.path;
    EXPECT_EQ(std::string(d.value), digest_of(read_file(root / std::string(d.path).substr(1)))) << d.path;
  }
  EXPECT_EQ(digested, scripts);
  EXPECT_EQ(assets().index.script_digests.size(), scripts.size());
}

TEST(EmbeddedFiles, DigestFormKnownValue) {
  // SHA-256 of the empty input.
  EXPECT_EQ(digest_of({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetLookup, KeysAndFallbacks) {
  // get normalises keys the same way serve does but has no fallback, so "/" is not found as a
  // stored file.
  auto entry = get(assets(), "/index.html");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(get(assets(), "index.html"), entry);
  EXPECT_FALSE(get(assets(), "/no/such/file.js").has_value());
  EXPECT_FALSE(get(assets(), "/").has_value());

  struct Case {
    const char* request;
    const char* found;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/assets/missing-abc.js", "/index.html"},
      {"/privacy", "/privacy.html"},
      {"/privacy.html", "/privacy.html"},
  };
  for (const auto& c : cases) {
    // The /privacy cases are skipped when the build has no such page, because "/privacy" would
    // then fall back to the entry page.
    if (std::string(c.found) == "/privacy.html" && !find_stored(assets(), "/privacy.html")) continue;
    auto r = serve(assets(), c.request);
    ASSERT_TRUE(r.ok()) << c.request;
    EXPECT_EQ(r->path, c.found) << c.request;
    EXPECT_EQ(r->bytes, get(assets(), c.found).value()) << c.request;
  }
  auto root = serve(assets(), "/");
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
}

TEST(AssetLookup, ServedContentTypes) {
  for (const auto& f : assets().index.files) {
    // Each stored path is served as itself, because the exact path is the first candidate.
    auto r = serve(assets(), f.path);
    ASSERT_TRUE(r.ok()) << f.path;
    EXPECT_EQ(r->path, f.path);
    EXPECT_EQ(r->content_type, content_type_for(f.path));
  }
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/assets/core_bg-x.wasm", "application/wasm"},
      {"/favicon-32.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/blob", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AssetLookup, IndexWithoutEntryPageFails) {
  static const Bytes stored = brotli("console.log(1);");
  // 15 is the length of "console.log(1);"; the full size must match exactly or decompression
  // fails.
  static const EmbeddedFile files[] = {{"/assets/a.js", {stored.data(), stored.size()}, 15}};
  Assets a{EmbeddedIndex{files, {}, {}}};
  auto ok = serve(a, "/assets/a.js");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(text(ok->bytes), "console.log(1);");
  // "/nothing" misses all four candidates, index.html included, so the error names the requested
  // path.
  auto r = serve(a, "/nothing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "asset not found: /nothing");
}

// A page carries the configured policy with the script digests and its own added to script-src;
// other files carry none, and without a configured policy no file does.
TEST(AssetLookup, PagesCarryThePolicyWithTheDigests) {
  static const Bytes page = brotli("<!doctype html>"), script = brotli("console.log(1);");
  static const EmbeddedFile files[] = {{"/assets/a.js", {script.data(), script.size()}, 15},
                                       {"/index.html", {page.data(), page.size()}, 15}};
  static const ScriptDigest digests[] = {{"/assets/a.js", "'sha256-AAA='"}};
  // Fields in order: files, script digests, and page digests keyed by page path.
  const EmbeddedIndex index{files, digests, {{"/index.html", {"'sha256-PPP='"}}}};
  // The blank before ';' in script-src is trimmed before the digests are added, and the global
  // digest comes before the page's own.
  const Assets with{index, "img-src *; script-src 'self' ; style-src 'self'"};
  struct Case {
    const Assets* assets;
    const char* path;
    const char* policy;
  };
  const Assets without{index};
  // "/" falls back to /index.html and so carries the policy, while the script gets none.
  const Case cases[] = {
      {&with, "/", "img-src *; script-src 'self' 'sha256-AAA=' 'sha256-PPP='; style-src 'self'"},
      {&with, "/index.html", "img-src *; script-src 'self' 'sha256-AAA=' 'sha256-PPP='; style-src 'self'"},
      {&with, "/assets/a.js", ""},
      {&without, "/index.html", ""},
  };
  for (const auto& c : cases) {
    auto served = serve(*c.assets, c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served->content_security_policy, c.policy) << c.path;
  }
  // A policy with no script-src directive, or with only a longer name sharing its prefix, is left
  // as it was.
  EXPECT_EQ(with_script_digests("default-src 'none'", {"'sha256-AAA='"}), "default-src 'none'");
  EXPECT_EQ(with_script_digests("script-src-elem 'self'", {"'sha256-AAA='"}), "script-src-elem 'self'");
}

// The program's entry page carries its policy, every script digest added.
TEST(EmbeddedFiles, EntryPageCarriesTheProgramsPolicy) {
  // Uses the program's configured policy; the build has no page digests, so only the global script
  // digests are expected, in index order.
  auto context = generated_context(embedded_interface_index());
  ASSERT_TRUE(context.ok()) << context.error();
  auto served = serve(context->assets, "/index.html");
  ASSERT_TRUE(served.ok());
  std::string expected = "script-src 'self'";
  for (const auto& d : context->assets.index.script_digests) expected += " " + std::string(d.value);
  EXPECT_EQ(served->content_security_policy, expected);
}

TEST(AssetLookup, DamagedStreamsAreRefused) {
  const std::string body = "<!doctype html><p>hello hello hello hello</p>";
  const Bytes good = brotli(body);
  ASSERT_TRUE(brotli_decompress(good, body.size()).has_value());
  EXPECT_FALSE(brotli_decompress(good, body.size() - 1).has_value());  // longer than recorded
  EXPECT_FALSE(brotli_decompress(good, body.size() + 1).has_value());  // shorter than recorded
  // Dropping the last two bytes leaves the stream incomplete, so it cannot finish at the recorded
  // size.
  Bytes truncated(good.begin(), good.end() - 2);
  EXPECT_FALSE(brotli_decompress(truncated, body.size()).has_value());
  // An extra byte after the stream leaves input unconsumed or makes the decode fail; either way
  // the stream is refused.
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing, body.size()).has_value());
  Bytes garbage(good.size(), 0xff);
  EXPECT_FALSE(brotli_decompress(garbage, body.size()).has_value());
}

TEST(AssetLookup, PercentDecodingOfRequestPaths) {
  // The query and fragment are cut off first, then %20 becomes a space.
  EXPECT_EQ(request_path_of("/assets/a%20b.js?v=1#x"), "/assets/a b.js");
  EXPECT_EQ(request_path_of("/privacy"), "/privacy");
  // %41 and %4a decode to 'A' and 'J'; the non-hex escape and the final lone '%' are copied as
  // they are.
  EXPECT_EQ(percent_decode("%41%4a%zz%"), "AJ%zz%");
  EXPECT_EQ(percent_decode("%2"), "%2");
}
