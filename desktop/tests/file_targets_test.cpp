// Saving to and opening from paths that are not plain files in plain folders: links, hard links,
// FIFOs, devices, private files, folders the user may not write, endless and oversized inputs.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <sstream>

#include "cv/files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool is_project(const std::string& path) { return read_text(path).starts_with("{\n  \"version\": 4,"); }
bool is_pdf(const std::string& path) { return read_text(path).starts_with("%PDF-"); }

json::Value doc_save_args(const std::string& doc, const std::string& path) {
  return obj({{"doc_id", doc}, {"path", path}});
}

// Every command that writes a file, saving to `path`.
struct Save {
  const char* command;
  bool pdf;
};
constexpr Save kSaves[] = {{"project_save", false}, {"document_save", false}, {"export_pdf", true}};

Answer save(AppState& state, const Save& s, const std::string& doc, const std::string& path) {
  const std::string cmd = s.command;
  if (cmd == "project_save") return call(state, cmd, with_args(project_args(path, json::Value::array())));
  if (cmd == "document_save") return call(state, cmd, with_args(doc_save_args(doc, path)));
  return call(state, cmd, with_args(export_args(doc, path)));
}

TEST(CmdFileTargets, SavesFollowLinksAndKeepWhatTheUserSet) {
  ScratchDir dir;
  const bool root = ::geteuid() == 0;
  for (const Save& s : kSaves) {
    SCOPED_TRACE(s.command);
    // A program of its own for each command: the files are made anew between them, as another
    // program would, and a program does not save over a file changed since it saved it.
    AppState state;
    const auto doc = doc_with_chart(state);
    auto ok = [&](const std::string& path) {
      auto a = save(state, s, doc, path);
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, json::quote(path));
    };
    auto holds_save = [&](const std::string& path) { return s.pdf ? is_pdf(path) : is_project(path); };

    // A private file behind a relative link, reached through a second link: the file is
    // replaced, both links stay, and the file keeps its permissions (and owner).
    const auto real = dir.file("real");
    write_text(real, "old");
    ::chmod(real.c_str(), 0600);
    if (root) {
      ASSERT_EQ(::chown(real.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("link").c_str(), dir.file("link2").c_str()), 0);
    ok(dir.file("link2"));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link")).st_mode));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link2")).st_mode));
    EXPECT_TRUE(holds_save(real));
    const auto st = lstat_of(real);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4322u);
    }

    // A link to a file that does not exist yet: the file is made where the link points.
    ASSERT_EQ(::symlink("made-by-save", dir.file("dangling").c_str()), 0);
    ok(dir.file("dangling"));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("dangling")).st_mode));
    EXPECT_TRUE(holds_save(dir.file("made-by-save")));

    // Hard links: written in place, so every name shows the new content.
    write_text(dir.file("a"), "old");
    ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    ok(dir.file("a"));
    EXPECT_TRUE(holds_save(dir.file("b")));
    EXPECT_EQ(lstat_of(dir.file("a")).st_ino, lstat_of(dir.file("b")).st_ino);
    EXPECT_EQ(lstat_of(dir.file("b")).st_nlink, 2u);

    // Links in a loop are refused as the system refuses them.
    ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_EQ(save(state, s, doc, dir.file("loop-a")).text, "io: Too many levels of symbolic links (os error 40)");

    // Nothing else is left in the folder.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b", "dangling", "link", "link2", "loop-a", "loop-b",
                                                       "made-by-save", "real"}));
    for (const auto& e : dir.entries()) std::filesystem::remove(dir.file(e));
  }
}

// A full disk refuses a save that writes the file in place (a file with several hard links) and
// leaves the file and its other links as they were, as the save through a new file does; once
// there is room the same save replaces the content under both names. On a small tmpfs in a
// private mount namespace, where the driver runs.
TEST(CmdFileTargets, AFullDiskLeavesTheFileThatASaveWouldReplace) {
  ScratchDir dir;
  const std::string disk = dir.file("disk");
  std::filesystem::create_directory(disk);
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + disk + "' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs of its own here (unshare -m and mount need root)";
  }
  // A photo of noise, so that every saved file needs more room than the old content has.
  std::uint32_t seed = 1;
  const auto photo = png_bytes(rgb_image(64, 64, [&seed](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 3> {
    seed = seed * 1103515245u + 12345u;
    return {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
            static_cast<std::uint8_t>(seed >> 8)};
  }));
  write_text(dir.file("photo.png"), std::string(photo.begin(), photo.end()));
  const std::string linked = disk + "/linked.cvstudio", single = disk + "/single.cvstudio";
  auto import_line = [&] { return "image_import_path\t" + with_args(obj({{"path", dir.file("photo.png")}})) + "\n"; };
  write_text(dir.file("full.txt"), import_line() + "pattern_generate\t" +
                                       with_args(obj({{"doc_id", "$DOC"}, {"params", params_json(10, 10)}})) + "\n" +
                                       project_save_line(linked) + "document_save\t" +
                                       with_args(doc_save_args("$DOC", linked)) + "\n" + "export_pdf\t" +
                                       with_args(export_args("$DOC", linked)) + "\n" + project_save_line(single));
  write_text(dir.file("room.txt"), import_line() + project_save_line(linked));
  const std::string old = "the old content of the project";
  // The disk is filled to its last page before the saves, and emptied again before the last one.
  const std::string script = "set -e; D='" + disk + "'; S='" + dir.path.string() + "'; X='" + CV_DISPATCH_EXE +
                             "'\n"
                             "mount -t tmpfs -o size=64k tmpfs \"$D\"\n"
                             "printf '" +
                             old +
                             "' > \"$D/linked.cvstudio\"; ln \"$D/linked.cvstudio\" \"$D/other.cvstudio\"\n"
                             "printf '" +
                             old +
                             "' > \"$D/single.cvstudio\"\n"
                             "dd if=/dev/zero of=\"$D/fill\" bs=4096 2>/dev/null || true\n"
                             "\"$X\" < \"$S/full.txt\" > \"$S/full.out\"\n"
                             "for f in linked other single; do cp \"$D/$f.cvstudio\" \"$S/$f.full\"; done\n"
                             "ls -A \"$D\" > \"$S/full.ls\"\n"
                             "rm \"$D/fill\"\n"
                             "\"$X\" < \"$S/room.txt\" > \"$S/room.out\"\n"
                             "for f in linked other; do cp \"$D/$f.cvstudio\" \"$S/$f.room\"; done\n"
                             "stat -c %h \"$D/linked.cvstudio\" > \"$S/links\"\n";
  write_text(dir.file("run.sh"), script);
  ASSERT_EQ(std::system(("unshare -m sh '" + dir.file("run.sh") + "'").c_str()), 0);

  const std::string full = "err\t" + json::quote("io: No space left on device (os error 28)");
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir.file("full.out")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 3), "ok\t");
  EXPECT_EQ(lines[1].substr(0, 3), "ok\t");
  const char* saves[] = {"project_save in place", "document_save in place", "export_pdf in place",
                         "project_save through a new file"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[2 + i], full) << saves[i];
  EXPECT_EQ(read_text(dir.file("linked.full")), old);
  EXPECT_EQ(read_text(dir.file("other.full")), old);
  EXPECT_EQ(read_text(dir.file("single.full")), old);
  EXPECT_EQ(read_text(dir.file("full.ls")), "fill\nlinked.cvstudio\nother.cvstudio\nsingle.cvstudio\n");

  EXPECT_EQ(read_text(dir.file("room.out")).substr(0, 3), "ok\t");
  EXPECT_TRUE(is_project(dir.file("linked.room")));
  EXPECT_EQ(read_text(dir.file("linked.room")), read_text(dir.file("other.room")));
  EXPECT_EQ(read_text(dir.file("links")), "2\n");
}

TEST(CmdFileTargets, SavesRefuseWhatIsNotARegularFile) {
  AppState state;
  ScratchDir dir;
  const auto doc = doc_with_chart(state);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", dir.file("to-fifo").c_str()), 0);
  std::vector<std::string> targets = {"fifo", "to-fifo"};
  // A device node of our own (the null device's numbers), never the system's.
  if (::mknod(dir.file("device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) targets.push_back("device");
  for (const Save& s : kSaves) {
    for (const auto& t : targets) {
      EXPECT_EQ(save(state, s, doc, dir.file(t)).text, "io: not a regular file") << s.command << " " << t;
    }
  }
  EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("fifo")).st_mode));
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("to-fifo")).st_mode));
  if (targets.size() == 3) {
    EXPECT_TRUE(S_ISCHR(lstat_of(dir.file("device")).st_mode));
  }
  EXPECT_EQ(dir.entries().size(), targets.size());
  with_doc(state, doc, [](OpenDocument& d) { EXPECT_FALSE(d.on_disk_path); });
}

// A file the user may write in a folder the user may not: saved in place, its old content kept
// meanwhile in the program's own data folder (private to the user, empty again afterwards). One
// that may be written but not read is refused and left as it was. Run as an ordinary user (root
// may write every folder and read every file).
TEST(CmdFileTargets, SavesAFileInAFolderThatMayNotBeWritten) {
  ScratchDir dir;
  const auto data = dir.file("data");
  std::string wrapper = "env XDG_DATA_HOME=" + data;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
    wrapper += " setpriv --reuid=65534 --regid=65534 --clear-groups";
    ::chmod(dir.path.c_str(), 0755);
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  }
  const auto folder = dir.file("locked");
  std::filesystem::create_directory(folder);
  const auto image = dir.file("q.png");
  write_text(image, [] {
    auto b = png_bytes(quadrants(16, 12));
    return std::string(b.begin(), b.end());
  }());
  ::chmod(image.c_str(), 0644);
  for (const char* name : {"p.cvstudio", "d.cvstudio", "e.pdf"}) {
    write_text(folder + "/" + name, "old");
    ::chmod((folder + "/" + name).c_str(), 0666);
  }
  write_text(folder + "/w.cvstudio", "old");
  ::chmod((folder + "/w.cvstudio").c_str(), 0222);
  ::chmod(folder.c_str(), 0555);

  const std::string params = R"({"width":8,"height":6,"max_colors":3,"dither":"none","cleanup_level":0,)"
                             R"("resize_filter":"nearest","brightness":0,"contrast":0,"saturation":0,"seed":0})";
  std::string script;
  script += "image_import_path\t{\"args\":{\"path\":\"" + image + "\"}}\n";
  script += "pattern_generate\t{\"args\":{\"doc_id\":\"$DOC\",\"params\":" + params + "}}\n";
  script += "project_save\t" + with_args(project_args(folder + "/p.cvstudio", json::Value::array())) + "\n";
  script += "document_save\t" + with_args(doc_save_args("$DOC", folder + "/d.cvstudio")) + "\n";
  script += "export_pdf\t" + with_args(export_args("$DOC", folder + "/e.pdf")) + "\n";
  script += "project_save\t" + with_args(project_args(folder + "/new.cvstudio", json::Value::array())) + "\n";
  script += "project_save\t" + with_args(project_args(folder + "/w.cvstudio", json::Value::array())) + "\n";
  auto [lines, status] = run_driver(script, "timeout -s KILL 60 " + wrapper);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 7u);
  for (int i : {0, 1}) EXPECT_EQ(lines[i].substr(0, 3), "ok\t") << lines[i].substr(0, 200);
  EXPECT_EQ(lines[2], "ok\t" + json::quote(folder + "/p.cvstudio"));
  EXPECT_EQ(lines[3], "ok\t" + json::quote(folder + "/d.cvstudio"));
  EXPECT_EQ(lines[4], "ok\t" + json::quote(folder + "/e.pdf"));
  // A new file cannot be made there at all.
  EXPECT_EQ(lines[5], "err\t\"io: Permission denied (os error 13)\"");
  // Its old bytes could not be kept.
  EXPECT_EQ(lines[6], "err\t\"io: Permission denied (os error 13)\"");
  EXPECT_TRUE(is_project(folder + "/p.cvstudio"));
  EXPECT_TRUE(is_project(folder + "/d.cvstudio"));
  EXPECT_TRUE(is_pdf(folder + "/e.pdf"));
  EXPECT_EQ(read_text(folder + "/w.cvstudio"), "old");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 4u);
  const auto copies = data + "/studio.corvane.desktop/save-copies";
  EXPECT_EQ(lstat_of(copies).st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(copies));
}

// Opening: a FIFO never blocks, an endless device is never read, a file over the limit is
// refused before it is read, and a folder or a missing file keeps the system's text. Run
// through the driver with a time limit (a FIFO used to block forever) and an address-space
// limit (an endless stream used to grow without end).
TEST(CmdFileTargets, OpensOnlyRegularFilesOfBoundedSize) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const auto big = dir.file("big.png");
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(files::kMaxReadBytes + 1)), 0);  // sparse: no space used
    ::close(fd);
  }
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {dir.file("fifo"), "io: not a regular file"},
      {"/dev/zero", "io: not a regular file"},
      {big, "io: file too large: 536870913 bytes (the limit is 512 MiB)"},
      {dir.file("folder"), "io: Is a directory (os error 21)"},
      {dir.file("missing"), "io: No such file or directory (os error 2)"},
  };
  std::string script;
  for (const auto& c : cases) {
    script += "image_import_path\t{\"args\":{\"path\":" + json::quote(c.path) + "}}\n";
    script += "project_open\t{\"args\":{\"path\":" + json::quote(c.path) + "}}\n";
    script += "document_open\t{\"path\":" + json::quote(c.path) + "}\n";
  }
  auto [lines, status] = run_driver(script, "timeout -s KILL 60 prlimit --as=3221225472");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), cases.size() * 3);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "err\t" + json::quote(cases[i / 3].text)) << i;
  }
}

}  // namespace
}  // namespace cv::app::test
