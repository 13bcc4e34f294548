// The copies that saves in place keep of a file's old bytes are the program's own: never taken
// from anywhere else, never removed for another file, and a save that has nowhere to keep one, or
// whose disk fills up, says so and leaves the file whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "cv/files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

// The checksums of a copy's record, as a forger would compute them.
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

std::vector<std::uint64_t> block_sums(const std::string& bytes) {
  std::vector<std::uint64_t> out;
  for (std::size_t a = 0; a < bytes.size(); a += 4096) {
    out.push_back(block_sum(reinterpret_cast<const std::uint8_t*>(bytes.data()) + a,
                            std::min<std::size_t>(4096, bytes.size() - a)));
  }
  return out;
}

struct Claim {
  std::uint64_t dev = 0, ino = 0;
  bool has_birth = false;
  std::int64_t birth_sec = 0;
  std::string path;
  std::string old_bytes;  // what the copy says the file held
  std::uint64_t new_size = 0;
  std::vector<std::uint64_t> new_blocks;
};

// A copy in the form that saves in place write, claiming what `c` says.
std::string forged_copy(const Claim& c) {
  std::string rec;
  auto put = [&rec](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) rec.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::uint64_t old_sum = 0;
  for (auto s : block_sums(c.old_bytes)) old_sum = fold(old_sum, s);
  put(c.dev);
  put(c.ino);
  put(c.has_birth ? 1 : 0);
  put(static_cast<std::uint64_t>(c.birth_sec));
  put(0);
  put(c.old_bytes.size());
  put(old_sum);
  put(c.new_size);
  put(c.path.size());
  rec += c.path;
  put(c.new_blocks.size());
  for (auto b : c.new_blocks) put(b);
  put(block_sum(reinterpret_cast<const std::uint8_t*>(rec.data()), rec.size()));
  std::string out = c.old_bytes + rec;
  const std::uint64_t length = rec.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  return out + "cv-keep1";
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A project of some 40 KiB (a photo of noise), saved at `path`, titled "Garden".
void save_project(const std::string& path) {
  AppState state;
  std::uint32_t seed = 3;
  const auto photo = png_bytes(rgb_image(96, 96, [&seed](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 3> {
    seed = seed * 1103515245u + 12345u;
    return {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
            static_cast<std::uint8_t>(seed >> 8)};
  }));
  const std::string doc = id_of(import_ok(state, photo));
  auto layers = json::Value::array({obj({{"id", "l"},
                                         {"name", "Photo"},
                                         {"visible", true},
                                         {"offset_x", 0},
                                         {"offset_y", 0},
                                         {"kind", "image"},
                                         {"backend_doc_id", doc}})});
  auto a = call(state, "project_save", with_args(project_args(path, layers)));
  ASSERT_TRUE(a.ok) << a.text;
}

std::string save_line(const std::string& path) {
  return "project_save\t" + with_args(project_args(path, json::Value::array())) + "\n";
}

std::string open_line(const std::string& path) { return "project_open\t" + with_args(obj({{"path", path}})) + "\n"; }

// The title and notices of the project at `path` opened by a fresh driver, or the refusal.
std::string opened(const std::string& path, const std::string& env) {
  auto [lines, status] = run_driver(open_line(path), "env " + env);
  if (lines.size() != 1) return "no answer";
  if (!lines[0].starts_with("ok\t")) return lines[0];
  const auto v = parse_or_die(lines[0].substr(3));
  return v["title"].get<std::string>() + (v.contains("notices") ? " " + v["notices"].dump() : std::string());
}

std::string copies_in(const std::string& data) { return data + "/studio.corvane.desktop/save-copies"; }

void write_as(const std::string& path, const std::string& bytes, uid_t uid, ::mode_t mode) {
  write_text(path, bytes);
  ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Another user puts a copy of their own making beside a user's project in a shared folder (the
// user's bytes with the title changed, a record that names the project and has checksums to
// match), and copies that are not the user's own private files in the program's folder: the
// project opens as it is, untold, and none of them is read, changed or removed.
TEST(CmdSaveCopies, CopiesThatAnotherHandMadeAreNeverTaken) {
  if (::geteuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) {
    GTEST_SKIP() << "planting another user's file needs root and setpriv";
  }
  ScratchDir dir;
  ::chmod(dir.path.c_str(), 0755);
  const std::string shared = dir.file("shared"), data = dir.file("data");
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string path = shared + "/p.cvstudio";
  save_project(path);
  const std::string bytes = read_text(path);
  ASSERT_GT(bytes.size(), 3 * 4096u);
  std::string theirs = bytes;
  theirs.replace(theirs.find("\"Garden\""), 8, "\"Gardex\"");
  const struct stat st = stat_of(path);
  Claim c;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.path = path;
  c.old_bytes = theirs;
  c.new_size = bytes.size();
  c.new_blocks = block_sums(bytes);
  c.new_blocks.back() ^= 1;  // the last block "not yet written": the put-back would take theirs
  const std::string forged = forged_copy(c);

  // Beside the project, written by the other user.
  write_text(dir.file("forged"), forged);
  ::chmod(dir.file("forged").c_str(), 0644);
  const std::string beside = shared + "/.cv-keep." + std::to_string(st.st_ino);
  ASSERT_EQ(std::system(
                ("setpriv --reuid=65534 --regid=65534 --clear-groups cp '" + dir.file("forged") + "' '" + beside + "'")
                    .c_str()),
            0);
  // In the program's folder: another user's, one others may read, under the name copies had.
  std::filesystem::create_directories(copies_in(data));
  ::chmod(copies_in(data).c_str(), 0700);
  const std::string prefix = copies_in(data) + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
  const std::vector<std::pair<std::string, std::pair<uid_t, ::mode_t>>> planted = {
      {prefix + "-0123456789abcdef-01234567.keep", {65534, 0600}},
      {prefix + "-0123456789abcdef-89abcdef.keep", {0, 0644}},
      {copies_in(data) + "/" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + ".keep", {65534, 0600}},
  };
  for (const auto& [name, who] : planted) write_as(name, forged, who.first, who.second);

  EXPECT_EQ(opened(path, "XDG_DATA_HOME=" + data), "Garden");
  EXPECT_TRUE(read_text(path) == bytes);
  EXPECT_TRUE(read_text(beside) == forged);
  for (const auto& p : planted) EXPECT_TRUE(read_text(p.first) == forged) << p.first;
}

// Two disks attached in turn may give their files the same device and inode numbers. A copy
// that names another file (another birth time, another path) is left alone by every open and
// save of this one, in place or through a new file, and is still there for its own file.
TEST(CmdSaveCopies, ACopyOfAnotherFileWithTheSameNumbersIsLeftAlone) {
  ScratchDir dir;
  const std::string data = dir.file("data"), env = "XDG_DATA_HOME=" + data;
  const std::string linked = dir.file("linked.cvstudio"), single = dir.file("single.cvstudio");
  save_project(linked);
  save_project(single);
  ASSERT_EQ(::link(linked.c_str(), dir.file("other.cvstudio").c_str()), 0);
  std::filesystem::create_directories(copies_in(data));
  ::chmod(copies_in(data).c_str(), 0700);
  std::vector<std::pair<std::string, std::string>> planted;
  for (const auto& path : {linked, single}) {
    const struct stat st = stat_of(path);
    Claim c;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.has_birth = true;
    c.birth_sec = 1234567890;
    c.path = "/media/stick/p.cvstudio";
    c.old_bytes = "the other disk's project";
    c.new_size = read_text(path).size();
    c.new_blocks = block_sums(read_text(path));
    c.new_blocks.back() ^= 1;
    const std::string forged = forged_copy(c);
    const std::string dev_ino = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    for (const std::string& name : {dev_ino + "-0011223344556677-8899aabb.keep",
                                    std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + ".keep"}) {
      write_as(copies_in(data) + "/" + name, forged, ::geteuid(), 0600);
      planted.emplace_back(copies_in(data) + "/" + name, forged);
    }
  }
  for (const auto& path : {linked, single}) EXPECT_EQ(opened(path, env), "Garden") << path;
  for (const auto& path : {linked, single}) {
    auto [lines, status] = run_driver(save_line(path), "env " + env);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ok\t" + json::quote(path));
  }
  EXPECT_TRUE(read_text(linked) == read_text(dir.file("other.cvstudio")));
  for (const auto& [name, bytes] : planted) {
    ASSERT_TRUE(file_exists(name)) << name;
    EXPECT_TRUE(read_text(name) == bytes) << name;
  }
}

// A save in place with nowhere to keep the old bytes says so, naming the folder and what is
// wrong with it, and changes nothing.
TEST(CmdSaveCopies, NoPlaceForTheCopyIsSaidInOneSentence) {
  ScratchDir dir;
  ::chmod(dir.path.c_str(), 0755);
  const std::string path = dir.file("p.cvstudio");
  write_text(path, "old");
  ::chmod(path.c_str(), 0666);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  // A link where the program's folder should be.
  std::filesystem::create_directories(dir.file("linked/studio.corvane.desktop"));
  std::filesystem::create_directory(dir.file("elsewhere"));
  ::chmod(dir.file("elsewhere").c_str(), 0700);
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), copies_in(dir.file("linked")).c_str()), 0);
  // A folder that others may enter.
  std::filesystem::create_directories(copies_in(dir.file("open")));
  ::chmod(copies_in(dir.file("open")).c_str(), 0777);
  // A private data folder below a folder that others may change (rename what it holds).
  std::filesystem::create_directory(dir.file("shared"));
  ::chmod(dir.file("shared").c_str(), 0777);
  const std::string below = dir.file("shared") + "/data";
  // A data folder the user may not write (root may write any, so another user runs there).
  std::filesystem::create_directory(dir.file("locked"));
  ::chmod(dir.file("locked").c_str(), 0755);
  const bool as_other = ::geteuid() == 0 && std::system("command -v setpriv > /dev/null") == 0;
  struct Case {
    std::string env;
    std::string reason;  // the start of what stands in the parentheses
  };
  std::vector<Case> cases = {
      {"-u HOME -u XDG_DATA_HOME", "neither XDG_DATA_HOME nor HOME names a folder)"},
      {"XDG_DATA_HOME=/proc/self", "/proc/self/studio.corvane.desktop/save-copies: "},
      {"XDG_DATA_HOME=" + dir.file("linked"), copies_in(dir.file("linked")) + ": not a folder of this user's own)"},
      {"XDG_DATA_HOME=" + dir.file("open"), copies_in(dir.file("open")) + ": others may enter it)"},
      {"XDG_DATA_HOME=" + below,
       copies_in(below) + ": others may change " + dir.file("shared") + ", a folder above it)"},
  };
  if (as_other) {
    cases.push_back({"XDG_DATA_HOME=" + dir.file("locked") + " setpriv --reuid=65534 --regid=65534 --clear-groups",
                     copies_in(dir.file("locked")) + ": Permission denied (os error 13))"});
  }
  const std::string start = "err\t\"io: no place to keep the previous version while saving (";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    auto [lines, status] = run_driver(save_line(path), "env " + c.env);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, start.size() + c.reason.size()), start + c.reason);
    EXPECT_TRUE(lines[0].ends_with(")\"")) << lines[0];
    EXPECT_EQ(read_text(path), "old");
  }
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"elsewhere", "linked", "locked", "open", "other", "p.cvstudio", "shared"}));
}

// A path of 4,081 bytes, near the system's limit, saves through a new file and in place, and
// opens again.
TEST(CmdSaveCopies, APathNearTheSystemsLimitSaves) {
  ScratchDir dir;
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  std::string folder = dir.path.string();
  const std::string name = "p.cvstudio";
  while (folder.size() + 1 + name.size() < 4081) {
    const std::size_t room = 4081 - (folder.size() + 1 + name.size()) - 1;
    folder += '/';
    folder.append(std::min<std::size_t>(200, room == 0 ? 1 : room), 'f');
  }
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  ASSERT_EQ(path.size(), 4081u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "through a new file" : "in place");
    auto [lines, status] = run_driver(save_line(path) + open_line(path), "env " + env);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ok\t" + json::quote(path));
    EXPECT_TRUE(lines[1].starts_with("ok\t")) << lines[1].substr(0, 200);
    if (round == 0) {
      ASSERT_EQ(::link(path.c_str(), dir.file("short").c_str()), 0);
    }
  }
  EXPECT_TRUE(read_text(dir.file("short")) == read_text(path));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

// On a nearly full copy-on-write disk (btrfs), reserving room for a file reserves none for
// writing over its blocks. A save in place of a project there fails with the disk's text or
// with the sentence that names the kept copy, and the next open gives back the old project or
// refuses with that sentence: never a torn project taken for whole. A small btrfs image on a
// loop device, in a private mount namespace.
TEST(CmdSaveCopies, ANearlyFullCopyOnWriteDiskNeverTearsAProject) {
  if (::geteuid() != 0 || std::system("command -v mkfs.btrfs losetup unshare > /dev/null") != 0 ||
      std::system("grep -qw btrfs /proc/filesystems") != 0) {
    GTEST_SKIP() << "needs root, mkfs.btrfs, loop devices and btrfs";
  }
  ScratchDir dir;
  const std::string image = dir.file("disk.img"), mnt = dir.file("mnt");
  std::filesystem::create_directory(mnt);
  if (std::system(
          ("truncate -s 128M '" + image + "' && mkfs.btrfs -q -f -M '" + image + "' > /dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "mkfs.btrfs failed";
  }
  const std::string probe = "unshare -m sh -c 'mount -o loop \"" + image + "\" \"" + mnt + "\"' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no loop device or btrfs mount here";

  // The old project: some 20 MB (five layers of a photo of noise); the new one the same length,
  // titled "New".
  std::uint32_t seed = 11;
  const auto photo =
      png_bytes(rgb_image(1024, 1024, [&seed](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 3> {
        seed = seed * 1103515245u + 12345u;
        return {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                static_cast<std::uint8_t>(seed >> 8)};
      }));
  write_text(dir.file("photo.png"), std::string(photo.begin(), photo.end()));
  const std::string project = mnt + "/p.cvstudio";
  write_text(dir.file("old.txt"), save_script(dir.file("photo.png"), project, "Old", 5));
  write_text(dir.file("new.txt"), save_script(dir.file("photo.png"), project, "New", 5));
  write_text(dir.file("open.txt"), open_line(project));
  const std::string run = "set -e; X='" + std::string(CV_DISPATCH_EXE) + "'; S='" + dir.path.string() +
                          "'; export XDG_DATA_HOME=\"$S/data\"\n"
                          "mount -o loop \"$S/disk.img\" \"$S/mnt\"\n"
                          "\"$X\" < \"$S/old.txt\" > \"$S/old.out\"\n"
                          "ln \"$S/mnt/p.cvstudio\" \"$S/mnt/other.cvstudio\"\n"
                          "sync\n"
                          "cp \"$S/mnt/p.cvstudio\" \"$S/old.bytes\"\n"
                          // Filled to the last block it will take, leaving less room than the
                          // new content needs.
                          "dd if=/dev/urandom of=\"$S/mnt/fill\" bs=1M 2>/dev/null || true\n"
                          "dd if=/dev/urandom of=\"$S/mnt/fill2\" bs=4k 2>/dev/null || true\n"
                          "sync\n"
                          "\"$X\" < \"$S/new.txt\" > \"$S/new.out\"\n"
                          "\"$X\" < \"$S/open.txt\" > \"$S/full-open.out\"\n"
                          "rm -f \"$S/mnt/fill\" \"$S/mnt/fill2\"; sync\n"
                          "\"$X\" < \"$S/open.txt\" > \"$S/room-open.out\"\n"
                          "cp \"$S/mnt/p.cvstudio\" \"$S/after.bytes\"\n"
                          "umount \"$S/mnt\"\n";
  write_text(dir.file("run.sh"), run);
  ASSERT_EQ(std::system(("unshare -m sh '" + dir.file("run.sh") + "'").c_str()), 0);
  auto lines_of = [&](const std::string& name) {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir.file(name)));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  ASSERT_EQ(lines_of("old.out").size(), 2u);
  ASSERT_EQ(lines_of("old.out")[1], "ok\t" + json::quote(project));
  const auto saved = lines_of("new.out");
  ASSERT_EQ(saved.size(), 2u);
  const std::string kept_start =
      "err\t\"io: the last save of this file was cut short and its previous version could "
      "not be put back; it is kept in " +
      copies_in(dir.file("data")) + "/";
  // The save itself was not cut short: it says why it failed.
  const std::string failed_start =
      "err\t\"io: the save failed (No space left on device (os error 28)) and the file could not be put back as it "
      "was; it is kept in " +
      copies_in(dir.file("data")) + "/";
  const bool no_room = saved[1] == "err\t" + json::quote("io: No space left on device (os error 28)");
  EXPECT_TRUE(no_room || saved[1].starts_with(failed_start)) << saved[1];
  // While the disk is full: the old project, or the refusal naming the copy.
  for (const char* out : {"full-open.out", "room-open.out"}) {
    SCOPED_TRACE(out);
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u);
    if (lines[0].starts_with("ok\t")) {
      EXPECT_TRUE(lines[0].starts_with("ok\t{\"title\":\"Old\"")) << lines[0].substr(0, 100);
    } else {
      EXPECT_TRUE(std::string(out) == "full-open.out" && lines[0].starts_with(kept_start)) << lines[0].substr(0, 300);
    }
  }
  // With room again the old project is back, whole.
  EXPECT_TRUE(read_text(dir.file("after.bytes")) == read_text(dir.file("old.bytes")));
  EXPECT_TRUE(std::filesystem::is_empty(copies_in(dir.file("data"))));
}

}  // namespace
}  // namespace cv::app::test
