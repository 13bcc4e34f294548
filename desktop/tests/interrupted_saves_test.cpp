// Saves that do not finish: killed part-way (SIGKILL on cue under strace) or stopped by a
// file-size limit, and what they leave behind for the next save to clear away.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "test_support.hpp"

namespace cv::app::test {
namespace {

// Driver lines that import the photo at `photo` and save a project titled `title` with `layers`
// image layers of it to `path`.
std::string save_script(const std::string& photo, const std::string& path, const std::string& title, int layers) {
  json::Value list = json::Value::array();
  for (int i = 0; i < layers; ++i) {
    list.push_back(obj({{"id", "l" + std::to_string(i)},
                        {"name", "Photo"},
                        {"visible", true},
                        {"offset_x", 0},
                        {"offset_y", 0},
                        {"kind", "image"},
                        {"backend_doc_id", "$DOC"}}));
  }
  json::Value args = project_args(path, list);
  args["title"] = title;
  return "image_import_path\t" + with_args(obj({{"path", photo}})) + "\nproject_save\t" + with_args(args) + "\n";
}

// The names in the folder that saves left there (their own files, their copies).
std::vector<std::string> leftovers(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : dir.entries()) {
    if (e.starts_with(".cv-")) out.push_back(e);
  }
  return out;
}

// Runs the driver under strace, killed with SIGKILL at the `when`-th call of `syscall` of the
// thread that makes it; the output lines.
std::vector<std::string> run_killed(const std::string& script, const std::string& env, const std::string& syscall,
                                    int when) {
  const std::string wrapper = "env " + env + " strace -f -qq -o /dev/null -e trace=" + syscall +
                              " -e inject=" + syscall + ":signal=SIGKILL:when=" + std::to_string(when);
  return run_driver(script, wrapper).first;
}

// Under a file-size limit every save is refused with the io text: through a new file (its write
// fails), in place (reserving the room fails); the process goes on, the old file stays as it was
// and nothing is left beside it. An export through a new file reports the failed write as the
// export's own error.
TEST(CmdInterruptedSaves, AFileSizeLimitRefusesTheSaveAndKeepsTheProcess) {
  ScratchDir dir;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(40, 30));
    return std::string(b.begin(), b.end());
  }());
  const std::string old = "the old content";
  const std::string single = dir.file("single.cvstudio"), linked = dir.file("linked.cvstudio");
  for (const auto& p : {single, linked}) write_text(p, old);
  ASSERT_EQ(::link(linked.c_str(), dir.file("other.cvstudio").c_str()), 0);
  const std::string params =
      R"({"width":12,"height":9,"max_colors":4,"dither":"none","cleanup_level":0,"resize_filter":"nearest",)"
      R"("brightness":0,"contrast":0,"saturation":0,"seed":0})";
  std::string script = "image_import_path\t" + with_args(obj({{"path", dir.file("q.png")}})) + "\n";
  script += "pattern_generate\t{\"args\":{\"doc_id\":\"$DOC\",\"params\":" + params + "}}\n";
  for (const auto& p : {single, linked}) {
    script += project_save_line(p);
    script += "document_save\t" + with_args(obj({{"doc_id", "$DOC"}, {"path", p}})) + "\n";
    script += "export_pdf\t" + with_args(export_args("$DOC", p)) + "\n";
  }
  script += "dmc_palette\n";
  write_text(dir.file("in.txt"), script);
  // The limit holds the copy of the old content, not a new file; the answers go through a pipe,
  // out of its reach.
  const std::string cmd = "cd '" + dir.path.string() + "' && env XDG_DATA_HOME='" + dir.file("data") +
                          "' prlimit --fsize=1024 '" + CV_DISPATCH_EXE + "' < in.txt | cat > out.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> lines;
  {
    std::istringstream in(read_text(dir.file("out.txt")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 9u);
  const std::string too_large = "File too large (os error 27)";
  EXPECT_EQ(lines[2], "err\t" + json::quote("io: " + too_large));
  EXPECT_EQ(lines[3], "err\t" + json::quote("io: " + too_large));
  EXPECT_EQ(lines[4], "err\t" + json::quote("pdf: pdf error: " + too_large));
  for (int i : {5, 6, 7}) EXPECT_EQ(lines[i], "err\t" + json::quote("io: " + too_large)) << i;
  EXPECT_EQ(lines[8].substr(0, 3), "ok\t");
  for (const auto& p : {single, linked, dir.file("other.cvstudio")}) EXPECT_EQ(read_text(p), old) << p;
  EXPECT_EQ(std::filesystem::hard_link_count(linked), 2u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.txt", "linked.cvstudio", "other.cvstudio", "out.txt", "q.png",
                                                     "single.cvstudio"}));
}

// A process that holds the lock of a file named as a save's new file, as a running save does,
// until `release` is closed.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
};

LockHolder hold_lock(const std::string& path) {
  int ready[2], hold[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(hold), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ::close(ready[0]);
  return {pid, hold[1]};
}

// A save killed while it writes its new file leaves that file; the next save in the folder removes
// it, and nothing else: not the new file of a save that is still running (its lock held by another
// process), nor a file, link or folder whose name only looks alike.
TEST(CmdInterruptedSaves, ASaveRemovesTheNewFilesOfKilledSavesAndNothingElse) {
  ScratchDir dir;
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(40, 30));
    return std::string(b.begin(), b.end());
  }());
  auto killed = run_killed(save_script(dir.file("q.png"), dir.file("p.cvstudio"), "New", 1), env, "pwrite64", 1);
  ASSERT_EQ(killed.size(), 1u);
  const auto abandoned = leftovers(dir);
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_TRUE(abandoned[0].starts_with(".cv-save.")) << abandoned[0];
  EXPECT_FALSE(file_exists(dir.file("p.cvstudio")));

  const std::vector<std::string> alike = {
      ".cv-save.1.2.abc.tmp",       ".cv-save.1.2.0000000g.tmp", ".cv-save.1.2.00000000.tmp.bak",
      "x.cv-save.1.2.00000000.tmp", ".cv-save.1.00000000.tmp",   ".cv-save.1.2.0000000A.tmp",
      ".cv-save.-1.2.00000000.tmp",
  };
  for (const auto& name : alike) write_text(dir.file(name), "keep");
  write_text(dir.file("outside"), "keep");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file(".cv-save.1.1.00000001.tmp").c_str()), 0);
  std::filesystem::create_directory(dir.file(".cv-save.1.2.00000002.tmp"));
  const LockHolder live = hold_lock(dir.file(".cv-save.99.3.0000abcd.tmp"));

  AppState state;
  auto a = call(state, "project_save", with_args(project_args(dir.file("q.cvstudio"), json::Value::array())));
  EXPECT_TRUE(a.ok) << a.text;
  ::close(live.release);
  int status = 0;
  ::waitpid(live.pid, &status, 0);

  EXPECT_FALSE(file_exists(dir.file(abandoned[0])));
  for (const auto& name : alike) EXPECT_EQ(read_text(dir.file(name)), "keep") << name;
  EXPECT_TRUE(file_exists(dir.file(".cv-save.99.3.0000abcd.tmp")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".cv-save.1.1.00000001.tmp")));
  EXPECT_EQ(read_text(dir.file("outside")), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".cv-save.1.2.00000002.tmp")));
  EXPECT_TRUE(file_exists(dir.file("q.cvstudio")));
}

}  // namespace
}  // namespace cv::app::test
