#include "commands/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "commands/in_place_save.hpp"
#include "cv/user_folders.hpp"

namespace cv::app {

namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// How many symbolic links a save follows before giving up, as the system does for a path.
constexpr int kMaxLinkHops = 40;

std::string too_large_text(std::uint64_t size) {
  return "file too large: " + std::to_string(size) + " bytes (the limit is 512 MiB)";
}

// Writes all of `bytes` at the file's start; the error number of the first failure, or 0.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// What a save finds at its path once symbolic links are followed.
struct Target {
  std::string path;  // the file to write: the path itself, or where its links lead
  bool exists = false;
  struct stat st {};
};

Result<Target, WriteFailure> resolve_target(const std::string& path) {
  Target t;
  t.path = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(t.path.c_str(), &t.st) != 0) {
      if (errno == ENOENT) return t;  // nothing there yet (also where a dangling link leads)
      return err(WriteFailure{false, os_error_text(errno)});
    }
    if (!S_ISLNK(t.st.st_mode)) {
      t.exists = true;
      return t;
    }
    if (hops == kMaxLinkHops) return err(WriteFailure{false, os_error_text(ELOOP)});
    std::string link(static_cast<std::size_t>(t.st.st_size > 0 ? t.st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(t.path.c_str(), link.data(), link.size());
    if (n < 0) return err(WriteFailure{false, os_error_text(errno)});
    if (static_cast<std::size_t>(n) >= link.size()) return err(WriteFailure{false, os_error_text(ENAMETOOLONG)});
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return err(WriteFailure{false, os_error_text(ENOENT)});
    t.path = link.front() == '/' ? link : folder_of(t.path) + "/" + link;
  }
}

// ---------------------------------------------------------------------------------------------
// The notes of the new files that saves make beside their targets, in the program's data
// folder: one note a file, locked by its save while the save runs, holding where the file is
// and which file it is. A note whose lock is free is that of a save that no longer runs; the
// file it names is removed when that name still holds the very file the save made.
//
// A note is written before its file is made, naming the file it plans with no device and inode
// (both 0, which no file has), and is written over with the file's numbers once it is made; so a
// save killed at any point after making its file leaves a note of it.

constexpr std::string_view kNoteMagic = "cv-save-note1";

std::string notes_folder() {
  const std::string data = user_data_folder(kProgramIdentifier);
  return data.empty() ? std::string() : data + "/save-temps";
}

struct Note {
  std::uint64_t dev = 0, ino = 0;  // both 0 while the file is only planned
  std::string folder, name;
  bool planned() const { return dev == 0 && ino == 0; }
};

std::string encode_note(const Note& n) {
  std::string out(kNoteMagic);
  for (const std::string& field : {std::to_string(n.dev), std::to_string(n.ino), n.folder, n.name}) {
    out += '\0';
    out += field;
  }
  out += '\0';
  return out;
}

std::optional<Note> decode_note(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    fields.push_back(text.substr(at, end - at));
  }
  if (at != text.size() || fields.size() != 5 || fields[0] != kNoteMagic) return std::nullopt;
  auto number = [](const std::string& t, std::uint64_t& v) {
    if (t.empty() || t.size() > 20 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    v = std::stoull(t);
    return true;
  };
  Note n;
  if (!number(fields[1], n.dev) || !number(fields[2], n.ino) || fields[3].empty() || fields[4].empty() ||
      fields[4].find('/') != std::string::npos || fields[4] == "." || fields[4] == "..") {
    return std::nullopt;
  }
  n.folder = std::move(fields[3]);
  n.name = std::move(fields[4]);
  return n;
}

// The note of one new file, held (and its lock with it) while its save runs.
struct HeldNote {
  Fd folder;  // the notes folder
  Fd note;
  std::string name;
  std::string file_folder;  // the absolute path of the folder of the file it notes
  explicit operator bool() const { return static_cast<bool>(note); }
  // Drops the note: its file was renamed over the target or removed, or was never made.
  void drop() {
    if (note) {
      (void)::unlinkat(folder.fd, name.c_str(), 0);
      note.reset();
    }
  }
  // Writes the note over with `n`, or drops it when that fails: a note that may name another
  // file than the save's is no note at all.
  void rewrite(const Note& n) {
    if (!note) return;
    const std::string text = encode_note(n);
    if (::lseek(note.fd, 0, SEEK_SET) != 0 ||
        ::write(note.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(note.fd, static_cast<off_t>(text.size())) != 0) {
      drop();
    }
  }
};

// A new note, locked and still empty, for a file to be made in the folder `folder`; nothing (and
// no note) when the data folder cannot be used.
HeldNote open_note(const std::string& folder) {
  HeldNote held;
  auto opened = open_private_folder(notes_folder(), true);
  if (!opened) return held;
  held.folder = Fd(*opened);
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && !held.note; ++attempt) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%llu-%08x.note", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)), rd());
    held.name = text;
    held.note = Fd(::openat(held.folder.fd, text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.note && errno != EEXIST) return {};
  }
  if (!held.note || ::flock(held.note.fd, LOCK_EX | LOCK_NB) != 0) {
    held.drop();
    return {};
  }
  held.file_folder = folder;
  if (!held.file_folder.starts_with('/')) {
    std::error_code ec;
    held.file_folder = std::filesystem::absolute(held.file_folder, ec).string();
  }
  return held;
}

// Whether the file `there` at the name a planned note names is the one its save made: a regular,
// empty file of this user's made no earlier than the note was last written (a file that stood
// there when the save tried the name is older than the note).
bool made_after_note(const struct stat& there, const struct stat& note) {
  if (!S_ISREG(there.st_mode) || there.st_size != 0 || there.st_uid != ::geteuid()) return false;
  return there.st_ctim.tv_sec > note.st_mtim.tv_sec ||
         (there.st_ctim.tv_sec == note.st_mtim.tv_sec && there.st_ctim.tv_nsec >= note.st_mtim.tv_nsec);
}

// Removes the new files of saves that were killed part-way, as their notes prove them, and those
// notes; never the file `keep` (the one being saved, when it exists), which a note names only
// when the user took such a file for a file of their own.
void remove_abandoned_save_files(const struct stat* keep) {
  auto opened = open_private_folder(notes_folder(), false);
  if (!opened) return;
  Fd notes(*opened);
  std::vector<std::string> names;
  {
    const int fd = ::openat(notes.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      if (fd >= 0) ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name).ends_with(".note")) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    Fd note(::openat(notes.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!note) continue;
    struct stat held {
    }, named{};
    // Only a note of this user's, not held by a save that runs, still under its name.
    if (::fstat(note.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        held.st_size > 3 * PATH_MAX || ::flock(note.fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(notes.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      continue;
    }
    std::string text(static_cast<std::size_t>(held.st_size), '\0');
    const ssize_t n = ::pread(note.fd, text.data(), text.size(), 0);
    if (n >= 0 && static_cast<std::size_t>(n) == text.size()) {
      if (const auto found = decode_note(text)) {
        Fd folder(::open(found->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat there {};
        if (folder && ::fstatat(folder.fd, found->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(there.st_mode) &&
            (found->planned() ? made_after_note(there, held)
                              : static_cast<std::uint64_t>(there.st_dev) == found->dev &&
                                    static_cast<std::uint64_t>(there.st_ino) == found->ino) &&
            (keep == nullptr || keep->st_dev != there.st_dev || keep->st_ino != there.st_ino) &&
            ::unlinkat(folder.fd, found->name.c_str(), 0) == 0) {
          (void)::fsync(folder.fd);
        }
      }
    }
    (void)::unlinkat(notes.fd, name.c_str(), 0);
  }
}

// Makes a new file with a short name of its own in the folder open as `dfd` and takes its lock;
// its descriptor and name, or the error number. The name does not grow with the target's, so a
// name that fits still fits. Each name is written in `note` before it is tried, and the file's
// numbers once it is made.
Result<std::pair<int, std::string>, int> create_beside(int dfd, ::mode_t mode, HeldNote& note) {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[80];
    std::snprintf(name, sizeof name, ".cv-save.%ld.%llu.%08x.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)), rd());
    note.rewrite(Note{0, 0, note.file_folder, name});
    const int fd = ::openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return err(errno);
      continue;
    }
    if (note) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        note.rewrite(
            Note{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), note.file_folder, name});
      } else {
        note.drop();
      }
    }
    return std::pair<int, std::string>{fd, std::string(name)};
  }
  return err(EEXIST);
}

}  // namespace

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string kept_copy_text(const std::string& copy) {
  return "the last save of this file was cut short and its previous version could not be put back; it is kept "
         "in " +
         copy;
}

std::string no_place_for_copy_text(const std::string& reason) {
  return "no place to keep the previous version while saving (" + reason + ")";
}

CmdResult<std::optional<std::string>> recover_interrupted_save(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::optional<std::string>();
  auto resolved = resolve_target(path);
  if (!resolved || !resolved->exists || !S_ISREG(resolved->st.st_mode)) return std::optional<std::string>();
  const Settlement s = settle_interrupted_save(resolved->path, resolved->st);
  switch (s.state) {
    case Settled::KeptNew: return std::optional<std::string>(std::string(kKeptNewNotice));
    case Settled::RestoredOld: return std::optional<std::string>(std::string(kRestoredOldNotice));
    case Settled::Kept: return err(CmdError::io(kept_copy_text(s.copy)));
    case Settled::Nothing: break;
  }
  return std::optional<std::string>();
}

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

CmdResult<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err(CmdError::io(std::string(kNulInPath)));
  // Without blocking: a FIFO opens at once (and is refused below) instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(CmdError::io(os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(CmdError::io(os_error_text(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(CmdError::io(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string(kNotRegularFile)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
    ::close(fd);
    return err(CmdError::io(too_large_text(static_cast<std::uint64_t>(st.st_size))));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(CmdError::io(os_error_text(e)));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
      ::close(fd);
      return err(CmdError::io(too_large_text(out.size() + static_cast<std::size_t>(n))));
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<Unit, WriteFailure> write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.find('\0') != std::string::npos) return err(WriteFailure{false, std::string(kNulInPath)});
  if (path.empty()) return err(WriteFailure{false, os_error_text(ENOENT)});
  auto resolved = resolve_target(path);
  if (!resolved) return err(std::move(resolved).error());
  const Target& target = *resolved;

  remove_abandoned_save_files(target.exists ? &target.st : nullptr);

  // Whatever would stop the target itself from being opened for writing (a folder standing
  // there, a file that may not be written) is a failure to create the file, as it would be
  // without the detour through a new file. Nothing but a regular file is ever replaced.
  if (target.exists) {
    if (S_ISDIR(target.st.st_mode)) return err(WriteFailure{false, os_error_text(EISDIR)});
    if (!S_ISREG(target.st.st_mode)) return err(WriteFailure{false, std::string(kNotRegularFile)});
    if (::access(target.path.c_str(), W_OK) != 0) return err(WriteFailure{false, os_error_text(errno)});
    // A new file would split the links: the other names would keep the old content.
    if (target.st.st_nlink > 1) return write_in_place(target.path, bytes);
  }

  // A copy that an interrupted save in place left of the file is settled first; one that cannot
  // be settled keeps the file as it is, and the copy, until the user has dealt with it.
  if (target.exists) {
    if (const Settlement s = settle_interrupted_save(target.path, target.st); s.state == Settled::Kept) {
      return err(WriteFailure{false, kept_copy_text(s.copy)});
    }
  }

  // The new file is made, and renamed, relative to the target's folder.
  const std::string folder = folder_of(target.path);
  const auto slash = target.path.rfind('/');
  const std::string name = slash == std::string::npos ? target.path : target.path.substr(slash + 1);
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return err(WriteFailure{false, os_error_text(errno)});

  // A new file starts private; once written it takes the old file's permissions (or, for a
  // file that did not exist, read and write for everyone less the umask, as creating it would).
  HeldNote note = open_note(folder);
  auto created = create_beside(dir.fd, target.exists ? 0600 : 0666, note);
  if (!created) {
    note.drop();
    const int e = created.error();
    // A file that may be written in a folder that may not: write the file itself.
    if (target.exists && (e == EACCES || e == EPERM)) return write_in_place(target.path, bytes);
    return err(WriteFailure{false, os_error_text(e)});
  }
  int fd = created->first;
  const std::string tmp = created->second;

  auto fail = [&](int e) -> Result<Unit, WriteFailure> {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    note.drop();
    return err(WriteFailure{true, os_error_text(e)});
  };

  if (const int e = write_all(fd, bytes); e != 0) return fail(e);
  if (target.exists) {
    // The owner and group where the process may set them (the group alone when only that is
    // allowed), then the permission bits, which a change of owner may have cleared.
    // Neither allowed: the file belongs to this process's user, as a new file would.
    const bool owned = ::fchown(fd, target.st.st_uid, target.st.st_gid) == 0 ||
                       ::fchown(fd, static_cast<uid_t>(-1), target.st.st_gid) == 0;
    (void)owned;
    if (::fchmod(fd, target.st.st_mode & 07777) != 0) return fail(errno);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) return fail(errno);
  note.drop();
  ::close(fd);
  fd = -1;
  // Make the rename itself durable; a failure here no longer endangers either file.
  Fd sync(::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync) (void)::fsync(sync.fd);
  return Unit{};
}

}  // namespace cv::app
