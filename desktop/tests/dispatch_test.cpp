// The dispatcher: command selection, synchronous and task commands, argument-error frames.

#include <set>
#include <thread>

#include "test_support.hpp"

namespace cv::app::test {
namespace {

// Dispatch is by exact name: a trailing space, another letter case, a missing last letter, a
// capital first letter, the empty name and a name outside the table must each come back unhandled.
TEST(CmdDispatch, NamesOutsideTheTableAreNotHandled) {
  AppState state;
  for (const char* name : {"dmc_palette ", "DMC_PALETTE", "dmc_palett", "Pattern_generate", "", "export"}) {
    EXPECT_FALSE(call(state, name, "{}").handled) << name;
  }
}

// Each command of the table is sent an empty object; most of them refuse it, but a refusal is
// still an answer, so each must be handled and answered exactly once.
TEST(CmdDispatch, EveryCommandOfTheTableIsHandledAndAnsweredOnce) {
  AppState state;
  const char* names[] = {"dmc_palette",        "palette_for_brand", "materials_calculate", "image_import",
                         "image_import_path",  "image_transform",   "pattern_generate",    "pattern_recolor",
                         "pattern_set_symbol", "document_new",      "document_open",       "document_save",
                         "project_open",       "project_save",      "export_pdf",          "thread_equivalents",
                         "document_copy"};
  for (const char* name : names) {
    auto a = call(state, name, "{}");
    EXPECT_TRUE(a.handled) << name;
    // Give a second answer time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After the pause, a count above one would mean a command answered twice, for instance both
    // with an error and with a result.
    EXPECT_EQ(a.answers, 1) << name;
  }
}

// A command counts as synchronous when its answer reaches the reply channel before the call
// returns; for a task the answer comes later, from the task's own thread.
TEST(CmdDispatch, SyncCommandsAnswerBeforeReturningTasksDoNot) {
  AppState state;
  EXPECT_TRUE(call(state, "dmc_palette").before_return);
  EXPECT_TRUE(call(state, "palette_for_brand", R"({"args":{"brand":"anchor"}})").before_return);
  EXPECT_TRUE(call(state, "palette_for_brand", "{}").before_return);  // a refusal too
  EXPECT_TRUE(call(state, "materials_calculate", "{}").before_return);

  // A task whose body blocks until the test lets it go cannot have answered before return.
  std::promise<void> release;
  // share() turns the future into a copyable shared_future, so the lambda that captures it can be
  // stored in a std::function.
  auto gate = release.get_future().share();
  // Every phase boundary of a task blocks here until release.set_value() runs, so the transform
  // cannot finish while the test checks for an early answer.
  state.between_phases = [gate](std::string_view) { gate.wait(); };
  auto png = grey_png(8, 8);
  // The transform needs a registered document; an 8 × 8 grey PNG is imported to get its id.
  auto id = import_ok(state, png)["id"].get<std::string>();
  CallBody body;
  json::Value a = json::Value::object();
  a["doc_id"] = id;
  a["op"] = "flip_h";
  body.value = json::Value::object();
  body.value["args"] = a;
  std::promise<std::string> got;
  auto got_f = got.get_future();
  // The success path records "ok " and the first 10 characters of the reply, the error path "err "
  // and the message; either one fulfils the single promise.
  ReplyChannel reply{[&got](std::string j) { got.set_value("ok " + j.substr(0, 10)); },
                     [&got](std::string m) { got.set_value("err " + m); }};
  ASSERT_TRUE(invoke_handler(state, "image_transform", std::move(body), std::move(reply)));
  // Still waiting after 50 ms shows that invoke_handler returned before the held task answered.
  EXPECT_EQ(got_f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  // Once the gate opens, the task must finish and answer with a success.
  EXPECT_EQ(got_f.get().substr(0, 3), "ok ");
  state.between_phases = nullptr;
}

// Every refusal has the frame "invalid args `KEY` for command `NAME`: DETAIL", where KEY is the
// key the command reads its arguments from.
TEST(CmdDispatch, ArgumentErrorFrames) {
  AppState state;
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  // document_open reads "path" at the top level of the body, so a path nested under "args" is
  // missing; integers outside u8 (256) or u32 (-1) are refused by value; an array stands for a
  // record's fields in order, so an empty one has the wrong length.
  const Case cases[] = {
      {"palette_for_brand", "{}",
       "invalid args `args` for command `palette_for_brand`: command palette_for_brand missing required key args"},
      {"palette_for_brand", R"({"args":{}})",
       "invalid args `args` for command `palette_for_brand`: missing field `brand`"},
      {"palette_for_brand", R"({"args":{"brand":"DMC"}})",
       "invalid args `args` for command `palette_for_brand`: unknown variant `DMC`, expected one of `dmc`, `anchor`, `madeira`"},
      {"palette_for_brand", R"({"args":{"brand":" dmc"}})",
       "invalid args `args` for command `palette_for_brand`: unknown variant ` dmc`, expected one of `dmc`, `anchor`, `madeira`"},
      {"document_open", "{}",
       "invalid args `path` for command `document_open`: command document_open missing required key path"},
      {"document_open", R"({"path":3})",
       "invalid args `path` for command `document_open`: invalid type: integer `3`, expected a string"},
      {"document_open", R"({"args":{"path":"x"}})",
       "invalid args `path` for command `document_open`: command document_open missing required key path"},
      {"image_import", R"({"args":{"bytes":[1,256]}})",
       "invalid args `args` for command `image_import`: invalid value: integer `256`, expected u8"},
      {"image_import", R"({"args":{"bytes":[],"filename":3}})",
       "invalid args `args` for command `image_import`: invalid type: integer `3`, expected a string"},
      {"image_import_path", R"({"args":{}})",
       "invalid args `args` for command `image_import_path`: missing field `path`"},
      {"image_transform", R"({"args":{"op":"flip_h"}})",
       "invalid args `args` for command `image_transform`: missing field `doc_id`"},
      {"pattern_recolor", R"({"args":{"doc_id":"d","from_code":1,"to_code":"2"}})",
       "invalid args `args` for command `pattern_recolor`: invalid type: integer `1`, expected a string"},
      {"pattern_set_symbol", R"({"args":{"doc_id":"d","code":"310"}})",
       "invalid args `args` for command `pattern_set_symbol`: missing field `symbol`"},
      {"document_save", R"({"args":{"doc_id":"d","path":"p","fabric_count":-1}})",
       "invalid args `args` for command `document_save`: invalid value: integer `-1`, expected u32"},
      {"project_open", R"({"args":[]})",
       "invalid args `args` for command `project_open`: invalid length 0, expected struct ProjectOpenArgs with 1 elements"},
      {"pattern_generate", R"({"args":{}})",
       "invalid args `args` for command `pattern_generate`: missing field `doc_id`"},
      {"pattern_generate", R"({"args":{"doc_id":"d"}})",
       "invalid args `args` for command `pattern_generate`: missing field `params`"},
      {"export_pdf", R"({"args":{"doc_id":"d"}})",
       "invalid args `args` for command `export_pdf`: missing field `path`"},
      {"materials_calculate", R"({"args":{"doc_id":"d"}})",
       "invalid args `args` for command `materials_calculate`: missing field `fabric_kind`"},
  };
  for (const auto& c : cases) {
    auto a = call(state, c.name, c.body);
    ASSERT_TRUE(a.handled) << c.name;
    EXPECT_FALSE(a.ok) << c.name << " " << c.body;
    // The whole text is compared, frame and detail alike.
    EXPECT_EQ(a.text, c.expected) << c.body;
  }
}

TEST(CmdDispatch, BytesPayloadIsRefusedWithItsFrame) {
  AppState state;
  // The key named in each frame is the one that command reads: "args" for most of them, "path" for
  // document_open.
  for (auto [name, key] : {std::pair{"palette_for_brand", "args"},
                           {"image_import", "args"},
                           {"document_open", "path"},
                           {"materials_calculate", "args"}}) {
    CallBody body;
    body.is_bytes = true;
    body.bytes = {1, 2, 3};
    auto a = call_body(state, name, std::move(body));
    EXPECT_EQ(a.text, std::string("invalid args `") + key + "` for command `" + name + "`: command " + name +
                          " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  // Commands that take no argument do not look at the body.
  CallBody body;
  body.is_bytes = true;
  // dmc_palette takes no argument, so a bytes body still gets its palette.
  EXPECT_TRUE(call_body(state, "dmc_palette", std::move(body)).ok);
}

// Unknown keys are accepted both inside "args" and beside it.
TEST(CmdDispatch, ExtraKeysAreIgnored) {
  AppState state;
  auto a = call(state, "palette_for_brand", R"({"args":{"brand":"madeira","extra":[1,2]},"other":true})");
  EXPECT_TRUE(a.ok) << a.text;
}

// An error text quotes a value of the request at most 200 characters long, cut on a character
// boundary and marked with "…": a 5 MB brand used to come back whole.
TEST(CmdDispatch, ErrorTextsQuoteLongValuesCut) {
  AppState state;
  // The 5 MB value checks that a long value comes back cut, not whole.
  const std::string huge(5'000'000, 'x');
  std::string accented;
  // "é" is two bytes in UTF-8, so this is 300 characters in 600 bytes; e200, the first 400 bytes,
  // is exactly 200 characters, which shows the cut counts characters and never splits one.
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  // A value of exactly 200 characters is quoted as it is, with no ellipsis; only longer ones get
  // it.
  const std::string x200(200, 'x'), e200 = accented.substr(0, 400), ellipsis = "\u2026";
  // The recolor, symbol and transform cases need a real document, so that their refusal comes from
  // the command's own check and not from "document not found".
  const auto doc = doc_with_chart(state);
  struct Case {
    std::string command;
    json::Value args;
    std::string text;
  };
  // In the recolor case both codes are cut, each on its own; a string given where document_save
  // expects a number is quoted in double quotes rather than backticks.
  const std::vector<Case> cases = {
      {"palette_for_brand", obj({{"brand", huge}}),
       "invalid args `args` for command `palette_for_brand`: unknown variant `" + x200 + ellipsis +
           "`, expected one of `dmc`, `anchor`, `madeira`"},
      {"palette_for_brand", obj({{"brand", x200}}),
       "invalid args `args` for command `palette_for_brand`: unknown variant `" + x200 +
           "`, expected one of `dmc`, `anchor`, `madeira`"},
      {"pattern_recolor", obj({{"doc_id", doc}, {"from_code", accented}, {"to_code", huge}}),
       "invalid request: recolor failed: from " + e200 + ellipsis + " to " + x200 + ellipsis},
      {"pattern_set_symbol", obj({{"doc_id", doc}, {"code", huge}, {"symbol", "x"}}),
       "invalid request: unknown thread " + x200 + ellipsis},
      {"image_transform", obj({{"doc_id", doc}, {"op", huge}}),
       "invalid request: unknown transform: " + x200 + ellipsis},
      {"image_transform", obj({{"doc_id", huge}, {"op", "flip_h"}}), "document not found: " + x200 + ellipsis},
      {"document_save", obj({{"doc_id", doc}, {"path", "x"}, {"fabric_count", huge}}),
       "invalid args `args` for command `document_save`: invalid type: string \"" + x200 + ellipsis +
           "\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(state, c.command, with_args(c.args)).text, c.text) << c.command;
}

TEST(CmdPalette, CataloguesInOrderWithThreeKeys) {
  AppState state;
  auto dmc = parse_or_die(call(state, "dmc_palette").text);
  // The DMC catalogue has 489 entries, and each entry is an object with exactly three keys.
  ASSERT_EQ(dmc.size(), 489u);
  EXPECT_EQ(dmc[0]["code"], "blanc");
  for (const auto& e : dmc) EXPECT_EQ(e.size(), 3u);
  EXPECT_EQ(call(state, "palette_for_brand", R"({"args":{"brand":"dmc"}})").text, call(state, "dmc_palette").text);
  EXPECT_EQ(parse_or_die(call(state, "palette_for_brand", R"({"args":{"brand":"anchor"}})").text).size(), 444u);
  EXPECT_EQ(parse_or_die(call(state, "palette_for_brand", R"({"args":{"brand":"madeira"}})").text).size(), 369u);
  // A brand written as a one-key object is accepted when its value is null and refused when the
  // value is 1.
  EXPECT_TRUE(call(state, "palette_for_brand", R"({"args":{"brand":{"dmc":null}}})").ok);
  auto refused = call(state, "palette_for_brand", R"({"args":{"brand":{"dmc":1}}})");
  EXPECT_FALSE(refused.ok);
  // The first entry exactly: keys in order, rgb as integers.
  const std::string text = call(state, "dmc_palette").text;
  // rfind(prefix, 0) == 0 is a starts-with test: it pins the first entry's key order and its
  // integer rgb values.
  EXPECT_EQ(text.rfind(R"([{"code":"blanc","name":"White","rgb":[255,252,236]},{"code":"ecru","name":"Ecru",)", 0), 0u)
      << text.substr(0, 80);
  EXPECT_EQ(call(state, "palette_for_brand", R"({"args":{"brand":"anchor"}})")
                .text.rfind(R"([{"code":"1","name":"Snow White","rgb":[235,239,234]},{"code":"2",)", 0),
            0u);
}

TEST(CmdTasks, DocumentNewGivesFreshUnregisteredIds) {
  AppState state;
  std::set<std::string> ids;
  // Fifty new documents, each id a string beginning "doc-"; since the set keeps only distinct
  // values, a size of 50 shows that no id repeats.
  for (int i = 0; i < 50; ++i) {
    auto a = call(state, "document_new");
    ASSERT_TRUE(a.ok);
    auto v = parse_or_die(a.text);
    ASSERT_TRUE(v.is_string());
    const auto id = v.get<std::string>();
    EXPECT_EQ(id.rfind("doc-", 0), 0u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
  const auto id = *ids.begin();
  // document_new only hands out an id: generating on it must answer "document not found".
  auto g = generate(state, id, params_json(10, 10));
  EXPECT_EQ(g.text, "document not found: " + id);
}

TEST(CmdTasks, TwoGenerationsInARowAreBothAnswered) {
  AppState state;
  auto id = import_ok(state, png_bytes(quadrants(40, 30)))["id"].get<std::string>();
  CallBody b1, b2;
  json::Value a = json::Value::object();
  a["doc_id"] = id;
  // Both requests target the same document, the first with a width of 20 and the second with 10,
  // so each answer can be told apart.
  a["params"] = params_json(20, 15);
  b1.value = json::Value::object();
  b1.value["args"] = a;
  a["params"] = params_json(10, 8);
  b2.value = json::Value::object();
  b2.value["args"] = a;
  std::promise<std::string> p1, p2;
  ReplyChannel r1{[&p1](std::string j) { p1.set_value(j); }, [&p1](std::string m) { p1.set_value("err " + m); }};
  ReplyChannel r2{[&p2](std::string j) { p2.set_value(j); }, [&p2](std::string m) { p2.set_value("err " + m); }};
  ASSERT_TRUE(invoke_handler(state, "pattern_generate", std::move(b1), std::move(r1)));
  // The second generation is sent without waiting for the first; both promises must be fulfilled,
  // and each with its own width, so neither answer is dropped or swapped.
  ASSERT_TRUE(invoke_handler(state, "pattern_generate", std::move(b2), std::move(r2)));
  auto j1 = parse_or_die(p1.get_future().get());
  auto j2 = parse_or_die(p2.get_future().get());
  EXPECT_EQ(j1["width"], 20);
  EXPECT_EQ(j2["width"], 10);
}

}  // namespace
}  // namespace cv::app::test
