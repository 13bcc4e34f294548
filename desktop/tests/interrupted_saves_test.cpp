// Saves that do not finish: killed part-way (SIGKILL on cue under strace), stopped by a file-size
// limit, and what they leave behind for the next open or save to settle.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "cv/files.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

// A photo of noise, stored at 1024 × 1024 on import: some 3 MB of PNG, over 4 MB in a project
// file for every layer that shows it.
const std::vector<std::uint8_t>& noise_photo() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::uint32_t seed = 7;
    return png_bytes(rgb_image(1024, 1024, [&seed](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 3> {
      seed = seed * 1103515245u + 12345u;
      return {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
              static_cast<std::uint8_t>(seed >> 8)};
    }));
  }();
  return bytes;
}

std::string open_line(const std::string& path) { return "project_open\t" + with_args(obj({{"path", path}})) + "\n"; }

// The program's own folders below the data folder `data`: the copies of saves in place, and the
// notes of the new files of saves.
std::string copies_in(const std::string& data) { return data + "/studio.corvane.desktop/save-copies"; }
std::string notes_in(const std::string& data) { return data + "/studio.corvane.desktop/save-temps"; }

// What saves left behind: their new files beside the file (the scratch folder), and the copies
// and notes in the data folder "data" inside it, as paths relative to the scratch folder.
std::vector<std::string> leftovers(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : dir.entries()) {
    if (e.starts_with(".cv-")) out.push_back(e);
  }
  for (const std::string& folder : {copies_in(dir.file("data")), notes_in(dir.file("data"))}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      out.push_back(std::filesystem::relative(e.path(), dir.path).string());
    }
  }
  std::sort(out.begin(), out.end());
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

struct Opened {
  std::string title;
  std::size_t layers = 0;
  json::Value notices;  // null when the reply has none
};

// Opens the project with a fresh driver, as a new run of the program would.
Opened open_fresh(const std::string& path, const std::string& env) {
  auto [lines, status] = run_driver(open_line(path), "env " + env);
  EXPECT_EQ(status, 0);
  if (lines.size() != 1 || !lines[0].starts_with("ok\t")) {
    ADD_FAILURE() << "the project does not open: " << (lines.empty() ? "no answer" : lines[0].substr(0, 200));
    return {};
  }
  // Read without parsing the reply of many megabytes whole: the title is its first key, the
  // notices its last, and every image layer names its document.
  const std::string& reply = lines[0];
  Opened o;
  const auto title_end = reply.find("\",\"author\":");
  if (reply.starts_with("ok\t{\"title\":") && title_end != std::string::npos) {
    o.title = parse_or_die(reply.substr(12, title_end + 1 - 12)).get<std::string>();
  }
  for (auto at = reply.find("\"backend_doc_id\":"); at != std::string::npos;
       at = reply.find("\"backend_doc_id\":", at + 1)) {
    ++o.layers;
  }
  constexpr std::string_view kNotices = ",\"notices\":";
  if (const auto at = reply.rfind(kNotices); at != std::string::npos && reply.size() - at < 4096) {
    o.notices = parse_or_die(reply.substr(at + kNotices.size(), reply.size() - 1 - at - kNotices.size()));
  }
  return o;
}

const json::Value kRestored = json::Value::array({std::string(files::kRestoredOldNotice)});
const json::Value kKept = json::Value::array({std::string(files::kKeptNewNotice)});

// Opened with a fresh driver, the file at `path` is the old project again, put back (the open
// says so), and nothing of the save is left.
void expect_old_put_back(const ScratchDir& dir, const std::string& path, const std::string& env,
                         const std::string& old_bytes) {
  const Opened o = open_fresh(path, env);
  EXPECT_EQ(o.title, "Old");
  EXPECT_EQ(o.notices, kRestored);
  EXPECT_TRUE(read_text(path) == old_bytes);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A project with a second hard link is saved in place. Killed at any point of that save, the file
// opens afterwards as the old project or the new one, never as neither, with one sentence saying
// which; its other name shows the same, and nothing of the save is left once it has been opened.
TEST(CmdInterruptedSaves, AnInPlaceSaveKilledAnywhereLeavesTheOldOrTheNewProject) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  const std::string path = dir.file("p.cvstudio"), other = dir.file("other.cvstudio");
  struct Case {
    const char* name;
    int old_layers, new_layers;  // one layer is some 4 MB, the save writes 8 MiB at a time
    const char* syscall;
    int when;
    const char* title;  // what opens afterwards
    const json::Value& notices;
    bool single = false;  // opened with document_open, which settles as silently as its reply is
  };
  const json::Value none;
  const Case cases[] = {
      {"at the first write of the file", 1, 6, "pwrite64", 1, "Old", kRestored},
      {"in the middle of the write", 1, 6, "pwrite64", 3, "Old", kRestored},
      {"in the middle of a write that shrinks the file", 6, 3, "pwrite64", 2, "Old", kRestored},
      {"before the copy is on disk", 1, 6, "fsync", 1, "Old", kRestored},
      {"after the write, before the copy is removed", 1, 6, "unlinkat", 1, "New", kKept},
      // The copy, its folder, the mark over the first bytes, then the rest are flushed in turn.
      {"with all but the first bytes written", 1, 6, "fsync", 4, "New", kKept},
      {"in the middle of the write, opened as one image", 1, 6, "pwrite64", 3, "Old", none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(other);
    auto saved = run_driver(save_script(dir.file("photo.png"), path, "Old", c.old_layers), "env " + env).first;
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(saved[1], "ok\t" + json::quote(path));
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const std::string old_bytes = read_text(path);

    auto killed = run_killed(save_script(dir.file("photo.png"), path, "New", c.new_layers), env, c.syscall, c.when);
    ASSERT_EQ(killed.size(), 1u) << "the save should have been killed";  // the import's answer only
    EXPECT_FALSE(leftovers(dir).empty()) << "the killed save should have left its copy";

    if (c.single) {
      auto [lines, status] = run_driver("document_open\t" + obj({{"path", path}}).dump() + "\n", "env " + env);
      ASSERT_EQ(lines.size(), 1u);
      ASSERT_TRUE(lines[0].starts_with("ok\t")) << lines[0].substr(0, 200);
      EXPECT_EQ(parse_or_die(lines[0].substr(3))["title"], c.title);
    } else {
      const Opened o = open_fresh(path, env);
      EXPECT_EQ(o.title, c.title);
      EXPECT_EQ(o.layers, std::string(c.title) == "Old" ? std::size_t(c.old_layers) : std::size_t(c.new_layers));
      EXPECT_EQ(o.notices, c.notices);
    }
    if (std::string(c.title) == "Old") {
      EXPECT_TRUE(read_text(path) == old_bytes);
    }
    EXPECT_TRUE(read_text(other) == read_text(path));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});  // settled once: the next open is a plain one
  }
}

// Where the copies folder may not be written (its copies may not be removed), a save cut short is
// told once: the first open settles it and says so, the opens after it open the file untold.
TEST(CmdInterruptedSaves, ASaveCutShortIsToldOnceWhereItsCopyCannotBeRemoved) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  // Refused whatever the user (root may write any folder).
  const std::string unremovable =
      "env " + env + " strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:error=EACCES";
  const std::string path = dir.file("p.cvstudio");
  struct Case {
    const char* name;
    const char* syscall;
    int when;
    const char* title;
    const json::Value& notices;
  };
  const Case cases[] = {
      {"cut in the middle of the write", "pwrite64", 3, "Old", kRestored},
      {"cut before the copy is removed", "unlinkat", 1, "New", kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(dir.file("other"));
    ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 1), "env " + env).first.size(), 2u);
    ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
    ASSERT_EQ(run_killed(save_script(dir.file("photo.png"), path, "New", 6), env, c.syscall, c.when).size(), 1u);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto [lines, status] = run_driver(open_line(path), unremovable);
      ASSERT_EQ(lines.size(), 1u);
      ASSERT_TRUE(lines[0].starts_with("ok\t")) << lines[0].substr(0, 200);
      const auto v = parse_or_die(lines[0].substr(3));
      EXPECT_EQ(v["title"], c.title);
      EXPECT_EQ(v.contains("notices") ? v["notices"] : json::Value(), round == 0 ? c.notices : json::Value());
    }
    // What is left of the copy is no copy: an open that may remove it does, untold.
    const Opened o = open_fresh(path, env);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.notices, json::Value());
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

// A save in place whose writing fails (the disk full from the first write after the mark on, so
// the old bytes cannot go back either) says that the save failed and why, naming the copy; the
// next open, with room again, puts the old project back.
TEST(CmdInterruptedSaves, ASaveThatFailsAndCannotPutTheFileBackSaysWhy) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  const std::string path = dir.file("p.cvstudio");
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 1), "env " + env).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  const std::string old_bytes = read_text(path);
  auto [lines, status] = run_driver(
      save_script(dir.file("photo.png"), path, "New", 2),
      "env " + env + " strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=2+");
  ASSERT_EQ(lines.size(), 2u);
  const auto copies = leftovers(dir);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(lines[1],
            "err\t" + json::quote("io: " + files::failed_save_kept_text("No space left on device (os error 28)",
                                                                        dir.file(copies[0]), old_bytes.size())));
  EXPECT_TRUE(
      lines[1].starts_with("err\t\"io: the save failed (No space left on device (os error 28)) and the file "
                           "could not be put back as it was; it is kept in "))
      << lines[1];
  expect_old_put_back(dir, path, env, old_bytes);
}

// A save in place of three layers over four, killed after its first 8 MiB, leaves a file that
// parses (the new title over the old last layers). Opened where its copy is not to be found (another data folder:
// another user, another HOME), it is refused in one sentence saying where the previous version may be, never opened as
// that mixture; where the copy is, the old project comes back.
TEST(CmdInterruptedSaves, AFileCutShortIsNeverOpenedAsAProjectWhereItsCopyIsNotFound) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  const std::string path = dir.file("p.cvstudio");
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 4), "env " + env).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  const std::string old_bytes = read_text(path);
  ASSERT_GT(old_bytes.size(), 12u << 20);
  // The mark over the first bytes is the first write, the first 8 MiB the next.
  ASSERT_EQ(run_killed(save_script(dir.file("photo.png"), path, "New", 3), env, "pwrite64", 3).size(), 1u);
  ASSERT_FALSE(read_text(path) == old_bytes);

  const std::string elsewhere = dir.file("elsewhere");
  auto [lines, status] = run_driver(open_line(path), "env XDG_DATA_HOME=" + elsewhere);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "err\t" + json::quote("io: the last save of this file was cut short and it holds no whole "
                                            "project; its previous version may be kept in the folder save-copies "
                                            "of the program's data folder of whoever saved it (here " +
                                            copies_in(elsewhere) + ")"));
  expect_old_put_back(dir, path, env, old_bytes);
}

// The copy of a file cut short is found by the file itself (its inode and birth time), not by its
// path: after the file and its folder were renamed, the open puts the old project back.
TEST(CmdInterruptedSaves, ACopyIsFoundAfterItsFileAndFolderWereRenamed) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  std::filesystem::create_directory(dir.file("a"));
  const std::string path = dir.file("a/p.cvstudio");
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 1), "env " + env).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  const std::string old_bytes = read_text(path);
  ASSERT_EQ(run_killed(save_script(dir.file("photo.png"), path, "New", 6), env, "pwrite64", 3).size(), 1u);
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0) {
    GTEST_SKIP() << "the scratch folder's disk keeps no birth times";
  }
  std::filesystem::rename(dir.file("a"), dir.file("b"));
  std::filesystem::rename(dir.file("b/p.cvstudio"), dir.file("b/q.cvstudio"));
  expect_old_put_back(dir, dir.file("b/q.cvstudio"), env, old_bytes);
}

// Two programs that share no data folder (one user with two HOMEs) save one file in place at
// once, and a third opens it meanwhile: each waits on the file itself for the save before it, so
// the file holds the later save whole and the open reads one whole project. The first save is
// slowed at each write of the file; the others start once its copy stands, which it makes only
// after it holds the file.
TEST(CmdInterruptedSaves, SavesAndOpensOfOneFileFromOtherDataFoldersWaitForEachOther) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string path = dir.file("p.cvstudio");
  auto env = [&](const char* data) { return "XDG_DATA_HOME=" + dir.file(data); };
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 1), "env " + env("a")).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);

  std::vector<std::string> first;
  std::atomic<bool> first_done{false};
  std::thread slow([&] {
    first = run_driver(save_script(dir.file("photo.png"), path, "First", 6),
                       "env " + env("a") +
                           " strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_enter=300000")
                .first;
    first_done = true;
  });
  auto copy_stands = [&] {
    std::error_code ec;
    return std::filesystem::is_directory(copies_in(dir.file("a"))) &&
           !std::filesystem::is_empty(copies_in(dir.file("a")), ec);
  };
  while (!first_done && !copy_stands()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::string> second, opened;
  std::thread other_home(
      [&] { second = run_driver(save_script(dir.file("photo.png"), path, "Second", 2), "env " + env("b")).first; });
  opened = run_driver(open_line(path), "env " + env("c")).first;
  other_home.join();
  slow.join();

  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], "ok\t" + json::quote(path));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1], "ok\t" + json::quote(path));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("ok\t")) << opened[0].substr(0, 300);
  const std::size_t layers = [&] {
    std::size_t n = 0;
    for (auto at = opened[0].find("\"backend_doc_id\":"); at != std::string::npos;
         at = opened[0].find("\"backend_doc_id\":", at + 1)) {
      ++n;
    }
    return n;
  }();
  EXPECT_TRUE((opened[0].starts_with("ok\t{\"title\":\"First\"") && layers == 6) ||
              (opened[0].starts_with("ok\t{\"title\":\"Second\"") && layers == 2))
      << opened[0].substr(0, 100) << " with " << layers << " layers";
  const Opened last = open_fresh(path, env("a"));
  EXPECT_EQ(last.title, "Second");
  EXPECT_EQ(last.layers, 2u);
  EXPECT_EQ(last.notices, json::Value());
  EXPECT_TRUE(read_text(dir.file("other")) == read_text(path));
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// The open that puts the old bytes back may itself be killed part-way; the next one finishes it.
TEST(CmdInterruptedSaves, PuttingTheOldProjectBackSurvivesBeingKilled) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  const std::string path = dir.file("p.cvstudio");
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 6), "env " + env).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  const std::string old_bytes = read_text(path);
  run_killed(save_script(dir.file("photo.png"), path, "New", 3), env, "pwrite64", 2);
  ASSERT_FALSE(read_text(path) == old_bytes);
  // Killed as it writes the old bytes back (only the blocks that differ, here the first one).
  EXPECT_EQ(run_killed(open_line(path), env, "pwrite64", 1).size(), 0u);
  expect_old_put_back(dir, path, env, old_bytes);
}

// What a killed save left is used only on the file it was made for, in a state that save could
// have left it in: a copy whose own writing was cut short is dropped; a file changed since by
// something else keeps its content and is neither opened nor saved over while the copy stands,
// both refusals naming the copy; once the user has moved the copy away, the file saves again.
TEST(CmdInterruptedSaves, AKeptCopyNeverOverwritesAnythingElse) {
  ScratchDir dir;
  write_text(dir.file("photo.png"), std::string(noise_photo().begin(), noise_photo().end()));
  const std::string env = "XDG_DATA_HOME=" + dir.file("data");
  const std::string path = dir.file("p.cvstudio");
  ASSERT_EQ(run_driver(save_script(dir.file("photo.png"), path, "Old", 1), "env " + env).first.size(), 2u);
  ASSERT_EQ(::link(path.c_str(), dir.file("other").c_str()), 0);
  const std::string old_bytes = read_text(path);
  auto copy_of = [&] {
    auto names = leftovers(dir);
    return names.size() == 1 ? dir.file(names[0]) : std::string();
  };

  // Killed once its copy was written but before it was flushed, and the copy cut short as if the
  // kill had come during its writing: the file was never touched, and opens as it is, untold.
  run_killed(save_script(dir.file("photo.png"), path, "New", 2), env, "fsync", 1);
  ASSERT_NE(copy_of(), "");
  std::filesystem::resize_file(copy_of(), std::filesystem::file_size(copy_of()) - 20);
  Opened o = open_fresh(path, env);
  EXPECT_EQ(o.title, "Old");
  EXPECT_EQ(o.notices, json::Value());
  EXPECT_TRUE(read_text(path) == old_bytes);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});

  // Killed in the middle of the write, then the file written over (same inode, the old length)
  // by another program with a project of its own: neither that project nor the copy is lost.
  run_killed(save_script(dir.file("photo.png"), path, "New", 6), env, "pwrite64", 3);
  const std::string copy = copy_of();
  ASSERT_NE(copy, "");
  std::string elsewhere = old_bytes;
  elsewhere.replace(elsewhere.find("\"Old\""), 5, "\"Own\"");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << elsewhere;
  }
  const std::string kept = "err\t" + json::quote("io: " + files::changed_since_cut_text(copy, old_bytes.size()));
  EXPECT_TRUE(read_text(copy).substr(0, old_bytes.size()) == old_bytes);  // as the sentence says
  EXPECT_EQ(run_driver(open_line(path), "env " + env).first, std::vector<std::string>{kept});
  auto refused = run_driver(save_script(dir.file("photo.png"), path, "Later", 1), "env " + env).first;
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1], kept);
  EXPECT_TRUE(read_text(path) == elsewhere);
  EXPECT_EQ(copy_of(), copy);

  // The user moves the copy away: the file opens as it is and saves again.
  std::filesystem::rename(copy, dir.file("previous.keep"));
  Opened own = open_fresh(path, env);
  EXPECT_EQ(own.title, "Own");
  EXPECT_EQ(own.notices, json::Value());
  auto saved = run_driver(save_script(dir.file("photo.png"), path, "Later", 1), "env " + env).first;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1], "ok\t" + json::quote(path));
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  o = open_fresh(path, env);
  EXPECT_EQ(o.title, "Later");
  EXPECT_EQ(o.notices, json::Value());
  EXPECT_TRUE(read_text(dir.file("other")) == read_text(path));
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
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"data", "in.txt", "linked.cvstudio", "other.cvstudio", "out.txt",
                                                     "q.png", "single.cvstudio"}));
  EXPECT_TRUE(std::filesystem::is_empty(copies_in(dir.file("data"))));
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

// A note of a save's new file, as a save writes it in the data folder `data`: once the file is
// made, or, `planned`, before (naming no file's numbers).
std::string write_note(const std::string& data, const std::string& note, const std::string& folder,
                       const std::string& name, bool planned = false) {
  struct stat st {};
  if (!planned) {
    EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
  }
  std::string text = "cv-save-note1";
  for (const std::string& f : {std::to_string(st.st_dev), std::to_string(st.st_ino), folder, name}) {
    text += '\0';
    text += f;
  }
  text += '\0';
  std::filesystem::create_directories(notes_in(data));
  const std::string path = notes_in(data) + "/" + note;
  write_text(path, text);
  ::chmod(path.c_str(), 0600);
  return path;
}

// A save killed while it writes its new file leaves that file, and the note that proves it made
// it; the next save removes that file, and nothing else: not the new file of a save that is still
// running (its note's lock held by another process), nor one whose name now holds another file,
// nor any file, link or folder whose name only looks alike, nor the file being saved. An open
// removes nothing at all, whatever the file's name.
TEST(CmdInterruptedSaves, ASaveRemovesTheNewFilesOfKilledSavesAndNothingElse) {
  ScratchDir dir;
  const std::string data = dir.file("data");
  const std::string env = "XDG_DATA_HOME=" + data;
  write_text(dir.file("q.png"), [] {
    auto b = png_bytes(quadrants(40, 30));
    return std::string(b.begin(), b.end());
  }());
  auto killed = run_killed(save_script(dir.file("q.png"), dir.file("p.cvstudio"), "New", 1), env, "pwrite64", 1);
  ASSERT_EQ(killed.size(), 1u);
  const auto abandoned = leftovers(dir);
  ASSERT_EQ(abandoned.size(), 2u);  // the new file and its note
  EXPECT_TRUE(abandoned[0].starts_with(".cv-save.")) << abandoned[0];
  EXPECT_TRUE(abandoned[1].starts_with("data/studio.corvane.desktop/save-temps/")) << abandoned[1];
  EXPECT_FALSE(file_exists(dir.file("p.cvstudio")));

  const std::vector<std::string> alike = {
      ".cv-save.1.2.abcdef01.tmp",
      ".cv-save.1.2.abc.tmp",
      ".cv-save.1.2.0000000g.tmp",
      ".cv-save.1.2.00000000.tmp.bak",
      "x.cv-save.1.2.00000000.tmp",
      ".cv-save.1.00000000.tmp",
      ".cv-keep.12345",
  };
  for (const auto& name : alike) write_text(dir.file(name), "keep");
  write_text(dir.file("outside"), "keep");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file(".cv-save.1.1.00000001.tmp").c_str()), 0);
  std::filesystem::create_directory(dir.file(".cv-save.1.2.00000002.tmp"));
  // A running save's new file, and a note of a file whose name was given to another file since.
  write_text(dir.file(".cv-save.99.3.0000abcd.tmp"), "running");
  const LockHolder live =
      hold_lock(write_note(data, "99-3-0000abcd.note", dir.path.string(), ".cv-save.99.3.0000abcd.tmp"));
  write_text(dir.file(".cv-save.5.5.00000005.tmp"), "gone");
  write_note(data, "5-5-00000005.note", dir.path.string(), ".cv-save.5.5.00000005.tmp");
  std::filesystem::remove(dir.file(".cv-save.5.5.00000005.tmp"));
  write_text(dir.file("filler"), "a file that may take the inode");
  write_text(dir.file(".cv-save.5.5.00000005.tmp"), "the user's");

  // Opened, a file named like a copy or a new file of a save stays; and so does everything else.
  const auto before = dir.entries();
  for (const auto& name : {".cv-save.1.2.abcdef01.tmp", abandoned[0].c_str()}) {
    auto [lines, status] = run_driver(open_line(dir.file(name)), "env " + env);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("err\t\"doc: ")) << lines[0];
  }
  {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("outside").c_str(), &st), 0);
    const std::string own_inode = dir.file(".cv-keep." + std::to_string(st.st_ino));
    std::filesystem::rename(dir.file("outside"), own_inode);
    auto [lines, status] = run_driver(open_line(own_inode), "env " + env);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(file_exists(own_inode));
    std::filesystem::rename(own_inode, dir.file("outside"));
  }
  EXPECT_EQ(dir.entries(), before);

  auto saved =
      run_driver("project_save\t" + with_args(project_args(dir.file("q.cvstudio"), json::Value::array())) + "\n",
                 "env " + env)
          .first;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], "ok\t" + json::quote(dir.file("q.cvstudio")));
  ::close(live.release);
  int status = 0;
  ::waitpid(live.pid, &status, 0);

  EXPECT_FALSE(file_exists(dir.file(abandoned[0])));
  for (const auto& name : alike) EXPECT_EQ(read_text(dir.file(name)), "keep") << name;
  EXPECT_EQ(read_text(dir.file(".cv-save.99.3.0000abcd.tmp")), "running");
  EXPECT_EQ(read_text(dir.file(".cv-save.5.5.00000005.tmp")), "the user's");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".cv-save.1.1.00000001.tmp")));
  EXPECT_EQ(read_text(dir.file("outside")), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".cv-save.1.2.00000002.tmp")));
  EXPECT_TRUE(file_exists(dir.file("q.cvstudio")));
  // The notes that were settled are gone; the running save's stays.
  EXPECT_EQ(leftovers(dir),
            (std::vector<std::string>{".cv-keep.12345", ".cv-save.1.00000000.tmp", ".cv-save.1.1.00000001.tmp",
                                      ".cv-save.1.2.00000000.tmp.bak", ".cv-save.1.2.00000002.tmp",
                                      ".cv-save.1.2.0000000g.tmp", ".cv-save.1.2.abc.tmp", ".cv-save.1.2.abcdef01.tmp",
                                      ".cv-save.5.5.00000005.tmp", ".cv-save.99.3.0000abcd.tmp",
                                      "data/studio.corvane.desktop/save-temps/99-3-0000abcd.note"}));

  // Saving to a file named like a save's new file, even one a killed save left and a note still
  // names, saves it.
  auto again = run_killed(save_script(dir.file("q.png"), dir.file("r.cvstudio"), "New", 1), env, "pwrite64", 1);
  ASSERT_EQ(again.size(), 1u);
  std::string left;
  for (const auto& e : dir.entries()) {
    if (e.starts_with(".cv-save.") && std::find(before.begin(), before.end(), e) == before.end()) left = e;
  }
  ASSERT_NE(left, "");
  for (const auto& name : {std::string(".cv-save.1.2.abcdef01.tmp"), left}) {
    auto s = run_driver("project_save\t" + with_args(project_args(dir.file(name), json::Value::array())) + "\n",
                        "env " + env)
                 .first;
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], "ok\t" + json::quote(dir.file(name))) << name;
    EXPECT_TRUE(read_text(dir.file(name)).starts_with("{")) << name;
  }
}

// Where a save's thread makes the call `after` calls after the one that makes the save's new file
// (0: that call itself), as a run of `script` under strace shows.
struct KillPoint {
  std::string call;  // empty when no new file was made
  int when = 0;      // which of that thread's calls of that name it is
  // Whether no other thread makes that many calls of that name: a kill at the `when`-th call of
  // a thread hits this call and no other.
  bool sure = false;
};

KillPoint call_after_making(const std::string& script, const std::string& env, int after) {
  ScratchDir trace;
  run_driver(script, "env " + env + " strace -f -qq -o '" + trace.file("trace") + "'");
  std::istringstream in(read_text(trace.file("trace")));
  // Each call as its thread and name, leaving out what strace says of a call it saw start.
  std::vector<std::pair<std::string, std::string>> calls;
  std::size_t made = std::string::npos;
  for (std::string line; std::getline(in, line);) {
    // "<thread> <name>(...", the thread's number padded with spaces.
    const auto space = line.find(' '), start = line.find_first_not_of(' ', space), paren = line.find('(');
    if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
    const std::string name = line.substr(start, paren - start);
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    if (made == std::string::npos && name == "openat" && line.find("\".cv-save.") != std::string::npos &&
        line.find("O_CREAT") != std::string::npos && line.find(" = -1 ") == std::string::npos) {
      made = calls.size();
    }
    calls.emplace_back(line.substr(0, space), name);
  }
  if (made == std::string::npos) return {};
  std::size_t at = made;
  for (int left = after; left > 0 && at + 1 < calls.size();) {
    if (calls[++at].first == calls[made].first) --left;
  }
  KillPoint point{calls[at].second, 0, true};
  for (std::size_t i = 0; i <= at; ++i) point.when += calls[i] == calls[at] ? 1 : 0;
  std::map<std::string, int> others;
  for (const auto& [thread, name] : calls) {
    if (thread != calls[at].first && name == point.call && ++others[thread] >= point.when) point.sure = false;
  }
  return point;
}

// A save through a new file killed as it makes that file, or at any call after, leaves nothing
// behind once the next save of the file has run: the empty new file is removed, whether or not
// its numbers were noted yet, and the file keeps what it held.
TEST(CmdInterruptedSaves, ASaveKilledAsItMakesItsNewFileLeavesNothingForLong) {
  ScratchDir dir;
  const std::string data = dir.file("data"), env = "XDG_DATA_HOME=" + data;
  const std::string path = dir.file("p.cvstudio");
  auto save = [&](const std::string& title) {
    json::Value args = project_args(path, json::Value::array());
    args["title"] = title;
    return "project_save\t" + with_args(args) + "\n";
  };
  struct Case {
    int after;      // calls after the one that makes the new file
    bool existing;  // the file was there before (the new file is then private)
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {1, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("killed " + std::to_string(c.after) + " calls after making the new file" +
                 (c.existing ? ", over a file" : ""));
    auto reset = [&] {
      std::filesystem::remove_all(data);
      for (const auto& e : dir.entries()) std::filesystem::remove(dir.file(e));
      if (c.existing) write_text(path, "the old content");
    };
    reset();
    const KillPoint point = call_after_making(save("New"), env, c.after);
    ASSERT_NE(point.call, "") << "the save made no new file";
    reset();
    auto killed = run_killed(save("New"), env, point.call, point.when);
    ASSERT_EQ(killed.size(), 0u) << "the save should have been killed at " << point.call << " " << point.when;
    std::vector<std::string> beside;
    for (const auto& e : dir.entries()) {
      if (e.starts_with(".cv-save.")) beside.push_back(e);
    }
    // Where other threads make as many such calls (as those of a sanitizer do) the kill may come
    // earlier; what the next save leaves is checked all the same.
    if (c.after > 0 && point.sure) {
      ASSERT_EQ(beside.size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(dir.file(beside[0])), 0u);
    }
    EXPECT_EQ(file_exists(path), c.existing);

    auto [lines, status] = run_driver(save("Later"), "env " + env);
    ASSERT_EQ(lines, std::vector<std::string>{"ok\t" + json::quote(path)});
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_TRUE(read_text(path).find("\"Later\"") != std::string::npos);
  }
}

// A note written before its save made the new file names a file that may not be the save's: the
// name may have been taken when the save tried it. The next save removes what stands there only
// when it is an empty regular file of this user's, made no earlier than the note was written, and
// not the file being saved; every such note goes.
TEST(CmdInterruptedSaves, ANoteOfAPlannedFileRemovesOnlyAFileTheSaveMade) {
  ScratchDir dir;
  const std::string data = dir.file("data"), env = "XDG_DATA_HOME=" + data;
  const std::string target = dir.file("p.cvstudio");
  write_text(dir.file("elsewhere"), "");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::int64_t note_after_ns;  // the note's time of writing, from the time the thing was made
    bool removed;
  };
  auto empty_file = [](const std::string& p) {
    write_text(p, "");
    ::chmod(p.c_str(), 0600);
  };
  std::vector<Case> cases = {
      {"an empty file made as the note was written", empty_file, 0, true},
      {"an empty file made a moment later", empty_file, -1'000'000'000, true},
      {"an empty file made a nanosecond before the note", empty_file, 1, false},
      {"a file with something in it", [](const std::string& p) { write_text(p, "x"); }, -1'000'000'000, false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, -1'000'000'000, false},
      {"a link to an empty file",
       [&](const std::string& p) { ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), p.c_str()), 0); }, -1'000'000'000,
       false},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, -1'000'000'000, false},
      {"the file being saved",
       [&](const std::string& p) {
         ASSERT_EQ(::link(target.c_str(), p.c_str()), 0);  // saved in place: the same file after the save
       },
       -1'000'000'000, false},
  };
  if (::geteuid() == 0) {
    cases.push_back({"an empty file of another user's",
                     [&](const std::string& p) {
                       empty_file(p);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     -1'000'000'000, false});
  }
  // The name the note of each case names.
  auto name_of = [&](std::string_view what) {
    const auto i = static_cast<std::size_t>(
        std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == what; }) - cases.begin());
    return ".cv-save.7." + std::to_string(i) + ".0000000" + std::to_string(i) + ".tmp";
  };
  empty_file(target);
  std::filesystem::create_directories(notes_in(data));
  ::chmod(notes_in(data).c_str(), 0700);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string name = name_of(cases[i].name);
    cases[i].make(dir.file(name));
    struct stat made {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &made), 0);
    const std::string note =
        write_note(data, "7-" + std::to_string(i) + "-00000000.note", dir.path.string(), name, true);
    const std::int64_t at = made.st_ctim.tv_sec * 1'000'000'000ll + made.st_ctim.tv_nsec + cases[i].note_after_ns;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {at / 1'000'000'000, at % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
  }

  auto [lines, status] =
      run_driver("project_save\t" + with_args(project_args(target, json::Value::array())) + "\n", "env " + env);
  ASSERT_EQ(lines, std::vector<std::string>{"ok\t" + json::quote(target)});
  for (const auto& c : cases) {
    struct stat st {};
    EXPECT_EQ(::lstat(dir.file(name_of(c.name)).c_str(), &st) != 0, c.removed) << c.name;
  }
  EXPECT_TRUE(read_text(target).starts_with("{"));
  EXPECT_TRUE(read_text(dir.file(name_of("the file being saved"))) == read_text(target));
  EXPECT_EQ(read_text(dir.file(name_of("a file with something in it"))), "x");
  EXPECT_TRUE(file_exists(dir.file("elsewhere")));
  EXPECT_TRUE(std::filesystem::is_empty(notes_in(data)));
}

}  // namespace
}  // namespace cv::app::test
