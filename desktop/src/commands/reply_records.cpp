#include "commands/reply_records.hpp"

#include <algorithm>
#include <charconv>

#include "commands/document_support.hpp"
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

// The compact text `head` with `fill(out)` written as the value of its key that `empty` shows with
// an empty value ("\"key\":\"\"" or "\"key\":[]"), between that value's delimiters; `room` is about
// what `fill` writes. Nothing when `head` has no such key. That text can only occur once, as that
// key: inside a written string every quote is escaped.
template <class Fill>
std::optional<std::string> filled(const std::string& head, std::string_view empty, std::size_t room, Fill fill) {
  const std::size_t at = head.find(empty);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t value = at + empty.size() - 1;  // the closing delimiter of the empty value
  std::string out;
  out.reserve(head.size() + room);
  out.append(head, 0, value);
  fill(out);
  out.append(head, value, std::string::npos);
  return out;
}

constexpr std::string_view kEmptyPreview = "\"source_preview\":\"\"";

}  // namespace

bool plain_json_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
}

void append_json_text(std::string& out, std::string_view s) {
  if (plain_json_text(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += json::quote(s);
  }
}

json::Out to_json(const DocumentDto& d) { return document_json(d, true); }

// The preview is most of the reply (a photo as base64): it is put into the written text instead
// of going through the JSON writer, which would copy it and look at every character.
std::string reply_text(const DocumentDto& d) {
  if (plain_json_text(d.source_preview)) {
    auto out = filled(json::dump_compact(document_json(d, false)), kEmptyPreview, d.source_preview.size(),
                      [&d](std::string& text) { text += d.source_preview; });
    if (out) return std::move(*out);
  }
  return json::dump_compact(to_json(d));
}

std::string reply_text(const DocumentDto& d, std::span<const std::uint8_t> image, std::string_view mime) {
  if (plain_json_text(mime)) {
    const std::size_t room = mime.size() + 13 + base64::encoded_size(image.size());  // data:…;base64,…
    auto out = filled(json::dump_compact(document_json(d, false)), kEmptyPreview, room,
                      [&](std::string& text) { append_preview_data_url(text, image, mime); });
    if (out) return std::move(*out);
  }
  DocumentDto with_preview = d;
  with_preview.source_preview = make_preview_data_url(image, mime);
  return reply_text(with_preview);
}

// The cells are most of a chart reply: written here as the writer writes integers, in the empty
// list that the writer puts out for a chart without cells.
std::string chart_reply(const Pattern& chart) {
  Pattern head_chart;
  head_chart.width = chart.width;
  head_chart.height = chart.height;
  head_chart.palette = chart.palette;
  head_chart.brand = chart.brand;
  constexpr std::size_t kMostPerCell = 7;  // "-32768,"
  auto out = filled(json::dump_compact(pattern_to_json(head_chart, ChartJson::WithoutOklab)), "\"cells\":[]",
                    chart.cells.size() * kMostPerCell, [&chart](std::string& text) {
                      char digits[kMostPerCell];
                      bool first = true;
                      for (const std::int16_t c : chart.cells) {
                        if (!first) text += ',';
                        first = false;
                        const auto written = std::to_chars(digits, digits + sizeof digits, c);
                        text.append(digits, written.ptr);
                      }
                    });
  if (out) return std::move(*out);
  return json::dump_compact(to_json(PatternDto::from(chart)));
}

std::string reply_text(json::Out&& v) { return json::dump_compact(std::move(v)); }

std::string string_reply(std::string_view s) { return json::quote(s); }

}  // namespace cv::app
