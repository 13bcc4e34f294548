#include "commands/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <algorithm>

#include "commands/in_place_save.hpp"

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

// Whether `name` has the form of the new files that saves write beside their targets,
// ".cv-save.<pid>.<n>.<8 hex digits>.tmp".
bool is_save_file_name(std::string_view name) {
  constexpr std::string_view kStart = ".cv-save.", kEnd = ".tmp";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  name = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  auto take = [&name](auto is_digit, std::size_t min, std::size_t max, bool last) {
    std::size_t n = 0;
    while (n < name.size() && is_digit(name[n])) ++n;
    if (n < min || n > max) return false;
    name.remove_prefix(n);
    if (last) return name.empty();
    if (name.empty() || name.front() != '.') return false;
    name.remove_prefix(1);
    return true;
  };
  auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return take(decimal, 1, 20, false) && take(decimal, 1, 20, false) && take(hex, 8, 8, true);
}

// Removes from `folder` the files that saves killed part-way left there: those of the save-file
// name form whose lock can be taken (a running save holds its own). Nothing else is touched,
// and nothing through a link.
void remove_abandoned_save_files(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_save_file_name(entry->d_name)) continue;
    const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      (void)::unlinkat(dfd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Makes a new file with a short name of its own in `folder` and takes its lock; its descriptor
// and path, or the error number. The name does not grow with the target's, so a name that fits
// still fits.
Result<std::pair<int, std::string>, int> create_beside(const std::string& target, ::mode_t mode) {
  const auto slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[80];
    std::snprintf(name, sizeof name, ".cv-save.%ld.%llu.%08x.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)), rd());
    std::string tmp = prefix + name;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return err(errno);
      continue;
    }
    // Another save's clean-up may have found the file before its lock was taken, and removed
    // it: then a new one is made.
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {
    }, named{};
    if (locked == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return std::pair<int, std::string>{fd, std::move(tmp)};
    }
    ::close(fd);
  }
  return err(EEXIST);
}

}  // namespace

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::string> recover_interrupted_save(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  auto resolved = resolve_target(path);
  if (!resolved || !resolved->exists || !S_ISREG(resolved->st.st_mode)) return std::nullopt;
  switch (settle_interrupted_save(resolved->path, resolved->st)) {
    case Settled::KeptNew: return std::string(kKeptNewNotice);
    case Settled::RestoredOld: return std::string(kRestoredOldNotice);
    case Settled::Nothing: break;
  }
  return std::nullopt;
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

  remove_abandoned_save_files(folder_of(target.path));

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

  // A new file starts private; once written it takes the old file's permissions (or, for a
  // file that did not exist, read and write for everyone less the umask, as creating it would).
  auto created = create_beside(target.path, target.exists ? 0600 : 0666);
  if (!created) {
    const int e = created.error();
    // A file that may be written in a folder that may not: write the file itself.
    if (target.exists && (e == EACCES || e == EPERM)) return write_in_place(target.path, bytes);
    return err(WriteFailure{false, os_error_text(e)});
  }
  int fd = created->first;
  const std::string tmp = created->second;

  auto fail = [&](int e) -> Result<Unit, WriteFailure> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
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
  // Renamed while its lock is held, so that no other save takes it for abandoned; the content is
  // on disk, so closing it afterwards endangers neither file.
  if (::rename(tmp.c_str(), target.path.c_str()) != 0) return fail(errno);
  ::close(fd);
  fd = -1;
  // Make the rename itself durable; a failure here no longer endangers either file.
  const int dfd = ::open(folder_of(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (target.exists) drop_copies_of_replaced(target.path, target.st);
  return Unit{};
}

}  // namespace cv::app
