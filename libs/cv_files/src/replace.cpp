#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cv/files.hpp"
#include "in_place.hpp"
#include "journal.hpp"
#include "sys.hpp"

namespace cv::files {

namespace {

std::atomic<std::uint64_t> g_size_limit{0};

// Makes a new file with a short name of its own in the folder open as `dfd`; its descriptor and
// name, or the error number. The name does not grow with the target's, so a name that fits still
// fits. Each name is written in `note` before it is tried, and the file's numbers once it is made.
Result<journal::Made, int> create_beside(int dfd, ::mode_t mode, journal::HeldNote& note) {
  auto made = journal::make_unique(
      dfd,
      [](std::uint64_t n, std::uint32_t random) {
        char name[80];
        std::snprintf(name, sizeof name, ".cv-save.%ld.%llu.%08x.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(n), random);
        return std::string(name);
      },
      O_WRONLY, mode,
      [&note](const std::string& name) {
        note.rewrite(journal::Note{0, 0, note.file_folder, name});
      });
  if (made && note) {
    struct stat st {};
    if (::fstat(made->fd.fd, &st) == 0) {
      note.rewrite(journal::Note{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                 note.file_folder, made->name});
    } else {
      note.drop();
    }
  }
  return made;
}

}  // namespace

std::uint64_t size_limit() {
  const std::uint64_t lowered = g_size_limit.load();
  return lowered != 0 ? lowered : kMaxReadBytes;
}

void set_size_limit_for_tests(std::uint64_t bytes) { g_size_limit.store(bytes); }

std::string too_large_text(std::uint64_t size) {
  const std::uint64_t limit = size_limit();
  const std::string limit_text =
      limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB" : std::to_string(limit) + " bytes";
  return "file too large: " + std::to_string(size) + " bytes (the limit is " + limit_text + ")";
}

namespace {

// Where a file's previous version is kept, and how to have it back.
std::string kept_in(const std::string& copy, std::uint64_t bytes) {
  return "; it is kept in " + copy + ", whose first " + std::to_string(bytes) +
         " bytes are that version (a project file once the rest is cut off; the file is used again once that copy "
         "is moved away)";
}

}  // namespace

std::string kept_copy_text(const std::string& copy, std::uint64_t bytes) {
  return "the last save of this file was cut short and its previous version could not be put back" +
         kept_in(copy, bytes);
}

std::string changed_since_cut_text(const std::string& copy, std::uint64_t bytes) {
  return "another program changed this file after a save of it was cut short, so its previous version was not put "
         "back over that change" +
         kept_in(copy, bytes);
}

std::string failed_save_kept_text(const std::string& why, const std::string& copy, std::uint64_t bytes) {
  return "the save failed (" + why + ") and the file could not be put back as it was" + kept_in(copy, bytes);
}

std::string cut_short_text() {
  const std::string here = own_copy_folder();
  return "the last save of this file was cut short and it holds no whole project; its previous version may be "
         "kept in the folder save-copies of the program's data folder of whoever saved it" +
         (here.empty() ? std::string() : " (here " + here + ")");
}

std::string no_place_for_copy_text(const std::string& reason) {
  return "no place to keep the previous version while saving (" + reason + ")";
}

Result<std::optional<std::string>, FileError> recover_interrupted_save(const ChosenFile& file) {
  if (!file.folder || !file.exists || !S_ISREG(file.st.st_mode)) return std::optional<std::string>();
  const Settlement s = settle_interrupted_save(file);
  if (const auto refused = refusal_of(s)) return err(FileError{false, *refused});
  switch (s.state) {
    case Settled::KeptNew: return std::optional<std::string>(std::string(kKeptNewNotice));
    case Settled::RestoredOld: return std::optional<std::string>(std::string(kRestoredOldNotice));
    default: break;
  }
  return std::optional<std::string>();
}

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::string changed_by_other_text(const FileStamp& known, const FileStamp& now) {
  std::string change;
  if (known.dev != now.dev || known.ino != now.ino) {
    change = "put another file at its name";
  } else if (known.size != now.size) {
    change = "changed its length from " + std::to_string(known.size) + " to " + std::to_string(now.size) + " bytes";
  } else {
    change = "wrote over its content";
  }
  return "another program " + change +
         " since this file was last opened or saved here, so it was not saved over; open it again to see that "
         "change, or save under another name";
}

Result<std::vector<std::uint8_t>, FileError> read_whole_file(const ChosenFile& file, FileStamp* stamp) {
  if (file.error != 0) return err(FileError{false, os_error_text(file.error)});
  // Nothing stood at the name when it was resolved: what stands there now was not chosen.
  if (!file.exists) return err(FileError{false, os_error_text(ENOENT)});
  // Without blocking: a FIFO opens at once (and is refused below) instead of waiting for a writer.
  Fd fd(::openat(file.folder.fd, file.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return err(FileError{false, errno == ELOOP ? std::string(kNotChosen) : os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return err(FileError{false, os_error_text(errno)});
  if (st.st_dev != file.st.st_dev || st.st_ino != file.st.st_ino) return err(FileError{false, std::string(kNotChosen)});
  if (!S_ISREG(st.st_mode)) {
    return err(FileError{false, S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string(kNotRegularFile)});
  }
  // Shared with other readers, after a save in place of the file by any program has ended. Where
  // the file system has no such locks, the file is read all the same, and refused when it changed
  // while it was read.
  bool locked = true;
  if (const int e = sys::lock_file(fd.fd, F_RDLCK); e != 0) {
    if (!sys::no_locks_here(e)) return err(FileError{false, os_error_text(e)});
    locked = false;
  }
  if (::fstat(fd.fd, &st) != 0) return err(FileError{false, os_error_text(errno)});
  const std::uint64_t limit = size_limit();
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return err(FileError{false, too_large_text(static_cast<std::uint64_t>(st.st_size))});
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FileError{false, os_error_text(errno)});
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return err(FileError{false, too_large_text(out.size() + static_cast<std::size_t>(n))});
    }
    out.insert(out.end(), buf, buf + n);
  }
  struct stat after {};
  if (!locked && (::fstat(fd.fd, &after) != 0 || after.st_size != st.st_size ||
                  after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                  after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec)) {
    return err(FileError{false, "the file changed while it was read"});
  }
  if (out.size() >= kCutMark.size() && std::memcmp(out.data(), kCutMark.data(), kCutMark.size()) == 0) {
    return err(FileError{false, cut_short_text()});
  }
  if (stamp != nullptr) *stamp = stamp_of(st);
  return out;
}

Result<FileStamp, FileError> write_file_replacing(const ChosenFile& target, std::span<const std::uint8_t> bytes) {
  // A file no open would read is not written: the one that stands stays as it is.
  if (bytes.size() > size_limit()) return err(FileError{false, too_large_text(bytes.size())});
  if (target.error != 0) return err(FileError{false, os_error_text(target.error)});
  const int dir = target.folder.fd;

  journal::remove_abandoned_save_files(target.exists ? &target.st : nullptr);

  // Whatever would stop the target itself from being opened for writing (a folder standing
  // there, a file that may not be written) is a failure to create the file, as it would be
  // without the detour through a new file. Nothing but a regular file is ever replaced.
  if (target.exists) {
    if (S_ISDIR(target.st.st_mode)) return err(FileError{false, os_error_text(EISDIR)});
    if (!S_ISREG(target.st.st_mode)) return err(FileError{false, std::string(kNotRegularFile)});
    if (::faccessat(dir, target.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      return err(FileError{false, os_error_text(errno)});
    }
    // A new file would split the links: the other names would keep the old content.
    if (target.st.st_nlink > 1) return write_in_place(target, bytes);
  }

  // A copy that an interrupted save in place left of the file is settled first; one that cannot
  // be settled keeps the file as it is, and the copy, until the user has dealt with it.
  if (target.exists) {
    if (const auto refused = refusal_of(settle_interrupted_save(target))) return err(FileError{false, *refused});
  }

  // A new file starts private; once written it takes the old file's permissions (or, for a
  // file that did not exist, read and write for everyone less the umask, as creating it would).
  // It is made, and renamed over the name, relative to the resolved folder.
  journal::HeldNote note = journal::open_note(folder_of(target.path));
  auto created = create_beside(dir, target.exists ? 0600 : 0666, note);
  if (!created) {
    note.drop();
    const int e = created.error();
    // A file that may be written in a folder that may not: write the file itself.
    if (target.exists && (e == EACCES || e == EPERM)) return write_in_place(target, bytes);
    return err(FileError{false, os_error_text(e)});
  }
  Fd fd = std::move(created->fd);
  const std::string tmp = std::move(created->name);

  auto fail = [&](int e) -> Result<FileStamp, FileError> {
    fd.reset();
    ::unlinkat(dir, tmp.c_str(), 0);
    note.drop();
    return err(FileError{true, os_error_text(e)});
  };

  if (const int e = sys::pwrite_at(fd.fd, bytes.data(), bytes.size(), 0); e != 0) return fail(e);
  if (target.exists) {
    // The owner and group where the process may set them (the group alone when only that is
    // allowed), then the permission bits, which a change of owner may have cleared.
    // Neither allowed: the file belongs to this process's user, as a new file would. A disk that
    // keeps no modes (FAT through FUSE) has the new file as it makes it: a mode that cannot be
    // kept does not fail the save.
    const bool owned = ::fchown(fd.fd, target.st.st_uid, target.st.st_gid) == 0 ||
                       ::fchown(fd.fd, static_cast<uid_t>(-1), target.st.st_gid) == 0;
    (void)owned;
    (void)::fchmod(fd.fd, target.st.st_mode & 07777);
  }
  if (::fsync(fd.fd) != 0) return fail(errno);
  struct stat written {};
  if (::fstat(fd.fd, &written) != 0) return fail(errno);
  if (::renameat(dir, tmp.c_str(), dir, target.name.c_str()) != 0) return fail(errno);
  note.drop();
  fd.reset();
  // Make the rename itself durable; a failure here no longer endangers either file.
  Fd sync(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync) (void)sys::fsync_of(sync.fd);
  return stamp_of(written);
}

}  // namespace cv::files
