#pragma once
// Reading and writing the whole files that the commands open and save, at paths chosen by the
// user. Reading takes only regular files of bounded size; writing never leaves a partly written
// file where a whole one stood, and keeps what the user set on the file (its links, its
// permissions, its owner where the process may).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/error.hpp"

namespace cv::app {

// The largest file a command reads: the decode limit of an image, also for project files.
inline constexpr std::uint64_t kMaxReadBytes = 512ull * 1024 * 1024;

// The text of a path that names something other than a file (a FIFO, a socket, a device).
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int errnum);

// Has a write past a file-size limit (RLIMIT_FSIZE, some quotas) fail with EFBIG, so that the
// save is refused, instead of ending the process with SIGXFSZ. Called once at start-up by every
// program that runs the commands.
void ignore_file_size_signal();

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
//   flushed to disk and renamed over it, so a failure never leaves a partly written file. The
//   save holds a lock (flock) on that file until it is renamed; each save first removes the
//   files of that name form in the folder whose lock it can take, those of saves that were
//   killed, and touches nothing else.
// - A file with several hard links, and a
//   file in a folder where no new file may be made, is written in place instead (the bytes are
//   complete in memory before it is opened): the room for the new content is reserved first, so
//   a full disk refuses the save (created false, the system's text) and changes nothing, and a
//   write that fails after that puts the old bytes back.
// - Anything other than a regular file at the path (a folder, a FIFO, a device) is refused and
//   left alone.
struct WriteFailure {
  bool created = false;  // false: the file could not be opened or created at all
  std::string message;   // the system's text, or kNotRegularFile
};
Result<Unit, WriteFailure> write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace cv::app
