// The loopback harness as the browser tests use it: started as a child process, driven over HTTP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cv/json.hpp"

// Declared here so that start_harness can pass the test's own environment on to the harness.
extern char** environ;

namespace {

// One running harness: its process, the write end of its standard input (closing it makes the
// harness exit), and the port and base address read from its first line of output.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;
  std::string base;
};

// Spawns the harness with standard input and output on pipes, in the test's environment plus any
// env_extra entries such as "CV_HARNESS_DIALOGS=FILE". It then reads the output one byte at a time
// up to the first newline. port stays 0 when that line lacks the loopback prefix, which each
// caller asserts against.
Child start_harness(const std::vector<std::string>& env_extra = {}) {
  Child c;
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child drops the pipe ends it does not use, so that its standard input ends once the test
  // closes stdin_fd.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& e : env_extra) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = CV_HARNESS_EXE;
  char* argv[] = {exe.data(), nullptr};
  EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends. Without that, a harness that died before printing a
  // newline would leave the read loop below blocked.
  close(in[0]);
  close(out[1]);
  c.stdin_fd = in[1];
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  c.base = line;
  if (line.rfind("http://127.0.0.1:", 0) == 0) c.port = std::stoi(line.substr(17));
  return c;
}

// SIGKILL followed by waitpid, so no unreaped child is left. A pid of -1 marks a child that was
// already reaped.
void stop(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.stdin_fd >= 0) close(c.stdin_fd);
}

struct Response {
  int status = 0;
  std::string headers, body;
};

Response request(int port, const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& host = {}) {
  Response r;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return r;
  }
  std::string req = method + " " + path +
                    " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[65536];
  ssize_t k;
  while ((k = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(k));
  close(fd);
  auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) return r;
  r.headers = all.substr(0, split);
  r.body = all.substr(split + 4);
  // In "HTTP/1.1 200 OK" the code is characters 9 to 11; the size check guarantees they exist.
  if (r.headers.size() > 12) r.status = std::stoi(r.headers.substr(9, 3));
  return r;
}

// Only the body, which for /invoke is the {"ok":...} or {"err":...} envelope.
std::string invoke(int port, const std::string& body) { return request(port, "POST", "/invoke", body).body; }

// Each test gets a fresh harness, so scripted answers and recorded calls never carry over from one
// test to the next.
class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    child = start_harness();
    ASSERT_GT(child.port, 0) << "first line: " << child.base;
  }
  void TearDown() override { stop(child); }
  Child child;
};

}  // namespace

TEST_F(Harness, FirstLineIsTheLoopbackAddress) {
  EXPECT_EQ(child.base, "http://127.0.0.1:" + std::to_string(child.port) + "/");
}

TEST_F(Harness, ServesTheEmbeddedFilesLikeTheWindow) {
  auto root = request(child.port, "GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_NE(root.headers.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(root.body.find("id=\"app\""), std::string::npos);
  EXPECT_EQ(root.headers.find("Content-Security-Policy"), std::string::npos);
  // A path that matches nothing falls back to index.html, so it yields the entry page.
  EXPECT_EQ(request(child.port, "GET", "/no/such/page").body, root.body);
  EXPECT_EQ(request(child.port, "GET", "/index.html").body, root.body);
  auto privacy = request(child.port, "GET", "/privacy");
  EXPECT_EQ(privacy.status, 200);
  EXPECT_NE(privacy.body, root.body);
  EXPECT_EQ(request(child.port, "GET", "/privacy.html").body, privacy.body);
  // Every module script the entry page names comes back with a JavaScript type.
  auto at = root.body.find("src=\"/assets/");
  ASSERT_NE(at, std::string::npos);
  // Skips `src="` so that the substring starts at "/assets/".
  at += 5;
  auto end = root.body.find('"', at);
  ASSERT_NE(end, std::string::npos);
  auto script = request(child.port, "GET", root.body.substr(at, end - at));
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.headers.find("Content-Type: text/javascript"), std::string::npos);
}

TEST_F(Harness, CommandsGoThroughTheRealDispatcherAndTheTable) {
  // The command's own arguments sit one level deeper, under "args" inside the call's args, the
  // same form call_with builds in the benchmark.
  auto pal = cv::json::parse(invoke(child.port, R"({"cmd":"palette_for_brand","args":{"args":{"brand":"anchor"}}})"));
  ASSERT_TRUE(pal.ok());
  ASSERT_TRUE(pal->contains("ok"));
  EXPECT_EQ((*pal)["ok"].size(), 444u);
  EXPECT_EQ(invoke(child.port, R"({"cmd":"nope"})"), R"({"err":"Command nope not found"})");
  // remove is stopped by the access table. write_file passes the table, but the fs service
  // declines every command, so it is reported as not found.
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:fs|remove","args":{}})"),
            R"({"err":"Command plugin:fs|remove not allowed by ACL"})");
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:fs|write_file","args":{"path":"/tmp/x"}})"),
            R"({"err":"Command plugin:fs|write_file not found"})");
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:shell|open","args":{"path":"https://example.org"}})"),
            R"({"ok":null})");
  EXPECT_NE(invoke(child.port, R"({"cmd":"plugin:shell|open","args":{"path":"file:///etc/passwd"}})").find("refused"),
            std::string::npos);
  // A task command answers from its worker thread.
  auto id = cv::json::parse(invoke(child.port, R"({"cmd":"document_new"})"));
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE((*id)["ok"].get<std::string>().starts_with("doc-"));
  EXPECT_EQ(request(child.port, "POST", "/invoke", "not json").status, 400);
}

TEST_F(Harness, ScriptedDialogAnswersAndRecordedCalls) {
  EXPECT_EQ(
      request(child.port, "POST", "/dialogs", R"({"open":["/tmp/a.png"],"save":["/tmp/p.cvstudio"],"message":["No"]})")
          .status,
      200);
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":false}}})"),
            R"({"ok":"/tmp/a.png"})");
  // The open list held one answer and is now exhausted, so the call answers null, as a cancel
  // would.
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:dialog|open","args":{"options":{}}})"), R"({"ok":null})");
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:dialog|save","args":{"options":{"title":"Save pattern"}}})"),
            R"({"ok":"/tmp/p.cvstudio"})");
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:dialog|message","args":{"message":"m","buttons":"YesNo"}})"),
            R"({"ok":"No"})");
  // The message list is exhausted, so the answer is the first button's result; for YesNo that is
  // "Yes".
  EXPECT_EQ(invoke(child.port, R"({"cmd":"plugin:dialog|message","args":{"message":"m","buttons":"YesNo"}})"),
            R"({"ok":"Yes"})");
  auto calls = cv::json::parse(request(child.port, "GET", "/calls").body);
  ASSERT_TRUE(calls.ok());
  // Every dialog call is recorded before it is answered, whether or not a scripted answer existed:
  // five calls, with the save at index 2.
  ASSERT_EQ(calls->size(), 5u);
  EXPECT_EQ((*calls)[2]["cmd"], "plugin:dialog|save");
  EXPECT_EQ((*calls)[2]["args"]["options"]["title"], "Save pattern");
  // A non-list value is refused by load_answers before it replaces anything, so the earlier
  // answers stay.
  EXPECT_EQ(request(child.port, "POST", "/dialogs", R"({"open":"x"})").status, 400);
}

TEST_F(Harness, ForeignHostIsRefused) {
  // A Host that names another site gets 403 even for plain GET. localhost with the harness's own
  // port is accepted.
  EXPECT_EQ(request(child.port, "GET", "/", {}, "attacker.example").status, 403);
  EXPECT_EQ(request(child.port, "POST", "/invoke", R"({"cmd":"document_new"})", "attacker.example:80").status, 403);
  EXPECT_EQ(request(child.port, "GET", "/", {}, "localhost:" + std::to_string(child.port)).status, 200);
}

TEST(HarnessLifetime, DialogFileFromTheEnvironmentAndEndAtStdinEof) {
  std::string file = ::testing::TempDir() + "cv_harness_dialogs.json";
  std::ofstream(file) << R"({"save":["/tmp/from-file.pdf"]})";
  // The dialog file is named only through the environment, so its answer proves the variable is
  // read at start.
  Child c = start_harness({"CV_HARNESS_DIALOGS=" + file});
  ASSERT_GT(c.port, 0);
  EXPECT_EQ(invoke(c.port, R"({"cmd":"plugin:dialog|save","args":{}})"), R"({"ok":"/tmp/from-file.pdf"})");
  close(c.stdin_fd);
  c.stdin_fd = -1;
  int status = -1;
  pid_t done = 0;
  // Polls for up to 100 × 50 ms = 5 s for the harness to exit after reading end of input.
  for (int i = 0; i < 100 && done == 0; ++i) {
    done = waitpid(c.pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(done, c.pid) << "the harness did not end at the end of its input";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Marks the child as reaped; this test never calls stop.
  c.pid = -1;
  std::remove(file.c_str());
}
