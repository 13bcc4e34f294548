// thread_equivalents: the cross-brand equivalents of a brand's codes, for threads that reach a
// chart from a catalogue instead of from the engine.

#include <string>

#include "commands/palette_cmds.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

std::string ask(AppState& state, std::string_view args_json, bool* ok = nullptr) {
  auto a = call(state, "thread_equivalents", std::string(R"({"args":)") + std::string(args_json) + "}");
  if (ok) *ok = a.ok;
  return a.text;
}

// The reply names each code as asked, in the order asked, with its equivalents written as the
// chart replies write a thread's "equivalents".
TEST(ThreadEquivalents, AnswersEachCodeInTheOrderAsked) {
  AppState state;
  struct Case {
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      // Rows of the cross-reference table, in each brand's column.
      {R"({"brand":"dmc","codes":["310","321","798"]})",
       R"([{"code":"310","equivalents":[{"brand":"Anchor","code":"403"},{"brand":"Madeira","code":"2400"}]},)"
       R"({"code":"321","equivalents":[{"brand":"Anchor","code":"9046"},{"brand":"Madeira","code":"0510"}]},)"
       R"({"code":"798","equivalents":[{"brand":"Anchor","code":"131"},{"brand":"Madeira","code":"0911"}]}])"},
      {R"({"brand":"anchor","codes":["2","403"]})",
       R"([{"code":"2","equivalents":[{"brand":"DMC","code":"blanc"},{"brand":"Madeira","code":"2402"}]},)"
       R"({"code":"403","equivalents":[{"brand":"DMC","code":"310"},{"brand":"Madeira","code":"2400"}]}])"},
      {R"({"brand":"madeira","codes":["1713","2400"]})",
       R"([{"code":"1713","equivalents":[{"brand":"DMC","code":"3799"},{"brand":"Anchor","code":"236"}]},)"
       R"({"code":"2400","equivalents":[{"brand":"DMC","code":"310"},{"brand":"Anchor","code":"403"}]}])"},
      // A row without its Madeira code, and a code in no row: the nearest catalogue colours.
      {R"({"brand":"dmc","codes":["3865","01"]})",
       R"([{"code":"3865","equivalents":[{"brand":"Anchor","code":"2"},{"brand":"Madeira","code":"2402"}]},)"
       R"({"code":"01","equivalents":[{"brand":"Anchor","code":"847"},{"brand":"Madeira","code":"1908"}]}])"},
      // Codes match in any letter case and come back as they were asked; repeats are answered
      // again.
      {R"({"brand":"dmc","codes":["BLANC","310","BLANC"]})",
       R"([{"code":"BLANC","equivalents":[{"brand":"Anchor","code":"2"},{"brand":"Madeira","code":"2402"}]},)"
       R"({"code":"310","equivalents":[{"brand":"Anchor","code":"403"},{"brand":"Madeira","code":"2400"}]},)"
       R"({"code":"BLANC","equivalents":[{"brand":"Anchor","code":"2"},{"brand":"Madeira","code":"2402"}]}])"},
      // Codes that neither the table nor the brand's catalogue knows have none (an Anchor-only
      // code asked as DMC, a DMC code asked as Madeira, an empty code, "Anchor 403" as a chart
      // names another brand's thread).
      {R"({"brand":"dmc","codes":["9575","","Anchor 403"]})",
       R"([{"code":"9575","equivalents":[]},{"code":"","equivalents":[]},{"code":"Anchor 403","equivalents":[]}])"},
      {R"({"brand":"madeira","codes":["310"]})", R"([{"code":"310","equivalents":[]}])"},
      {R"({"brand":"anchor","codes":[]})", "[]"},
      // The record as an array of its fields; the brand as a one-key object.
      {R"(["anchor",["403"]])",
       R"([{"code":"403","equivalents":[{"brand":"DMC","code":"310"},{"brand":"Madeira","code":"2400"}]}])"},
      {R"({"brand":{"madeira":null},"codes":["2400"],"extra":1})",
       R"([{"code":"2400","equivalents":[{"brand":"DMC","code":"310"},{"brand":"Anchor","code":"403"}]}])"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(ask(state, c.args, &ok), c.reply) << c.args;
    EXPECT_TRUE(ok) << c.args;
  }
}

TEST(ThreadEquivalents, BoundsTheCodesOfOneCall) {
  AppState state;
  auto codes = [](std::size_t n, const std::string& code) {
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(code);
    json::Value a = json::Value::object();
    a["brand"] = "dmc";
    a["codes"] = std::move(list);
    return a.dump();
  };
  struct Case {
    std::string args;
    bool ok;
    std::string refusal;
  };
  const Case cases[] = {
      {codes(kMaxEquivalentCodes, "310"), true, ""},
      {codes(kMaxEquivalentCodes + 1, "310"), false, "invalid request: too many codes: 1025 (at most 1024)"},
      {codes(1, std::string(kMaxThreadCodeBytes, '3')), true, ""},
      {codes(1, std::string(kMaxThreadCodeBytes + 1, '3')), false,
       "invalid request: thread code of 65 bytes (at most 64)"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const std::string reply = ask(state, c.args, &ok);
    EXPECT_EQ(ok, c.ok) << reply.substr(0, 200);
    if (!c.ok) {
      EXPECT_EQ(reply, c.refusal);
    }
  }
  // At the bound every code is answered.
  const json::Value all = parse_or_die(ask(state, codes(kMaxEquivalentCodes, "310")));
  ASSERT_EQ(all.size(), kMaxEquivalentCodes);
  EXPECT_EQ(all.back()["equivalents"].size(), 2u);
}

TEST(ThreadEquivalents, RefusesMalformedArguments) {
  AppState state;
  const std::string frame = "invalid args `args` for command `thread_equivalents`: ";
  struct Case {
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", frame + "command thread_equivalents missing required key args"},
      {R"({"args":{"codes":["310"]}})", frame + "missing field `brand`"},
      {R"({"args":{"brand":"dmc"}})", frame + "missing field `codes`"},
      {R"({"args":{"brand":"DMC","codes":["310"]}})",
       frame + "unknown variant `DMC`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"({"args":{"brand":"cosmo","codes":["310"]}})",
       frame + "unknown variant `cosmo`, expected one of `dmc`, `anchor`, `madeira`"},
      {R"({"args":{"brand":"dmc","codes":null}})", frame + "invalid type: null, expected a sequence"},
      {R"({"args":{"brand":"dmc","codes":"310"}})", frame + "invalid type: string \"310\", expected a sequence"},
      {R"({"args":{"brand":"dmc","codes":["310",310]}})", frame + "invalid type: integer `310`, expected a string"},
      // Keys are read in byte order: "brand" is refused before "codes" is looked at.
      {R"({"args":{"codes":3,"brand":7}})", frame + "invalid type: integer `7`, expected string or map"},
      {R"({"args":["dmc"]})", frame + "invalid length 1, expected struct ThreadEquivalentsArgs with 2 elements"},
      {R"({"args":3})", frame + "invalid type: integer `3`, expected struct ThreadEquivalentsArgs"},
  };
  for (const auto& c : cases) {
    auto a = call(state, "thread_equivalents", c.body);
    EXPECT_FALSE(a.ok) << c.body;
    EXPECT_EQ(a.text, c.expected) << c.body;
  }
}

}  // namespace
}  // namespace cv::app::test
