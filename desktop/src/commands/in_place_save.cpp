#include "commands/in_place_save.hpp"

#include "cv/user_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace cv::app {

namespace {

// The unit of the checksums: a page of the file.
constexpr std::size_t kBlock = 4096;
static_assert(kInPlaceChunk % kBlock == 0);

// The last eight bytes of every copy.
constexpr char kCopyMagic[8] = {'c', 'v', '-', 'k', 'e', 'e', 'p', '1'};
// The record of a copy stands after the old bytes; larger than this it is taken for damage (it
// would hold the checksums of 256 GiB of new content).
constexpr std::uint64_t kMaxRecordBytes = 1ull << 29;
// How often a copy is looked at again when it is removed or made anew while we wait for it.
constexpr int kLockAttempts = 64;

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

// ---------------------------------------------------------------------------------------------
// Checksums: 64 bits of each block, folded in order for a whole content. They find damage and
// tell contents apart; nobody is expected to forge them.

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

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
// Plain reads and writes that go on after an interruption.

// Appends all of `n` bytes at the descriptor's position; the error number, or 0.
int write_on(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return 0;
}

int pwrite_at(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
    at += static_cast<std::uint64_t>(k);
  }
  return 0;
}

// Reads up to `n` bytes at `at`; how many there were (fewer at the end of the file), or -1.
ssize_t pread_at(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t k = ::pread(fd, p + done, n - done, static_cast<off_t>(at + done));
    if (k < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (k == 0) break;
    done += static_cast<std::size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

int fsync_of(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Makes the folder's entries (a new or a removed name) durable; the error number, or 0.
int sync_folder(const std::string& folder) {
  Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return errno;
  return fsync_of(d.fd);
}

// Waits for the exclusive lock of the file; the error number, or 0.
int lock_waiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether `name` still names the file open as `fd` (and not, say, nothing or a newer file).
bool still_named(const std::string& name, int fd) {
  struct stat a {
  }, b{};
  return ::lstat(name.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && S_ISREG(a.st_mode) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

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
};

void put(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> encode(const CopyRecord& r) {
  std::vector<std::uint8_t> out;
  out.reserve(128 + r.path.size() + 8 * r.new_blocks.size());
  put(out, r.file.dev);
  put(out, r.file.ino);
  put(out, r.file.has_birth ? 1 : 0);
  put(out, static_cast<std::uint64_t>(r.file.birth_sec));
  put(out, r.file.birth_nsec);
  put(out, r.old_size);
  put(out, r.old_sum);
  put(out, r.new_size);
  put(out, r.path.size());
  out.insert(out.end(), r.path.begin(), r.path.end());
  put(out, r.new_blocks.size());
  for (auto b : r.new_blocks) put(out, b);
  const std::uint64_t sum = block_sum(out.data(), out.size());
  put(out, sum);
  put(out, out.size());
  out.insert(out.end(), kCopyMagic, kCopyMagic + 8);
  return out;
}

// Reads the record of the copy open as `fd`, `size` bytes long; nothing when the copy is
// incomplete or damaged.
std::optional<CopyRecord> read_record(int fd, std::uint64_t size) {
  if (size < 16) return std::nullopt;
  std::uint8_t tail[16];
  if (pread_at(fd, tail, 16, size - 16) != 16 || std::memcmp(tail + 8, kCopyMagic, 8) != 0) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<std::uint64_t>(tail[i]) << (8 * i);
  if (length < 8 * 11 || length > size - 16 || length > kMaxRecordBytes) return std::nullopt;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(length));
  if (pread_at(fd, rec.data(), rec.size(), size - 16 - length) != static_cast<ssize_t>(rec.size())) {
    return std::nullopt;
  }
  std::size_t at = 0;
  bool short_of_bytes = false;
  auto get = [&]() -> std::uint64_t {
    if (at + 8 > rec.size()) {
      short_of_bytes = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(rec[at + i]) << (8 * i);
    at += 8;
    return v;
  };
  CopyRecord r;
  r.file.dev = get();
  r.file.ino = get();
  r.file.has_birth = get() != 0;
  r.file.birth_sec = static_cast<std::int64_t>(get());
  r.file.birth_nsec = static_cast<std::uint32_t>(get());
  r.old_size = get();
  r.old_sum = get();
  r.new_size = get();
  const std::uint64_t path_size = get();
  if (short_of_bytes || path_size > rec.size() - at) return std::nullopt;
  r.path.assign(reinterpret_cast<const char*>(rec.data() + at), static_cast<std::size_t>(path_size));
  at += static_cast<std::size_t>(path_size);
  const std::uint64_t blocks = get();
  if (short_of_bytes || blocks != (r.new_size + kBlock - 1) / kBlock || blocks > (rec.size() - at) / 8) {
    return std::nullopt;
  }
  r.new_blocks.resize(static_cast<std::size_t>(blocks));
  for (auto& b : r.new_blocks) b = get();
  const std::size_t summed = at;
  const std::uint64_t sum = get();
  if (short_of_bytes || at != rec.size() || sum != block_sum(rec.data(), summed)) return std::nullopt;
  if (r.old_size != size - 16 - length) return std::nullopt;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Where copies stand.

std::string beside_name(const std::string& path, const struct stat& st) {
  const std::string folder = folder_of(path);
  return (folder == "/" ? std::string() : folder) + "/.cv-keep." + std::to_string(st.st_ino);
}

std::string own_name(const std::string& folder, const struct stat& st) {
  return folder + "/" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + ".keep";
}

// Makes the program's own folder for copies (each missing part private to the user); its path,
// or the error number.
Result<std::string, int> make_own_folder() {
  std::string folder = own_copy_folder();
  if (folder.empty()) return err(ENOENT);
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return err(errno);
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return err(errno);
  // Only a folder of the user's own, never one reached through a link.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return err(EACCES);
  return folder;
}

// Opens the copy at `name` and takes its lock, waiting for a save that holds it. Nothing when no
// copy stands there, or none any more once the lock is had.
Fd lock_existing(const std::string& name) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    Fd fd(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || lock_waiting(fd.fd) != 0) return {};
    if (still_named(name, fd.fd)) return fd;
  }
  return {};
}

void remove_copy(const std::string& name) {
  if (::unlink(name.c_str()) == 0) (void)sync_folder(folder_of(name));
}

// The state of a file measured against the copy that an interrupted save kept of it.
struct Measure {
  bool whole_new = false;   // the new content, whole
  bool whole_old = false;   // the old content, whole
  bool plausible = false;   // each block old or new, at a length the save could have left
  bool copy_sound = false;  // the copy's old bytes are the ones it recorded
  bool read_failed = false;
};

Measure measure(int target, std::uint64_t length, int copy, const CopyRecord& r) {
  Measure m;
  const std::uint64_t old_size = r.old_size, new_size = r.new_size, larger = std::max(old_size, new_size);
  const bool length_fits = length == old_size || length == new_size || length == larger;
  bool all_new = length == new_size, all_old = length == old_size, plausible = length_fits;
  std::uint64_t old_sum = 0;
  std::vector<std::uint8_t> file(kInPlaceChunk), old(kInPlaceChunk);
  const std::uint64_t end = std::max(length, old_size);
  for (std::uint64_t pos = 0; pos < end; pos += kInPlaceChunk) {
    const std::size_t want_file =
        static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, length > pos ? length - pos : 0));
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
      const std::uint8_t* f = file.data() + off;
      const std::uint8_t* o = old.data() + off;
      // The old content with the zeros that reserving room for the new content added after it.
      const std::size_t old_cmp = std::min(file_here, old_here);
      bool old_ok = std::memcmp(f, o, old_cmp) == 0 &&
                    std::all_of(f + old_cmp, f + file_here, [](std::uint8_t c) { return c == 0; });
      // The new content, and past its end (before the file is cut) the old bytes.
      bool new_ok = false;
      if (a < new_size) {
        const std::size_t new_here = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, new_size - a));
        const std::size_t index = static_cast<std::size_t>(a / kBlock);
        if (file_here >= new_here && block_sum(f, new_here) == r.new_blocks[index]) {
          new_ok = file_here == new_here ||
                   (old_here >= file_here && std::memcmp(f + new_here, o + new_here, file_here - new_here) == 0);
        }
      } else {
        new_ok = old_here >= file_here && std::memcmp(f, o, file_here) == 0;
      }
      all_new = all_new && new_ok;
      all_old = all_old && old_ok;
      plausible = plausible && (old_ok || new_ok);
    }
  }
  m.whole_new = all_new;
  m.whole_old = all_old;
  m.plausible = plausible;
  m.copy_sound = old_sum == r.old_sum;
  return m;
}

// Writes the old bytes of the copy back over the file and cuts it to their length; the error
// number, or 0.
int put_back(int target, int copy, std::uint64_t old_size) {
  std::vector<std::uint8_t> buf(kInPlaceChunk);
  for (std::uint64_t pos = 0; pos < old_size; pos += kInPlaceChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, old_size - pos));
    if (pread_at(copy, buf.data(), n, pos) != static_cast<ssize_t>(n)) return errno != 0 ? errno : EIO;
    if (const int e = pwrite_at(target, buf.data(), n, pos); e != 0) return e;
  }
  if (::ftruncate(target, static_cast<off_t>(old_size)) != 0) return errno;
  return fsync_of(target);
}

// Settles the copy at `name` (in the program's own folder when `own`) of the file at `path`
// whose status was `st`. A save passes `for_save`: a copy that is no version of what the file
// holds now is removed, since the save is about to keep a copy of what it does hold.
Settled settle_copy(const std::string& name, bool own, const std::string& path, const struct stat& st, bool for_save) {
  Fd copy = lock_existing(name);
  if (!copy) return Settled::Nothing;
  struct stat cst {};
  if (::fstat(copy.fd, &cst) != 0) return Settled::Nothing;
  const auto record = read_record(copy.fd, static_cast<std::uint64_t>(cst.st_size));
  // Incomplete or damaged: its save never wrote the file, which writes only after its copy is
  // whole on disk.
  if (!record) {
    remove_copy(name);
    return Settled::Nothing;
  }

  bool writable = true;
  Fd target(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!target && errno == EACCES) {
    writable = false;
    target = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!target) return Settled::Nothing;
  struct stat tst {};
  if (::fstat(target.fd, &tst) != 0 || !S_ISREG(tst.st_mode) || tst.st_ino != st.st_ino || tst.st_dev != st.st_dev) {
    return Settled::Nothing;  // the path names another file by now
  }
  const FileId now = id_of(target.fd, tst);
  const bool same_device = own ? record->file.dev == now.dev : cst.st_dev == tst.st_dev;
  if (record->file.ino != now.ino || !same_device) {
    if (for_save) remove_copy(name);  // not a copy this program made under that name
    return Settled::Nothing;
  }
  if (record->file.has_birth && now.has_birth &&
      (record->file.birth_sec != now.birth_sec || record->file.birth_nsec != now.birth_nsec)) {
    // The copy of a file that is gone, whose inode this one was given later.
    remove_copy(name);
    return Settled::Nothing;
  }

  const Measure m = measure(target.fd, static_cast<std::uint64_t>(tst.st_size), copy.fd, *record);
  if (m.read_failed) return Settled::Nothing;
  if (m.whole_new) {
    remove_copy(name);
    return Settled::KeptNew;
  }
  if (!m.copy_sound) {
    remove_copy(name);  // no version of anything
    return Settled::Nothing;
  }
  if (m.whole_old) {
    remove_copy(name);
    return Settled::RestoredOld;
  }
  if (!m.plausible) {
    if (for_save) remove_copy(name);
    return Settled::Nothing;
  }
  if (!writable || put_back(target.fd, copy.fd, record->old_size) != 0) return Settled::Nothing;
  remove_copy(name);
  return Settled::RestoredOld;
}

Settled settle_both(const std::string& path, const struct stat& st, bool for_save) {
  Settled result = settle_copy(beside_name(path, st), false, path, st, for_save);
  if (const std::string folder = own_copy_folder(); !folder.empty()) {
    const Settled own = settle_copy(own_name(folder, st), true, path, st, for_save);
    if (own != Settled::Nothing) result = own;
  }
  return result;
}

// Makes the copy of the file at `path` (status `st`), locked, beside it or else in the
// program's own folder; its descriptor and name, or the error number.
Result<std::pair<Fd, std::string>, int> make_copy(const std::string& path, const struct stat& st) {
  auto make_at = [&](const std::string& name, bool own) -> Result<std::pair<Fd, std::string>, int> {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      Fd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) {
        if (errno != EEXIST) return err(errno);
        // A copy of an earlier save, or of one that runs now: settled (or waited for) first.
        (void)settle_copy(name, own, path, st, true);
        continue;
      }
      if (const int e = lock_waiting(fd.fd); e != 0) return err(e);
      // Taken for a leftover and removed by someone who got the lock first: made again.
      if (still_named(name, fd.fd)) return std::pair<Fd, std::string>{std::move(fd), name};
    }
    return err(EEXIST);
  };
  auto beside = make_at(beside_name(path, st), false);
  if (beside) return beside;
  if (beside.error() != EACCES && beside.error() != EPERM && beside.error() != EROFS) return beside;
  auto folder = make_own_folder();
  if (!folder) return err(folder.error());
  return make_at(own_name(*folder, st), true);
}

}  // namespace

std::string own_copy_folder() {
  // The program's data folder, where the window keeps its own data too.
  const std::string data = user_data_folder(kProgramIdentifier);
  return data.empty() ? std::string() : data + "/save-copies";
}

Settled settle_interrupted_save(const std::string& path, const struct stat& st) { return settle_both(path, st, false); }

void drop_copies_of_replaced(const std::string& path, const struct stat& st) {
  std::vector<std::string> names = {beside_name(path, st)};
  if (const std::string folder = own_copy_folder(); !folder.empty()) names.push_back(own_name(folder, st));
  for (const auto& name : names) {
    Fd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    // One that a save holds is that save's to remove.
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 || !still_named(name, fd.fd)) continue;
    remove_copy(name);
  }
}

Result<Unit, WriteFailure> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Read as well as written: the old bytes go to the copy. A file that may be written but not
  // read is refused here with the system's text.
  Fd target(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!target) return err(WriteFailure{false, os_error_text(errno)});
  struct stat st {};
  if (::fstat(target.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return err(WriteFailure{false, std::string(kNotRegularFile)});
  }

  // A copy that an interrupted save left is settled first, so that the copy made now holds a
  // version of the file and not a mixture.
  (void)settle_both(path, st, true);
  auto made = make_copy(path, st);
  if (!made) return err(WriteFailure{false, os_error_text(made.error())});
  Fd copy = std::move(made->first);
  const std::string copy_name = std::move(made->second);
  // Settling may have put old bytes back; the copy holds what the file holds now.
  if (::fstat(target.fd, &st) != 0) {
    const int e = errno;
    remove_copy(copy_name);
    return err(WriteFailure{false, os_error_text(e)});
  }

  CopyRecord record;
  record.file = id_of(target.fd, st);
  record.old_size = static_cast<std::uint64_t>(st.st_size);
  record.new_size = bytes.size();
  record.path = path;
  record.new_blocks.reserve((bytes.size() + kBlock - 1) / kBlock);
  for (std::size_t a = 0; a < bytes.size(); a += kBlock) {
    record.new_blocks.push_back(block_sum(bytes.data() + a, std::min(kBlock, bytes.size() - a)));
  }

  // 1. The old bytes and the record into the copy, on disk with its name before the file is
  //    touched. A failure (a full disk, a size limit) leaves the file as it was.
  auto refuse = [&](int e) -> Result<Unit, WriteFailure> {
    remove_copy(copy_name);
    return err(WriteFailure{false, os_error_text(e)});
  };
  {
    std::vector<std::uint8_t> buf(kInPlaceChunk);
    std::uint64_t pos = 0;
    while (pos < record.old_size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, record.old_size - pos));
      const ssize_t got = pread_at(target.fd, buf.data(), want, pos);
      if (got < 0) return refuse(errno);
      if (got == 0) break;  // shorter than it was a moment ago: the copy records what there is
      const auto n = static_cast<std::size_t>(got);
      for (std::size_t off = 0; off < n; off += kBlock) {
        record.old_sum = fold(record.old_sum, block_sum(buf.data() + off, std::min(kBlock, n - off)));
      }
      if (const int e = write_on(copy.fd, buf.data(), n); e != 0) return refuse(e);
      pos += n;
    }
    record.old_size = pos;
  }
  const auto tail = encode(record);
  if (const int e = write_on(copy.fd, tail.data(), tail.size()); e != 0) return refuse(e);
  if (const int e = fsync_of(copy.fd); e != 0) return refuse(e);
  if (const int e = sync_folder(folder_of(copy_name)); e != 0) return refuse(e);

  // 2. Room for every byte of the new content, the old content's holes included; where the file
  //    grows, its length grows with it (zeros until the bytes are written). A full disk or a size
  //    limit refuses here, the file back at its length.
  const off_t old_size = static_cast<off_t>(record.old_size);
  const off_t new_size = static_cast<off_t>(bytes.size());
  if (new_size > 0) {
    int e;
    do {
      e = ::posix_fallocate(target.fd, 0, new_size);
    } while (e == EINTR);
    if (e != 0) {
      struct stat now {};
      if (::fstat(target.fd, &now) != 0 || (now.st_size != old_size && ::ftruncate(target.fd, old_size) != 0)) {
        return err(WriteFailure{false, os_error_text(e)});  // the copy stays, for the next open
      }
      return refuse(e);
    }
  }

  // 3. The new bytes, piece by piece from the start, then the new length, on disk.
  int e = 0;
  for (std::size_t pos = 0; e == 0 && pos < bytes.size(); pos += kInPlaceChunk) {
    e = pwrite_at(target.fd, bytes.data() + pos, std::min(kInPlaceChunk, bytes.size() - pos), pos);
  }
  if (e == 0 && new_size < old_size && ::ftruncate(target.fd, new_size) != 0) e = errno;
  if (e == 0) e = fsync_of(target.fd);
  if (e != 0) {
    // The old bytes back from the copy; when even that fails the copy stays, for the next open.
    if (put_back(target.fd, copy.fd, record.old_size) == 0) remove_copy(copy_name);
    return err(WriteFailure{true, os_error_text(e)});
  }

  // 4. The copy is no longer needed; its lock goes with it.
  remove_copy(copy_name);
  copy.reset();
  const int fd = std::exchange(target.fd, -1);
  if (::close(fd) != 0) return err(WriteFailure{true, os_error_text(errno)});
  return Unit{};
}

}  // namespace cv::app
