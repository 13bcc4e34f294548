// The window's check of a chosen file and the command after it, while another user renames and
// links at the chosen name in a loop: whatever the timing, nothing outside the chosen file is
// written or read. The other user is a uid of this run's own (from its process id), so runs
// side by side do not share it; the test needs root and skips without it.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "../test_support.hpp"
#include "cv/shell/bridge.hpp"
#include "program/shell_dispatcher.hpp"

namespace cv::app::test {
namespace {

namespace fs = std::filesystem;

// The window's routing of the program's own commands, with the files the user chose.
struct Window {
  AppState& state;
  shell::ChosenPaths chosen;
  shell::Bridge bridge;
  explicit Window(AppState& s) : state(s) {
    auto own = shell_dispatcher(state);
    bridge.commands = std::move(own.handler);
    bridge.path_rules = std::move(own.path_rules);
    bridge.chosen = &chosen;
  }
  // The call as the page makes it: checked against the choices, then run; its answer.
  Answer call(const std::string& name, json::Value args) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto settle = [done](bool ok, std::string text) {
      Answer a;
      a.ok = ok;
      a.text = std::move(text);
      done->set_value(std::move(a));
    };
    shell::ReplyChannel reply{[settle](std::string j) { settle(true, std::move(j)); },
                              [settle](std::string m) { settle(false, std::move(m)); }};
    auto answer = done->get_future();
    shell::dispatch(bridge, name, std::move(args), {"main", "main", config::ExecutionContext::Local}, std::move(reply));
    if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << name;
      return {};
    }
    return answer.get();
  }
};

// Another user's process that changes the name `chosen` in a loop until it is stopped: swapping
// it there and back with a link of its own to `target` (in a folder it may write), or making and
// removing such a link there (in a folder that keeps names to their owners).
struct OtherUser {
  pid_t pid = -1;
  OtherUser(uid_t uid, const std::string& chosen, const std::string& target, bool swap) {
    const std::string link = chosen + ".other";
    pid = ::fork();
    if (pid != 0) return;
    // Only system calls from here: the test's threads are not in this process.
    const gid_t gid = static_cast<gid_t>(uid);
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      ::_exit(2);
    }
    // The link is made again each time round: a save may have put a new file where it stood.
    while (swap) {
      (void)::unlink(link.c_str());
      (void)::symlink(target.c_str(), link.c_str());
      for (int i = 0; i < 2; ++i) {
        ::syscall(SYS_renameat2, AT_FDCWD, chosen.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    }
    for (;;) {
      (void)::symlink(target.c_str(), chosen.c_str());
      (void)::unlink(chosen.c_str());
    }
  }
  ~OtherUser() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

struct FileState {
  std::vector<std::string> names;
  std::string own;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& home) {
  FileState s;
  for (const auto& e : fs::directory_iterator(home)) s.names.push_back(e.path().filename().string());
  std::sort(s.names.begin(), s.names.end());
  s.own = read_text((home / "own.cvstudio").string());
  struct stat st {};
  if (::stat((home / "own.cvstudio").c_str(), &st) == 0)
    s.mtime_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  return s;
}

TEST(WindowCheck, AChosenNameChangedByAnotherUserNeverLeadsTheCommandElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  const uid_t other = static_cast<uid_t>(100000 + ::getpid());
  ScratchDir dir;
  fs::permissions(dir.path, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const fs::path home = dir.path / "home", data = dir.path / "data";
  fs::create_directory(home);
  fs::create_directory(data);
  fs::permissions(home, fs::perms::owner_all);
  fs::permissions(data, fs::perms::owner_all);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  AppState state;
  const std::string doc = doc_with_chart(state);
  const json::Value layer = image_layer(doc);
  auto save_args = [&](const std::string& path, const std::string& title) {
    json::Value args = project_args(path, json::Value::array({layer}));
    args["title"] = title;
    return obj({{"args", args}});
  };
  // A project of the user's own, in a folder nobody else may enter: never chosen.
  const std::string own = (home / "own.cvstudio").string();
  ASSERT_TRUE(call(state, "project_save", save_args(own, "Private").dump()).ok);

  struct Folder {
    std::string name;
    fs::perms mode;
    bool swap;  // the other user swaps the chosen file; else it makes a link where none stands
  } folders[] = {{"group",
                  fs::perms::set_gid | fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                      fs::perms::others_exec,
                  true},
                 {"open", fs::perms::all, true},
                 {"sticky", fs::perms::all | fs::perms::sticky_bit, false}};
  const FileState before = state_of(home);
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    const fs::path shared = dir.path / f.name;
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, static_cast<gid_t>(other)), 0);
    fs::permissions(shared, f.mode);
    const std::string chosen = (shared / "p.cvstudio").string();
    Window window(state);
    shell::choose_path(window.chosen, chosen, shell::Access::ReadWrite);
    if (f.swap) {
      ASSERT_TRUE(call(state, "project_save", save_args(chosen, "Garden").dump()).ok);
    }

    struct Command {
      std::string name;
      json::Value args;
    } commands[] = {
        {"project_save", save_args(chosen, "Garden")},
        {"export_pdf", obj({{"args", export_args(doc, chosen)}})},
        {"document_save", obj({{"args", obj({{"doc_id", doc}, {"path", chosen}})}})},
        {"project_open", obj({{"args", obj({{"path", chosen}})}})},
    };
    OtherUser user(other, chosen, own, f.swap);
    ASSERT_GT(user.pid, 0);
    for (const auto& c : commands) {
      for (int i = 0; i < 200; ++i) {
        // A name that keeps to its owner is made new by each save, where the other user's link may
        // stand; an open finds what stands there then.
        if (!f.swap && c.name != "project_open") (void)::unlink(chosen.c_str());
        const Answer a = window.call(c.name, c.args);
        if (c.name == "project_open" && a.ok) {
          const json::Value reply = json::parse(a.text).value();
          EXPECT_NE(reply["title"], "Private") << i;
        }
        ASSERT_EQ(state_of(home), before) << c.name << " " << i << ": " << a.text;
      }
    }
  }
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cv::app::test
