// The plain name a save dialog proposes (dialog_names.hpp).

#include "cv/shell/dialog_names.hpp"

#include <vector>

#include "cv/utf8.hpp"

namespace cv::shell {

namespace {

// Characters that cannot stay in a file name: both path separators, C0 and C1 controls, and the
// line and paragraph separators; plain_stem turns each into a space instead of dropping it.
bool breaks_name(char32_t c) {
  return c == U'/' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Direction marks, embeddings, overrides and isolates are dropped outright, so they cannot reorder
// how the name is shown.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Keeps an extension only if it is 1 to 16 ASCII letters or digits: "a.tar.gz" keeps "gz", while
// "notes.été" stays whole as the stem.
bool plain_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (unsigned char c : ext)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// The stem made plain, as the interface makes a title plain.
std::string plain_stem(std::string_view text) {
  std::vector<char32_t> kept;
  while (!text.empty()) {
    const utf8::Step step = utf8::next(text);
    text.remove_prefix(step.length);
    const char32_t c = step.valid ? step.value : utf8::kReplacement;
    if (is_bidi_control(c)) continue;
    kept.push_back(breaks_name(c) ? U' ' : c);
  }
  std::size_t start = 0;
  while (start < kept.size() && (is_space(kept[start]) || kept[start] == U'.')) ++start;
  std::size_t end = start;
  std::size_t bytes = 0;
  // Whole characters are taken until the next would pass kProposedNameMaxBytes, so the cut never
  // splits a UTF-8 sequence; spaces left at the end are trimmed after the cut.
  while (end < kept.size() && bytes + utf8::encoded_length(kept[end]) <= kProposedNameMaxBytes)
    bytes += utf8::encoded_length(kept[end++]);
  while (end > start && is_space(kept[end - 1])) --end;
  if (end == start) return std::string(kProposedNameFallback);
  std::string out;
  for (std::size_t i = start; i < end; ++i) utf8::append(out, kept[i]);
  return out;
}

}  // namespace

std::string proposed_dialog_name(std::string_view default_path) {
  std::string_view name = default_path;
  // Cutting at either separator gives the last component of a backslash path too.
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string_view ext;
  // ".hidden" splits into an empty stem and the extension "hidden", so it proposes
  // kProposedNameFallback followed by ".hidden".
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && plain_extension(name.substr(dot + 1))) {
    ext = name.substr(dot + 1);
    name = name.substr(0, dot);
  }
  std::string out = plain_stem(name);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

}  // namespace cv::shell
