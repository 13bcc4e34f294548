/*
 * Converts charts and their threads to and from JSON in two forms. The project file's form stores
 * each thread's OkLab; the interface's form leaves it out and recomputes it from rgb on reading.
 * Writers build json::Out objects key by key, in one fixed order. Readers declare a table of
 * json::field entries that point into a fresh record, and pass it to json::read_record together
 * with the record name its messages use. Readers check only the shape and range of values; whether
 * the cells fit width × height or the palette is left to make_pattern.
 */
#include <algorithm>

#include "cv/pattern.hpp"

#include "cv/color.hpp"
#include "cv/json.hpp"
#include "cv/utf8.hpp"

namespace cv {

json::Out rgb_to_json(Srgb c) { return json::Out::array({c.r, c.g, c.b}); }

json::Read<Srgb> rgb_from_json(const json::Value& v) {
  // read_fixed refuses arrays that do not hold exactly three elements, and read_u8 refuses values
  // above 255, as in "invalid value: integer `256`, expected u8".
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
  // Only the file form writes "oklab". Every other key comes in the same order in both forms, so
  // stripping "oklab" from the file form gives the interface form exactly.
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
  // Cells are widened one by one to 64-bit integers in a pre-reserved array, so -1 is written as
  // the number -1.
  for (auto c : p.cells) cell_values.emplace_back(static_cast<std::int64_t>(c));
  o["cells"] = std::move(cells);
  json::Out palette = json::Out::array();
  for (const auto& t : p.palette) palette.push_back(pattern_thread_to_json(t, form));
  o["palette"] = std::move(palette);
  o["brand"] = brand_to_json(p.brand);
  return o;
}

namespace {

// How each form names its records in messages.
struct ChartRecordNames {
  std::string_view pattern;
  std::string_view thread;
  std::string_view equivalent;
};

ChartRecordNames names_of(ChartJson form) {
  // These names appear in type and length messages, e.g. "expected struct PatternThread with 7
  // elements" in the file form versus "struct PatternThreadWireIn with 6 elements" in the
  // interface form.
  if (form == ChartJson::WithOklab) return {"struct Pattern", "struct PatternThread", "struct EquivalentOwned"};
  return {"struct PatternWireIn", "struct PatternThreadWireIn", "struct ThreadEquivalentWireIn"};
}

// The interface's brand text: "anchor", "madeira", any other text DMC (compared exactly).
Brand brand_of_text(std::string_view text) {
  // The comparison is case-sensitive, so "Anchor" or "MADEIRA" fall through to DMC.
  if (text == "anchor") return Brand::Anchor;
  if (text == "madeira") return Brand::Madeira;
  return Brand::Dmc;
}

// The interface's symbol text: its first character, "?" when it is empty. The text is valid
// UTF-8, as it came through the JSON reader.
json::Read<char32_t> read_symbol_text(const json::Value& v) {
  auto text = json::read_string(v);
  if (!text) return err(std::move(text).error());
  // A non-empty text whose first character utf8::first cannot give also becomes '?'. Longer texts
  // are cut to their first character rather than refused.
  return text->empty() ? U'?' : utf8::first(*text).value_or(U'?');
}

}  // namespace

json::Read<PatternThread> pattern_thread_from_json(const json::Value& v, ChartJson form) {
  const ChartRecordNames names = names_of(form);
  PatternThread t;
  // The fields common to both forms are built by these lambdas, so each form's table lists them
  // once, in the same order. Each lambda captures t by reference, so read_record writes straight
  // into the thread being built.
  auto code = [&] { return json::field("code", true, &t.code, json::read_string); };
  auto name = [&] { return json::field("name", true, &t.name, json::read_string); };
  auto rgb = [&] { return json::field("rgb", true, &t.rgb, rgb_from_json); };
  auto equivalents = [&] {
    // The equivalent record's name is captured by value into the per-element reader, so a fault
    // inside an equivalent is reported under this form's name for it.
    return json::field("equivalents", false, &t.equivalents, [record = names.equivalent](const json::Value& x) {
      return json::read_seq<EquivalentOwned>(
          x, [record](const json::Value& e) { return equivalent_from_json(e, record); });
    });
  };
  // In the file form every field except equivalents is required, and the symbol must be exactly
  // one character: both "ab" and "" are refused.
  if (form == ChartJson::WithOklab) {
    const json::Field fields[] = {
        code(),
        name(),
        rgb(),
        json::field("oklab", true, &t.oklab, oklab_from_json),
        json::field("symbol", true, &t.symbol, json::read_char),
        json::field("stitch_count", true, &t.stitch_count, json::read_u32),
        equivalents(),
    };
    if (auto error = json::read_record(v, names.thread, fields)) return err(std::move(*error));
    return t;
  }
  // The interface form has no oklab field, takes any symbol text, and may leave out stitch_count,
  // which then keeps the value t was constructed with.
  const json::Field fields[] = {
      code(),
      name(),
      rgb(),
      json::field("symbol", true, &t.symbol, read_symbol_text),
      json::field("stitch_count", false, &t.stitch_count, json::read_u32),
      equivalents(),
  };
  if (auto error = json::read_record(v, names.thread, fields)) return err(std::move(*error));
  // OkLab is derived only after the whole record has read, from the rgb just read. This is why a
  // chart whose OkLab came from its rgb reads back equal through this form.
  t.oklab = srgb_to_oklab(t.rgb);
  return t;
}

json::Read<Pattern> pattern_from_json(const json::Value& v, ChartJson form) {
  const bool file = form == ChartJson::WithOklab;
  Pattern p;
  std::string brand_text;
  // In the file form the brand may be missing, which leaves p.brand as constructed; when present
  // it is read by read_brand, which refuses null and unknown names. In the interface form the
  // brand is a required string, mapped only after the record reads.
  const json::Field fields[] = {
      json::field("width", true, &p.width, json::read_u32),
      json::field("height", true, &p.height, json::read_u32),
      json::field("cells", true, &p.cells,
                  [](const json::Value& x) { return json::read_seq<std::int16_t>(x, json::read_i16); }),
      json::field("palette", true, &p.palette,
                  [form](const json::Value& x) {
                    return json::read_seq<PatternThread>(
                        x, [form](const json::Value& t) { return pattern_thread_from_json(t, form); });
                  }),
      file ? json::field("brand", false, &p.brand, [](const json::Value& x) { return read_brand(x); })
           : json::field("brand", true, &brand_text, json::read_string),
  };
  if (auto error = json::read_record(v, names_of(form).pattern, fields)) return err(std::move(*error));
  // brand_text is filled only in the interface form, so it is mapped only then.
  if (!file) p.brand = brand_of_text(brand_text);
  return p;
}

}  // namespace cv
