/*
 * Looks up and serves the interface files that are embedded as brotli streams in a path-sorted
 * index. serve picks a file through a fixed list of fallbacks that ends at the entry page. It
 * decompresses the file to its recorded size and gives it a content type from its path suffix. For
 * HTML, when a policy is configured, it adds the index's script digests to the policy's
 * script-src. request_path_of turns a raw request target into the path serve expects.
 */
#include "cv/config/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace cv::config {

namespace {

// Index keys start with '/': "index.html" and "/index.html" both become "/index.html", and an
// empty path becomes "/".
std::string key_for(std::string_view path) {
  std::string key;
  if (path.empty() || path.front() != '/') key.push_back('/');
  key.append(path);
  return key;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Binary search, so the index's files must be sorted ascending by path; the returned pointer
// refers into the index and is null unless a path matches exactly.
const EmbeddedFile* find_stored(const Assets& assets, std::string_view path) {
  const std::string key = key_for(path);
  const auto& files = assets.index.files;
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, const std::string& k) { return f.path < k; });
  if (it == files.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stored,
                                                            std::size_t expected_size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  // The output buffer is exactly the recorded size, and the whole stream is decoded in one call.
  std::vector<unsigned char> out(expected_size);
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_out = out.size();
  std::uint8_t* next_out = out.data();
  BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  // A stream that wants more room than the recorded size is not the file we recorded.
  const bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && avail_out == 0;
  BrotliDecoderDestroyInstance(st);
  // A stream that ends short leaves output room, and leftover input means bytes past the stream's
  // end; either case refuses the file.
  if (!whole) return std::nullopt;
  return out;
}

std::optional<std::vector<unsigned char>> get(const Assets& assets, std::string_view path) {
  const EmbeddedFile* f = find_stored(assets, path);
  if (f == nullptr) return std::nullopt;
  // No fallback here: unlike serve, a missing path or a damaged stream gives nullopt.
  return brotli_decompress(f->stored, f->full_size);
}

Result<ServedAsset, std::string> serve(const Assets& assets, std::string_view request_path) {
  const std::string p(request_path);
  // Tried in order. Example: "/privacy" tries "/privacy", then "/privacy.html". "/" yields "/",
  // "/.html" and "//index.html", none of them stored, so the entry page is served, and any unknown
  // path falls back the same way.
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    const EmbeddedFile* f = find_stored(assets, c);
    if (f == nullptr) continue;
    auto bytes = brotli_decompress(f->stored, f->full_size);
    if (!bytes) break;  // a damaged entry is not replaced by another file
    // The last field, the policy, stays empty for every non-HTML file and whenever no policy is
    // configured.
    ServedAsset served{std::string(f->path), std::string(content_type_for(f->path)), std::move(*bytes), {}};
    if (assets.policy && served.content_type.starts_with("text/html")) {
      std::vector<std::string> digests;
      for (const auto& d : assets.index.script_digests) digests.emplace_back(d.value);
      // Page-specific digests are keyed by the served path, not the requested one, and come after
      // the global digests.
      if (auto page = assets.index.page_digests.find(served.path); page != assets.index.page_digests.end())
        digests.insert(digests.end(), page->second.begin(), page->second.end());
      served.content_security_policy = with_script_digests(*assets.policy, digests);
    }
    return served;
  }
  return err("asset not found: " + p);
}

// Only a directive named exactly script-src is extended; "script-src-elem", or a policy without
// script-src, comes back unchanged. Example: " script-src 'self' " with digest 'sha256-AAA='
// becomes " script-src 'self' 'sha256-AAA='", with the trailing blank trimmed before appending.
std::string with_script_digests(std::string_view policy, const std::vector<std::string>& digests) {
  // Directives are separated by ";", a directive's name from its sources by white space.
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string directive(policy.substr(start, end - start));
    const std::size_t name_at = directive.find_first_not_of(" \t");
    if (name_at != std::string::npos) {
      const std::size_t name_end = directive.find_first_of(" \t", name_at);
      if (directive.compare(name_at, name_end == std::string::npos ? std::string::npos : name_end - name_at,
                            "script-src") == 0) {
        directive.erase(directive.find_last_not_of(" \t") + 1);
        for (const auto& d : digests) directive += " " + d;
      }
    }
    out += directive;
    // Separators are written only between segments, so a policy ending in ';' keeps it as an empty
    // last segment, and an empty policy stays empty.
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after '%'; an incomplete or non-hex escape such as "%2" or
    // "%zz" is copied unchanged, one character at a time.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string request_path_of(std::string_view path_and_query) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays in the path as '?'.
  std::size_t cut = path_and_query.find_first_of("?#");
  return percent_decode(path_and_query.substr(0, cut));
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  // The first suffix that matches wins; matching is case-sensitive, so "A.PNG" falls through to
  // application/octet-stream.
  for (const auto& k : kinds) {
    if (path.ends_with(k.ext)) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace cv::config
