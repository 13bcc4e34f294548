#pragma once
// What a save and an open need of the file system, for the whole files that the program reads
// and writes at paths chosen by the user.
//
// - A chosen path is resolved once (resolve_path): the folder that holds its file is held open
//   and the file is named relative to it from then on, so the file read or written is the file
//   the path named when it was resolved, whatever is renamed or swapped at the path meanwhile.
// - Reading takes only regular files of bounded size, the very file that was resolved.
// - Writing never leaves a partly written file where a whole one stood, and keeps what the user
//   set on the file (its links, its permissions, its owner where the process may).
// - The program's journal (journal.hpp, in its data folder) keeps the copies of files written
//   over their own bytes and the notes of the new files that saves make, so that a save cut
//   short is settled by the next open or save of its file.
//
// Failures are FileError values with the texts the user reads.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/result.hpp"

namespace cv::files {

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

// A failure of the file system, in the words the user reads.
struct FileError {
  // Whether the file at the path had been created or emptied when the failure came; false when
  // it could not be opened or created at all, or the write was refused before it was touched.
  bool created = false;
  std::string text;  // the system's text ("No such file or directory (os error 2)") or one below
};

// The largest file the program reads: the decode limit of an image, also for project files. A
// save of more bytes is refused before the file is touched, since no open would read it.
inline constexpr std::uint64_t kMaxReadBytes = 512ull * 1024 * 1024;

// The limit that reads and writes hold to: kMaxReadBytes, unless a test lowered it.
std::uint64_t size_limit();
// Lowers (or restores) the limit for the tests of what lies beyond it; 0 restores kMaxReadBytes.
void set_size_limit_for_tests(std::uint64_t bytes);

// "file too large: <size> bytes (the limit is 512 MiB)"
std::string too_large_text(std::uint64_t size);

// The text of a path that names something other than a file (a FIFO, a socket, a device).
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// The text of a path that holds a NUL character.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
// The text of a file that is no longer the one its path named when it was resolved (a link
// there removed or changed while it was followed, or the file renamed away since).
inline constexpr std::string_view kNotChosen = "path not chosen by the user";

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int errnum);

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string folder_of(const std::string& path);

// ---------------------------------------------------------------------------------------------
// A chosen path, resolved once.

// The file a path names, as reading or writing it will find it: the path made absolute, the
// links of its last name followed one by one (up to 40, a relative one read from its own folder;
// also a link to a file not made yet, which a write then makes where it points), the folder that
// holds the last name opened (its own links and "." and ".." resolved by the system).
struct ChosenFile {
  std::string asked;    // the path as it was given
  std::string path;     // the canonical form: absolute, with no link, "." or ".." left in it
  Fd folder;            // the folder that holds `name` (O_PATH); none when `error` is set
  std::string name;     // the last name in that folder ("." for a path that names a folder)
  int error = 0;        // why the folder could not be opened or the name looked at, or 0
  bool exists = false;  // something other than a link stands at the name
  struct stat st {};    // what stands there, when it exists
};

// Resolves `path`. Refused (no ChosenFile) for an empty path, one holding a NUL, one that ends
// in more links than are followed, one whose last name is a link another user may change in a
// folder open to all and not the folder's owner's (the system refuses to follow it too), and
// one where a link changed while it was followed (kNotChosen).
Result<ChosenFile, FileError> resolve_path(std::string_view path);

// Whether the refusal of resolve_path is that of a link changed while it was followed.
inline bool changed_while_resolved(const FileError& e) { return e.text == kNotChosen; }

// ---------------------------------------------------------------------------------------------
// Whole files.

// What tells one state of a file from another: which file it is, its length and when it was
// last written.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& st);

// What a save answers for a file that another program replaced or wrote since this program last
// read or wrote it (`known`), as it stands now (`now`): one sentence that names the change.
std::string changed_by_other_text(const FileStamp& known, const FileStamp& now);

// What an open tells the user when it settled a save of the file that was cut short.
inline constexpr std::string_view kKeptNewNotice =
    "The last save of this file was cut short after its new content was written in full, so that saved version "
    "is open.";
inline constexpr std::string_view kRestoredOldNotice =
    "The last save of this file was cut short, so the file was put back as it was before that save and that "
    "version is open.";

// What an open or a save answers for a file whose last save was cut short and could not be
// settled: the copy of its previous version at `copy` is kept (that version is its first `bytes`
// bytes, then comes the copy's record), and the file is neither read nor written until that copy
// is dealt with.
std::string kept_copy_text(const std::string& copy, std::uint64_t bytes);
// The same where the file was changed since by another program (it is in no state that the save
// could have left), so that putting the old bytes back would lose that change.
std::string changed_since_cut_text(const std::string& copy, std::uint64_t bytes);
// What a save over a file's own bytes answers when its writing failed (`why`: the system's text,
// for example a full disk) and the old bytes could not be put back from the copy.
std::string failed_save_kept_text(const std::string& why, const std::string& copy, std::uint64_t bytes);
// What an open answers for a file that a save over its own bytes left cut short, when no copy of
// its previous version could be found or used here: it holds no whole project, and the copy may be
// in the program's data folder of whoever saved it.
std::string cut_short_text();
// What a save over a file's own bytes answers when there is nowhere to keep the old ones
// meanwhile; `reason` names the folder and what is wrong with it.
std::string no_place_for_copy_text(const std::string& reason);

// Settles what a save of the file that was cut short left behind, before the file is read: the
// sentence to tell the user which version the file now holds, or nothing when there was nothing
// to settle; refused (kept_copy_text, changed_since_cut_text) when a copy of the file stands that could not be settled,
// so that the file is not read.
Result<std::optional<std::string>, FileError> recover_interrupted_save(const ChosenFile& file);

// Reads the whole file: only the very file that was resolved (opened without following a link
// and compared with it), never blocking (a FIFO is refused, not waited on); a file that is not
// a regular one, or is over size_limit(), is refused before anything is read. Failures: the
// system's text ("No such file or directory (os error 2)", "Is a directory (os error 21)"),
// kNotRegularFile, kNotChosen, the size refusal, or cut_short_text for a file that a save in
// place left cut short and that could not be settled.
// `stamp`, when given, receives the stamp of the file as it was read.
Result<std::vector<std::uint8_t>, FileError> read_whole_file(const ChosenFile& file, FileStamp* stamp = nullptr);

// Puts `bytes` at the resolved file as its whole content.
// - More bytes than size_limit() are refused before anything is touched (too_large_text).
// - The file the path's links lead to is replaced; the links stay.
// - An existing file keeps its permission bits, and its owner and group where the process may
//   set them.
// - Ordinarily the bytes go to a new file beside the target (".cv-save.<pid>.<n>.<hex>.tmp"),
//   flushed to disk and renamed over the resolved name, so a failure never leaves a partly
//   written file. Each such file is noted in the journal while the save runs, under a lock that
//   the save holds; each save first removes the files that a note of a save no longer running
//   proves it made (the same file still at that name) and touches nothing else; with no usable
//   data folder nothing is noted and nothing removed. Only the length of the new file's own name
//   counts.
// - A file whose last save was cut short and could not be settled is not saved over
//   (kept_copy_text).
// - A file with several hard links, and a file in a folder where no new file may be made, is
//   written in place instead, with a copy of its old content kept in the journal until the new
//   content is on disk: the copy and the room for the new content are made first, so a full disk
//   refuses the save (created false, the system's text) and changes nothing, and a write that
//   fails after that puts the old bytes back (when even that fails: failed_save_kept_text). Such a file
//   that may be written but not read is refused, and so is one that is no longer the resolved
//   file (kNotChosen); with no usable folder for the copy the save is refused with
//   no_place_for_copy_text.
// - Anything other than a regular file at the name (a folder, a FIFO, a device) is refused and
//   left alone.
// Answers the stamp of the file as written.
Result<FileStamp, FileError> write_file_replacing(const ChosenFile& file, std::span<const std::uint8_t> bytes);

// The program's own folder for copies: $XDG_DATA_HOME/<identifier>/save-copies, or
// ~/.local/share/<identifier>/save-copies when XDG_DATA_HOME is unset or not absolute; empty when
// neither can be formed.
std::string own_copy_folder();

}  // namespace cv::files
