#include "commands/dto.hpp"

#include <algorithm>
#include <charconv>

#include "commands/helpers.hpp"
#include "cv/base64.hpp"

namespace cv::app {

json::Out opt_string_json(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

json::Out pattern_json_or_null(const std::optional<PatternDto>& p) {
  if (!p) return nullptr;
  return to_json(*p);
}

PatternDto PatternDto::from(Pattern p) { return PatternDto{std::move(p)}; }

json::Out to_json(const PatternDto& p) { return pattern_to_json(p.chart, ChartJson::WithoutOklab); }

namespace {

json::Out document_json(const DocumentDto& d, bool with_preview) {
  json::Out o = json::object_with_room(10);
  json::ReleaseOnThrow<json::Out> built{o};
  o["id"] = d.id;
  o["title"] = d.title;
  o["author"] = opt_string_json(d.author);
  o["fabric_count"] = d.fabric_count;
  o["params"] = params_to_json(d.params);
  o["pattern"] = pattern_json_or_null(d.pattern);
  o["source_preview"] = with_preview ? d.source_preview : std::string();
  o["source_width"] = d.source_width;
  o["source_height"] = d.source_height;
  o["on_disk_path"] = opt_string_json(d.on_disk_path);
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

std::string reply_text(json::Out&& v) { return json::dump_compact(std::move(v)); }

std::string string_reply(std::string_view s) { return json::quote(s); }

}  // namespace cv::app
