// The materials report in its JSON form.

#include "cv/materials.hpp"

#include "cv/json.hpp"

namespace cv::materials {
namespace {

// Sets the keys in the order of the StitchCounts fields, which the report keeps.
json::Out stitches_to_json(const StitchCounts& s) {
  json::Out o = json::Out::object();
  o["full"] = s.full;
  o["half"] = s.half;
  o["quarter"] = s.quarter;
  o["three_quarter"] = s.three_quarter;
  o["backstitch_segments"] = s.backstitch_segments;
  // Passed unrounded, unlike the thread entry's other lengths.
  o["backstitch_total_length_mm"] = s.backstitch_total_length_mm;
  o["french_knots"] = s.french_knots;
  return o;
}

json::Out thread_to_json(const ThreadEntry& t) {
  json::Out o = json::Out::object();
  o["color_code"] = t.color_code;
  o["color_name"] = t.color_name;
  o["color_hex"] = t.color_hex;
  o["stitches"] = stitches_to_json(t.stitches);
  o["consumption_mm"] = t.consumption_mm;
  o["skeins_exact"] = t.skeins_exact;
  o["skeins_to_buy"] = t.skeins_to_buy;
  o["estimated_cost"] = t.estimated_cost;
  return o;
}

}  // namespace

// Builds each section as its own object or array, then moves them into the report in the fixed key
// order pattern_info, fabric_required, thread_list, needles, totals, warnings.
json::Out report_to_json(const Output& out) {
  json::Out info = json::Out::object();
  const PatternInfo& p = out.pattern_info;
  // An absent title becomes JSON null rather than a missing key or an empty string.
  info["title"] = p.title ? json::Out(*p.title) : json::Out(nullptr);
  info["total_stitches"] = p.total_stitches;
  info["total_colors"] = p.total_colors;
  info["width_cells"] = p.width_cells;
  info["height_cells"] = p.height_cells;
  info["width_mm"] = p.width_mm;
  info["height_mm"] = p.height_mm;

  json::Out fabric = json::Out::object();
  const FabricRequired& f = out.fabric_required;
  // The kind is written as its lowercase name from fabric_kind_name, not as a number.
  fabric["kind"] = std::string(fabric_kind_name(f.kind));
  fabric["count"] = f.count;
  fabric["width_mm"] = f.width_mm;
  fabric["height_mm"] = f.height_mm;
  fabric["width_inches"] = f.width_inches;
  fabric["height_inches"] = f.height_inches;
  fabric["recommended_margin_mm"] = f.recommended_margin_mm;

  json::Out threads = json::Out::array();
  // Keeps thread_list in the sorted order calculate produced.
  for (const ThreadEntry& t : out.thread_list) threads.push_back(thread_to_json(t));

  json::Out needles = json::Out::array();
  for (const Needle& n : out.needles) {
    json::Out o = json::Out::object();
    o["kind"] = n.kind;
    o["size"] = n.size;
    o["purpose"] = n.purpose;
    o["optional"] = n.optional;
    needles.push_back(std::move(o));
  }

  json::Out totals = json::Out::object();
  totals["total_skeins"] = out.totals.total_skeins;
  totals["total_estimated_cost"] = out.totals.total_estimated_cost;
  totals["total_consumption_meters"] = out.totals.total_consumption_meters;

  json::Out warnings = json::Out::array();
  // Warnings keep their order from calculate: per-colour ones first, then the general ones.
  for (const Warning& w : out.warnings) {
    json::Out o = json::Out::object();
    o["code"] = w.code;
    o["message"] = w.message;
    warnings.push_back(std::move(o));
  }

  json::Out report = json::Out::object();
  report["pattern_info"] = std::move(info);
  report["fabric_required"] = std::move(fabric);
  report["thread_list"] = std::move(threads);
  report["needles"] = std::move(needles);
  report["totals"] = std::move(totals);
  report["warnings"] = std::move(warnings);
  return report;
}

// Same object as report_to_json, serialized to compact text.
std::string report_to_json_text(const Output& out) { return json::dump_compact(report_to_json(out)); }

}  // namespace cv::materials
