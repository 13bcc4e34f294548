// The plain names the save dialogs propose from the page's default path.

#include "cv/shell/dialog_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using cv::shell::proposed_dialog_name;

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Bytes are read as unsigned so that UTF-8 lead and continuation bytes (0x80 and up) are never
// taken for control characters; only separators, C0 controls and DEL match here.
bool holds_unsafe(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return true;
  }
  // Matches the UTF-8 encodings of these code points as substrings: two C1 controls, bidirectional
  // marks, embeddings and isolates, and the line and paragraph separators.
  for (const char* bad :
       {"\u0085", "\u009F", "\u061C", "\u200E", "\u200F", "\u202A", "\u202E", "\u2066", "\u2069", "\u2028", "\u2029"})
    if (s.find(bad) != std::string::npos) return true;
  return false;
}

TEST(ProposedDialogName, KeepsOnlyAPlainNameWithItsExtension) {
  struct Case {
    std::string path;
    std::string name;
  };
  // The byte-limit cases trim whole characters: 199 'a' plus the two-byte é makes 201 bytes, so é
  // is dropped; 'a' plus 49 four-byte emoji is 197 bytes, and a fiftieth would make 201.
  const Case cases[] = {
      {"Rose.pdf", "Rose.pdf"},
      {"Lena 1984 — Rosen.cvstudio", "Lena 1984 — Rosen.cvstudio"},
      {"/some/folder/autostart\nname.pdf", "autostart name.pdf"},
      {"/some/folder/", "pattern"},
      {"C:\\Users\\me\\evil.cvstudio", "evil.cvstudio"},
      {"../../.bashrc", "pattern.bashrc"},
      {"../../.hidden name.pdf", "hidden name.pdf"},
      {"..", "pattern"},
      {".pdf", "pattern.pdf"},
      {"  . .Rose \t.pdf", "Rose.pdf"},
      {"Rose\u202Efdp.exe.cvstudio", "Rosefdp.exe.cvstudio"},
      {"\u2066a\u2069\u200Eb\u200F\u061Cc\u202Ad\u202C.pdf", "abcd.pdf"},
      {std::string("a\0b", 3) + "\x7f\xc2\x85\xc2\x9f" + "c.pdf", "a b   c.pdf"},
      {"tab\there\u2028line.pdf", "tab here line.pdf"},
      {"bad\xff\xc3(.pdf", "bad\uFFFD\uFFFD(.pdf"},
      {"\u3000\u00A0Rose\uFEFF.pdf", "Rose.pdf"},
      {"\u202E.pdf", "pattern.pdf"},
      {std::string(2500, 'x') + ".pdf", std::string(200, 'x') + ".pdf"},
      {std::string(2500, 'x'), std::string(200, 'x')},
      {std::string(199, 'a') + "\u00e9.pdf", std::string(199, 'a') + ".pdf"},
      {"a" + repeated("\U0001F600", 60) + ".pdf", "a" + repeated("\U0001F600", 49) + ".pdf"},
      {std::string(199, 'a') + " b.pdf", std::string(199, 'a') + ".pdf"},
      {"name.not an extension", "name.not an extension"},
      {"name.waytoolongforanextension", "name.waytoolongforanextension"},
  };
  // Besides the exact expected name, every result must also satisfy the general rules below.
  for (const auto& c : cases) {
    const std::string got = proposed_dialog_name(c.path);
    EXPECT_EQ(got, c.name) << "default path: " << c.path;
    EXPECT_FALSE(holds_unsafe(got)) << got;
    const auto dot = got.rfind('.');
    // Only the stem counts against the limit: the bytes before the last dot, or the whole name
    // when it has no dot.
    EXPECT_LE(dot == std::string::npos ? got.size() : dot, cv::shell::kProposedNameMaxBytes) << got;
    EXPECT_NE(got.front(), '.') << got;
  }
}

}  // namespace
