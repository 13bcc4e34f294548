/*
 * Wraps the unit's system calls so that each retries after an interruption and returns an error
 * number, 0 for success: writes go on until every byte is written, reads until `n` bytes or the
 * end of the file. The file also turns an error number into text and takes a path's folder.
 */
#include "sys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cv/files.hpp"

namespace cv::files {

namespace sys {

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

ssize_t pread_at(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    // The offset moves on by `done`, so a short read carries on where it stopped; a read of 0 is
    // the end of the file.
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

int lock_waiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int lock_file(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  // A start of 0 and a length of 0 cover the whole file, however far it grows.
  l.l_len = 0;
  while (::fcntl(fd, F_OFD_SETLKW, &l) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool no_locks_here(int e) { return e == ENOLCK || e == EINVAL || e == EOPNOTSUPP || e == ENOSYS; }

int allocate(int fd, std::uint64_t length) {
  int e;
  do {
    // posix_fallocate returns its error instead of setting errno, so the loop tests `e`.
    e = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  } while (e == EINTR);
  return e;
}

}  // namespace sys

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // For example, "p.cvstudio" gives ".", "/p" gives "/", and "/a/b/p" gives "/a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace cv::files
