#include "commands/dto.hpp"

#include <algorithm>
#include <charconv>

#include "commands/helpers.hpp"
#include "cv/base64.hpp"

namespace cv::app {

namespace {

json::Out opt_string(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

json::Out pattern_entry(const std::optional<PatternDto>& p) {
  if (!p) return nullptr;
  return to_json(*p);
}

}  // namespace

PatternDto PatternDto::from(Pattern p) { return PatternDto{std::move(p)}; }

json::Out to_json(const PatternDto& p) { return pattern_to_json(p.chart, ChartJson::WithoutOklab); }

namespace {

json::Out document_json(const DocumentDto& d, bool with_preview) {
  json::Out o = json::object_with_room(10);
  json::ReleaseOnThrow<json::Out> built{o};
  o["id"] = d.id;
  o["title"] = d.title;
  o["author"] = opt_string(d.author);
  o["fabric_count"] = d.fabric_count;
  o["params"] = params_to_json(d.params);
  o["pattern"] = pattern_entry(d.pattern);
  o["source_preview"] = with_preview ? d.source_preview : std::string();
  o["source_width"] = d.source_width;
  o["source_height"] = d.source_height;
  o["on_disk_path"] = opt_string(d.on_disk_path);
  return o;
}

// A text that the writer would put between quotes unchanged (a base64 data URL always is).
bool plain_json_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
}

}  // namespace

json::Out to_json(const DocumentDto& d) { return document_json(d, true); }

// The preview is most of the reply (a photo as base64): it is put into the written text instead
// of going through the JSON writer, which would copy it and look at every character. The key with
// an empty value can only occur once in the text, as that key: inside a written string every
// quote is escaped.
std::string reply_text(const DocumentDto& d) {
  if (!plain_json_text(d.source_preview)) return json::dump_compact(to_json(d));
  std::string head = json::dump_compact(document_json(d, false));
  static constexpr std::string_view kEmpty = "\"source_preview\":\"\"";
  const std::size_t at = head.find(kEmpty);
  if (at == std::string::npos) return json::dump_compact(to_json(d));
  const std::size_t value = at + kEmpty.size() - 1;  // the closing quote of the empty value
  std::string out;
  out.reserve(head.size() + d.source_preview.size());
  out.append(head, 0, value);
  out += d.source_preview;
  out.append(head, value, std::string::npos);
  return out;
}

std::string reply_text(const DocumentDto& d, std::span<const std::uint8_t> image, std::string_view mime) {
  static constexpr std::string_view kEmpty = "\"source_preview\":\"\"";
  std::string head;
  std::size_t at = std::string::npos;
  if (plain_json_text(mime)) {
    head = json::dump_compact(document_json(d, false));
    at = head.find(kEmpty);
  }
  if (at == std::string::npos) {
    DocumentDto with_preview = d;
    with_preview.source_preview = make_preview_data_url(image, mime);
    return reply_text(with_preview);
  }
  static constexpr std::string_view kScheme = "data:", kMarker = ";base64,";
  const std::size_t value = at + kEmpty.size() - 1;  // the closing quote of the empty value
  const std::size_t encoded = base64::encoded_size(image.size());
  std::string out;
  out.reserve(head.size() + kScheme.size() + mime.size() + kMarker.size() + encoded);
  out.append(head, 0, value);
  out += kScheme;
  out += mime;
  out += kMarker;
  const std::size_t text_at = out.size();
  out.resize(text_at + encoded);
  base64::encode_to(image, out.data() + text_at);
  out.append(head, value, std::string::npos);
  return out;
}

// The cells are most of a chart reply: written here as the writer writes integers, between the
// brackets of the empty list that the writer puts out for a chart without cells. That text can
// only occur once, as that key: inside a written string every quote is escaped.
std::string chart_reply(const Pattern& chart) {
  Pattern head_chart;
  head_chart.width = chart.width;
  head_chart.height = chart.height;
  head_chart.palette = chart.palette;
  head_chart.brand = chart.brand;
  const std::string head = json::dump_compact(pattern_to_json(head_chart, ChartJson::WithoutOklab));
  static constexpr std::string_view kEmpty = "\"cells\":[]";
  const std::size_t at = head.find(kEmpty);
  if (at == std::string::npos) return json::dump_compact(to_json(PatternDto::from(chart)));
  const std::size_t value = at + kEmpty.size() - 1;  // the closing bracket of the empty list
  constexpr std::size_t kMostPerCell = 7;            // "-32768,"
  std::string out;
  out.reserve(head.size() + chart.cells.size() * kMostPerCell);
  out.append(head, 0, value);
  char digits[kMostPerCell];
  bool first = true;
  for (const std::int16_t c : chart.cells) {
    if (!first) out += ',';
    first = false;
    const auto written = std::to_chars(digits, digits + sizeof digits, c);
    out.append(digits, written.ptr);
  }
  out.append(head, value, std::string::npos);
  return out;
}

json::Out to_json(const PaletteEntryDto& e) {
  json::Out o = json::Out::object();
  o["code"] = e.code;
  o["name"] = e.name;
  o["rgb"] = rgb_to_json(e.rgb);
  return o;
}

json::Out to_json(const ThreadEquivalentsDto& e) {
  json::Out o = json::Out::object();
  o["code"] = e.code;
  o["equivalents"] = equivalents_to_json(e.equivalents);
  return o;
}

json::Out to_json(const LayerDto& l) {
  json::Out o = json::object_with_room(kLayerMembersRoom);
  json::ReleaseOnThrow<json::Out> built{o};
  put_layer_head(o, l);
  if (const auto* image = std::get_if<LayerImageDto>(&l.body)) {
    o["backend_doc_id"] = image->backend_doc_id;
    o["params"] = params_to_json(image->params);
    o["pattern"] = pattern_entry(image->pattern);
    o["source_preview"] = image->source_preview;
    o["source_width"] = image->source_width;
    o["source_height"] = image->source_height;
  } else if (const auto* text = std::get_if<TextBody>(&l.body)) {
    put_text_body(o, *text);
  } else if (const auto* symbol = std::get_if<SymbolBody>(&l.body)) {
    put_symbol_body(o, *symbol);
  }
  return o;
}

json::Out to_json(const ProjectDto& p) {
  json::Out o = json::object_with_room(p.notices.empty() ? 6 : 7);
  json::ReleaseOnThrow<json::Out> built{o};
  o["title"] = p.title;
  o["author"] = opt_string(p.author);
  o["fabric_count"] = p.fabric_count;
  o["brand"] = std::string(brand_json_name(p.brand));
  o["canvas"] = json::Out::array({p.canvas[0], p.canvas[1]});
  json::Out layers = json::Out::array();
  json::ReleaseOnThrow<json::Out> built_layers{layers};
  layers.get_ref<json::Out::array_t&>().reserve(p.layers.size());  // a layer is never left in flight
  for (const auto& l : p.layers) layers.push_back(to_json(l));
  o["layers"] = std::move(layers);
  if (!p.notices.empty()) {
    json::Out notices = json::Out::array();
    for (const auto& n : p.notices) notices.push_back(n);
    o["notices"] = std::move(notices);
  }
  return o;
}

std::string palette_reply(const std::vector<PaletteEntryDto>& entries) {
  json::Out arr = json::Out::array();
  for (const auto& e : entries) arr.push_back(to_json(e));
  return json::dump_compact(arr);
}

std::string reply_text(json::Out&& v) { return json::dump_compact(std::move(v)); }

std::string string_reply(std::string_view s) { return json::quote(s); }

}  // namespace cv::app
