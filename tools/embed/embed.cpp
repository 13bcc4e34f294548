// Build-time generator of the program's embedded interface files and of its default window icon.
//
//   cv-embed files <out.cpp> <dist dir> [--fallback <dir>] [--snapshot <dir>]
//     Walks <dist dir> (or the fallback folder when <dist dir> has no index.html), compresses every
//     file as one brotli stream (quality 11, 22-bit window), computes the content-security digest
//     "'sha256-" + base64(SHA-256 of the file) + "'" of every script (.js, .mjs), and writes a C++
//     source that defines cv::config::embedded_interface_index(). Files are sorted by path.
//     With --snapshot, the files as read are also copied below that folder (replacing what was
//     there), so that tests can compare the index with exactly the bytes that went into it even
//     when the interface folder has been rebuilt since.
//   cv-embed text <out.cpp> <file> <namespace> <name>
//     Writes a C++ source that defines `const char <namespace>::<name>[]`: the file's text (no
//     zero byte) as one string (a script the program hands on as it is).
//   cv-embed icon <out.cpp> <png>
//     Decodes a PNG into 8-bit RGBA rows from the top and writes the default window icon.
//
// The output is rewritten only when its content changes, so an unchanged interface build does not
// rebuild the program.

#include "cv/base64.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

bool read_file(const fs::path& p, Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const fs::path& out, const std::string& text) {
  Bytes old;
  if (read_file(out, old) && old.size() == text.size() && std::equal(old.begin(), old.end(), text.begin())) return true;
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return false;
    o.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!o) return false;
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  return !ec;
}

void append_bytes(std::string& s, const Bytes& b) {
  static const char* hex = "0123456789abcdef";
  s.reserve(s.size() + b.size() * 5 + b.size() / 16 + 8);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i % 20 == 0) s += "\n  ";
    s += "0x";
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
    s += ',';
  }
  if (b.empty()) s += "0";
  s += "\n";
}

std::string cpp_string(const std::string& v) {
  std::string s = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

bool sha256(const Bytes& b, unsigned char out[32]) {
  unsigned int len = 0;
  return EVP_Digest(b.data(), b.size(), out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

bool compress(const Bytes& in, Bytes& out) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;
  out.resize(cap);
  std::size_t n = cap;
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &n, out.data())) return false;
  out.resize(n);
  return true;
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

bool write_snapshot(const fs::path& dir, const std::vector<std::pair<std::string, const Bytes*>>& files) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const auto& [path, bytes] : files) {
    fs::path p = dir / path.substr(1);
    fs::create_directories(p.parent_path(), ec);
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!o) return false;
  }
  return true;
}

int embed_files(const fs::path& out, const fs::path& dist, const fs::path* fallback, const fs::path* snapshot) {
  fs::path root = dist;
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    if (fallback == nullptr) {
      std::fprintf(stderr, "cv-embed: %s has no index.html\n", dist.c_str());
      return 1;
    }
    root = *fallback;
    if (!fs::is_regular_file(root / "index.html", ec)) {
      std::fprintf(stderr, "cv-embed: neither %s nor %s has an index.html\n", dist.c_str(), root.c_str());
      return 1;
    }
  }
  struct Entry {
    std::string path;
    Bytes full, stored;
    std::string digest;
  };
  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Entry e;
    e.path = "/";
    e.path += fs::relative(it->path(), root).generic_string();
    if (!read_file(it->path(), e.full)) {
      std::fprintf(stderr, "cv-embed: cannot read %s\n", it->path().c_str());
      return 1;
    }
    entries.push_back(std::move(e));
  }
  if (ec) {
    std::fprintf(stderr, "cv-embed: cannot walk %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  // The inputs' fingerprint heads the output; unchanged inputs are not compressed again.
  Bytes all;
  const std::string version = "cv-embed files 1\n" + fs::absolute(root).lexically_normal().string() + "\n";
  all.insert(all.end(), version.begin(), version.end());
  for (const auto& e : entries) {
    std::string head = e.path + '\0' + std::to_string(e.full.size()) + '\0';
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), e.full.begin(), e.full.end());
  }
  unsigned char fp[32];
  if (!sha256(all, fp)) return 1;
  static const char* hexd = "0123456789abcdef";
  std::string first_line = "// fingerprint ";
  for (unsigned char c : fp) {
    first_line += hexd[c >> 4];
    first_line += hexd[c & 15];
  }
  first_line += "\n";
  {
    std::ifstream old(out, std::ios::binary);
    std::string line;
    std::error_code ec2;
    if (old && std::getline(old, line) && line + "\n" == first_line &&
        (snapshot == nullptr || fs::is_regular_file(*snapshot / "index.html", ec2)))
      return 0;
  }
  if (snapshot != nullptr) {
    std::vector<std::pair<std::string, const Bytes*>> files;
    for (const auto& e : entries) files.emplace_back(e.path, &e.full);
    if (!write_snapshot(*snapshot, files)) {
      std::fprintf(stderr, "cv-embed: cannot write the snapshot in %s\n", snapshot->c_str());
      return 1;
    }
  }

  for (auto& e : entries) {
    if (!compress(e.full, e.stored)) {
      std::fprintf(stderr, "cv-embed: brotli failed on %s\n", e.path.c_str());
      return 1;
    }
    if (is_script(e.path)) {
      unsigned char d[32];
      if (!sha256(e.full, d)) {
        std::fprintf(stderr, "cv-embed: SHA-256 failed on %s\n", e.path.c_str());
        return 1;
      }
      e.digest = "'sha256-" + cv::base64::encode(std::span<const std::uint8_t>(d, 32)) + "'";
    }
  }

  std::string s = first_line;
  s += "// Generated by cv-embed from the interface build folder. Do not edit.\n";
  s += "#include \"cv/config/assets.hpp\"\n\nnamespace cv::config {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s += "// " + entries[i].path + "\nalignas(16) const unsigned char f" + std::to_string(i) + "[] = {";
    append_bytes(s, entries[i].stored);
    s += "};\n";
  }
  s += "const EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s += "  {" + cpp_string(entries[i].path) + ", {f" + std::to_string(i) + ", " +
         std::to_string(entries[i].stored.size()) + "}, " + std::to_string(entries[i].full.size()) + "},\n";
  }
  s += "};\n";
  s += "const ScriptDigest digests[] = {\n";
  std::size_t n_digests = 0;
  for (const auto& e : entries) {
    if (e.digest.empty()) continue;
    s += "  {" + cpp_string(e.path) + ", " + cpp_string(e.digest) + "},\n";
    ++n_digests;
  }
  if (n_digests == 0) s += "  {\"\", \"\"},\n";
  s += "};\n}  // namespace\n\n";
  s += "namespace generated {\n// The folder the files were read from (tests compare against it).\n";
  s += "extern const char* const embedded_source_dir;\nconst char* const embedded_source_dir = " +
       cpp_string(fs::absolute(snapshot ? *snapshot : root).lexically_normal().string()) +
       ";\n}  // namespace generated\n\n";
  s += "EmbeddedIndex embedded_interface_index() {\n  return EmbeddedIndex{std::span<const EmbeddedFile>(files), ";
  s += "std::span<const ScriptDigest>(digests, " + std::to_string(n_digests) +
       "), {}};\n}\n\n}  // namespace cv::config\n";
  if (!write_if_changed(out, s)) {
    std::fprintf(stderr, "cv-embed: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int embed_text(const fs::path& out, const fs::path& file, const std::string& ns, const std::string& name) {
  Bytes bytes;
  if (!read_file(file, bytes)) {
    std::fprintf(stderr, "cv-embed: cannot read %s\n", file.c_str());
    return 1;
  }
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    std::fprintf(stderr, "cv-embed: %s holds a zero byte\n", file.c_str());
    return 1;
  }
  std::string s = "// Generated by cv-embed from " + file.filename().string() + "; do not edit.\n\nnamespace " + ns +
                  " {\nextern const char " + name + "[];\nconst char " + name + "[] =";
  // One literal a line of the file (the compiler joins them).
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line += static_cast<char>(bytes[i]);
    if (bytes[i] == '\n' || i + 1 == bytes.size()) {
      s += "\n    " + cpp_string(line);
      line.clear();
    }
  }
  if (bytes.empty()) s += " \"\"";
  s += ";\n}  // namespace " + ns + "\n";
  if (!write_if_changed(out, s)) {
    std::fprintf(stderr, "cv-embed: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int embed_icon(const fs::path& out, const fs::path& png) {
  Bytes data;
  if (!read_file(png, data)) {
    std::fprintf(stderr, "cv-embed: cannot read %s\n", png.c_str());
    return 1;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
    std::fprintf(stderr, "cv-embed: %s is not a PNG: %s\n", png.c_str(), img.message);
    return 1;
  }
  img.format = PNG_FORMAT_RGBA;
  if (img.width > 1024 || img.height > 1024) {
    std::fprintf(stderr, "cv-embed: icon too large\n");
    png_image_free(&img);
    return 1;
  }
  Bytes rgba(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "cv-embed: cannot decode %s: %s\n", png.c_str(), img.message);
    return 1;
  }
  std::string s =
      "// Generated by cv-embed from the application icon. Do not edit.\n#include <cstddef>\n#include <cstdint>\n\n";
  s += "namespace cv::config::generated {\n";
  s += "extern const unsigned char default_icon_rgba[];\nextern const std::size_t default_icon_rgba_size;\n";
  s += "extern const std::uint32_t default_icon_width;\nextern const std::uint32_t default_icon_height;\n";
  s += "const unsigned char default_icon_rgba[] = {";
  append_bytes(s, rgba);
  s += "};\nconst std::size_t default_icon_rgba_size = " + std::to_string(rgba.size()) + ";\n";
  s += "const std::uint32_t default_icon_width = " + std::to_string(img.width) + ";\n";
  s += "const std::uint32_t default_icon_height = " + std::to_string(img.height) +
       ";\n}  // namespace cv::config::generated\n";
  if (!write_if_changed(out, s)) {
    std::fprintf(stderr, "cv-embed: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "files") == 0) {
    std::optional<fs::path> fallback, snapshot;
    for (int i = 4; i < argc; i += 2) {
      if (i + 1 >= argc) return 2;
      if (std::strcmp(argv[i], "--fallback") == 0) fallback = argv[i + 1];
      else if (std::strcmp(argv[i], "--snapshot") == 0) snapshot = argv[i + 1];
      else return 2;
    }
    return embed_files(argv[2], argv[3], fallback ? &*fallback : nullptr, snapshot ? &*snapshot : nullptr);
  }
  if (argc == 6 && std::strcmp(argv[1], "text") == 0) return embed_text(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 4 && std::strcmp(argv[1], "icon") == 0) return embed_icon(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: cv-embed files <out.cpp> <dist dir> [--fallback <dir>] [--snapshot <dir>]\n"
               "       cv-embed text <out.cpp> <file> <namespace> <name>\n       cv-embed icon <out.cpp> <png>\n");
  return 2;
}
