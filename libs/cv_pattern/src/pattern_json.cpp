#include <algorithm>

#include "cv/pattern.hpp"

#include "cv/json.hpp"
#include "cv/utf8.hpp"

namespace cv {

json::Out rgb_to_json(Srgb c) { return json::Out::array({c.r, c.g, c.b}); }

json::Read<Srgb> rgb_from_json(const json::Value& v) {
  auto r = json::read_fixed<std::uint8_t, 3>(v, json::read_u8);
  if (!r) return err(std::move(r).error());
  return Srgb{(*r)[0], (*r)[1], (*r)[2]};
}

json::Out oklab_to_json(OkLab c) { return json::Out::array({json::f32(c.l), json::f32(c.a), json::f32(c.b)}); }

json::Read<OkLab> oklab_from_json(const json::Value& v) {
  auto r = json::read_fixed<float, 3>(v, json::read_f32);
  if (!r) return err(std::move(r).error());
  return OkLab{(*r)[0], (*r)[1], (*r)[2]};
}

json::Out pattern_thread_to_json(const PatternThread& t, ChartJson form) {
  json::Out o = json::Out::object();
  o["code"] = t.code;
  o["name"] = t.name;
  o["rgb"] = rgb_to_json(t.rgb);
  if (form == ChartJson::WithOklab) o["oklab"] = oklab_to_json(t.oklab);
  o["symbol"] = utf8::encode(t.symbol);
  o["stitch_count"] = t.stitch_count;
  o["equivalents"] = equivalents_to_json(t.equivalents);
  return o;
}

json::Out pattern_to_json(const Pattern& p, ChartJson form) {
  json::Out o = json::object_with_room(5);
  json::ReleaseOnThrow<json::Out> built{o};
  o["width"] = p.width;
  o["height"] = p.height;
  json::Out cells = json::Out::array();
  json::ReleaseOnThrow<json::Out> built_cells{cells};
  auto& cell_values = cells.get_ref<json::Out::array_t&>();
  cell_values.reserve(p.cells.size());
  for (auto c : p.cells) cell_values.emplace_back(static_cast<std::int64_t>(c));
  o["cells"] = std::move(cells);
  json::Out palette = json::Out::array();
  for (const auto& t : p.palette) palette.push_back(pattern_thread_to_json(t, form));
  o["palette"] = std::move(palette);
  o["brand"] = brand_to_json(p.brand);
  return o;
}

json::Read<PatternThread> pattern_thread_from_json(const json::Value& v) {
  PatternThread t;
  const json::Field fields[] = {
      json::field("code", true, &t.code, json::read_string),
      json::field("name", true, &t.name, json::read_string),
      json::field("rgb", true, &t.rgb, rgb_from_json),
      json::field("oklab", true, &t.oklab, oklab_from_json),
      json::field("symbol", true, &t.symbol, json::read_char),
      json::field("stitch_count", true, &t.stitch_count, json::read_u32),
      json::field("equivalents", false, &t.equivalents,
                  [](const json::Value& x) { return json::read_seq<EquivalentOwned>(x, equivalent_from_json); }),
  };
  if (auto error = json::read_record(v, "struct PatternThread", fields)) return err(std::move(*error));
  return t;
}

json::Read<Pattern> pattern_from_json(const json::Value& v) {
  Pattern p;
  const json::Field fields[] = {
      json::field("width", true, &p.width, json::read_u32),
      json::field("height", true, &p.height, json::read_u32),
      json::field("cells", true, &p.cells,
                  [](const json::Value& x) { return json::read_seq<std::int16_t>(x, json::read_i16); }),
      json::field("palette", true, &p.palette,
                  [](const json::Value& x) { return json::read_seq<PatternThread>(x, pattern_thread_from_json); }),
      json::field("brand", false, &p.brand, [](const json::Value& x) { return read_brand(x); }),
  };
  if (auto error = json::read_record(v, "struct Pattern", fields)) return err(std::move(*error));
  return p;
}

}  // namespace cv
