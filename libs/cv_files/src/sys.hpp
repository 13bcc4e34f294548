#pragma once
// The system calls the unit makes, each carried on after an interruption (EINTR), with the error
// number of a failure (0 for none).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace cv::files::sys {

// Writes all of `n` bytes at the descriptor's position.
int write_on(int fd, const std::uint8_t* p, std::size_t n);
// Writes all of `n` bytes at `at`.
int pwrite_at(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at);
// Reads up to `n` bytes at `at`: how many there were (fewer at the end of the file), or -1 with
// errno set.
ssize_t pread_at(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at);
int fsync_of(int fd);
// Waits for the exclusive lock (flock) of the file.
int lock_waiting(int fd);
// Waits for a lock of the whole file of its open description (F_OFD_SETLKW): shared for
// F_RDLCK, exclusive for F_WRLCK. Held until the descriptor is closed.
int lock_file(int fd, short type);
// Whether a failure of lock_file says that the file system has no such locks.
bool no_locks_here(int e);
// Reserves room for the file's first `length` bytes.
int allocate(int fd, std::uint64_t length);

}  // namespace cv::files::sys
