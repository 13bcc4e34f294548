// The file unit on its own: a path resolved once is the file read and written whatever is put at
// its name afterwards, the journal reads the notes earlier builds wrote, and the size limit holds
// for writes before anything is touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cv/files.hpp"
#include "journal.hpp"

namespace cv::files {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    char tmpl[] = "/tmp/cv-files-test-XXXXXX";
    path = fs::canonical(::mkdtemp(tmpl));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

void put_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FilesResolve, NamesTheFileAPathLeadsTo) {
  Scratch d;
  fs::create_directories(d.path / "a" / "b");
  put_text(d.file("a/b/real.cvstudio"), "x");
  fs::create_symlink("b/real.cvstudio", d.path / "a" / "rel");     // read from its own folder
  fs::create_symlink(d.file("a/rel"), d.path / "abs");             // a link to a link
  fs::create_symlink("b/later.cvstudio", d.path / "a" / "ahead");  // a file not made yet
  struct Case {
    std::string asked, path, name;
    bool exists;
  } cases[] = {
      {d.file("a/b/real.cvstudio"), d.file("a/b/real.cvstudio"), "real.cvstudio", true},
      {d.file("a/./b/../b/real.cvstudio"), d.file("a/b/real.cvstudio"), "real.cvstudio", true},
      {d.file("abs"), d.file("a/b/real.cvstudio"), "real.cvstudio", true},
      {d.file("a/ahead"), d.file("a/b/later.cvstudio"), "later.cvstudio", false},
      {d.file("a/b") + "/", d.file("a/b"), ".", true},
      {d.file("a/b"), d.file("a/b"), "b", true},
  };
  for (const auto& c : cases) {
    auto r = resolve_path(c.asked);
    ASSERT_TRUE(r) << c.asked;
    EXPECT_EQ(r->asked, c.asked);
    EXPECT_EQ(r->path, c.path) << c.asked;
    EXPECT_EQ(r->name, c.name) << c.asked;
    EXPECT_EQ(r->exists, c.exists) << c.asked;
    EXPECT_EQ(r->error, 0) << c.asked;
  }
  // A folder that is not there is said when the file is used.
  auto missing = resolve_path(d.file("no/such.cvstudio"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, ENOENT);
  EXPECT_EQ(missing->path, d.file("no/such.cvstudio"));
  EXPECT_EQ(read_whole_file(*missing).error().text, "No such file or directory (os error 2)");
}

TEST(FilesResolve, RefusesWhatNamesNoFile) {
  Scratch d;
  // 41 links in a row: one more than is followed.
  const auto link = [](int i) { return std::string("l").append(std::to_string(i)); };
  for (int i = 0; i < 41; ++i) fs::create_symlink(link(i + 1), d.path / link(i));
  EXPECT_EQ(resolve_path(d.file("l0")).error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(resolve_path(d.file("l1")));  // 40 are
  EXPECT_EQ(resolve_path("").error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(resolve_path(std::string_view("a\0b", 3)).error().text, kNulInPath);
}

// What stands at a resolved name afterwards (another file renamed there, a link put there) is
// neither read nor followed: the file resolved is read, or the read refused.
TEST(FilesResolve, AReadTakesOnlyTheFileResolved) {
  Scratch d;
  put_text(d.file("chosen.cvstudio"), "chosen");
  put_text(d.file("other.cvstudio"), "other");
  {
    auto r = resolve_path(d.file("chosen.cvstudio"));
    ASSERT_TRUE(r);
    ASSERT_EQ(::rename(d.file("other.cvstudio").c_str(), d.file("chosen.cvstudio").c_str()), 0);
    EXPECT_EQ(read_whole_file(*r).error().text, kNotChosen);
  }
  put_text(d.file("chosen.cvstudio"), "chosen");
  {
    auto r = resolve_path(d.file("chosen.cvstudio"));
    ASSERT_TRUE(r);
    fs::remove(d.file("chosen.cvstudio"));
    fs::create_symlink(d.file("other.cvstudio"), d.file("chosen.cvstudio"));
    EXPECT_EQ(read_whole_file(*r).error().text, kNotChosen);
  }
}

// A save after a link was put at the name replaces the link, never the file it leads to.
TEST(FilesResolve, AWriteGoesToTheNameResolvedNotWhereANewLinkLeads) {
  Scratch d;
  ::setenv("XDG_DATA_HOME", d.file("data").c_str(), 1);
  put_text(d.file("private.cvstudio"), "private");
  fs::create_hard_link(d.file("private.cvstudio"), d.file("private-link"));  // in place, too
  for (const bool in_place : {false, true}) {
    put_text(d.file("chosen.cvstudio"), "chosen");
    if (in_place) fs::create_hard_link(d.file("chosen.cvstudio"), d.file("second-name"));
    auto r = resolve_path(d.file("chosen.cvstudio"));
    ASSERT_TRUE(r);
    fs::rename(d.file("chosen.cvstudio"), d.file("moved.cvstudio"));
    fs::create_symlink(d.file("private.cvstudio"), d.file("chosen.cvstudio"));
    auto written = write_file_replacing(*r, bytes_of("new"));
    if (in_place) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().text, kNotChosen);
    } else {
      ASSERT_TRUE(written) << written.error().text;
      EXPECT_EQ(text_of(d.file("chosen.cvstudio")), "new");
      EXPECT_FALSE(fs::is_symlink(d.file("chosen.cvstudio")));
    }
    EXPECT_EQ(text_of(d.file("private.cvstudio")), "private") << in_place;
    fs::remove(d.file("chosen.cvstudio"));
    fs::remove(d.file("moved.cvstudio"));
    fs::remove(d.file("second-name"));
  }
  ::unsetenv("XDG_DATA_HOME");
}

TEST(FilesLimit, AWriteOverTheLimitIsRefusedBeforeTheFileIsTouched) {
  Scratch d;
  ::setenv("XDG_DATA_HOME", d.file("data").c_str(), 1);
  put_text(d.file("p.cvstudio"), "old");
  fs::create_hard_link(d.file("p.cvstudio"), d.file("q.cvstudio"));
  put_text(d.file("single.cvstudio"), "old");
  set_size_limit_for_tests(10);
  for (const char* name : {"p.cvstudio", "single.cvstudio", "new.cvstudio"}) {
    auto r = resolve_path(d.file(name));
    ASSERT_TRUE(r);
    auto written = write_file_replacing(*r, bytes_of("eleven byte"));
    ASSERT_FALSE(written) << name;
    EXPECT_FALSE(written.error().created);
    EXPECT_EQ(written.error().text, "file too large: 11 bytes (the limit is 10 bytes)");
  }
  EXPECT_EQ(text_of(d.file("p.cvstudio")), "old");
  EXPECT_EQ(text_of(d.file("single.cvstudio")), "old");
  EXPECT_FALSE(fs::exists(d.file("new.cvstudio")));
  EXPECT_FALSE(fs::exists(d.file("data")));  // no copy and no note was even begun
  EXPECT_TRUE(write_file_replacing(*resolve_path(d.file("single.cvstudio")), bytes_of("ten bytes.")));
  set_size_limit_for_tests(0);
  EXPECT_EQ(too_large_text(kMaxReadBytes + 1), "file too large: 536870913 bytes (the limit is 512 MiB)");
  ::unsetenv("XDG_DATA_HOME");
}

// A save in place that runs out of memory leaves no copy and the file as it was: in a process
// of its own whose address space may grow by less than one piece of the save's writing, the
// save fails for memory before it makes its copy.
TEST(FilesInPlace, ASaveShortOfMemoryLeavesNoCopy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
#endif
  Scratch d;
  ::setenv("XDG_DATA_HOME", d.file("data").c_str(), 1);
  put_text(d.file("p.cvstudio"), "old");
  fs::create_hard_link(d.file("p.cvstudio"), d.file("q.cvstudio"));
  // The folder of copies made, and left empty, by a save that had the memory.
  ASSERT_TRUE(write_file_replacing(*resolve_path(d.file("p.cvstudio")), bytes_of("old")));
  const std::string copies = own_copy_folder();
  ASSERT_TRUE(fs::is_empty(copies));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = resolve_path(d.file("p.cvstudio"));
    const std::string text = "new";
    const auto bytes = bytes_of(text);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (4u << 20);
    const struct rlimit limit { cap, cap };
    if (!r || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      (void)write_file_replacing(*r, bytes);
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have run out of memory";
  EXPECT_TRUE(fs::is_empty(copies));
  EXPECT_EQ(text_of(d.file("p.cvstudio")), "old");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(FilesJournal, TheFolderOfCopiesIsNamedAsTheSystemNamesIt) {
  const char* home = std::getenv("HOME");
  const std::string kept_home = home != nullptr ? home : "";
  ::unsetenv("XDG_DATA_HOME");
  for (const auto& [given, folder] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/.local/share/studio.corvane.desktop/save-copies"},
           {"/home/ann//", "/home/ann/.local/share/studio.corvane.desktop/save-copies"},
           {"relative", ""}}) {
    ::setenv("HOME", given.c_str(), 1);
    EXPECT_EQ(own_copy_folder(), folder) << given;
  }
  if (home != nullptr) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST(FilesJournal, ReadsTheNotesOfEarlierBuildsAndItsOwn) {
  const journal::Note n{12, 34, "/home/u/p", ".cv-save.1.2.3.tmp"};
  constexpr char kOld[] =
      "cv-save-note1\0"
      "12\0"
      "34\0"
      "/home/u/p\0.cv-save.1.2.3.tmp\0";
  const std::string old(kOld, sizeof kOld - 1);
  for (const auto& bytes : {journal::encode_note(n), std::vector<std::uint8_t>(old.begin(), old.end())}) {
    const auto read = journal::decode_note(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dev, 12u);
    EXPECT_EQ(read->ino, 34u);
    EXPECT_EQ(read->folder, "/home/u/p");
    EXPECT_EQ(read->name, ".cv-save.1.2.3.tmp");
  }
  // Damage anywhere, a cut, a name that leaves its folder: no note.
  auto encoded = journal::encode_note(n);
  std::vector<std::vector<std::uint8_t>> bad;
  for (std::size_t at = 0; at < encoded.size(); at += 7) {
    auto b = encoded;
    b[at] ^= 0x20;
    bad.push_back(b);
  }
  bad.emplace_back(encoded.begin(), encoded.end() - 1);
  bad.emplace_back(encoded.begin() + 1, encoded.end());
  bad.push_back(journal::encode_note({1, 2, "/f", "../x"}));
  bad.push_back(journal::encode_note({1, 2, "", "x"}));
  for (const auto& b : bad) EXPECT_FALSE(journal::decode_note(b));
}

TEST(FilesJournal, UniqueNamesSkipTakenOnesAndGiveUp) {
  Scratch d;
  const int dfd = ::open(d.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  put_text(d.file("n-0"), "");
  std::vector<std::string> tried;
  auto made = journal::make_unique(
      dfd, [](std::uint64_t, std::uint32_t r) { return "n-" + std::to_string(r % 2); }, O_WRONLY, 0600,
      [&tried](const std::string& name) { tried.push_back(name); });
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "n-1");
  EXPECT_EQ(tried.back(), "n-1");
  auto none = journal::make_unique(
      dfd, [](std::uint64_t, std::uint32_t) { return std::string("n-0"); }, O_WRONLY, 0600);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EEXIST);
  EXPECT_EQ(journal::list_names(dfd, "n-", ""), (std::vector<std::string>{"n-0", "n-1"}));
  ::close(dfd);
}

}  // namespace
}  // namespace cv::files
