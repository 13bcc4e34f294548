#pragma once
// The interface files compiled into the program: an index fixed at build time from path to one
// brotli stream per file, the digests of the scripts, and the lookups the window's scheme and
// the loopback harness serve from. No toolkit types here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/result.hpp"

namespace cv::config {

// One stored file: its URL path ("/index.html", "/assets/…"), its bytes as one brotli stream
// with a 22-bit window, and the size of the file itself.
struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> stored;
  std::size_t full_size = 0;
};

// One content-security digest of a script file: "'sha256-" + base64(SHA-256) + "'".
struct ScriptDigest {
  std::string_view path;  // the script it was computed from
  std::string_view value;
};

// The index record handed to the context: files sorted by path (byte order), the script
// digests (one per script file) and the digests of inline scripts per page (none).
struct EmbeddedIndex {
  std::span<const EmbeddedFile> files;
  std::span<const ScriptDigest> script_digests;
  std::map<std::string, std::vector<std::string>> page_digests;
};

// The index generated from the interface's build folder (defined by the generated source that
// the embed tool writes; every program and test that links the assets has exactly one).
EmbeddedIndex embedded_interface_index();

// The asset interface: looks files up in an index; the configured content-security policy, which
// the pages are served with.
struct Assets {
  EmbeddedIndex index;
  std::optional<std::string> policy{};
};

// The file's full bytes: the path is turned into a key ("index.html" → "/index.html"),
// looked up, and its stored stream decompressed anew. Nothing when the key names no file or
// the stored stream does not decompress to exactly the recorded size.
std::optional<std::vector<unsigned char>> get(const Assets& assets, std::string_view path);

// The stored entry under a path key, if any (no fallbacks).
const EmbeddedFile* find_stored(const Assets& assets, std::string_view path);

// Decompresses one brotli stream whole. Nothing when the stream is damaged, truncated, has
// trailing bytes or does not give exactly `expected_size` bytes.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stored,
                                                            std::size_t expected_size);

// A file as the window's scheme answers it.
struct ServedAsset {
  std::string path;          // the key that was found
  std::string content_type;  // e.g. "text/javascript"
  std::vector<unsigned char> bytes;
  std::string content_security_policy;  // the header an HTML file carries; empty: none
};

// Serves one request path (already percent-decoded): the path itself, then the path + ".html",
// the path + "/index.html", and last "index.html". Failure text: "asset not found: {path}". An
// HTML file carries the configured policy (none configured: no policy) with the script digests
// and the page's own digests added to its script-src directive.
Result<ServedAsset, std::string> serve(const Assets& assets, std::string_view request_path);

// The policy with the digests added to its script-src directive (a policy without one as it is).
std::string with_script_digests(std::string_view policy, const std::vector<std::string>& digests);

// "%41" → "A"; a malformed escape is kept as written. The query and fragment are not removed.
std::string percent_decode(std::string_view text);

// The request path of a URL's path-and-query part: cuts "?…" and "#…", then percent-decodes.
std::string request_path_of(std::string_view path_and_query);

// The content type of a file by its extension (JavaScript modules get a JavaScript type).
std::string_view content_type_for(std::string_view path);

}  // namespace cv::config
