#include "journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "cv/user_folders.hpp"
#include "sys.hpp"

namespace cv::files::journal {

namespace {

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

std::uint64_t little_endian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The fields of a record whose last eight bytes are the checksum of the rest.
std::optional<RecordReader> checked_fields(std::vector<std::uint8_t> record) {
  if (record.size() < 8) return std::nullopt;
  const std::size_t fields = record.size() - 8;
  if (little_endian(record.data() + fields) != block_sum(record.data(), fields)) return std::nullopt;
  record.resize(fields);
  RecordReader r;
  r.bytes = std::move(record);
  return r;
}

// The length of the record and the kept part that the 16 bytes at an entry's end tell, when they
// name `kind` and the lengths fit; nothing otherwise.
std::optional<std::pair<std::uint64_t, std::uint64_t>> lengths_of(const std::uint8_t* tail, std::uint64_t size,
                                                                  const Kind& kind, std::uint64_t max_record,
                                                                  std::uint64_t max_kept) {
  if (std::memcmp(tail + 8, kind.data(), 8) != 0) return std::nullopt;
  const std::uint64_t length = little_endian(tail);
  if (length < 8 || length > size - 16 || length > max_record) return std::nullopt;
  const std::uint64_t kept = size - 16 - length;
  if (kept > max_kept) return std::nullopt;
  return std::pair{length, kept};
}

}  // namespace

std::uint64_t block_sum(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t k1 = 0x9e3779b185ebca87ull, k2 = 0xc2b2ae3d27d4eb4full;
  auto round = [](std::uint64_t h, std::uint64_t w) { return std::rotl(h + w * k2, 31) * k1; };
  auto word = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  std::uint64_t a = 0x243f6a8885a308d3ull ^ n, b = 0x13198a2e03707344ull, c = 0xa4093822299f31d0ull,
                d = 0x082efa98ec4e6c89ull;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = round(a, word(i));
    b = round(b, word(i + 8));
    c = round(c, word(i + 16));
    d = round(d, word(i + 24));
  }
  for (; i + 8 <= n; i += 8) a = round(a, word(i));
  if (i < n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    b = round(b, w);
  }
  return mix64(std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18));
}

std::uint64_t fold(std::uint64_t sum, std::uint64_t block) { return mix64(sum ^ block) + 0x9e3779b97f4a7c15ull; }

// ---------------------------------------------------------------------------------------------

void RecordWriter::number(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void RecordWriter::text(std::string_view t) {
  number(t.size());
  out.insert(out.end(), t.begin(), t.end());
}

std::vector<std::uint8_t> RecordWriter::finish(const Kind& kind) && {
  number(block_sum(out.data(), out.size()));
  number(out.size());
  out.insert(out.end(), kind.begin(), kind.end());
  return std::move(out);
}

std::uint64_t RecordReader::number() {
  if (failed || at + 8 > bytes.size()) {
    failed = true;
    return 0;
  }
  const std::uint64_t v = little_endian(bytes.data() + at);
  at += 8;
  return v;
}

std::string RecordReader::text(std::size_t max) {
  const std::uint64_t n = number();
  if (failed || n > max || n > bytes.size() - at) {
    failed = true;
    return {};
  }
  std::string t(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(n));
  at += static_cast<std::size_t>(n);
  return t;
}

std::optional<Framed> read_framed(int fd, std::uint64_t size, const Kind& kind, std::uint64_t max_record,
                                  std::uint64_t max_kept) {
  if (size < 16) return std::nullopt;
  std::uint8_t tail[16];
  if (sys::pread_at(fd, tail, 16, size - 16) != 16) return std::nullopt;
  // Sizes that no entry has are refused before anything more is read.
  const auto lengths = lengths_of(tail, size, kind, max_record, max_kept);
  if (!lengths) return std::nullopt;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(lengths->first));
  if (sys::pread_at(fd, record.data(), record.size(), lengths->second) != static_cast<ssize_t>(record.size())) {
    return std::nullopt;
  }
  auto fields = checked_fields(std::move(record));
  if (!fields) return std::nullopt;
  return Framed{lengths->second, std::move(*fields)};
}

std::optional<Framed> framed_in(const std::vector<std::uint8_t>& entry, const Kind& kind, std::uint64_t max_record,
                                std::uint64_t max_kept) {
  if (entry.size() < 16) return std::nullopt;
  const auto lengths = lengths_of(entry.data() + entry.size() - 16, entry.size(), kind, max_record, max_kept);
  if (!lengths) return std::nullopt;
  const auto from = entry.begin() + static_cast<std::ptrdiff_t>(lengths->second);
  auto fields = checked_fields(std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(lengths->first)));
  if (!fields) return std::nullopt;
  return Framed{lengths->second, std::move(*fields)};
}

// ---------------------------------------------------------------------------------------------

std::string copies_folder() {
  // The program's data folder, where the window keeps its own data too.
  const std::string data = user_data_folder(kProgramIdentifier);
  return data.empty() ? std::string() : data + "/save-copies";
}

std::string notes_folder() {
  const std::string data = user_data_folder(kProgramIdentifier);
  return data.empty() ? std::string() : data + "/save-temps";
}

namespace {

// The first folder above `folder` that someone else than this user may change (rename or replace
// what it holds, and so the folders below it): one of another owner's than this user's and the
// system's, or one that others may write without its names being kept to their owners (a group's
// other than this user's own); nothing when there is none.
std::optional<std::string> changeable_above(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::canonical(folder, ec);
  if (ec) return folder;
  while (at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return at.string();
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    const bool others_write = (st.st_mode & S_IWOTH) != 0;
    const bool group_write = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid();
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (!sticky && (others_write || group_write))) {
      return at.string();
    }
  }
  return std::nullopt;
}

}  // namespace

Result<int, std::string> open_private_folder(const std::string& folder, bool create) {
  if (folder.empty()) return err(std::string("neither XDG_DATA_HOME nor HOME names a folder"));
  auto because = [&folder](int e) { return folder + ": " + os_error_text(e); };
  if (create) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
      const std::string part = folder.substr(0, slash);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return err(because(errno));
      if (slash == std::string::npos) break;
    }
  }
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno != ELOOP && errno != ENOTDIR) return err(because(errno));
    return err(folder + ": not a folder of this user's own");
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return err(because(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return err(folder + ": not a folder of this user's own");
  if ((st.st_mode & 077) != 0) return err(folder + ": others may enter it");
  if (auto open_above = changeable_above(folder))
    return err(folder + ": others may change " + *open_above + ", a folder above it");
  return std::exchange(fd.fd, -1);
}

std::vector<std::string> list_names(int dfd, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  const int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name.ends_with(suffix)) out.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

Result<Made, int> make_unique(int dfd, const std::function<std::string(std::uint64_t, std::uint32_t)>& make_name,
                              int flags, unsigned mode, const std::function<void(const std::string&)>& before_each) {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Made made;
    made.name = make_name(counter.fetch_add(1), rd());
    if (before_each) before_each(made.name);
    made.fd = Fd(::openat(dfd, made.name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (made.fd) return made;
    if (errno != EEXIST) return err(errno);
  }
  return err(EEXIST);
}

// ---------------------------------------------------------------------------------------------
// The notes of the new files that saves make beside their targets: one note a file, locked by its
// save while the save runs, holding where the file is and which file it is. A note whose lock is
// free is that of a save that no longer runs; the file it names is removed when that name still
// holds the very file the save made.
//
// A note is written before its file is made, naming the file it plans with no device and inode
// (both 0, which no file has), and is written over with the file's numbers once it is made; so a
// save killed at any point after making its file leaves a note of it.

namespace {

// The form of the notes of earlier builds: this magic and the four fields, each ended by a NUL.
constexpr std::string_view kOldNoteMagic = "cv-save-note1";

// The largest note read: its two numbers and two paths.
constexpr std::uint64_t kMaxNoteBytes = 3 * PATH_MAX;

bool valid(const Note& n) {
  return !n.folder.empty() && !n.name.empty() && n.name.find('/') == std::string::npos && n.name != "." &&
         n.name != "..";
}

std::optional<Note> decode_old_note(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    fields.push_back(text.substr(at, end - at));
  }
  if (at != text.size() || fields.size() != 5 || fields[0] != kOldNoteMagic) return std::nullopt;
  auto number = [](const std::string& t, std::uint64_t& v) {
    if (t.empty() || t.size() > 20 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    v = std::stoull(t);
    return true;
  };
  Note n;
  if (!number(fields[1], n.dev) || !number(fields[2], n.ino)) return std::nullopt;
  n.folder = std::move(fields[3]);
  n.name = std::move(fields[4]);
  if (!valid(n)) return std::nullopt;
  return n;
}

}  // namespace

std::vector<std::uint8_t> encode_note(const Note& n) {
  RecordWriter w;
  w.number(n.dev);
  w.number(n.ino);
  w.text(n.folder);
  w.text(n.name);
  return std::move(w).finish(kNoteKind);
}

std::optional<Note> decode_note(const std::vector<std::uint8_t>& bytes) {
  if (auto framed = framed_in(bytes, kNoteKind, kMaxNoteBytes, 0)) {
    Note n;
    RecordReader& r = framed->fields;
    n.dev = r.number();
    n.ino = r.number();
    n.folder = r.text(PATH_MAX);
    n.name = r.text(NAME_MAX);
    if (!r.at_end() || !valid(n)) return std::nullopt;
    return n;
  }
  return decode_old_note(std::string(bytes.begin(), bytes.end()));
}

void HeldNote::drop() {
  if (note) {
    (void)::unlinkat(folder.fd, name.c_str(), 0);
    note.reset();
  }
}

void HeldNote::rewrite(const Note& n) {
  if (!note) return;
  const auto bytes = encode_note(n);
  if (::lseek(note.fd, 0, SEEK_SET) != 0 || sys::write_on(note.fd, bytes.data(), bytes.size()) != 0 ||
      ::ftruncate(note.fd, static_cast<off_t>(bytes.size())) != 0) {
    drop();
  }
}

HeldNote open_note(const std::string& folder) {
  HeldNote held;
  auto opened = open_private_folder(notes_folder(), true);
  if (!opened) return held;
  held.folder = Fd(*opened);
  auto made = make_unique(
      held.folder.fd,
      [](std::uint64_t n, std::uint32_t random) {
        char text[64];
        std::snprintf(text, sizeof text, "%ld-%llu-%08x.note", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(n), random);
        return std::string(text);
      },
      O_RDWR, 0600);
  if (!made) return {};
  held.note = std::move(made->fd);
  held.name = std::move(made->name);
  if (::flock(held.note.fd, LOCK_EX | LOCK_NB) != 0) {
    held.drop();
    return {};
  }
  held.file_folder = folder;
  return held;
}

namespace {

// Whether the file `there` at the name a planned note names is the one its save made: a regular,
// empty file of this user's made no earlier than the note was last written (a file that stood
// there when the save tried the name is older than the note).
bool made_after_note(const struct stat& there, const struct stat& note) {
  if (!S_ISREG(there.st_mode) || there.st_size != 0 || there.st_uid != ::geteuid()) return false;
  return there.st_ctim.tv_sec > note.st_mtim.tv_sec ||
         (there.st_ctim.tv_sec == note.st_mtim.tv_sec && there.st_ctim.tv_nsec >= note.st_mtim.tv_nsec);
}

}  // namespace

void remove_abandoned_save_files(const struct stat* keep) {
  auto opened = open_private_folder(notes_folder(), false);
  if (!opened) return;
  Fd notes(*opened);
  for (const std::string& name : list_names(notes.fd, "", ".note")) {
    Fd note(::openat(notes.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!note) continue;
    struct stat held {
    }, named{};
    // Only a note of this user's, not held by a save that runs, still under its name.
    if (::fstat(note.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(held.st_size) > kMaxNoteBytes || ::flock(note.fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(notes.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      continue;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(held.st_size));
    const ssize_t n = sys::pread_at(note.fd, bytes.data(), bytes.size(), 0);
    if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) {
      if (const auto found = decode_note(bytes)) {
        Fd folder(::open(found->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat there {};
        if (folder && ::fstatat(folder.fd, found->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(there.st_mode) &&
            (found->planned() ? made_after_note(there, held)
                              : static_cast<std::uint64_t>(there.st_dev) == found->dev &&
                                    static_cast<std::uint64_t>(there.st_ino) == found->ino) &&
            (keep == nullptr || keep->st_dev != there.st_dev || keep->st_ino != there.st_ino) &&
            ::unlinkat(folder.fd, found->name.c_str(), 0) == 0) {
          (void)sys::fsync_of(folder.fd);
        }
      }
    }
    (void)::unlinkat(notes.fd, name.c_str(), 0);
  }
}

}  // namespace cv::files::journal
