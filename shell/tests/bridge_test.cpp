// Routing of the interface's calls, with a stand-in for the command handler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cv/shell/bridge.hpp"

using namespace cv;
using namespace cv::shell;

namespace {

struct Answer {
  std::optional<std::string> ok, err;
  int count = 0;
};

ReplyChannel channel(Answer& a) {
  return ReplyChannel{[&a](std::string j) {
                        a.ok = j;
                        ++a.count;
                      },
                      [&a](std::string m) {
                        a.err = m;
                        ++a.count;
                      }};
}

struct Fixture {
  config::AccessTable table = config::resolve_access_table().value();
  std::vector<std::string> own_calls;
  std::vector<std::pair<std::string, std::string>> dialog_calls;
  Bridge bridge;

  // How the stand-in answers the commands that open and write files: they fail (as a photo
  // opened as a project does), and the answer comes from a thread of its own (as a task's does).
  bool files_fail = false;
  bool answer_from_thread = false;

  Fixture() {
    bridge.access = &table;
    // The rules of the program's file commands, as start-up hands them over with the handler.
    bridge.path_rules = {
        {"image_import_path", "args", 0, Access::Read, Access::None},
        {"project_open", "args", 0, Access::Read, Access::ReadWrite},
        {"document_open", "path", -1, Access::Read, Access::ReadWrite},
        {"document_save", "args", 1, Access::Write, Access::ReadWrite},
        {"project_save", "args", 0, Access::Write, Access::ReadWrite},
        {"export_pdf", "args", 1, Access::Write, Access::ReadWrite},
    };
    // A stand-in dispatcher that knows two commands and those that open and write files.
    bridge.commands = [this](std::string_view name, json::Value args, ReplyChannel reply, CheckedFile) {
      const bool files = name == "project_open" || name == "project_save" || name == "document_open" ||
                         name == "document_save" || name == "image_import_path" || name == "export_pdf";
      if (name != "pattern_generate" && name != "palette_for_brand" && !files) return false;
      own_calls.push_back(std::string(name) + " " + args.dump());
      auto answer = [fail = files && files_fail, reply = std::move(reply)] {
        if (fail) reply.reject("io: the stand-in's own failure");
        else reply.resolve("[1,2,3]");
      };
      if (answer_from_thread) std::thread(answer).join();
      else answer();
      return true;
    };
    bridge.services["dialog"] = [this](std::string_view cmd, const json::Value& args, const config::Granted&,
                                       ReplyChannel reply) {
      if (cmd != "open" && cmd != "save" && cmd != "message") return false;
      dialog_calls.emplace_back(std::string(cmd), args.dump());
      reply.resolve("null");
      return true;
    };
    bridge.services["fs"] = [](std::string_view, const json::Value&, const config::Granted&, ReplyChannel) {
      return false;
    };
  }

  Answer call(std::string_view name, json::Value args = json::Value::object(),
              config::CallOrigin origin = {"main", "main", config::ExecutionContext::Local}) {
    Answer a;
    dispatch(bridge, name, std::move(args), origin, channel(a));
    EXPECT_EQ(a.count, 1) << name;
    return a;
  }
};

}  // namespace

TEST(BridgeDispatch, OwnCommandsBypassTheTable) {
  Fixture f;
  auto a = f.call("pattern_generate", json::Value::parse(R"({"args":{"doc_id":"d"}})"));
  EXPECT_EQ(a.ok, "[1,2,3]");
  ASSERT_EQ(f.own_calls.size(), 1u);
  EXPECT_EQ(f.own_calls[0], R"(pattern_generate {"args":{"doc_id":"d"}})");
  // Even from a window the table does not know: own commands are never checked.
  auto b = f.call("palette_for_brand", json::Value::object(), {"other", "other", config::ExecutionContext::Local});
  EXPECT_EQ(b.ok, "[1,2,3]");
}

TEST(BridgeDispatch, RefusalsAndUnknownNames) {
  Fixture f;
  struct Case {
    const char* name;
    const char* err;
  };
  const Case cases[] = {
      {"nope", "Command nope not found"},
      {"", "Command  not found"},
      {"plugin:fs|remove", "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:nosuch|x", "Command plugin:nosuch|x not allowed by ACL"},
      // Granted by the table, but no service offers it.
      {"plugin:fs|write_file", "Command plugin:fs|write_file not found"},
      {"plugin:fs|read_file", "Command plugin:fs|read_file not found"},
      {"plugin:fs|scope-app-index", "Command plugin:fs|scope-app-index not found"},
      {"plugin:window|close", "Command plugin:window|close not found"},
      {"plugin:shell|open", "Command plugin:shell|open not found"},
  };
  for (const auto& c : cases) {
    auto a = f.call(c.name);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.err, c.err) << c.name;
  }
  // A name is quoted at most 200 characters long.
  const std::string n200(200, 'n');
  EXPECT_EQ(f.call(std::string(5000, 'n')).err, "Command " + n200 + "\u2026 not found");
  EXPECT_EQ(f.call("plugin:x|" + std::string(5000, 'n')).err,
            "Command plugin:x|" + n200.substr(9) + "\u2026 not allowed by ACL");
  EXPECT_TRUE(f.own_calls.empty());
  EXPECT_TRUE(f.dialog_calls.empty());
}

TEST(BridgeDispatch, ServiceCallsReachTheirService) {
  Fixture f;
  auto a = f.call("plugin:dialog|save", json::Value::parse(R"({"options":{"title":"Save pattern"}})"));
  EXPECT_EQ(a.ok, "null");
  ASSERT_EQ(f.dialog_calls.size(), 1u);
  EXPECT_EQ(f.dialog_calls[0].first, "save");
  EXPECT_EQ(f.dialog_calls[0].second, R"({"options":{"title":"Save pattern"}})");
  auto b = f.call("plugin:dialog|open", json::Value::object(), {"other", "other", config::ExecutionContext::Local});
  EXPECT_EQ(b.err, "Command plugin:dialog|open not allowed by ACL");
  EXPECT_EQ(f.dialog_calls.size(), 1u);
}

// The window's bridge hands the file commands only the files the user chose, each for what the
// choice allows (an open dialog's answer read, a save dialog's written): compared by their
// canonical form (through links, "." and ".."), also for a file about to be saved; the record as
// an object or as the list of its fields; other commands and argument errors go on unchanged.
TEST(BridgeDispatch, WindowTakesEachPathAsTheUserChoseIt) {
  namespace fs = std::filesystem;
  std::string scratch = (fs::temp_directory_path() / "cv-bridge-XXXXXX").string();
  ASSERT_NE(mkdtemp(scratch.data()), nullptr);
  const fs::path dir = scratch;
  std::ofstream(dir / "chosen.cvstudio") << "{}";
  std::ofstream(dir / "other.cvstudio") << "{}";
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "chosen.cvstudio", dir / "link.cvstudio");
  const std::string chosen = (dir / "chosen.cvstudio").string();
  const std::string other = (dir / "other.cvstudio").string();
  const std::string new_file = (dir / "sub" / "new.pdf").string();

  Fixture f;
  // Every file command fails here, so that no call widens what the choices allow.
  f.files_fail = true;
  ChosenPaths paths;
  choose_path(paths, chosen, Access::Read);  // the open dialog's
  choose_path(paths, (dir / "sub" / ".." / "sub" / "new.pdf").string(),
              Access::Write);  // the save dialog's, not there yet
  f.bridge.chosen = &paths;
  auto q = [](const std::string& s) { return json::quote(s); };
  struct Case {
    const char* name;
    std::string args;
    bool taken;
  };
  const Case cases[] = {
      {"project_open", R"({"args":{"path":)" + q(chosen) + "}}", true},
      {"project_open", R"({"args":{"path":)" + q(other) + "}}", false},
      {"project_open", R"({"args":[)" + q(other) + "]}", false},
      {"project_open", R"({"args":[)" + q(chosen) + "]}", true},
      {"project_open", R"({"args":{"path":)" + q((dir / "link.cvstudio").string()) + "}}", true},
      {"project_open", R"({"args":{"path":)" + q((dir / "sub" / ".." / "chosen.cvstudio").string()) + "}}", true},
      {"project_open", R"({"args":{"path":"/etc/passwd"}})", false},
      {"project_open", R"({"args":{"path":""}})", false},
      {"project_open", R"({"args":{"path":)" + q(chosen + std::string(1, '\0') + "x") + "}}", false},
      {"document_open", R"({"path":)" + q(chosen) + "}", true},
      {"document_open", R"({"path":)" + q(other) + "}", false},
      {"image_import_path", R"({"args":{"path":)" + q(other) + "}}", false},
      {"image_import_path", R"({"args":{"path":)" + q(chosen) + "}}", true},
      {"project_save", R"({"args":{"title":"T","path":)" + q(new_file) + "}}", true},
      {"project_save", R"({"args":{"title":"T","path":)" + q(other) + "}}", false},
      {"project_save", R"({"args":[)" + q(other) + R"(,"T"]})", false},
      {"document_save", R"({"args":{"doc_id":"d","path":)" + q(other) + "}}", false},
      {"document_save", R"({"args":[)" + q(chosen) + "," + q(other) + "]}", false},
      {"document_save", R"({"args":[")" + std::string("d") + R"(",)" + q(new_file) + "]}", true},
      {"export_pdf", R"({"args":{"doc_id":"d","path":)" + q(new_file) + "}}", true},
      {"export_pdf", R"({"args":{"doc_id":"d","path":)" + q((dir / "sub" / "other.pdf").string()) + "}}", false},
      {"export_pdf", R"({"args":[")" + std::string("d") + R"(",)" + q(other) + "]}", false},
      // A file chosen to be read is not written, by any writing command, by any of its names.
      {"project_save", R"({"args":{"title":"T","path":)" + q(chosen) + "}}", false},
      {"project_save", R"({"args":{"title":"T","path":)" + q((dir / "link.cvstudio").string()) + "}}", false},
      {"document_save", R"({"args":[")" + std::string("d") + R"(",)" + q(chosen) + "]}", false},
      {"export_pdf", R"({"args":{"doc_id":"d","path":)" + q(chosen) + "}}", false},
      // A file chosen to be written is not read before it has been.
      {"project_open", R"({"args":{"path":)" + q(new_file) + "}}", false},
      {"document_open", R"({"path":)" + q(new_file) + "}", false},
      {"image_import_path", R"({"args":{"path":)" + q(new_file) + "}}", false},
      // The command itself refuses what names no path; other commands take none.
      {"project_open", R"({"args":{"path":7}})", true},
      {"project_open", R"({"args":[]})", true},
      {"document_open", R"({"args":{"path":"/etc/passwd"}})", true},
      {"pattern_generate", R"({"args":{"doc_id":"/etc/passwd","path":"/etc/passwd"}})", true},
  };
  for (const auto& c : cases) {
    const std::size_t before = f.own_calls.size();
    auto a = f.call(c.name, json::Value::parse(c.args));
    if (c.taken) {
      EXPECT_NE(a.err, "io: path not chosen by the user") << c.name << " " << c.args;
      EXPECT_EQ(f.own_calls.size(), before + 1) << c.name << " " << c.args;
    } else {
      EXPECT_EQ(a.err, "io: path not chosen by the user") << c.name << " " << c.args;
      EXPECT_EQ(f.own_calls.size(), before) << c.name << " " << c.args;
    }
  }
  // Without chosen files (the test harness, the command driver) every path is taken, to read or
  // to write.
  f.bridge.chosen = nullptr;
  f.files_fail = false;
  EXPECT_EQ(f.call("project_open", json::Value::parse(R"({"args":{"path":"/etc/passwd"}})")).ok, "[1,2,3]");
  EXPECT_EQ(f.call("project_save", json::Value::parse(R"({"args":{"path":)" + q(chosen) + "}}")).ok, "[1,2,3]");
  fs::remove_all(dir);
}

// The bridge checks the paths of the commands whose rules it was handed, and only those: a file
// command without a rule is not checked, and a rule of any name is.
TEST(BridgeDispatch, PathRulesAreTheHandedOnes) {
  Fixture f;
  ChosenPaths paths;
  f.bridge.chosen = &paths;
  const json::Value secret = json::Value::parse(R"({"args":{"path":"/etc/passwd"}})");
  EXPECT_EQ(f.call("project_open", secret).err, "io: path not chosen by the user");
  f.bridge.path_rules = {{"pattern_generate", "args", 1, Access::Read, Access::None}};
  EXPECT_EQ(f.call("project_open", secret).ok, "[1,2,3]");
  EXPECT_EQ(f.call("pattern_generate", json::Value::parse(R"({"args":["d","/etc/passwd"]})")).err,
            "io: path not chosen by the user");
  EXPECT_EQ(f.call("pattern_generate", json::Value::parse(R"({"args":{"doc_id":"d","path":"/etc/passwd"}})")).err,
            "io: path not chosen by the user");
  EXPECT_EQ(f.call("pattern_generate", json::Value::parse(R"({"args":{"doc_id":"/etc/passwd"}})")).ok, "[1,2,3]");
}

// A name the user chose to write is checked where a write to it goes: its links are followed to
// the end as the file commands follow them, also one to a file not made yet, so that a link
// another program puts at the chosen name after the choice does not take the write elsewhere. A
// link that leads to the chosen file itself is that file, and a project that is itself a link,
// chosen in the open dialog, opens and is saved through its link.
TEST(BridgeDispatch, WritesAreCheckedWhereTheirLinksLead) {
  namespace fs = std::filesystem;
  std::string scratch = (fs::temp_directory_path() / "cv-bridge-XXXXXX").string();
  ASSERT_NE(mkdtemp(scratch.data()), nullptr);
  const fs::path dir = scratch, d = dir / "D", e = dir / "E";
  fs::create_directories(d / "sub");
  fs::create_directories(e / "deep");
  fs::create_directories(e / "sub");
  std::ofstream(d / "existing.cvstudio") << "{}";
  std::ofstream(e / "other.cvstudio") << "{}";
  std::ofstream(e / "project.cvstudio") << "{}";
  fs::create_symlink(e / "deep", d / "deep-link");
  fs::create_symlink(e / "project.cvstudio", d / "project-link.cvstudio");
  fs::create_symlink(e / "chosen-target.cvstudio", d / "chosen-link.cvstudio");  // dangling when chosen

  Fixture f;
  ChosenPaths paths;
  // The save dialog's answers (files not there yet, one that is, one that is a link to a file not
  // made yet) and the open dialog's project that is a link to a file elsewhere.
  for (const char* name : {"w.cvstudio", "chain.cvstudio", "relative.cvstudio", "target.cvstudio", "up.cvstudio",
                           "existing.cvstudio", "sub/new.cvstudio", "chosen-link.cvstudio", "deep-link/x.cvstudio"})
    choose_path(paths, (d / name).string(), Access::Write);
  choose_path(paths, (d / "project-link.cvstudio").string(), Access::Read);
  f.bridge.chosen = &paths;

  // What another program does after the choices: a link to a file that does not exist yet put at
  // the chosen name, absolute, relative or through a chain, or through a folder the chosen name
  // was reached by; a chosen file or folder swapped for a link to one that exists.
  fs::create_symlink(e / "planted.cvstudio", d / "w.cvstudio");
  fs::create_symlink("hop1", d / "chain.cvstudio");
  fs::create_symlink(d / "hop2", d / "hop1");
  fs::create_symlink("../E/chained.cvstudio", d / "hop2");
  fs::create_symlink("../E/relative.cvstudio", d / "relative.cvstudio");
  // Read from the link's folder as the system reads it: E/deep/.. is E, not D.
  fs::create_symlink("../up.cvstudio", e / "deep" / "x.cvstudio");
  fs::remove(d / "existing.cvstudio");
  fs::create_symlink(e / "other.cvstudio", d / "existing.cvstudio");
  fs::rename(d / "sub", d / "sub-was");
  fs::create_symlink(e / "sub", d / "sub");
  // Links that lead to a chosen file: one relative, a chain of 40 (as many as are followed) and
  // one of 41.
  fs::create_symlink("target.cvstudio", d / "to-target.cvstudio");
  fs::path next = d / "target.cvstudio";
  for (int i = 1; i <= 41; ++i) {
    const fs::path link = d / ("hop-" + std::to_string(i));
    fs::create_symlink(next, link);
    next = link;
  }

  auto q = [](const fs::path& p) { return json::quote(p.string()); };
  auto writes = [&](const fs::path& p) {
    return std::vector<std::pair<const char*, std::string>>{
        {"project_save", R"({"args":{"title":"T","path":)" + q(p) + "}}"},
        {"document_save", R"({"args":[")" + std::string("d") + R"(",)" + q(p) + "]}"},
        {"export_pdf", R"({"args":{"doc_id":"d","path":)" + q(p) + "}}"},
    };
  };
  struct Case {
    fs::path path;
    bool taken;
  };
  const Case cases[] = {
      {d / "w.cvstudio", false},
      {d / "chain.cvstudio", false},
      {d / "relative.cvstudio", false},
      {d / "deep-link" / "x.cvstudio", false},
      {d / "existing.cvstudio", false},
      {d / "sub" / "new.cvstudio", false},
      {d / "hop-41", false},
      // Where the planted links lead was never chosen.
      {e / "planted.cvstudio", false},
      {e / "relative.cvstudio", false},
      {e / "up.cvstudio", false},
      // Links to what the user chose: the chosen file itself.
      {d / "to-target.cvstudio", true},
      {d / "hop-40", true},
      {d / "target.cvstudio", true},
      {d / "chosen-link.cvstudio", true},
      {e / "chosen-target.cvstudio", true},
      {d / "up.cvstudio", true},
  };
  f.files_fail = true;  // no call widens what the choices allow
  for (const auto& c : cases) {
    for (const auto& [command, args] : writes(c.path)) {
      const std::size_t before = f.own_calls.size();
      auto a = f.call(command, json::Value::parse(args));
      EXPECT_EQ(f.own_calls.size(), before + (c.taken ? 1 : 0)) << command << " " << c.path;
      if (c.taken) EXPECT_EQ(a.err, "io: the stand-in's own failure") << command << " " << c.path;
      else EXPECT_EQ(a.err, "io: path not chosen by the user") << command << " " << c.path;
    }
  }

  // The project that is a link, chosen in the open dialog: not written before it opens, then
  // opened and saved again through its link.
  const std::string project = q(d / "project-link.cvstudio");
  EXPECT_EQ(f.call("project_save", json::Value::parse(R"({"args":{"path":)" + project + "}}")).err,
            "io: path not chosen by the user");
  f.files_fail = false;
  EXPECT_EQ(f.call("project_open", json::Value::parse(R"({"args":{"path":)" + project + "}}")).ok, "[1,2,3]");
  EXPECT_EQ(f.call("project_save", json::Value::parse(R"({"args":{"path":)" + project + "}}")).ok, "[1,2,3]");
  fs::remove_all(dir);
}

// What a command's success adds, one call after another, as the commands answer from their task
// threads: a file opened as a project may be saved again, a file written may be read back and
// written by another writing command; a photo read stays read-only, and a call that fails adds
// nothing.
TEST(BridgeDispatch, GrantsWidenWhenTheCommandSucceeds) {
  const std::string photo = "/cv-test/photo.png", project = "/cv-test/dropped.cvstudio";
  const std::string saved = "/cv-test/saved.cvstudio", document = "/cv-test/document.cvstudio";
  Fixture f;
  f.answer_from_thread = true;
  ChosenPaths paths;
  choose_path(paths, photo, Access::Read);
  choose_path(paths, project, Access::Read);
  choose_path(paths, document, Access::Read);
  choose_path(paths, saved, Access::Write);
  f.bridge.chosen = &paths;
  auto args = [](const std::string& command, const std::string& path) {
    const std::string q = json::quote(path);
    if (command == "document_open") return R"({"path":)" + q + "}";
    if (command == "document_save" || command == "export_pdf") return R"({"args":{"doc_id":"d","path":)" + q + "}}";
    return R"({"args":{"path":)" + q + "}}";
  };
  struct Step {
    const char* command;
    std::string path;
    bool succeeds;  // when the call reaches its command
    bool taken;
  };
  const Step steps[] = {
      {"project_save", photo, true, false},      {"export_pdf", photo, true, false},
      {"document_save", photo, true, false},     {"image_import_path", photo, true, true},
      {"project_save", photo, true, false},  // a photo imported stays read-only
      {"project_open", photo, false, true},  // no project: refused by the command
      {"export_pdf", photo, true, false},    // and still read-only
      {"document_save", project, true, false},   {"project_open", project, true, true},
      {"project_save", project, true, true},  // the open project is saved where it came from
      {"document_open", document, true, true},   {"document_save", document, true, true},
      {"project_open", saved, true, false},  // nothing written there yet
      {"export_pdf", saved, false, true},    // a write that fails
      {"image_import_path", saved, true, false}, {"project_save", saved, true, true},
      {"project_open", saved, true, true},  // read back once written
      {"document_save", saved, true, true},      {"export_pdf", saved, true, true},
  };
  for (const auto& s : steps) {
    f.files_fail = !s.succeeds;
    const std::size_t before = f.own_calls.size();
    auto a = f.call(s.command, json::Value::parse(args(s.command, s.path)));
    EXPECT_EQ(f.own_calls.size(), before + (s.taken ? 1 : 0)) << s.command << " " << s.path;
    if (!s.taken) {
      EXPECT_EQ(a.err, "io: path not chosen by the user") << s.command << " " << s.path;
    } else if (s.succeeds) {
      EXPECT_EQ(a.ok, "[1,2,3]") << s.command << " " << s.path;
    }
  }
}

TEST(BridgeMessages, ParseAndEnvelopes) {
  auto m = parse_message(R"({"cmd":"palette_for_brand","args":{"args":{"brand":"dmc"}}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->cmd, "palette_for_brand");
  EXPECT_EQ(m->args.dump(), R"({"args":{"brand":"dmc"}})");
  auto bare = parse_message(R"({"cmd":"document_new"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args.dump(), "{}");
  for (const char* bad : {"", "[]", "{\"cmd\":1}", "{\"args\":{}}", "{\"cmd\":\"x\""})
    EXPECT_FALSE(parse_message(bad).ok()) << bad;

  EXPECT_EQ(ok_envelope(R"({"a":1})"), R"({"ok":{"a":1}})");
  EXPECT_EQ(ok_envelope(""), R"({"ok":null})");
  EXPECT_EQ(err_envelope("Command \"x\" not found"), R"({"err":"Command \"x\" not found"})");
}

TEST(DialogOptions, FileDialogs) {
  auto o = read_file_dialog_options(json::Value::parse(R"({"options":{"title":"Export PDF","defaultPath":"My chart.pdf",
      "filters":[{"name":"PDF","extensions":["pdf"]}],"multiple":false}})"));
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->title, "Export PDF");
  EXPECT_EQ(o->default_path, "My chart.pdf");
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].name, "PDF");
  EXPECT_EQ(o->filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_FALSE(o->multiple);

  auto none = read_file_dialog_options(json::Value::object());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->title.has_value());
  EXPECT_TRUE(none->filters.empty());

  for (const char* bad :
       {R"({"options":{"title":5}})", R"({"options":{"filters":{}}})", R"({"options":{"filters":[{"name":"x"}]}})",
        R"({"options":{"multiple":"yes"}})", R"({"options":[]})"})
    EXPECT_FALSE(read_file_dialog_options(json::Value::parse(bad)).ok()) << bad;
}

TEST(DialogOptions, MessageButtons) {
  struct Case {
    const char* buttons;  // JSON, or empty for absent
    std::vector<std::string> labels;
    std::string dismissed;
  };
  const Case cases[] = {
      {"", {"Ok"}, "Ok"},
      {R"("Ok")", {"Ok"}, "Ok"},
      {R"("OkCancel")", {"Ok", "Cancel"}, "Cancel"},
      {R"("YesNo")", {"Yes", "No"}, "No"},
      {R"("YesNoCancel")", {"Yes", "No", "Cancel"}, "Cancel"},
      {R"({"OkCustom":"Fine"})", {"Fine"}, "Fine"},
      {R"({"OkCancelCustom":["Go","Stop"]})", {"Go", "Stop"}, "Stop"},
      {R"({"YesNoCancelCustom":["Save","Discard","Back"]})", {"Save", "Discard", "Back"}, "Back"},
  };
  for (const auto& c : cases) {
    json::Value args = json::Value::parse(R"({"message":"Hello","title":"T","kind":"warning"})");
    if (*c.buttons) args["buttons"] = json::Value::parse(c.buttons);
    auto o = read_message_dialog_options(args);
    ASSERT_TRUE(o.ok()) << c.buttons << ": " << o.error();
    std::vector<std::string> labels;
    for (const auto& b : o->buttons) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels) << c.buttons;
    EXPECT_EQ(o->dismissed_result, c.dismissed) << c.buttons;
    EXPECT_EQ(o->kind, MessageKind::Warning);
    EXPECT_EQ(o->message, "Hello");
  }
  for (const char* bad :
       {R"({"message":"x","buttons":"Maybe"})", R"({"message":"x","buttons":{"OkCancelCustom":["a"]}})",
        R"({"message":"x","kind":"loud"})", R"({"title":"no message"})"})
    EXPECT_FALSE(read_message_dialog_options(json::Value::parse(bad)).ok()) << bad;
}

TEST(LinkOpening, OnlyWebMailAndTelephoneAddresses) {
  struct Case {
    const char* address;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.org/help", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:someone@example.org", true},
      {"tel:+441234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"cv://localhost/index.html", false},
      {"smb://host/share", false},
      {"https:", false},
      {"mailto:", false},
      {"https://example.org/\n--x", false},
      {"", false},
      // Mail programs that attach what "attach" names; any spelling, encoding or position.
      {"mailto:a@example.org?subject=Chart&body=see%20attached", true},
      {"mailto:a@example.org?attach=/home/u/.ssh/id_rsa", false},
      {"mailto:a@example.org?subject=x&Attachment=file:///etc/passwd", false},
      {"mailto:a@example.org?subject=x;attach=~/.netrc", false},
      {"mailto:a@example.org?%61ttach=/etc/shadow", false},
      {"mailto:a@example.org?%2561ttach=/etc/shadow", false},
      {"mailto:a@example.org?%20ATTACH=/etc/shadow", false},
      {"mailto:a@b.c?%0aattach=/any/file", false},
      {"mailto:a@b.c?+attach=/any/file", false},
      {"mailto:a@b.c?\u00a0attach=/any/file", false},
      {"mailto:a@b.c?\u3000\u2003Attach=/any/file", false},
      {"mailto:a@b.c?%2B%2BaTTacH=/any/file", false},
      {"mailto:a@b.c?%2525252561ttach=/any/file", false},    // five rounds of encoding
      {"mailto:a@b.c?%252525252561ttach=/any/file", false},  // six
      {"mailto:a@b.c?subject=x%26attach=/any/file", false},  // a separator made by decoding
      {"mailto:a%3F@b.c?attach=/any/file", false},
      {"mailto:a@b.c?subject=x\u0085attach=/any/file", false},  // a raw next-line control
      {"mailto:a@b.c?subject=x%C2%85attach=/any/file", false},
      {"mailto:a@b.c?subject=x%85", false},
      {"mailto:a@b.c?subject=x%7F", false},
      {"mailto:a@b.c?body=line%250d%250aone", false},
      {"mailto:a@b.c?subject=x%00", false},
      {"mailto:a@b.c?subject=Chart%20for%20Ann&body=attached%3A%20nothing", true},
      {"mailto:a@b.c?subject=caf%C3%A9%20%E2%80%94%20chart", true},
      {"mailto:a@b.c?subject=na%C3%AFve&cc=b@c.d", true},
      {"https://example.org/?attach=x", true},
      // Bidirectional controls, raw or encoded, which make an address look like another.
      {"https://example.org/\u202Egpj.exe", false},
      {"https://example.org/%E2%80%AEgpj.exe", false},
      {"https://example.org/%25E2%2580%25AE", false},
      {"mailto:a\u2067@example.org", false},
      {"tel:+44\u200F123", false},
      {"https://example.org/%d8%9c", false},
      {"https://example.org/caf\u00e9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_address(c.address), c.ok) << c.address;
  auto r = read_open_address(json::Value::parse(R"({"path":"file:///etc/passwd"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refused to open file:///etc/passwd: only http, https, mailto and tel addresses are opened");
  EXPECT_EQ(read_open_address(json::Value::parse(R"({"path":"https://a.example"})")).value(), "https://a.example");
  EXPECT_EQ(read_open_address(json::Value::parse(R"({"path":"mailto:a@b.example?attach=/etc/passwd"})")).error(),
            "refused to open mailto:a@b.example?attach=/etc/passwd: a mail address may not name files to attach");
  EXPECT_EQ(read_open_address(json::Value::parse(R"({"path":"https://a.example/%E2%80%AE"})")).error(),
            "refused to open https://a.example/%E2%80%AE: the address holds bidirectional control characters");
  EXPECT_EQ(read_open_address(json::Value::parse(R"({"path":"mailto:a@b.c?+attach=/x"})")).error(),
            "refused to open mailto:a@b.c?+attach=/x: a mail address may not name files to attach");
  EXPECT_EQ(read_open_address(json::Value::parse(R"({"path":"mailto:a@b.c?subject=%0d%0ax"})")).error(),
            "refused to open mailto:a@b.c?subject=%0d%0ax: only http, https, mailto and tel addresses are opened");
  EXPECT_FALSE(read_open_address(json::Value::object()).ok());
}
