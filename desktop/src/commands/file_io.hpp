#pragma once
// Reading and writing the whole files that the commands open and save, at paths chosen by the
// user. Reading takes only regular files of bounded size; writing never leaves a partly written
// file where a whole one stood, and keeps what the user set on the file (its links, its
// permissions, its owner where the process may).

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/error.hpp"

namespace cv::app {

// A descriptor, closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

// The largest file a command reads: the decode limit of an image, also for project files.
inline constexpr std::uint64_t kMaxReadBytes = 512ull * 1024 * 1024;

// The text of a path that names something other than a file (a FIFO, a socket, a device).
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int errnum);

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string folder_of(const std::string& path);

// What an open tells the user when it settled a save of the file that was cut short.
inline constexpr std::string_view kKeptNewNotice =
    "The last save of this file was cut short after its new content was written in full, so that saved version "
    "is open.";
inline constexpr std::string_view kRestoredOldNotice =
    "The last save of this file was cut short, so the file was put back as it was before that save and that "
    "version is open.";

// What an open or a save answers for a file whose last save was cut short and could not be
// settled: the copy of its previous version at `copy` is kept, and the file is neither read nor
// written until that copy is dealt with.
std::string kept_copy_text(const std::string& copy);
// What a save over a file's own bytes answers when there is nowhere to keep the old ones
// meanwhile; `reason` names the folder and what is wrong with it.
std::string no_place_for_copy_text(const std::string& reason);

// Settles what a save of the file at `path` that was cut short left behind (see
// in_place_save.hpp), before the file is read: the sentence to tell the user which version the
// file now holds, or nothing when there was nothing to settle; refused (kept_copy_text, the io
// case) when a copy of the file stands that could not be settled, so that the file is not read.
CmdResult<std::optional<std::string>> recover_interrupted_save(const std::string& path);

// Reads the whole file at `path`. Opening never blocks (a FIFO is refused, not waited on); a
// path that names no regular file, or a file over kMaxReadBytes, is refused before anything is
// read. Failures are the io case: the system's text ("No such file or directory (os error 2)",
// "Is a directory (os error 21)"), kNotRegularFile, or the size refusal.
CmdResult<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// Puts `bytes` at `path` as the file's whole content.
// - A symbolic link is followed: the file it points to is replaced, the link stays.
// - An existing file keeps its permission bits, and its owner and group where the process may
//   set them.
// - Ordinarily the bytes go to a new file beside the target (".cv-save.<pid>.<n>.<hex>.tmp"),
//   flushed to disk and renamed over it, so a failure never leaves a partly written file. Each
//   such file is noted in the program's data folder (save-temps) while the save runs, under a
//   lock that the save holds; each save first removes the files that a note of a save no longer
//   running proves it made (the same file still at that name) and touches nothing else; with no
//   usable data folder nothing is noted and nothing removed. The new file is made and renamed
//   relative to the target's folder, so only the length of its own name counts.
// - A file whose last save was cut short and could not be settled is not saved over
//   (kept_copy_text).
// - A file with several hard links, and a file in a folder where no new file may be made, is
//   written in place instead, with a copy of its old content kept in the program's own folder
//   until the new content is on disk (in_place_save.hpp): the copy and the room for the new
//   content are made first, so a full disk refuses the save (created false, the system's text)
//   and changes nothing, and a write that fails after that puts the old bytes back (when even
//   that fails: kept_copy_text). Such a file that may be written but not read is refused; with
//   no usable folder for the copy the save is refused with no_place_for_copy_text.
// - Anything other than a regular file at the path (a folder, a FIFO, a device) is refused and
//   left alone.
struct WriteFailure {
  bool created = false;  // false: the file could not be opened or created at all
  std::string message;   // the system's text, or kNotRegularFile
};
Result<Unit, WriteFailure> write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace cv::app
