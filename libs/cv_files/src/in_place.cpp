#include "in_place.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "journal.hpp"
#include "sys.hpp"

namespace cv::files {

namespace {

using journal::block_sum;
using journal::fold;
using sys::fsync_of;
using sys::lock_waiting;
using sys::pread_at;
using sys::pwrite_at;
using sys::write_on;

// The unit of the checksums: a page of the file.
constexpr std::size_t kBlock = 4096;
static_assert(kInPlaceChunk % kBlock == 0);

// A copy's record: its fixed fields, a path and the sums of a content of at most kMaxReadBytes.
// A longer one is taken for damage before it is read.
constexpr std::uint64_t kMaxRecordBytes = 8 * 16 + PATH_MAX + 8 * (kMaxReadBytes / kBlock + 1);
// ---------------------------------------------------------------------------------------------
// Whose copy: the file's device and inode, and its birth time where the file system keeps one,
// which tells a file from a later one that got the same inode.

struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool has_birth = false;
  std::int64_t birth_sec = 0;
  std::uint32_t birth_nsec = 0;
};

FileId id_of(int fd, const struct stat& st) {
  FileId id;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    id.has_birth = true;
    id.birth_sec = sx.stx_btime.tv_sec;
    id.birth_nsec = sx.stx_btime.tv_nsec;
  }
  return id;
}

// What a copy records after the old bytes. On disk: the fields below as 64-bit little-endian
// numbers in this order (the path as its length and its bytes, the new content's block sums as
// their count and the sums), then the checksum of all that, then the record's length with that
// checksum, then kCopyMagic.
struct CopyRecord {
  FileId file;
  std::uint64_t old_size = 0;
  std::uint64_t old_sum = 0;  // the old bytes' block sums folded in order
  std::uint64_t new_size = 0;
  std::string path;                       // the file's path at the time of the save
  std::vector<std::uint64_t> new_blocks;  // the sum of each block of the new content
  std::string new_head;                   // the new content's first bytes, kept back by the mark
};

// The length of the record of `r` as encode writes it: its eight fixed numbers, the path, the
// block sums and the first bytes with their lengths, the checksum, the length and the kind.
std::size_t encoded_size(const CopyRecord& r) {
  return 8 * 8 + (8 + r.path.size()) + (8 + 8 * r.new_blocks.size()) + (8 + r.new_head.size()) + 8 + 8 +
         journal::kMarkedCopyKind.size();
}

// Puts the record of `r` in `out`, in the memory it holds already when that is enough.
void encode(const CopyRecord& r, std::vector<std::uint8_t>& out) {
  journal::RecordWriter w;
  w.out = std::move(out);
  w.out.clear();
  w.out.reserve(encoded_size(r));
  w.number(r.file.dev);
  w.number(r.file.ino);
  w.number(r.file.has_birth ? 1 : 0);
  w.number(static_cast<std::uint64_t>(r.file.birth_sec));
  w.number(r.file.birth_nsec);
  w.number(r.old_size);
  w.number(r.old_sum);
  w.number(r.new_size);
  w.text(r.path);
  w.number(r.new_blocks.size());
  for (auto b : r.new_blocks) w.number(b);
  w.text(r.new_head);
  out = std::move(w).finish(journal::kMarkedCopyKind);
}

// Reads the record of the copy open as `fd`, `size` bytes long; nothing when the copy is
// incomplete or damaged. Sizes that no save writes are refused before anything more is read:
// the old bytes are what stands before the record, and the record holds the sums of the new
// content and no more.
std::optional<CopyRecord> read_record(int fd, std::uint64_t size) {
  // A copy of this build's, or one of earlier builds, whose saves did not mark the file.
  bool marked = true;
  auto framed = journal::read_framed(fd, size, journal::kMarkedCopyKind, kMaxRecordBytes, kMaxReadBytes);
  if (!framed) {
    marked = false;
    framed = journal::read_framed(fd, size, journal::kCopyKind, kMaxRecordBytes, kMaxReadBytes);
  }
  if (!framed) return std::nullopt;
  journal::RecordReader& in = framed->fields;
  CopyRecord r;
  r.file.dev = in.number();
  r.file.ino = in.number();
  r.file.has_birth = in.number() != 0;
  r.file.birth_sec = static_cast<std::int64_t>(in.number());
  r.file.birth_nsec = static_cast<std::uint32_t>(in.number());
  r.old_size = in.number();
  r.old_sum = in.number();
  r.new_size = in.number();
  if (in.failed || r.old_size != framed->kept || r.new_size > kMaxReadBytes) return std::nullopt;
  r.path = in.text(PATH_MAX);
  const std::uint64_t blocks = in.number();
  if (in.failed || blocks != (r.new_size + kBlock - 1) / kBlock || blocks > (in.bytes.size() - in.at) / 8) {
    return std::nullopt;
  }
  r.new_blocks.resize(static_cast<std::size_t>(blocks));
  for (auto& b : r.new_blocks) b = in.number();
  if (marked) {
    r.new_head = in.text(kCutMark.size());
    if (!r.new_head.empty() && (r.new_head.size() != kCutMark.size() || r.new_size < kCutMark.size())) {
      return std::nullopt;
    }
  }
  if (!in.at_end()) return std::nullopt;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Where copies stand: the program's own folder, each named after its file.

bool same_birth(const FileId& a, const FileId& b) {
  return a.has_birth == b.has_birth && (!a.has_birth || (a.birth_sec == b.birth_sec && a.birth_nsec == b.birth_nsec));
}

std::string hex_of(std::uint64_t v, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
  return out;
}

// What every copy of the file `id` is named with first.
std::string name_prefix(const FileId& id) { return std::to_string(id.dev) + "-" + std::to_string(id.ino) + "-"; }

std::string copy_name(const FileId& id, const std::string& path, std::uint32_t random) {
  journal::RecordWriter w;
  w.number(id.has_birth ? 1 : 0);
  w.number(static_cast<std::uint64_t>(id.birth_sec));
  w.number(id.birth_nsec);
  std::vector<std::uint8_t>& key = w.out;
  key.insert(key.end(), path.begin(), path.end());
  return name_prefix(id) + hex_of(block_sum(key.data(), key.size()), 16) + "-" + hex_of(random, 8) + ".keep";
}

// Whether the path a copy recorded is the path of the file with the status `st`: the same path,
// or one that names that very file now (another of its links, the same folder by another way).
bool names_file(const std::string& recorded, const std::string& path, const struct stat& st) {
  if (recorded == path) return true;
  struct stat now {};
  return ::stat(recorded.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The names in the folder open as `dfd` that copies of a file with the inode of `id` would have,
// in order, whatever the device they name: a disk may come back under another number.
std::vector<std::string> copy_names(int dfd, const FileId& id) {
  std::vector<std::string> out;
  std::string inode = "-";
  inode.append(std::to_string(id.ino)).append("-");
  for (auto& name : journal::list_names(dfd, "", ".keep")) {
    const auto dash = name.find('-');
    if (dash != std::string::npos && name.compare(dash, inode.size(), inode) == 0) out.push_back(std::move(name));
  }
  return out;
}

// Whether the copy's record is of the file `now` at `path` (its status `st`): the same inode and
// birth time, wherever the file is now and whatever number its disk has; without a birth time to
// tell a file from a later one that got the inode, also the same device and a path that names it.
bool copy_of(const CopyRecord& r, const FileId& now, const std::string& path, const struct stat& st) {
  if (r.file.ino != now.ino || !same_birth(r.file, now)) return false;
  return r.file.has_birth || (r.file.dev == now.dev && names_file(r.path, path, st));
}

// Opens the copy `name`: only a private regular file of the user's with one name is taken.
Fd open_copy(int dfd, const std::string& name) {
  Fd fd(::openat(dfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
      st.st_nlink != 1) {
    return {};
  }
  return fd;
}

void remove_copy(int dfd, const std::string& name) {
  if (::unlinkat(dfd, name.c_str(), 0) == 0) (void)fsync_of(dfd);
}

// Removes the copy `name`, open as `fd`, once its file holds a whole version; where it may not
// be removed (its folder may not be written), it is cut to nothing instead, so that no open
// takes it for the copy of a save cut short again and tells that save's settling anew.
void retire_copy(int dfd, const std::string& name, int fd) {
  if (::unlinkat(dfd, name.c_str(), 0) == 0) {
    (void)fsync_of(dfd);
  } else if (::ftruncate(fd, 0) == 0) {
    (void)fsync_of(fd);
  }
}

// The state of a file measured against the copy that an interrupted save kept of it.
struct Measure {
  bool whole_new = false;     // the new content, whole
  bool new_but_head = false;  // the new content, whole but for the mark still standing over its first bytes
  bool whole_old = false;     // the old content, whole
  bool plausible = false;     // a state the save could have left
  bool copy_sound = false;    // the copy's old bytes are the ones it recorded
  bool read_failed = false;
};

// Reads the file (of `length` bytes) and the copy once, in pieces. Each block of the file is
// the old one (with the zeros that reserving room for the new content added after it) or the
// new one (and past its end, before the file is cut, the old bytes). A write cut short inside a
// block leaves one block that is neither: taken for such a cut only where the new content was
// written in order up to it, old blocks follow it, and the file has not been cut yet.
Measure measure(int target, std::uint64_t length, int copy, const CopyRecord& r) {
  Measure m;
  const std::uint64_t old_size = r.old_size, new_size = r.new_size, larger = std::max(old_size, new_size);
  const bool length_fits = length == old_size || length == new_size || length == larger;
  // A file of any other length is not read at all: it is no state of the save.
  const std::uint64_t readable = length_fits ? length : 0;
  bool all_new = length == new_size, all_old = length == old_size, each_known = length_fits;
  int foreign = 0;
  bool in_order = true, marked = false;
  enum class Phase { New, Cut, Old } phase = Phase::New;
  std::uint64_t old_sum = 0;
  std::vector<std::uint8_t> file(kInPlaceChunk), old(kInPlaceChunk);
  const std::uint64_t end = std::max(readable, old_size);
  for (std::uint64_t pos = 0; pos < end; pos += kInPlaceChunk) {
    const std::size_t want_file =
        static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, readable > pos ? readable - pos : 0));
    const std::size_t want_old =
        static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, old_size > pos ? old_size - pos : 0));
    if (pread_at(target, file.data(), want_file, pos) != static_cast<ssize_t>(want_file) ||
        pread_at(copy, old.data(), want_old, pos) != static_cast<ssize_t>(want_old)) {
      m.read_failed = true;
      return m;
    }
    for (std::size_t off = 0; off < std::max(want_file, want_old); off += kBlock) {
      const std::uint64_t a = pos + off;
      const std::size_t old_here = want_old > off ? std::min(kBlock, want_old - off) : 0;
      if (old_here > 0) old_sum = fold(old_sum, block_sum(old.data() + off, old_here));
      const std::size_t file_here = want_file > off ? std::min(kBlock, want_file - off) : 0;
      if (file_here == 0) continue;
      const std::uint8_t* o = old.data() + off;
      const std::size_t old_cmp = std::min(file_here, old_here);
      auto old_fits = [&](const std::uint8_t* f) {
        return std::memcmp(f, o, old_cmp) == 0 &&
               std::all_of(f + old_cmp, f + file_here, [](std::uint8_t c) { return c == 0; });
      };
      auto new_fits = [&](const std::uint8_t* f) {
        if (a >= new_size) return old_here >= file_here && std::memcmp(f, o, file_here) == 0;
        const std::size_t new_here = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, new_size - a));
        const std::size_t index = static_cast<std::size_t>(a / kBlock);
        if (file_here < new_here || block_sum(f, new_here) != r.new_blocks[index]) return false;
        return file_here == new_here ||
               (old_here >= file_here && std::memcmp(f + new_here, o + new_here, file_here - new_here) == 0);
      };
      const std::uint8_t* f = file.data() + off;
      bool old_ok, new_ok;
      // The mark over the first bytes: the block is measured with the old first bytes, then with
      // the new ones, in its place; the file is then neither whole.
      const std::size_t mark = a == 0 && !r.new_head.empty() && file_here >= kCutMark.size() &&
                                       std::memcmp(f, kCutMark.data(), kCutMark.size()) == 0
                                   ? kCutMark.size()
                                   : 0;
      if (mark > 0) {
        marked = true;
        std::array<std::uint8_t, kBlock> with{};
        std::memcpy(with.data(), f, file_here);
        std::fill(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(mark), std::uint8_t{0});
        std::memcpy(with.data(), o, std::min(mark, old_here));
        old_ok = old_fits(with.data());
        std::memcpy(with.data(), r.new_head.data(), mark);
        new_ok = new_fits(with.data());
      } else {
        old_ok = old_fits(f);
        new_ok = new_fits(f);
      }
      all_new = all_new && new_ok;
      all_old = all_old && old_ok;
      if (!old_ok && !new_ok) {
        ++foreign;
        if (phase != Phase::New || a == 0) in_order = false;
        phase = Phase::Cut;
      } else if (phase == Phase::Cut && !old_ok) {
        in_order = false;
      } else if (phase == Phase::New && !new_ok) {
        phase = Phase::Old;
      }
    }
  }
  m.whole_new = all_new && !marked;
  m.new_but_head = all_new && marked;
  m.whole_old = all_old && !marked;
  m.plausible = each_known && (foreign == 0 || (foreign == 1 && in_order && length == larger));
  m.copy_sound = old_sum == r.old_sum;
  return m;
}

// The two pieces of memory that putting a file's old bytes back reads into, each kInPlaceChunk
// bytes: had before a save touches its file, so that undoing it needs no memory of its own.
struct PutBackBuffers {
  std::vector<std::uint8_t> copy = std::vector<std::uint8_t>(kInPlaceChunk);
  std::vector<std::uint8_t> file = std::vector<std::uint8_t>(kInPlaceChunk);
};

// Writes the old bytes of the copy back over the file where they differ (on a copy-on-write
// disk every block written needs room of its own) and cuts it to their length; the error
// number, or 0.
int put_back(int target, int copy, std::uint64_t old_size, PutBackBuffers& buffers) {
  std::vector<std::uint8_t>& buf = buffers.copy;
  std::vector<std::uint8_t>& now = buffers.file;
  for (std::uint64_t pos = 0; pos < old_size; pos += kInPlaceChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, old_size - pos));
    if (pread_at(copy, buf.data(), n, pos) != static_cast<ssize_t>(n)) return errno != 0 ? errno : EIO;
    const ssize_t had = pread_at(target, now.data(), n, pos);
    if (had < 0) return errno;
    for (std::size_t off = 0; off < n; off += kBlock) {
      const std::size_t k = std::min(kBlock, n - off);
      if (static_cast<std::size_t>(had) >= off + k && std::memcmp(buf.data() + off, now.data() + off, k) == 0) continue;
      if (const int e = pwrite_at(target, buf.data() + off, k, pos + off); e != 0) return e;
    }
  }
  if (::ftruncate(target, static_cast<off_t>(old_size)) != 0) return errno;
  return fsync_of(target);
}

// Settles the copies in the folder open as `dfd` (at `folder`, locked) of the file at `path`
// (absolute), open as `target` with the status `st`.
Settlement settle_in(int dfd, const std::string& folder, const std::string& path, int target, bool writable,
                     const struct stat& st) {
  const FileId now = id_of(target, st);
  for (const std::string& name : copy_names(dfd, now)) {
    Fd copy = open_copy(dfd, name);
    if (!copy) continue;  // not a copy this program made
    struct stat cst {};
    if (::fstat(copy.fd, &cst) != 0) continue;
    const auto record = read_record(copy.fd, static_cast<std::uint64_t>(cst.st_size));
    // Incomplete or damaged: its save never wrote its file, which it writes only once its copy
    // is whole on disk.
    if (!record) {
      remove_copy(dfd, name);
      continue;
    }
    // The copy of another file: one of another disk that had the same numbers, or of a file that
    // is gone and whose inode this one was given later. Left for its own file.
    if (!copy_of(*record, now, path, st)) continue;
    const Settlement kept{Settled::Kept, folder + "/" + name, record->old_size};
    const Measure m = measure(target, static_cast<std::uint64_t>(st.st_size), copy.fd, *record);
    if (m.read_failed) return kept;
    if (m.whole_new) {
      retire_copy(dfd, name, copy.fd);
      return {Settled::KeptNew, {}};
    }
    // Only the first bytes were still to be written: written now, the file holds the new content.
    if (m.new_but_head && writable &&
        pwrite_at(target, reinterpret_cast<const std::uint8_t*>(record->new_head.data()), record->new_head.size(), 0) ==
            0 &&
        fsync_of(target) == 0) {
      retire_copy(dfd, name, copy.fd);
      return {Settled::KeptNew, {}};
    }
    if (!m.copy_sound) {
      remove_copy(dfd, name);  // damaged: no version of anything
      continue;
    }
    if (m.whole_old) {
      retire_copy(dfd, name, copy.fd);
      return {Settled::RestoredOld, {}};
    }
    if (!m.plausible) return {Settled::Kept, folder + "/" + name, record->old_size, true};
    if (!writable) return kept;
    PutBackBuffers buffers;
    if (put_back(target, copy.fd, record->old_size, buffers) != 0) return kept;
    retire_copy(dfd, name, copy.fd);
    return {Settled::RestoredOld, {}};
  }
  return {};
}

// Whether the file system puts every write in new room (so reserving room for a file's length
// reserves nothing for writing over its blocks).
bool copies_on_write(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  constexpr unsigned long kBtrfs = 0x9123683e, kZfs = 0x2fc12fc1, kBcachefs = 0xca451a4e;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kBtrfs || type == kZfs || type == kBcachefs;
}

// Opens the resolved file at its name, without following a link, for reading and writing (or for
// reading alone when it may not be written and `writable` may turn false); nothing, with errno
// set, when it cannot be opened, and kNotChosen when it is no longer the file resolved.
Result<Fd, FileError> open_resolved(const ChosenFile& file, bool* writable) {
  Fd fd(::openat(file.folder.fd, file.name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES && writable != nullptr) {
    *writable = false;
    fd = Fd(::openat(file.folder.fd, file.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) {
    // A link put at the name since it was resolved is not followed.
    return err(FileError{false, errno == ELOOP ? std::string(kNotChosen) : os_error_text(errno)});
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return err(FileError{false, os_error_text(errno)});
  if (st.st_dev != file.st.st_dev || st.st_ino != file.st.st_ino) return err(FileError{false, std::string(kNotChosen)});
  return fd;
}

}  // namespace

std::string own_copy_folder() { return journal::copies_folder(); }

std::optional<std::string> refusal_of(const Settlement& s) {
  if (s.state == Settled::Kept) {
    return s.changed_since ? changed_since_cut_text(s.copy, s.kept_bytes) : kept_copy_text(s.copy, s.kept_bytes);
  }
  if (s.state == Settled::Unlocked) return unlocked_text(s.copy);
  return std::nullopt;
}

std::string unlocked_text(const std::string& why) {
  return "the file cannot be locked against other programs that save or open it, so it is not saved over its own "
         "bytes nor put back as it was (" +
         why + ")";
}

Settlement settle_interrupted_save(const ChosenFile& file) {
  const std::string folder = own_copy_folder();
  auto opened = journal::open_private_folder(folder, false);
  if (!opened) return {};  // no copy was ever kept there, or none that may be trusted
  Fd dir(*opened);
  // Without a copy of this file nothing is waited for.
  FileId id;
  id.dev = static_cast<std::uint64_t>(file.st.st_dev);
  id.ino = static_cast<std::uint64_t>(file.st.st_ino);
  if (copy_names(dir.fd, id).empty()) return {};

  bool writable = true;
  auto target = open_resolved(file, &writable);
  if (!target) return {};  // the name holds another file by now
  // The file first, then the folder, as a save takes them: a save of the file by any program (one
  // of another data folder too) ends before it is settled, and no open reads it meanwhile.
  if (const int e = sys::lock_file(target->fd, writable ? F_WRLCK : F_RDLCK); e != 0) {
    return {Settled::Unlocked, os_error_text(e)};
  }
  if (lock_waiting(dir.fd) != 0) return {};
  struct stat tst {};
  if (::fstat(target->fd, &tst) != 0 || !S_ISREG(tst.st_mode)) return {};
  return settle_in(dir.fd, folder, file.path, target->fd, writable, tst);
}

Result<FileStamp, FileError> write_in_place(const ChosenFile& file, std::span<const std::uint8_t> bytes) {
  // Read as well as written: the old bytes go to the copy. A file that may be written but not
  // read is refused here with the system's text.
  auto opened_target = open_resolved(file, nullptr);
  if (!opened_target) return err(std::move(opened_target).error());
  Fd target = std::move(*opened_target);
  // Held until the file is closed: no other program's save in place or open of the file (another
  // user's, another data folder's) runs meanwhile.
  if (const int e = sys::lock_file(target.fd, F_WRLCK); e != 0) {
    return err(FileError{false, unlocked_text(os_error_text(e))});
  }
  struct stat st {};
  if (::fstat(target.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return err(FileError{false, std::string(kNotRegularFile)});
  }
  // A copy no open would read.
  if (static_cast<std::uint64_t>(st.st_size) > size_limit()) {
    return err(FileError{false, os_error_text(EFBIG)});
  }
  const std::string folder = own_copy_folder();
  auto opened = journal::open_private_folder(folder, true);
  if (!opened) return err(FileError{false, no_place_for_copy_text(opened.error())});
  Fd dir(*opened);
  // Held until the copy is gone: no other save or open of this user settles or writes meanwhile.
  if (const int e = lock_waiting(dir.fd); e != 0) {
    return err(FileError{false, no_place_for_copy_text(folder + ": " + os_error_text(e))});
  }

  // A copy that an interrupted save left is settled first, so that the copy made now holds a
  // version of the file and not a mixture; one that cannot be settled keeps the file as it is.
  const std::string& where = file.path;
  if (const auto refused = refusal_of(settle_in(dir.fd, folder, where, target.fd, true, st))) {
    return err(FileError{false, *refused});
  }
  // Settling may have put old bytes back; the copy holds what the file holds now.
  if (::fstat(target.fd, &st) != 0) return err(FileError{false, os_error_text(errno)});

  CopyRecord record;
  record.file = id_of(target.fd, st);
  record.old_size = static_cast<std::uint64_t>(st.st_size);
  record.new_size = bytes.size();
  record.path = where;
  record.new_blocks.reserve((bytes.size() + kBlock - 1) / kBlock);
  for (std::size_t a = 0; a < bytes.size(); a += kBlock) {
    record.new_blocks.push_back(block_sum(bytes.data() + a, std::min(kBlock, bytes.size() - a)));
  }
  // A content too short to hold the mark is written without it.
  const std::size_t head = bytes.size() >= kCutMark.size() ? kCutMark.size() : 0;
  record.new_head.assign(reinterpret_cast<const char*>(bytes.data()), head);

  // Every piece of memory the save needs from here on, had before the copy is made: a save
  // refused for want of memory leaves no copy behind, and one that fails later can be undone.
  PutBackBuffers buffers;
  std::vector<std::uint8_t> tail;
  tail.reserve(encoded_size(record));

  auto made = journal::make_unique(
      dir.fd, [&](std::uint64_t, std::uint32_t random) { return copy_name(record.file, where, random); }, O_RDWR, 0600);
  if (!made) return err(FileError{false, no_place_for_copy_text(folder + ": " + os_error_text(made.error()))});
  const std::string copy_at = std::move(made->name);
  Fd copy = std::move(made->fd);
  // Private whatever the umask, as every copy that is trusted is.
  auto refuse_copy = [&](int e) -> Result<FileStamp, FileError> {
    remove_copy(dir.fd, copy_at);
    return err(FileError{false, no_place_for_copy_text(folder + ": " + os_error_text(e))});
  };
  if (::fchmod(copy.fd, 0600) != 0) return refuse_copy(errno);

  // 1. The old bytes and the record into the copy, on disk with its name before the file is
  //    touched. A failure (a full disk, a size limit) leaves the file as it was.
  {
    std::vector<std::uint8_t>& buf = buffers.copy;
    std::uint64_t pos = 0;
    while (pos < record.old_size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, record.old_size - pos));
      const ssize_t got = pread_at(target.fd, buf.data(), want, pos);
      if (got < 0) {
        const int e = errno;
        remove_copy(dir.fd, copy_at);
        return err(FileError{false, os_error_text(e)});
      }
      if (got == 0) break;  // shorter than it was a moment ago: the copy records what there is
      const auto n = static_cast<std::size_t>(got);
      for (std::size_t off = 0; off < n; off += kBlock) {
        record.old_sum = fold(record.old_sum, block_sum(buf.data() + off, std::min(kBlock, n - off)));
      }
      if (const int e = write_on(copy.fd, buf.data(), n); e != 0) return refuse_copy(e);
      pos += n;
    }
    record.old_size = pos;
  }
  encode(record, tail);
  if (const int e = write_on(copy.fd, tail.data(), tail.size()); e != 0) return refuse_copy(e);
  if (const int e = fsync_of(copy.fd); e != 0) return refuse_copy(e);
  if (const int e = fsync_of(dir.fd); e != 0) return refuse_copy(e);

  auto refuse = [&](int e) -> Result<FileStamp, FileError> {
    remove_copy(dir.fd, copy_at);
    return err(FileError{false, os_error_text(e)});
  };
  const off_t old_size = static_cast<off_t>(record.old_size);
  const off_t new_size = static_cast<off_t>(bytes.size());
  // 2. Room for every byte of the new content, the old content's holes included; where the file
  //    grows, its length grows with it (zeros until the bytes are written). A full disk or a size
  //    limit refuses here, the file back at its length. Where every write takes new room, the
  //    room reserved covers only the growth: the free room must hold the whole new content, and
  //    a write that still finds the disk full is undone from the copy, or leaves it standing.
  if (copies_on_write(target.fd)) {
    struct statfs fs {};
    if (::fstatfs(target.fd, &fs) == 0 &&
        static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize) < bytes.size()) {
      return refuse(ENOSPC);
    }
  }
  if (new_size > 0) {
    if (const int e = sys::allocate(target.fd, static_cast<std::uint64_t>(new_size)); e != 0) {
      struct stat now {};
      if (::fstat(target.fd, &now) != 0 || (now.st_size != old_size && ::ftruncate(target.fd, old_size) != 0)) {
        // The copy stays.
        return err(FileError{false, failed_save_kept_text(os_error_text(e), folder + "/" + copy_at, record.old_size)});
      }
      return refuse(e);
    }
  }

  // 3. The mark over the file's first bytes, on disk before anything else is written: the file is
  //    unreadable as a project from then on until its first bytes are written last, so that an
  //    open anywhere, by anyone, never takes a file cut short for one. Then the new bytes after
  //    it, piece by piece, the new length, and the first bytes, each on disk in turn.
  int e = 0;
  if (head > 0) {
    e = pwrite_at(target.fd, reinterpret_cast<const std::uint8_t*>(kCutMark.data()), head, 0);
    if (e == 0) e = fsync_of(target.fd);
  }
  for (std::size_t pos = head; e == 0 && pos < bytes.size();) {
    const std::size_t n = std::min(kInPlaceChunk - pos % kInPlaceChunk, bytes.size() - pos);
    e = pwrite_at(target.fd, bytes.data() + pos, n, pos);
    pos += n;
  }
  if (e == 0 && new_size < old_size && ::ftruncate(target.fd, new_size) != 0) e = errno;
  if (e == 0) e = fsync_of(target.fd);
  if (e == 0 && head > 0) {
    e = pwrite_at(target.fd, bytes.data(), head, 0);
    if (e == 0) e = fsync_of(target.fd);
  }
  if (e != 0) {
    // The old bytes back from the copy; when even that fails the copy stays, for the next open.
    if (put_back(target.fd, copy.fd, record.old_size, buffers) != 0) {
      return err(FileError{true, failed_save_kept_text(os_error_text(e), folder + "/" + copy_at, record.old_size)});
    }
    retire_copy(dir.fd, copy_at, copy.fd);
    return err(FileError{true, os_error_text(e)});
  }

  // 4. The copy is no longer needed.
  retire_copy(dir.fd, copy_at, copy.fd);
  copy.reset();
  struct stat written {};
  if (::fstat(target.fd, &written) != 0) written = st;
  const int fd = std::exchange(target.fd, -1);
  if (::close(fd) != 0) return err(FileError{true, os_error_text(errno)});
  return stamp_of(written);
}

}  // namespace cv::files
