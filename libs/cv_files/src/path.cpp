#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "cv/files.hpp"

namespace cv::files {

namespace {

// How many symbolic links are followed at a path's last name before giving up, as the system
// does for the folders on the way.
constexpr int kMaxLinkHops = 40;

FileError refused(int e) { return FileError{false, os_error_text(e)}; }
FileError changed() { return FileError{false, std::string(kNotChosen)}; }

// The canonical form of the folder open as `fd`, reached as `written`: where the system finds it
// now, or the written form tidied when it cannot say.
std::string folder_path(int fd, const std::string& written) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, out.data(), out.size());
  if (n > 0 && static_cast<std::size_t>(n) < out.size() && out[0] == '/') {
    out.resize(static_cast<std::size_t>(n));
    if (!out.ends_with(" (deleted)")) return out;
  }
  std::error_code ec;
  auto weak = std::filesystem::weakly_canonical(written, ec);
  return ec ? std::filesystem::path(written).lexically_normal().string() : weak.string();
}

std::string joined(const std::string& folder, const std::string& name) {
  if (name == ".") return folder;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether the system would refuse to follow the link with the status `link` in the folder with
// the status `folder`: a folder that everyone may write and that keeps names to their owners,
// and a link of someone else's than this user's and the folder's owner's.
bool protected_link(const struct stat& folder, const struct stat& link) {
  const bool open_to_all = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return open_to_all && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

}  // namespace

Result<ChosenFile, FileError> resolve_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err(FileError{false, std::string(kNulInPath)});
  if (path.empty()) return err(refused(ENOENT));
  ChosenFile out;
  out.asked = std::string(path);
  std::string at = out.asked;
  if (!at.starts_with('/')) {
    std::error_code ec;
    at = std::filesystem::absolute(at, ec).string();
    if (ec) return err(refused(ec.value()));
  }
  for (int hops = 0;; ++hops) {
    // The folder part, by the system (links and "." and ".." included), and the last name.
    std::string folder = folder_of(at);
    std::string name = at.substr(at.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") {
      folder = at;
      name.assign(1, '.');
    }
    out.name = name;
    out.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) {
      // No such folder, or one that may not be entered: the command says so when it uses the file.
      out.error = errno;
      out.path = joined(folder_path(-1, folder), name);
      return out;
    }
    const std::string canonical_folder = folder_path(out.folder.fd, folder);
    out.path = joined(canonical_folder, name);
    struct stat st {};
    if (::fstatat(out.folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) out.error = errno;
      return out;  // nothing there yet (also where a dangling link leads)
    }
    if (!S_ISLNK(st.st_mode)) {
      out.exists = true;
      out.st = st;
      return out;
    }
    if (hops == kMaxLinkHops) return err(refused(ELOOP));
    struct stat folder_st {};
    if (::fstat(out.folder.fd, &folder_st) != 0) return err(refused(errno));
    if (protected_link(folder_st, st)) return err(refused(EACCES));
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlinkat(out.folder.fd, name.c_str(), link.data(), link.size());
    // Gone, or no longer a link, since it was looked at: not the path the user chose.
    if (n < 0) return err(errno == ENOENT || errno == EINVAL ? changed() : refused(errno));
    if (static_cast<std::size_t>(n) >= link.size()) return err(changed());
    link.resize(static_cast<std::size_t>(n));
    struct stat again {};
    if (::fstatat(out.folder.fd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(again.st_mode) ||
        again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_ctim.tv_sec != st.st_ctim.tv_sec ||
        again.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
      return err(changed());
    }
    if (link.empty()) return err(refused(ENOENT));
    at = link.front() == '/' ? link : joined(canonical_folder, link);
  }
}

}  // namespace cv::files
