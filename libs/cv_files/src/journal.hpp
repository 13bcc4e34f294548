#pragma once
// The program's journal in its data folder: the copies that saves in place keep of a file's old
// bytes (save-copies, in_place.hpp) and the notes of the new files that saves make beside their
// targets (save-temps). Both folders are the user's own and closed to everyone else; nothing in
// them that this program did not make is read or removed.
//
// Every entry is one file in one form: what it keeps (a copy's old bytes; nothing for a note),
// then its record (64-bit little-endian numbers and texts, each text as its length and its
// bytes, in the order of the entry's kind), the checksum of the record, the length of the record
// with that checksum, and eight bytes naming the kind ("cv-keep2" a copy, "cv-note2" a note).
// Copies of earlier builds ("cv-keep1", whose saves did not mark the file) are still read.
// Notes written by earlier builds ("cv-save-note1" and NUL-separated texts) are still read.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/files.hpp"

namespace cv::files::journal {

// ---------------------------------------------------------------------------------------------
// Checksums: 64 bits of each block, folded in order for a whole content. They find damage and
// tell contents apart; nobody is expected to forge them.

std::uint64_t block_sum(const std::uint8_t* p, std::size_t n);
std::uint64_t fold(std::uint64_t sum, std::uint64_t block);

// ---------------------------------------------------------------------------------------------
// Records

using Kind = std::array<char, 8>;
inline constexpr Kind kCopyKind = {'c', 'v', '-', 'k', 'e', 'e', 'p', '1'};  // of earlier builds' saves
inline constexpr Kind kMarkedCopyKind = {'c', 'v', '-', 'k', 'e', 'e', 'p', '2'};
inline constexpr Kind kNoteKind = {'c', 'v', '-', 'n', 'o', 't', 'e', '2'};

// Writes a record's fields in order; `finish` adds the checksum, the length and the kind.
struct RecordWriter {
  std::vector<std::uint8_t> out;
  void number(std::uint64_t v);
  void text(std::string_view t);
  std::vector<std::uint8_t> finish(const Kind& kind) &&;
};

// Reads a record's fields in order; `failed` once a field ran past its end or was too long.
struct RecordReader {
  std::vector<std::uint8_t> bytes;  // the fields, without the checksum
  std::size_t at = 0;
  bool failed = false;
  std::uint64_t number();
  std::string text(std::size_t max);
  bool at_end() const { return !failed && at == bytes.size(); }
};

// The entry open as `fd`, `size` bytes long: the length of what it keeps before its record and
// the record's fields, when its last bytes name `kind`, its record is at most `max_record` bytes
// and what it keeps at most `max_kept`, and its checksum holds; nothing for an incomplete or
// damaged entry (which is not read further than its tail when its lengths are out of bounds).
struct Framed {
  std::uint64_t kept = 0;
  RecordReader fields;
};
std::optional<Framed> read_framed(int fd, std::uint64_t size, const Kind& kind, std::uint64_t max_record,
                                  std::uint64_t max_kept);
// The same of an entry held whole in memory.
std::optional<Framed> framed_in(const std::vector<std::uint8_t>& entry, const Kind& kind, std::uint64_t max_record,
                                std::uint64_t max_kept);

// ---------------------------------------------------------------------------------------------
// Folders and names

// The program's folder for copies (own_copy_folder) and for notes.
std::string copies_folder();
std::string notes_folder();

// Opens the program's private folder at `folder` (a folder of the user's own, not a link, that
// nobody else may enter), first making what is missing of it (each part private) when `create`;
// its descriptor, or why it cannot be used ("<folder>: <the system's text>").
Result<int, std::string> open_private_folder(const std::string& folder, bool create);

// The names in the folder open as `dfd` that start with `prefix` and end with `suffix`, sorted.
std::vector<std::string> list_names(int dfd, std::string_view prefix, std::string_view suffix);

// Makes a new file in the folder open as `dfd` (O_CREAT | O_EXCL | O_NOFOLLOW with `flags`) at a
// name of `make_name(n, random)`, n counting the names this process tried and `random` 32 random
// bits, trying up to 16 names; `before_each` learns each name before it is tried. The file and
// its name, or the error number (EEXIST when every name was taken).
struct Made {
  Fd fd;
  std::string name;
};
Result<Made, int> make_unique(int dfd, const std::function<std::string(std::uint64_t, std::uint32_t)>& make_name,
                              int flags, unsigned mode,
                              const std::function<void(const std::string&)>& before_each = nullptr);

// ---------------------------------------------------------------------------------------------
// Notes of new files

struct Note {
  std::uint64_t dev = 0, ino = 0;  // both 0 while the file is only planned
  std::string folder, name;
  bool planned() const { return dev == 0 && ino == 0; }
};

std::vector<std::uint8_t> encode_note(const Note& n);
// A note as this build or an earlier one wrote it; nothing for anything else.
std::optional<Note> decode_note(const std::vector<std::uint8_t>& bytes);

// The note of one new file, held (and its lock with it) while its save runs.
struct HeldNote {
  Fd folder;  // the notes folder
  Fd note;
  std::string name;
  std::string file_folder;  // the absolute path of the folder of the file it notes
  explicit operator bool() const { return static_cast<bool>(note); }
  // Drops the note: its file was renamed over the target or removed, or was never made.
  void drop();
  // Writes the note over with `n`, or drops it when that fails: a note that may name another
  // file than the save's is no note at all.
  void rewrite(const Note& n);
};

// A new note, locked and still empty, for a file to be made in the folder `folder` (absolute);
// nothing (and no note) when the data folder cannot be used.
HeldNote open_note(const std::string& folder);

// Removes the new files of saves that were killed part-way, as their notes prove them, and those
// notes; never the file `keep` (the one being saved, when it exists), which a note names only
// when the user took such a file for a file of their own.
void remove_abandoned_save_files(const struct stat* keep);

}  // namespace cv::files::journal
