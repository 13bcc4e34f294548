#pragma once
// Writing a file over its own bytes (a file with several hard links, or one in a folder where no
// new file may be made) so that the old or the new content can be had at every moment, and
// settling such a write that was cut short (the process killed, the machine without power).
//
// Before the first byte of the file is overwritten, its whole old content goes to a copy that is
// flushed to disk together with a record of whose copy it is (the file's device and inode, its
// birth time where the file system keeps one, its path) and of the new content (its length and a
// checksum of every 4 KiB block). The copy stands beside the file, named after its inode, when
// that folder takes new files, else in the program's own data folder; it is removed once the new
// bytes are on disk. A save holds a lock (flock) on its copy from before its first byte until the
// copy is gone, so that no other save or open of the same file touches the file meanwhile.
//
// A copy left behind is settled the next time the file is opened or saved in place:
// - a file that holds the new content whole is kept;
// - a file in a state that the interrupted save could have left (each block the old or the new
//   one, the length the old, the new or the larger of the two) gets its old bytes back from the
//   copy, which is checked whole before a byte is written;
// - anything else is left alone, and so is the copy: the file has been changed by something else
//   since, and the copy is no version of what it holds now;
// - a copy that is itself incomplete or damaged is removed without touching the file, since a
//   save writes the file only once its copy is whole on disk.
// Settling is safe to repeat: cut short itself, it is done again from the same copy.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "commands/file_io.hpp"

namespace cv::app {

// The largest piece of a file written in one call.
inline constexpr std::size_t kInPlaceChunk = 8u * 1024 * 1024;

// Writes `bytes` over the regular file at `path` (symbolic links already followed) and cuts it to
// their length; its inode, links, owner and permissions stay. A file that may be written but not
// read is refused (its old bytes could not be kept). The copy and the room for the new content are
// made before the file is touched, so a full disk, a quota or a size limit refuses the save with
// the file as it was (created false); a write that fails after that puts the old bytes back.
Result<Unit, WriteFailure> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes);

enum class Settled {
  Nothing,      // no copy of the file, or one that could not or need not be used
  KeptNew,      // the interrupted save had written its content whole; the file is kept
  RestoredOld,  // the file holds its content from before the interrupted save again
};

// Settles a copy that an interrupted in-place save left of the regular file at `path` (links
// followed) whose status is `st`. Waits for a save of the file that is still running.
Settled settle_interrupted_save(const std::string& path, const struct stat& st);

// Removes what copies were kept of the file that stood at `path` with the status `st` before a
// save renamed a new file over it: that file is gone, and a copy of it could only ever be put
// over some later file that happened to get its inode.
void drop_copies_of_replaced(const std::string& path, const struct stat& st);

// The program's own folder for copies of files in folders that take no new file:
// $XDG_DATA_HOME/<identifier>/save-copies, or ~/.local/share/<identifier>/save-copies when
// XDG_DATA_HOME is unset or not absolute; empty when neither can be formed.
std::string own_copy_folder();

}  // namespace cv::app
