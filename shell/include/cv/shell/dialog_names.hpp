#pragma once
// The name a save dialog proposes, from the default path the page asks for. The page's text is
// free: a project's title could name a folder, hold a line break, turn the text's direction
// around or run to thousands of bytes. The dialog takes only a plain name from it and opens in
// the user's own folder, never in one the page named. No window toolkit here.

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::shell {

// The most bytes a proposed name keeps before its extension.
inline constexpr std::size_t kProposedNameMaxBytes = 200;

// The name proposed when nothing of the page's is left.
inline constexpr std::string_view kProposedNameFallback = "pattern";

// The plain file name a save dialog proposes for `default_path`: its last component (after the
// last '/' or '\'), with its extension (up to 16 letters and digits after the last dot) kept as it
// is and the rest made plain: each control character (C0, DEL, C1) or line separator becomes a
// space, direction controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are
// dropped, a malformed UTF-8 sequence becomes U+FFFD, leading dots and the white space around it
// go, and it is cut on a character boundary to at most 200 bytes; "pattern" when nothing is left.
std::string proposed_dialog_name(std::string_view default_path);

}  // namespace cv::shell
