/*
 * Turns the composed chart the interface sends into a Pattern in two steps: the readers check the
 * JSON shape field by field, nesting read_pattern_wire_in over read_pattern_thread_wire_in over
 * read_thread_equivalent_wire_in, and pattern_from_wire then converts the wire records into chart
 * threads. Nothing here checks that the cells fit the palette or the size.
 */
#include "commands/composed_chart.hpp"

#include <utility>

#include "commands/readers.hpp"
#include "cv/color.hpp"
#include "cv/utf8.hpp"

namespace cv::app {

json::Read<ThreadEquivalentWireIn> read_thread_equivalent_wire_in(const json::Value& v) {
  ThreadEquivalentWireIn e;
  const json::Field fields[] = {
      json::field("brand", true, &e.brand, json::read_string),
      json::field("code", true, &e.code, json::read_string),
  };
  // The error named e here shadows the record e only inside the if; the return below hands back
  // the filled record.
  if (auto e = json::read_record(v, "struct ThreadEquivalentWireIn", fields)) return err(std::move(*e));
  return e;
}

// stitch_count and equivalents may be absent, leaving 0 and an empty list; the other four fields
// are required.
json::Read<PatternThreadWireIn> read_pattern_thread_wire_in(const json::Value& v) {
  PatternThreadWireIn t;
  const json::Field fields[] = {
      json::field("code", true, &t.code, json::read_string),
      json::field("name", true, &t.name, json::read_string),
      json::field("rgb", true, &t.rgb, rgb_from_json),
      json::field("symbol", true, &t.symbol, json::read_string),
      json::field("stitch_count", false, &t.stitch_count, json::read_u32),
      json::field("equivalents", false, &t.equivalents,
                  [](const json::Value& x) {
                    return json::read_seq<ThreadEquivalentWireIn>(x, read_thread_equivalent_wire_in);
                  }),
  };
  if (auto e = json::read_record(v, "struct PatternThreadWireIn", fields)) return err(std::move(*e));
  return t;
}

json::Read<PatternWireIn> read_pattern_wire_in(const json::Value& v) {
  PatternWireIn p;
  const json::Field fields[] = {
      json::field("width", true, &p.width, json::read_u32),
      json::field("height", true, &p.height, json::read_u32),
      json::field("cells", true, &p.cells,
                  [](const json::Value& x) { return json::read_seq<std::int16_t>(x, json::read_i16); }),
      json::field(
          "palette", true, &p.palette,
          [](const json::Value& x) { return json::read_seq<PatternThreadWireIn>(x, read_pattern_thread_wire_in); }),
      json::field("brand", true, &p.brand, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternWireIn", fields)) return err(std::move(*e));
  return p;
}

// A JSON null gives an empty optional rather than a refusal, so a call may send no chart.
json::Read<std::optional<PatternWireIn>> read_master_pattern(const json::Value& v) {
  return json::read_nullable<PatternWireIn>(v, read_pattern_wire_in);
}

Pattern pattern_from_wire(PatternWireIn wire) {
  Pattern p;
  p.brand = chart_brand_of(wire.brand);
  p.width = wire.width;
  p.height = wire.height;
  p.cells = std::move(wire.cells);
  p.palette.reserve(wire.palette.size());
  for (auto& t : wire.palette) {
    PatternThread th;
    th.code = std::move(t.code);
    th.name = std::move(t.name);
    th.rgb = t.rgb;
    // OkLab is derived here from the sent rgb, so a thread's two colour forms cannot disagree.
    th.oklab = srgb_to_oklab(t.rgb);
    // The symbol text is valid UTF-8 (it came through the JSON reader); an empty one gives "?".
    th.symbol = t.symbol.empty() ? U'?' : utf8::first(t.symbol).value_or(U'?');
    th.stitch_count = t.stitch_count;
    th.equivalents.reserve(t.equivalents.size());
    // Each equivalent is moved, since the wire record is taken by value and not used afterwards.
    for (auto& e : t.equivalents) th.equivalents.push_back(EquivalentOwned{std::move(e.brand), std::move(e.code)});
    p.palette.push_back(std::move(th));
  }
  return p;
}

}  // namespace cv::app
