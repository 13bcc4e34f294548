#include "commands/in_place_save.hpp"

#include "cv/user_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statfs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace cv::app {

namespace {

// The unit of the checksums: a page of the file.
constexpr std::size_t kBlock = 4096;
static_assert(kInPlaceChunk % kBlock == 0);

// The last eight bytes of every copy.
constexpr char kCopyMagic[8] = {'c', 'v', '-', 'k', 'e', 'e', 'p', '1'};
// The record of a copy stands after the old bytes: its fixed fields, a path and the sums of a
// content of at most kMaxReadBytes. A longer one is taken for damage before it is read.
constexpr std::uint64_t kMaxRecordBytes = 8 * 16 + PATH_MAX + 8 * (kMaxReadBytes / kBlock + 1);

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

// Waits for the exclusive lock of the file; the error number, or 0.
int lock_waiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
  // Sizes that no save writes are refused before anything more is read: the old bytes are what
  // stands before the record, and the record holds the sums of the new content and no more.
  if (size - 16 - length > kMaxReadBytes) return std::nullopt;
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
  if (short_of_bytes || r.old_size != size - 16 - length || r.new_size > kMaxReadBytes || path_size > PATH_MAX ||
      length != 8 * 11 + path_size + 8 * ((r.new_size + kBlock - 1) / kBlock) || path_size > rec.size() - at) {
    return std::nullopt;
  }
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
  std::vector<std::uint8_t> key;
  put(key, id.has_birth ? 1 : 0);
  put(key, static_cast<std::uint64_t>(id.birth_sec));
  put(key, id.birth_nsec);
  key.insert(key.end(), path.begin(), path.end());
  return name_prefix(id) + hex_of(block_sum(key.data(), key.size()), 16) + "-" + hex_of(random, 8) + ".keep";
}

// The path as the record keeps it: absolute, so that it means the same to any later process.
std::string absolute_path(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  auto a = std::filesystem::absolute(path, ec);
  return ec ? path : a.string();
}

// Whether the path a copy recorded is the path of the file with the status `st`: the same path,
// or one that names that very file now (another of its links, the same folder by another way).
bool names_file(const std::string& recorded, const std::string& path, const struct stat& st) {
  if (recorded == path) return true;
  struct stat now {};
  return ::stat(recorded.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The names in the folder open as `dfd` that copies of the file `id` would have, in order.
std::vector<std::string> copy_names(int dfd, const FileId& id) {
  std::vector<std::string> out;
  const int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return out;
  }
  const std::string prefix = name_prefix(id);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name.ends_with(".keep")) out.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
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

// The state of a file measured against the copy that an interrupted save kept of it.
struct Measure {
  bool whole_new = false;   // the new content, whole
  bool whole_old = false;   // the old content, whole
  bool plausible = false;   // a state the save could have left
  bool copy_sound = false;  // the copy's old bytes are the ones it recorded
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
  bool in_order = true;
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
      const std::uint8_t* f = file.data() + off;
      const std::uint8_t* o = old.data() + off;
      const std::size_t old_cmp = std::min(file_here, old_here);
      const bool old_ok = std::memcmp(f, o, old_cmp) == 0 &&
                          std::all_of(f + old_cmp, f + file_here, [](std::uint8_t c) { return c == 0; });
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
  m.whole_new = all_new;
  m.whole_old = all_old;
  m.plausible = each_known && (foreign == 0 || (foreign == 1 && in_order && length == larger));
  m.copy_sound = old_sum == r.old_sum;
  return m;
}

// Writes the old bytes of the copy back over the file where they differ (on a copy-on-write
// disk every block written needs room of its own) and cuts it to their length; the error
// number, or 0.
int put_back(int target, int copy, std::uint64_t old_size) {
  std::vector<std::uint8_t> buf(kInPlaceChunk), now(kInPlaceChunk);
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
    if (record->file.dev != now.dev || record->file.ino != now.ino || !same_birth(record->file, now) ||
        !names_file(record->path, path, st)) {
      continue;
    }
    const Settlement kept{Settled::Kept, folder + "/" + name};
    const Measure m = measure(target, static_cast<std::uint64_t>(st.st_size), copy.fd, *record);
    if (m.read_failed) return kept;
    if (m.whole_new) {
      remove_copy(dfd, name);
      return {Settled::KeptNew, {}};
    }
    if (!m.copy_sound) {
      remove_copy(dfd, name);  // damaged: no version of anything
      continue;
    }
    if (m.whole_old) {
      remove_copy(dfd, name);
      return {Settled::RestoredOld, {}};
    }
    if (!m.plausible || !writable || put_back(target, copy.fd, record->old_size) != 0) return kept;
    remove_copy(dfd, name);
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

}  // namespace

std::string own_copy_folder() {
  // The program's data folder, where the window keeps its own data too.
  const std::string data = user_data_folder(kProgramIdentifier);
  return data.empty() ? std::string() : data + "/save-copies";
}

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
  return std::exchange(fd.fd, -1);
}

Settlement settle_interrupted_save(const std::string& path, const struct stat& st) {
  const std::string folder = own_copy_folder();
  auto opened = open_private_folder(folder, false);
  if (!opened) return {};  // no copy was ever kept there, or none that may be trusted
  Fd dir(*opened);
  // Without a copy of this file nothing is waited for.
  FileId id;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  if (copy_names(dir.fd, id).empty()) return {};
  if (lock_waiting(dir.fd) != 0) return {};

  bool writable = true;
  Fd target(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!target && errno == EACCES) {
    writable = false;
    target = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!target) return {};
  struct stat tst {};
  if (::fstat(target.fd, &tst) != 0 || !S_ISREG(tst.st_mode) || tst.st_ino != st.st_ino || tst.st_dev != st.st_dev) {
    return {};  // the path names another file by now
  }
  return settle_in(dir.fd, folder, absolute_path(path), target.fd, writable, tst);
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
  // A copy no open would read.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes || bytes.size() > kMaxReadBytes) {
    return err(WriteFailure{false, os_error_text(EFBIG)});
  }

  const std::string folder = own_copy_folder();
  auto opened = open_private_folder(folder, true);
  if (!opened) return err(WriteFailure{false, no_place_for_copy_text(opened.error())});
  Fd dir(*opened);
  // Held until the copy is gone: no other save or open of this user settles or writes meanwhile.
  if (const int e = lock_waiting(dir.fd); e != 0) {
    return err(WriteFailure{false, no_place_for_copy_text(folder + ": " + os_error_text(e))});
  }

  // A copy that an interrupted save left is settled first, so that the copy made now holds a
  // version of the file and not a mixture; one that cannot be settled keeps the file as it is.
  const std::string where = absolute_path(path);
  if (const Settlement s = settle_in(dir.fd, folder, where, target.fd, true, st); s.state == Settled::Kept) {
    return err(WriteFailure{false, kept_copy_text(s.copy)});
  }
  // Settling may have put old bytes back; the copy holds what the file holds now.
  if (::fstat(target.fd, &st) != 0) return err(WriteFailure{false, os_error_text(errno)});

  CopyRecord record;
  record.file = id_of(target.fd, st);
  record.old_size = static_cast<std::uint64_t>(st.st_size);
  record.new_size = bytes.size();
  record.path = where;
  record.new_blocks.reserve((bytes.size() + kBlock - 1) / kBlock);
  for (std::size_t a = 0; a < bytes.size(); a += kBlock) {
    record.new_blocks.push_back(block_sum(bytes.data() + a, std::min(kBlock, bytes.size() - a)));
  }

  std::string copy_at;
  Fd copy;
  {
    std::random_device rd;
    int e = EEXIST;
    for (int attempt = 0; attempt < 16 && !copy; ++attempt) {
      copy_at = copy_name(record.file, where, rd());
      copy = Fd(::openat(dir.fd, copy_at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy) e = errno;
      if (!copy && e != EEXIST) break;
    }
    if (!copy) return err(WriteFailure{false, no_place_for_copy_text(folder + ": " + os_error_text(e))});
  }
  // Private whatever the umask, as every copy that is trusted is.
  auto refuse_copy = [&](int e) -> Result<Unit, WriteFailure> {
    remove_copy(dir.fd, copy_at);
    return err(WriteFailure{false, no_place_for_copy_text(folder + ": " + os_error_text(e))});
  };
  if (::fchmod(copy.fd, 0600) != 0) return refuse_copy(errno);

  // 1. The old bytes and the record into the copy, on disk with its name before the file is
  //    touched. A failure (a full disk, a size limit) leaves the file as it was.
  {
    std::vector<std::uint8_t> buf(kInPlaceChunk);
    std::uint64_t pos = 0;
    while (pos < record.old_size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceChunk, record.old_size - pos));
      const ssize_t got = pread_at(target.fd, buf.data(), want, pos);
      if (got < 0) {
        const int e = errno;
        remove_copy(dir.fd, copy_at);
        return err(WriteFailure{false, os_error_text(e)});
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
  const auto tail = encode(record);
  if (const int e = write_on(copy.fd, tail.data(), tail.size()); e != 0) return refuse_copy(e);
  if (const int e = fsync_of(copy.fd); e != 0) return refuse_copy(e);
  if (const int e = fsync_of(dir.fd); e != 0) return refuse_copy(e);

  auto refuse = [&](int e) -> Result<Unit, WriteFailure> {
    remove_copy(dir.fd, copy_at);
    return err(WriteFailure{false, os_error_text(e)});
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
    int e;
    do {
      e = ::posix_fallocate(target.fd, 0, new_size);
    } while (e == EINTR);
    if (e != 0) {
      struct stat now {};
      if (::fstat(target.fd, &now) != 0 || (now.st_size != old_size && ::ftruncate(target.fd, old_size) != 0)) {
        return err(WriteFailure{false, kept_copy_text(folder + "/" + copy_at)});  // the copy stays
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
    if (put_back(target.fd, copy.fd, record.old_size) != 0) {
      return err(WriteFailure{true, kept_copy_text(folder + "/" + copy_at)});
    }
    remove_copy(dir.fd, copy_at);
    return err(WriteFailure{true, os_error_text(e)});
  }

  // 4. The copy is no longer needed.
  remove_copy(dir.fd, copy_at);
  copy.reset();
  const int fd = std::exchange(target.fd, -1);
  if (::close(fd) != 0) return err(WriteFailure{true, os_error_text(errno)});
  return Unit{};
}

}  // namespace cv::app
