#pragma once
// Writing a file over its own bytes (a file with several hard links, or one in a folder where no
// new file may be made) so that the old or the new content can be had at every moment, and
// settling such a write that was cut short (the process killed, the machine without power).
//
// Before the first byte of the file is overwritten, its whole old content goes to a copy that is
// flushed to disk together with a record of whose copy it is (the file's device and inode, its
// birth time where the file system keeps one, its path) and of the new content (its length and a
// checksum of every 4 KiB block). Every copy stands in the program's own folder (see
// own_copy_folder and journal.hpp), which is used only when it is a folder of the user's own that nobody else
// may enter; a copy is a private regular file of the user's, named
// "<dev>-<ino>-<16 hex digits of its birth time and path>-<8 random hex digits>.keep". Nothing
// outside that folder is ever taken for a copy, and nothing in it that is not such a file is
// read or removed. Saves and settling hold the folder's lock (flock), so that no other save or
// open of the same file touches it meanwhile. Copies are journal entries of the kind "cv-keep1":
// the old bytes, then the record.
//
// A copy left behind is settled the next time its own file is opened or saved, the file being
// the one the record names (device, inode, birth time, and a path that names that file or is
// the one the save wrote); a copy of any other file is left alone:
// - a file that holds the new content whole is kept;
// - a file in a state that the interrupted save could have left (each block the old or the new
//   one, the length the old, the new or the larger of the two; or, written in order, new blocks,
//   then one block cut short, then old ones) gets its old bytes back from the copy;
// - when that cannot be done (the disk is full, the file may not be written) or the file is in a
//   state the save could not have left, the copy stays and the file is not read nor written: the
//   open and the save refuse it, naming the copy;
// - a copy that is itself incomplete or damaged is removed without touching the file, since a
//   save writes the file only once its copy is whole on disk.
// A copy is removed by the save that made it (once the new bytes or the old ones are back on
// disk), once its file is settled, or when it is incomplete. Settling is safe to repeat: cut
// short itself, it is done again from the same copy.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cv/files.hpp"

namespace cv::files {

// The largest piece of a file written in one call.
inline constexpr std::size_t kInPlaceChunk = 8u * 1024 * 1024;

// What a save in place writes over the file's first bytes before anything else, and replaces
// with the new first bytes last: a file that begins with it was cut short in the middle of such a
// save, and is no project (its first byte is not JSON).
inline constexpr std::array<char, 16> kCutMark = {'\0', 'c', 'v', '-', 's',  'a',  'v',  'e',
                                                  '-',  'c', 'u', 't', '\0', '\0', '\0', '\n'};

// Writes `bytes` over the regular resolved file and cuts it to their length; its inode, links,
// owner and permissions stay. The file is opened at its name without following a link and must
// be the one resolved (kNotChosen). A file that may be written but not read is refused (its old
// bytes could not be kept). The copy and the room for the new content are made before the file
// is touched, so a full disk, a quota or a size limit refuses the save with the file as it was
// (created false); a write that fails after that puts the old bytes back, and when even that
// fails the answer is failed_save_kept_text of the copy. No usable folder for the copy refuses the save
// with no_place_for_copy_text.
// Answers the stamp of the file as written.
Result<FileStamp, FileError> write_in_place(const ChosenFile& file, std::span<const std::uint8_t> bytes);

enum class Settled {
  Nothing,      // no copy of the file, or one that need not be used
  KeptNew,      // the interrupted save had written its content whole; the file is kept
  RestoredOld,  // the file holds its content from before the interrupted save again
  Kept,         // a copy of the file stands that could not be settled: the file must not be used
  Unlocked,     // a copy of the file stands, and the file could not be locked to settle it
};

struct Settlement {
  Settled state = Settled::Nothing;
  std::string copy;              // Kept: the path of the copy that holds the previous version; Unlocked: why
  std::uint64_t kept_bytes = 0;  // Kept: the length of that version, at the copy's start
  bool changed_since = false;    // Kept: the file was changed by another program after the save was cut
};

// What an open or a save answers for a settlement that keeps the file from being used; nothing
// when it may be used.
std::optional<std::string> refusal_of(const Settlement& s);

// What a save over a file's own bytes, or the settling of one, answers where the file cannot be
// locked against the other programs that read or write it (`why`: the system's text).
std::string unlocked_text(const std::string& why);

// Settles what an interrupted in-place save left of the resolved regular file (its status
// `file.st`). Waits for a save of the file that is still running.
Settlement settle_interrupted_save(const ChosenFile& file);

}  // namespace cv::files
